#include "Tarnwell/AppModel/Common/Banners.h"

#include "TarnwellCore/ListStore/PRListStore.h"

namespace tarnwell {

namespace {

constexpr const char* warningSymbol = "exclamationmark.triangle.fill";

}  // namespace

StatusBannerInputs statusBannerInputs(const AppModel& model, const PRListStore& store) {
    return {
        .sourceErrors = store.sourceErrors(),
        .addedErrors = store.addedErrors(),
        .showRecent = store.showRecent(),
        .recentErrors = store.recentErrors(),
        .settingsLoadError = model.settingsLoadError(),
        .persistenceError = store.persistenceError(),
        .watchServiceStatus = model.watchServiceStatus(),
    };
}

Banner settingsLoadErrorBanner(const std::string& error) {
    return {
        "settings", "Couldn't read settings",
        error +
            " Tarnwell is using default settings and leaves the file as it is until you change a setting.",
        warningSymbol, PaletteColor::red};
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
        banners.push_back({"source:" + key, key, message, warningSymbol, PaletteColor::red});
    }
    for (const auto& [host, message] : inputs.addedErrors) {
        banners.push_back(
            {"added:" + host, "Added pull requests on " + host, message, warningSymbol, PaletteColor::red});
    }
    if (inputs.showRecent) {
        for (const auto& [key, message] : inputs.recentErrors) {
            banners.push_back(
                {"recent:" + key, recentErrorTitle(key), message, warningSymbol, PaletteColor::red});
        }
    }
    if (inputs.persistenceError) {
        banners.push_back(
            {"hidden", "Hidden pull requests", *inputs.persistenceError, warningSymbol, PaletteColor::red});
    }
    using Case = AppModel::WatchServiceStatus::Case;
    switch (inputs.watchServiceStatus.kind) {
        case Case::heldByAnotherInstance:
            banners.push_back({"watch-service", "Another Tarnwell is running",
                               "Agent watches are handled there.", "info.circle.fill", PaletteColor::blue});
            break;
        case Case::failed:
            banners.push_back({"watch-service", "Agent watches are unavailable",
                               inputs.watchServiceStatus.message, warningSymbol, PaletteColor::red});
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
    auto finish = [done = std::move(done)] {
        if (done) done();
    };
    if (!isRefreshing) {
        refresh(std::move(finish));
        return;
    }
    refresh([refresh, finish = std::move(finish)]() mutable { refresh(std::move(finish)); });
}

}  // namespace tarnwell
