#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "TarnwellCore/Support/MainExecutor.h"
#include "TarnwellCore/Support/URL.h"
#include "TarnwellCore/Support/WorkerPool.h"
#include "TarnwellCore/Update/CurlTransfer.h"

namespace tarnwell {

// A decoded avatar picture; the widgets subclass it with their own image type.
class AvatarImage {
  public:
    virtual ~AvatarImage() = default;
};

// Loads and keeps the avatar pictures of the whole app. Each URL is fetched once: callers asking for a
// URL that is loading wait for the same fetch, a loaded picture is kept for the life of the loader and a
// URL that failed is never tried again.
//
// Main thread only, like the views that use it. Fetching and decoding run as jobs of the loader's own
// pool, at most `maxConcurrentFetches` at once and the rest in the order they were asked for; it stops
// them and waits for them when it is destroyed.
class AvatarLoader : public std::enable_shared_from_this<AvatarLoader> {
  public:
    using Image = std::shared_ptr<const AvatarImage>;
    // On a worker: the body of a 200 response, none for any other outcome. May throw; a stop request ends
    // it with `Cancelled`.
    using Fetch = std::function<std::optional<std::string>(const URL& url, std::stop_token stop)>;
    // On a worker: the picture, or null when the bytes are not one.
    using Decode = std::function<Image(const std::string& bytes)>;
    // The picture, or null when there is none.
    using Completion = std::function<void(Image)>;

    // Avatars are small; a larger body is not one and is not held in memory.
    static constexpr std::size_t defaultMaxBodyBytes = 2 * 1024 * 1024;
    static constexpr std::size_t defaultMaxConcurrentFetches = 4;

    static std::shared_ptr<AvatarLoader> make(Fetch fetch, Decode decode,
                                              std::shared_ptr<MainExecutor> executor,
                                              std::size_t maxConcurrentFetches = defaultMaxConcurrentFetches);
    ~AvatarLoader();
    AvatarLoader(const AvatarLoader&) = delete;
    AvatarLoader& operator=(const AvatarLoader&) = delete;

    // Calls `done` later on the main thread with the picture: none for no URL or a URL that failed before,
    // the kept one when loaded, else after the one fetch of that URL.
    void image(const std::optional<URL>& url, Completion done);
    // What is loaded already; starts nothing.
    Image cachedImage(const std::optional<URL>& url) const;
    bool hasFailed(const URL& url) const;
    bool isLoading(const URL& url) const;

    // GET over http or https (an https URL may redirect only to https) with libcurl's connect and stall
    // time-outs, a cap on the body and a cap on the whole transfer's time. Other schemes, non-200
    // answers, oversized bodies and network failures give none.
    static Fetch httpFetch(HTTPTransferOptions options = defaultTransferOptions(),
                           std::size_t maxBodyBytes = defaultMaxBodyBytes);
    static HTTPTransferOptions defaultTransferOptions();

  private:
    struct Load {
        std::vector<Completion> waiting;
    };

    AvatarLoader(Fetch fetch, Decode decode, std::shared_ptr<MainExecutor> executor,
                 std::size_t maxConcurrent);

    void startLoad(const std::string& key);
    void finishLoad(const std::string& key, Image image);
    void deliver(Completion done, Image image);

    Fetch fetch_;
    Decode decode_;
    std::shared_ptr<MainExecutor> executor_;

    // Keyed by the URL's text.
    std::map<std::string, Image> images_;
    std::set<std::string> failed_;
    std::map<std::string, Load> loading_;
    // Last, so that its jobs are stopped and done before anything else goes.
    WorkerPool fetches_;
};

}  // namespace tarnwell
