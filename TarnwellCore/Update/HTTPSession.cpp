/*
 * Reads a whole update feed into memory, from disk or over the network, up to the cap given at
 * construction. The scheme picks the path: a file URL goes to `ContainedFile`, http and https to a
 * `CurlTransfer` made for that one call, and others are refused. An unreadable or oversized feed
 * ends in `NetworkError`.
 */
#include "TarnwellCore/Update/HTTPSession.h"

#include "TarnwellCore/Update/ContainedFile.h"

namespace tarnwell {

namespace {

constexpr const char* tooLargeMessage = "The response is too large to be an update feed.";

}  // namespace

HTTPSession::HTTPSession(HTTPTransferOptions options, std::size_t maxBodyBytes)
    : options_(std::move(options)), maxBodyBytes_(maxBodyBytes) {
    if (!options_.timeLimit) options_.timeLimit = defaultTimeLimit;
}

HTTPDataResponse HTTPSession::data(const URL& url, std::stop_token stop) {
    const std::string scheme = url.scheme();
    if (scheme == "file") {
        // The feed's own address is the user's choice, links included; but only a regular file is read, and
        // only up to the cap.
        std::error_code error;
        const auto path = url.filePath();
        // Follows the links first, so the folder and name passed on are those of the real file.
        const auto real = path ? std::filesystem::canonical(*path, error) : std::filesystem::path();
        const auto file =
            path && !error ? ContainedFile::read(real.parent_path(), real.filename().string(), maxBodyBytes_)
                           : ContainedFile{};
        if (file.status == ContainedFile::Status::tooLarge) throw NetworkError(tooLargeMessage);
        if (file.status != ContainedFile::Status::read) {
            throw NetworkError("The file “" + url.absoluteString() + "” couldn't be opened.");
        }
        return {file.bytes, std::nullopt};
    }
    if (scheme != "http" && scheme != "https") {
        throw NetworkError("The URL “" + url.absoluteString() + "” has an unsupported scheme.");
    }

    // Once on https, a redirect must not downgrade the connection.
    CurlTransfer transfer(url, options_, "http,https", scheme == "https" ? "https" : "http,https");
    HTTPDataResponse response;
    bool tooLarge = false;
    transfer.perform(
        [&](const char* bytes, std::size_t length) {
            // Checked before appending, so the body never passes the cap; one of exactly that size
            // is accepted.
            if (response.body.size() + length > maxBodyBytes_) {
                tooLarge = true;
                return false;
            }
            response.body.append(bytes, length);
            return true;
        },
        stop);
    // `perform` returns normally after the callback stops it, so this flag is what marks the body
    // as cut off.
    if (tooLarge) throw NetworkError(tooLargeMessage);
    // Not judged here: a 404 returns with its body like a 200.
    response.statusCode = transfer.statusCode();
    return response;
}

}  // namespace tarnwell
