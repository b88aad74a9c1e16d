#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "TarnwellMCP/Runtime/LineSplitter.h"

namespace tarnwell::mcp {

// The lines of a descriptor (see LineSplitter), read on demand by whichever thread asks. It has no lock:
// its owner lets one thread at a time read, and a thread that takes over sees what the one before it left.
class LineSource {
  public:
    explicit LineSource(int descriptor);

    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    // The next line, blocking until one is complete; after the end of input (or a read error) the last,
    // unfinished line once, then nothing.
    std::optional<std::string> next();

  private:
    const int descriptor_;
    LineSplitter splitter_;
    std::deque<std::string> ready_;
    // Left uninitialised: a read touches only the pages it fills, and most lines are short.
    std::unique_ptr<char[]> chunk_;
    bool ended_ = false;
};

}  // namespace tarnwell::mcp
