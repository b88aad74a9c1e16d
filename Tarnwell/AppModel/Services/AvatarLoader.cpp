/*
 * Loads avatar images by URL and remembers successes and failures. image() answers from what is
 * known, joins a running load or starts one; fetch and decode run as a job in fetches_, and the
 * result comes back through the executor to finishLoad, which moves the key from loading_ to
 * images_ or failed_. These containers are used without a lock, so image() and the queries belong
 * on the executor's thread.
 */
#include "Tarnwell/AppModel/Services/AvatarLoader.h"

#include <chrono>
#include <utility>

#include "TarnwellCore/Support/Error.h"

namespace tarnwell {

namespace {

// However the server paces its bytes, an avatar that takes longer than this is given up.
constexpr std::chrono::seconds wholeTransferLimit{60};

}  // namespace

// The loader has to live in a shared_ptr: startLoad uses weak_from_this(), which would otherwise
// be empty, and no load would ever finish.
std::shared_ptr<AvatarLoader> AvatarLoader::make(Fetch fetch, Decode decode,
                                                 std::shared_ptr<MainExecutor> executor,
                                                 std::size_t maxConcurrentFetches) {
    return std::shared_ptr<AvatarLoader>(
        new AvatarLoader(std::move(fetch), std::move(decode), std::move(executor), maxConcurrentFetches));
}

// A limit of 0 is raised to 1, so that fetches can run.
AvatarLoader::AvatarLoader(Fetch fetch, Decode decode, std::shared_ptr<MainExecutor> executor,
                           std::size_t maxConcurrent)
    : fetch_(std::move(fetch)),
      decode_(std::move(decode)),
      executor_(std::move(executor)),
      fetches_("avatar-fetch", maxConcurrent == 0 ? 1 : maxConcurrent) {}

// The jobs are stopped and waited for as `fetches_` goes; none of them touches the loader itself.
AvatarLoader::~AvatarLoader() = default;

void AvatarLoader::image(const std::optional<URL>& url, Completion done) {
    if (!url) return deliver(std::move(done), nullptr);
    const std::string& key = url->absoluteString();
    // A URL that failed is answered with null and not fetched again.
    if (failed_.contains(key)) return deliver(std::move(done), nullptr);
    if (const auto found = images_.find(key); found != images_.end()) {
        return deliver(std::move(done), found->second);
    }
    // Three requests for one URL during its load cost one fetch and get three callbacks.
    if (const auto found = loading_.find(key); found != loading_.end()) {
        found->second.waiting.push_back(std::move(done));
        return;
    }
    loading_[key].waiting.push_back(std::move(done));
    startLoad(key);
}

AvatarLoader::Image AvatarLoader::cachedImage(const std::optional<URL>& url) const {
    if (!url) return nullptr;
    const auto found = images_.find(url->absoluteString());
    return found == images_.end() ? nullptr : found->second;
}

bool AvatarLoader::hasFailed(const URL& url) const {
    return failed_.contains(url.absoluteString());
}

bool AvatarLoader::isLoading(const URL& url) const {
    return loading_.contains(url.absoluteString());
}

void AvatarLoader::startLoad(const std::string& key) {
    auto url = URL::parse(key);
    std::weak_ptr<AvatarLoader> weakSelf = weak_from_this();
    const bool queued = fetches_.submit([fetch = fetch_, decode = decode_, executor = executor_, weakSelf,
                                         key, url = std::move(url)](std::stop_token stop) {
        Image image;
        try {
            // A key that does not parse back into a URL ends like a fetch without bytes: the image
            // stays null.
            const auto bytes = url ? fetch(*url, stop) : std::nullopt;
            if (bytes) image = decode(*bytes);
        } catch (const Cancelled&) {
            // A cancelled fetch posts nothing, so the URL is not recorded as failed.
            return;
        } catch (...) {
            // Any failure only leaves the initial in place.
            image = nullptr;
        }
        if (stop.stop_requested()) return;
        executor->post([weakSelf, key, image = std::move(image)] {
            if (auto self = weakSelf.lock()) self->finishLoad(key, image);
        });
    });
    // No thread to be had: the URL fails like a fetch that failed.
    if (!queued) {
        executor_->post([weakSelf, key] {
            if (auto self = weakSelf.lock()) self->finishLoad(key, nullptr);
        });
    }
}

void AvatarLoader::finishLoad(const std::string& key, Image image) {
    const auto found = loading_.find(key);
    if (found == loading_.end()) return;
    // The waiters are taken out and the entry erased before any callback runs, so a callback may
    // call image() again, even for this URL, and finds the stored result.
    std::vector<Completion> waiting = std::move(found->second.waiting);
    loading_.erase(found);
    if (image) {
        images_.emplace(key, image);
    } else {
        failed_.insert(key);
    }
    for (auto& done : waiting) {
        if (done) done(image);
    }
}

void AvatarLoader::deliver(Completion done, Image image) {
    if (!done) return;
    // Posted even when the answer is known, so a callback does not run inside image().
    executor_->post([done = std::move(done), image = std::move(image)] { done(image); });
}

HTTPTransferOptions AvatarLoader::defaultTransferOptions() {
    HTTPTransferOptions options;
    options.connectTimeout = std::chrono::seconds(15);
    options.lowSpeedTime = std::chrono::seconds(20);
    options.maxRedirects = 5;
    return options;
}

AvatarLoader::Fetch AvatarLoader::httpFetch(HTTPTransferOptions options, std::size_t maxBodyBytes) {
    return [options = std::move(options), maxBodyBytes](const URL& url,
                                                        std::stop_token stop) -> std::optional<std::string> {
        const std::string scheme = url.scheme();
        if (scheme != "http" && scheme != "https") return std::nullopt;
        try {
            // Once on https, a redirect must not downgrade the connection.
            CurlTransfer transfer(url, options, "http,https", scheme == "https" ? "https" : "http,https");
            // Checked only when bytes arrive; a silent server is left to the limits in the
            // options.
            const auto deadline = std::chrono::steady_clock::now() + wholeTransferLimit;
            std::string body;
            bool refused = false;
            transfer.perform(
                [&](const char* bytes, std::size_t length) {
                    // Tested before appending, so the body stays within the limit: with 90 of 100
                    // bytes held, a block of 10 fits and one of 11 is refused.
                    if (body.size() + length > maxBodyBytes || std::chrono::steady_clock::now() > deadline) {
                        refused = true;
                        return false;
                    }
                    body.append(bytes, length);
                    return true;
                },
                stop);
            // Without the flag, a body cut short could pass as complete, since its status may well
            // be 200.
            if (refused || transfer.statusCode() != 200) return std::nullopt;
            return body;
        } catch (const NetworkError&) {
            return std::nullopt;
        }
    };
}

}  // namespace tarnwell
