/*
 * Turns the current error texts and the watch service status into the banners above the lists, and
 * decides what the refresh control shows and does. statusBannerInputs takes a snapshot of the
 * model and the store, and statusBanners builds the list from that snapshot alone. bannerMessage
 * shortens texts in both steps, so inputs filled in by another caller are shortened as well.
 */
#include "Tarnwell/AppModel/Common/Banners.h"

#include <algorithm>

#include "Tarnwell/AppModel/Services/ModelListStore.h"

namespace tarnwell {

namespace {

constexpr const char* warningSymbol = "exclamationmark.triangle.fill";
constexpr std::string_view ellipsis = "…";

// In UTF-8 every byte of a character after the first has the top bits 10. "é" is C3 A9: A9 masked
// gives 80, a continuation, while C3 gives C0.
bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::map<std::string, std::string> boundedMessages(const std::map<std::string, std::string>& errors) {
    std::map<std::string, std::string> bounded;
    for (const auto& [key, message] : errors) bounded.emplace(key, bannerMessage(message));
    return bounded;
}

std::optional<std::string> boundedMessage(const std::optional<std::string>& message) {
    if (!message) return std::nullopt;
    return bannerMessage(*message);
}

}  // namespace

std::string bannerMessage(std::string_view text, std::size_t limit) {
    std::string bounded;
    if (text.size() <= limit) {
        bounded = text;
    } else {
        // Room for the ellipsis, so the result is within the limit and a second cut changes nothing.
        const std::size_t half = (std::max(limit, ellipsis.size()) - ellipsis.size()) / 2;
        // With the limit of 1000 and an ellipsis of 3 bytes, half is 498. The head end only moves
        // back and the tail start only forward, so neither part outgrows half, and no character is
        // split.
        std::size_t headEnd = half;
        while (headEnd > 0 && isContinuationByte(text[headEnd])) --headEnd;
        std::size_t tailStart = text.size() - half;
        while (tailStart < text.size() && isContinuationByte(text[tailStart])) ++tailStart;
        bounded.reserve(headEnd + ellipsis.size() + (text.size() - tailStart));
        bounded.append(text.substr(0, headEnd)).append(ellipsis).append(text.substr(tailStart));
    }
    // Holds the offset at which each line begins: "a\nb" gives 0 and 2. A final newline counts as
    // the start of one more, empty line.
    std::vector<std::size_t> lineStarts{0};
    for (std::size_t i = 0; i < bounded.size(); ++i) {
        if (bounded[i] == '\n') lineStarts.push_back(i + 1);
    }
    if (lineStarts.size() <= bannerMessageLineLimit) return bounded;
    // The first lines and the last ones, with a line of "…" between them, make the limit.
    const std::size_t headLines = bannerMessageLineLimit / 2;
    // With a limit of 10 this is 5 head lines, 4 tail lines and 1 for the ellipsis. Of 20 lines,
    // the first 5 and the last 4 stay.
    const std::size_t tailLines = bannerMessageLineLimit - headLines - 1;
    const std::size_t headEnd = lineStarts[headLines];
    const std::size_t tailStart = lineStarts[lineStarts.size() - tailLines];
    return bounded.substr(0, headEnd) + std::string(ellipsis) + "\n" + bounded.substr(tailStart);
}

StatusBannerInputs statusBannerInputs(const AppModel& model, const ModelListStore& store) {
    return {
        .sourceErrors = boundedMessages(store.sourceErrors()),
        .addedErrors = boundedMessages(store.addedErrors()),
        .showRecent = store.showRecent(),
        .recentErrors =
            store.showRecent() ? boundedMessages(store.recentErrors()) : std::map<std::string, std::string>{},
        .settingsLoadError = boundedMessage(model.settingsLoadError()),
        .persistenceError = boundedMessage(store.persistenceError()),
        .watchServiceStatus = model.watchServiceStatus(),
    };
}

Banner settingsLoadErrorBanner(const std::string& error) {
    constexpr std::string_view defaultsInUse =
        " Tarnwell is using default settings and leaves the file as it is until you change a setting.";
    // The sentence stays whole within the banner's limit; the error gives way.
    std::string message = bannerMessage(error, bannerMessageLimit - defaultsInUse.size());
    // The sentence starts with a space and continues the error's last line, so it adds nothing to
    // the line count.
    message += defaultsInUse;
    return {"settings", "Couldn't read settings", bannerMessage(message), warningSymbol, PaletteColor::red};
}

std::string recentErrorTitle(const std::string& key) {
    if (key.find('/') != std::string::npos) return "Recent pull requests of " + key;
    return "Recent added pull requests on " + key;
}

std::vector<Banner> statusBanners(const StatusBannerInputs& inputs) {
    std::vector<Banner> banners;
    if (inputs.settingsLoadError) banners.push_back(settingsLoadErrorBanner(*inputs.settingsLoadError));
    // The maps are ordered by key, which is the order the banners take.
    for (const auto& [key, message] : inputs.sourceErrors) {
        // The prefix keeps ids apart when the same key or host also has a banner of another kind.
        banners.push_back({"source:" + key, key, bannerMessage(message), warningSymbol, PaletteColor::red});
    }
    for (const auto& [host, message] : inputs.addedErrors) {
        banners.push_back({"added:" + host, "Added pull requests on " + host, bannerMessage(message),
                           warningSymbol, PaletteColor::red});
    }
    if (inputs.showRecent) {
        for (const auto& [key, message] : inputs.recentErrors) {
            banners.push_back({"recent:" + key, recentErrorTitle(key), bannerMessage(message), warningSymbol,
                               PaletteColor::red});
        }
    }
    if (inputs.persistenceError) {
        banners.push_back({"hidden", "Hidden pull requests", bannerMessage(*inputs.persistenceError),
                           warningSymbol, PaletteColor::red});
    }
    using Case = AppModel::WatchServiceStatus::Case;
    // Both problem cases use the same id, so going from one to the other changes the existing
    // banner rather than adding a second.
    switch (inputs.watchServiceStatus.kind) {
        case Case::heldByAnotherInstance:
            banners.push_back({"watch-service", "Another Tarnwell is running",
                               "Agent watches are handled there.", "info.circle.fill", PaletteColor::blue});
            break;
        case Case::failed:
            // The status arrives uncut in the inputs, so this is the only place where its message
            // is shortened.
            banners.push_back({"watch-service", "Agent watches are unavailable",
                               bannerMessage(inputs.watchServiceStatus.message), warningSymbol,
                               PaletteColor::red});
            break;
        case Case::running:
            break;
    }
    return banners;
}

RefreshButtonContent refreshButton(bool isRefreshing) {
    if (isRefreshing) return {true, {}, {}, "Refreshing…"};
    return {false, "Refresh", "arrow.clockwise", "Refresh"};
}

void refreshAfterPress(bool isRefreshing, const std::function<void(std::function<void()>)>& refresh,
                       std::function<void()> done) {
    // `done` may be empty, and calling an empty std::function throws, so the wrapper tests it
    // first.
    auto finish = [done = std::move(done)] {
        if (done) done();
    };
    if (!isRefreshing) {
        refresh(std::move(finish));
        return;
    }
    // The callback captures its own copy of `refresh`, since the caller's function may be gone by
    // the time the running refresh ends. It is mutable because it moves `finish` on to the second
    // refresh, so it is good for one call only.
    refresh([refresh, finish = std::move(finish)]() mutable { refresh(std::move(finish)); });
}

}  // namespace tarnwell
