/*
 * Runs one blocking libcurl transfer and hands the body to a sink piece by piece. The constructor
 * fixes the options, perform installs the callbacks and runs the transfer, and the getters then
 * ask the same handle about the response. A callback can only tell libcurl to abort, so it notes
 * the reason in a shared context, from which perform decides whether to return or which error to
 * throw.
 */
#include "TarnwellCore/Update/CurlTransfer.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>
#include <stdexcept>

#include "TarnwellCore/Support/Cancellation.h"

namespace tarnwell {

namespace {

CURL* easy(void* handle) {
    return static_cast<CURL*>(handle);
}

// Global set-up isn't guaranteed to be thread-safe, so transfers created at the same time wait
// here for a single call.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lives on perform's stack for one transfer. `timeLimit` points at the transfer's own field
// instead of copying it, so a limit changed midway is seen at the next check.
struct Context {
    const CurlTransfer::BodySink* onBody;
    std::stop_token stop;
    const std::optional<std::chrono::milliseconds>* timeLimit;
    std::chrono::steady_clock::time_point start;
    bool stoppedBySink = false;
    bool timedOut = false;
    std::int64_t received = 0;
};

// libcurl takes any return value other than the length as a failure. Bytes are counted before the
// sink sees them, so `received` includes a piece the sink refuses.
std::size_t writeBody(char* bytes, std::size_t size, std::size_t count, void* userData) {
    auto* context = static_cast<Context*>(userData);
    const std::size_t length = size * count;
    context->received += static_cast<std::int64_t>(length);
    if (!(*context->onBody)(bytes, length)) {
        context->stoppedBySink = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// libcurl calls this at least once a second, also while nothing arrives.
int checkStop(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* context = static_cast<Context*>(userData);
    // A non-zero return aborts the transfer. The stop request is tested first, so when both apply
    // it counts as a cancellation and not as a time-out.
    if (context->stop.stop_requested()) return 1;
    if (*context->timeLimit && std::chrono::steady_clock::now() - context->start > **context->timeLimit) {
        context->timedOut = true;
        return 1;
    }
    return 0;
}

}  // namespace

CurlTransfer::CurlTransfer(const URL& url, const HTTPTransferOptions& options, const char* protocols,
                           const char* redirectProtocols) {
    initialiseOnce();
    handle_ = curl_easy_init();
    if (handle_ == nullptr) throw NetworkError("The network library couldn't start a transfer.");
    CURL* curl = easy(handle_);
    // libcurl copies string options, so the temporary string may go away after the call.
    curl_easy_setopt(curl, CURLOPT_URL, url.absoluteString().c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirects have their own list, so a server can't send the transfer on to a protocol the
    // caller allows only for the first address.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectTimeout.count()));
    // Ends a transfer that stays below this speed for the whole of the set time, which catches a
    // stalled connection even without an overall limit.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedLimit);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.lowSpeedTime.count()));
    // Keeps libcurl from using signals, which would affect the whole process when other threads
    // are running.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to match the host name; the peer check alone would accept a valid
    // certificate of any other host.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tarnwell/" TARNWELL_VERSION);
    if (options.caFile) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile->c_str());
    timeLimit_ = options.timeLimit;
}

// Works before perform or from within the body sink. The time counts from the start of perform, so
// a limit of 5000 ms set after 4 seconds leaves one more second.
void CurlTransfer::setTimeLimit(std::chrono::milliseconds limit) {
    timeLimit_ = limit;
}

CurlTransfer::~CurlTransfer() {
    curl_easy_cleanup(easy(handle_));
}

void CurlTransfer::perform(const BodySink& onBody, std::stop_token stop) {
    CURL* curl = easy(handle_);
    Context context{&onBody, stop, &timeLimit_, std::chrono::steady_clock::now()};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkStop);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &context);
    // Progress calls are off by default; without this line checkStop would never run, and neither
    // a stop request nor the time limit would take effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(curl);
    // The buffer is local while the handle lives on, so the handle must not keep pointing at it.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    // A sink that declines more data ends the transfer normally, without an exception; the caller
    // has to remember that it stopped early.
    if (code == CURLE_OK || context.stoppedBySink) return;
    throwIfStopped(stop);
    if (context.timedOut) {
        // In libcurl's own words, as its own time-out would put it.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - context.start);
        throw NetworkError(fmt::format("Operation timed out after {} milliseconds with {} bytes received",
                                       elapsed.count(), context.received));
    }
    // libcurl may fail without filling the buffer; the general text for the code then stands in.
    std::string message = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
    throw NetworkError(message);
}

// Stays 0 when no response has arrived.
long CurlTransfer::statusCode() const {
    long code = 0;
    curl_easy_getinfo(easy(handle_), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// -1 means unknown, either because the query failed or because the server announced no length, so
// it must not be used as a size unchecked.
std::int64_t CurlTransfer::contentLength() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy(handle_), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
    return length;
}

}  // namespace tarnwell
