#include "TarnwellMCP/Runtime/DescriptorLineSource.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <string_view>

namespace tarnwell::mcp {

namespace {

constexpr std::size_t chunkSize = 64 * 1024;

}  // namespace

DescriptorLineSource::DescriptorLineSource(int descriptor)
    : descriptor_(descriptor), chunk_(new char[chunkSize]) {}

std::optional<std::string> DescriptorLineSource::next() {
    while (ready_.empty() && !ended_) {
        const ssize_t count = ::read(descriptor_, chunk_.get(), chunkSize);
        if (count < 0 && errno == EAGAIN) {
            // Input handed over in non-blocking mode: wait for it here instead of spinning.
            pollfd readable{descriptor_, POLLIN, 0};
            ::poll(&readable, 1, -1);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        // A read error ends the input like its end does: the server only needs the lines to end.
        if (count <= 0) {
            ended_ = true;
            if (auto last = splitter_.flush()) ready_.push_back(std::move(*last));
            break;
        }
        for (auto& line : splitter_.append(std::string_view(chunk_.get(), static_cast<std::size_t>(count)))) {
            ready_.push_back(std::move(line));
        }
    }
    if (ready_.empty()) return std::nullopt;
    std::string line = std::move(ready_.front());
    ready_.pop_front();
    return line;
}

}  // namespace tarnwell::mcp
