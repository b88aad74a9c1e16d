#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "TarnwellCore/Support/Channel.h"
#include "TarnwellCore/Support/Task.h"

namespace tarnwell::mcp::StandardIO {

// Linux keeps 15 bytes of a thread name, so the reader is not called "tarnwell-mcp.stdin".
inline constexpr std::string_view readerThreadName = "mcp-stdin";

// Reads a descriptor on a thread of its own and hands its lines (see LineSplitter) to one consumer. The
// stream ends after the last line when input ends or reading fails. Destroying the reader stops the thread,
// which then finishes the stream, and joins it.
class LineReader {
  public:
    explicit LineReader(int descriptor);
    ~LineReader();

    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    const std::shared_ptr<Channel<std::string>>& lines() const { return lines_; }

  private:
    std::shared_ptr<Channel<std::string>> lines_;
    Task thread_;
};

// Starts reading at once and returns without waiting for input.
std::unique_ptr<LineReader> lines(int descriptor);

// Reads the descriptor on the calling thread and hands each line to `onLine` as soon as it is complete,
// until end of input, a read error or `stop`; a last line without its line feed comes at the end.
void readLines(int descriptor, const std::function<void(std::string line)>& onLine,
               std::stop_token stop = {});

// The reader thread's body: `readLines` into `lines`, which it then closes.
void readLoop(int descriptor, Channel<std::string>& lines, std::stop_token stop);

// Writes all of `bytes`, retrying partial writes; a failure is ignored (SIGPIPE is ignored by the helper,
// so a reader that went away only makes the write fail). Concurrent writes to the same standard stream do
// not interleave.
void write(std::string_view bytes, int descriptor);

}  // namespace tarnwell::mcp::StandardIO
