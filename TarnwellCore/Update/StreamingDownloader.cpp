/*
 * Fetches an update archive into a file, by a plain copy for a file URL and otherwise over https.
 * Body bytes flow from `CurlTransfer` through the callback in `download` into an `ArchiveSink`,
 * which opens the file at the first bytes, writes in chunks and reports progress. The sink needs
 * `begin`, `append` and `finish` in that order; until `finish` closes the file, destroying the
 * sink deletes it, which is how a cancelled or failed transfer is cleaned up.
 */
#include "TarnwellCore/Update/StreamingDownloader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "TarnwellCore/Support/FileDescriptor.h"
#include "TarnwellCore/Update/UpdateError.h"

namespace tarnwell {

namespace {

std::string trimmedDecimal(double value, int decimals) {
    std::string text = fmt::format("{:.{}f}", value, decimals);
    // Without a decimal point the zeros are significant: "100" must not shrink to "1".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

void writeAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        // `write` may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Writing the update archive failed");
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

// The destination file while the body arrives. Every failure path closes and removes it.
class ArchiveSink {
  public:
    ArchiveSink(const std::filesystem::path& destination, std::int64_t maxBytes,
                const UpdateProgress& progress)
        : destination_(destination), maxBytes_(maxBytes), progress_(progress) {
        buffer_.reserve(StreamingDownloader::chunkSize);
    }
    ~ArchiveSink() {
        // A descriptor still open means `finish` didn't complete. A file this sink never opened is
        // left alone.
        if (fd_) {
            fd_.reset();
            std::error_code ignored;
            std::filesystem::remove(destination_, ignored);
        }
    }

    bool isOpen() const { return fd_.isOpen(); }

    // Runs once the response status and length are known, before the first byte is written.
    void begin(long statusCode, std::int64_t expectedLength) {
        if (statusCode != 200) throw UpdateError::downloadFailed("HTTP " + std::to_string(statusCode));
        // An unannounced length is -1 and passes; the running total then enforces the cap.
        if (maxBytes_ < expectedLength)
            throw UpdateError::downloadFailed(StreamingDownloader::sizeMessage(maxBytes_));
        expected_ = expectedLength;
        fd_.reset(::open(destination_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd_) throw UpdateError::downloadFailed(destination_.string() + " couldn't be created.");
        report(0.0);
    }

    void append(const char* bytes, std::size_t length) {
        while (length > 0) {
            // `writeChunk` empties the buffer whenever it fills, so there is room for at least one
            // byte. With a chunk size of 10 and 8 bytes held, 5 more add 2, write 10 and leave 3.
            const std::size_t take = std::min(length, StreamingDownloader::chunkSize - buffer_.size());
            buffer_.append(bytes, take);
            bytes += take;
            length -= take;
            if (buffer_.size() >= StreamingDownloader::chunkSize) writeChunk();
        }
    }

    void finish() {
        const std::int64_t newTotal = total_ + static_cast<std::int64_t>(buffer_.size());
        if (newTotal > maxBytes_)
            throw UpdateError::downloadFailed(StreamingDownloader::sizeMessage(maxBytes_));
        writeAll(fd_.get(), buffer_.data(), buffer_.size());
        buffer_.clear();
        total_ = newTotal;
        // Synced while the descriptor is still open, so a failure here still removes the file; the
        // `reset` below is what makes the destructor keep it.
        if (::fsync(fd_.get()) != 0) {
            throw std::system_error(errno, std::generic_category(), "Saving the update archive failed");
        }
        fd_.reset();
        report(1.0);
    }

  private:
    void writeChunk() {
        const std::int64_t newTotal = total_ + static_cast<std::int64_t>(buffer_.size());
        if (newTotal > maxBytes_)
            throw UpdateError::downloadFailed(StreamingDownloader::sizeMessage(maxBytes_));
        writeAll(fd_.get(), buffer_.data(), buffer_.size());
        buffer_.clear();
        // With no announced length there is no fraction to report. The limit of 1.0 covers a body
        // longer than announced.
        if (expected_ > 0)
            report(std::min(1.0, static_cast<double>(newTotal) / static_cast<double>(expected_)));
        total_ = newTotal;
    }

    void report(double fraction) {
        if (progress_) progress_(fraction);
    }

    std::filesystem::path destination_;
    std::int64_t maxBytes_;
    // Held by reference, so the caller's callback must outlive the sink; an empty one is allowed.
    const UpdateProgress& progress_;
    std::string buffer_;
    std::int64_t total_ = 0;
    std::int64_t expected_ = -1;
    FileDescriptor fd_;
};

}  // namespace

StreamingDownloader::StreamingDownloader(HTTPTransferOptions options, std::int64_t maxBytes,
                                         TimeAllowance allowance)
    : options_(std::move(options)), maxBytes_(maxBytes), allowance_(allowance) {}

std::chrono::milliseconds DownloadTimeAllowance::forSize(std::int64_t bytes) const {
    if (bytesPerSecond <= 0) return base;
    // Whole seconds and the remainder are scaled apart, so a huge size isn't multiplied by 1000
    // before the division. At 1000 bytes per second, 2500 bytes add 2 * 1000 + 500 * 1000 / 1000 =
    // 2500 ms. A negative size counts as 0.
    return base + std::chrono::milliseconds(std::max<std::int64_t>(bytes, 0) / bytesPerSecond * 1000 +
                                            std::max<std::int64_t>(bytes, 0) % bytesPerSecond * 1000 /
                                                bytesPerSecond);
}

// The unit is chosen before rounding, in steps of 1000: 52428800 gives "52.4 MB", while 999999
// gives "1000 KB".
std::string StreamingDownloader::formatByteCount(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    const double value = static_cast<double>(bytes);
    if (bytes < 1000 * 1000) return trimmedDecimal(value / 1e3, 0) + " KB";
    if (bytes < 1000 * 1000 * 1000) return trimmedDecimal(value / 1e6, 1) + " MB";
    if (bytes < std::int64_t{1000} * 1000 * 1000 * 1000) return trimmedDecimal(value / 1e9, 2) + " GB";
    return trimmedDecimal(value / 1e12, 2) + " TB";
}

std::string StreamingDownloader::sizeMessage(std::int64_t maxBytes) {
    return "the archive is larger than " + formatByteCount(maxBytes) + ".";
}

void StreamingDownloader::download(const URL& source, const std::filesystem::path& destination,
                                   const UpdateProgress& progress, std::stop_token stop) {
    if (source.isFileURL()) {
        const auto path = source.filePath();
        if (!path) throw NetworkError("The file “" + source.absoluteString() + "” couldn't be opened.");
        // Fails when the destination exists, like any copy that must not overwrite.
        std::filesystem::copy_file(*path, destination);
        if (progress) progress(1.0);
        return;
    }

    CurlTransfer transfer(source, options_, "https", "https");
    // Until the length is known, the largest archive allowed sets the limit.
    if (!options_.timeLimit) transfer.setTimeLimit(allowance_.forSize(maxBytes_));
    ArchiveSink sink(destination, maxBytes_, progress);
    std::exception_ptr failure;
    transfer.perform(
        [&](const char* bytes, std::size_t length) {
            try {
                if (!sink.isOpen()) {
                    sink.begin(transfer.statusCode(), transfer.contentLength());
                    if (!options_.timeLimit && transfer.contentLength() >= 0) {
                        // Counts from the start of `perform`, not from now. `begin` has already
                        // refused lengths above the cap, so this never extends the earlier limit.
                        transfer.setTimeLimit(allowance_.forSize(transfer.contentLength()));
                    }
                }
                sink.append(bytes, length);
                return true;
            } catch (...) {
                // libcurl is C code, which an exception must not cross; it is kept here and thrown
                // again once `perform` has returned.
                failure = std::current_exception();
                return false;
            }
        },
        stop);
    if (failure) std::rethrow_exception(failure);
    // An empty body never reaches the callback, so the status check and the creation of the file
    // happen here.
    if (!sink.isOpen()) sink.begin(transfer.statusCode(), transfer.contentLength());
    sink.finish();
}

}  // namespace tarnwell
