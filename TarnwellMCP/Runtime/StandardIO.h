#pragma once

#include <string_view>

namespace tarnwell::mcp::StandardIO {

// Writes all of `bytes`, retrying partial writes; a failure is ignored (SIGPIPE is ignored by the helper,
// so a reader that went away only makes the write fail). Concurrent writes to the same standard stream do
// not interleave.
void write(std::string_view bytes, int descriptor);

}  // namespace tarnwell::mcp::StandardIO
