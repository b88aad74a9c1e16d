#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/Common/PaletteColor.h"
#include "Tarnwell/AppModel/State/AppModel.h"

namespace tarnwell {

class PRListStore;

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

// What the banners look at.
struct StatusBannerInputs {
    std::map<std::string, std::string> sourceErrors;
    std::map<std::string, std::string> addedErrors;
    bool showRecent = false;
    std::map<std::string, std::string> recentErrors;
    std::optional<std::string> settingsLoadError;
    std::optional<std::string> persistenceError;
    AppModel::WatchServiceStatus watchServiceStatus;
};

StatusBannerInputs statusBannerInputs(const AppModel& model, const PRListStore& store);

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
