#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "TarnwellMCP/Runtime/LineSource.h"
#include "TarnwellMCP/Runtime/LineSplitter.h"

namespace tarnwell::mcp {

// The lines of a descriptor (see LineSplitter), read on demand by whichever thread asks. It has no lock:
// its owner lets one thread at a time read, and a thread that takes over sees what the one before it left.
class DescriptorLineSource final : public LineSource {
  public:
    explicit DescriptorLineSource(int descriptor);

    // After the end of input (or a read error) the last, unfinished line once, then nothing.
    std::optional<std::string> next() override;

  private:
    const int descriptor_;
    LineSplitter splitter_;
    std::deque<std::string> ready_;
    // Left uninitialised: a read touches only the pages it fills, and most lines are short.
    std::unique_ptr<char[]> chunk_;
    bool ended_ = false;
};

}  // namespace tarnwell::mcp
