#pragma once

#include <optional>
#include <string>

namespace tarnwell::mcp {

// Where the MCP server's input lines come from: standard input in the helper (DescriptorLineSource), a
// pipe or a script in tests and the fuzzer, so every one of them enters the server through `serve`.
class LineSource {
  public:
    LineSource() = default;
    virtual ~LineSource() = default;

    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    // The next line, blocking until one is complete; nothing once the input has ended. The server's threads
    // call it in turn, never two at once, and a thread that takes over sees what the one before it left.
    virtual std::optional<std::string> next() = 0;
};

}  // namespace tarnwell::mcp
