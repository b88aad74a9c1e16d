#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tarnwell/AppModel/Common/PaletteColor.h"
#include "Tarnwell/AppModel/State/AppModel.h"

namespace tarnwell {

class ModelListStore;

// One banner above the lists.
struct Banner {
    // Stable while the same problem persists, so the widget for it survives a refresh.
    std::string id;
    std::string title;
    std::string message;
    std::string symbol;
    PaletteColor tint = PaletteColor::red;
    friend bool operator==(const Banner&, const Banner&) = default;
};

// A banner shows an error text whole, wrapped; a tool's error output can be megabytes and thousands of
// lines. Real messages are a few lines, so what goes past these is cut from the middle, where a "…" stands
// for it: the start says what failed, the end usually why.
inline constexpr std::size_t bannerMessageLimit = 1000;  // bytes of UTF-8
inline constexpr std::size_t bannerMessageLineLimit = 10;
// `text` within those limits (or within `limit` bytes), cut at whole characters; a text within them stays
// as it is, so the cut can be made again without changing anything.
std::string bannerMessage(std::string_view text, std::size_t limit = bannerMessageLimit);

// What the banners look at, the error texts already cut to what a banner shows.
struct StatusBannerInputs {
    std::map<std::string, std::string> sourceErrors;
    std::map<std::string, std::string> addedErrors;
    bool showRecent = false;
    std::map<std::string, std::string> recentErrors;
    std::optional<std::string> settingsLoadError;
    std::optional<std::string> persistenceError;
    AppModel::WatchServiceStatus watchServiceStatus;
};

StatusBannerInputs statusBannerInputs(const AppModel& model, const ModelListStore& store);

// The settings banner, then per source, per added host, per recent list (only while shown), the hidden
// file and the watch service. Empty when nothing is wrong: the banner area then takes no space.
std::vector<Banner> statusBanners(const StatusBannerInputs& inputs);

// "Couldn't read settings", with the sentence that the defaults are in use.
Banner settingsLoadErrorBanner(const std::string& error);

// A key with "/" is a source id, any other a host of added pull requests.
std::string recentErrorTitle(const std::string& key);

// What the refresh control shows: a spinner while a refresh runs, else the button.
struct RefreshButtonContent {
    bool showsProgress = false;
    std::string title;
    std::string symbol;
    std::string help;
    friend bool operator==(const RefreshButtonContent&, const RefreshButtonContent&) = default;
};
RefreshButtonContent refreshButton(bool isRefreshing);

// A press of Refresh: when a refresh is already running its result may predate the press, so after
// joining it one more refresh runs. `refresh` starts or joins a refresh and calls its argument when that
// ended; `done` runs after the last one.
void refreshAfterPress(bool isRefreshing, const std::function<void(std::function<void()>)>& refresh,
                       std::function<void()> done = {});

}  // namespace tarnwell
