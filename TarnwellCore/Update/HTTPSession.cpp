#include "TarnwellCore/Update/HTTPSession.h"

#include <fstream>
#include <sstream>

namespace tarnwell {

HTTPSession::HTTPSession(HTTPTransferOptions options, std::size_t maxBodyBytes)
    : options_(std::move(options)), maxBodyBytes_(maxBodyBytes) {}

HTTPDataResponse HTTPSession::data(const URL& url, std::stop_token stop) {
    const std::string scheme = url.scheme();
    if (scheme == "file") {
        const auto path = url.filePath();
        std::ifstream file;
        if (path) file.open(*path, std::ios::binary);
        if (!file) throw NetworkError("The file “" + url.absoluteString() + "” couldn't be opened.");
        std::ostringstream bytes;
        bytes << file.rdbuf();
        return {bytes.str(), std::nullopt};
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
            if (response.body.size() + length > maxBodyBytes_) {
                tooLarge = true;
                return false;
            }
            response.body.append(bytes, length);
            return true;
        },
        stop);
    if (tooLarge) throw NetworkError("The response is too large to be an update feed.");
    response.statusCode = transfer.statusCode();
    return response;
}

}  // namespace tarnwell
