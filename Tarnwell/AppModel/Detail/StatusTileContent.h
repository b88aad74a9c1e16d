#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/Common/DateTexts.h"
#include "Tarnwell/AppModel/Common/PaletteColor.h"
#include "TarnwellCore/Model/PullRequest.h"
#include "TarnwellCore/Model/Watch.h"

namespace tarnwell {

// One tile of a pull request's summary in the detail pane.
struct StatusTileContent {
    // The caption; unique among the tiles of one pull request.
    std::string title;
    std::string value;
    std::optional<std::string> detail;
    std::string systemImage;
    PaletteColor tint = PaletteColor::secondary;

    // The tooltip: the detail, else the value.
    const std::string& help() const { return detail ? *detail : value; }
    friend bool operator==(const StatusTileContent&, const StatusTileContent&) = default;
};

// Always four tiles: Checks, Reviews, Comments, then Merge for an open pull request or Status for a
// finished one.
std::vector<StatusTileContent> statusTiles(const PullRequest& pr, const DateTextLocale& locale = {});

// The capsule naming a watch's state.
struct WatchStateLabelContent {
    std::string text;
    PaletteColor color = PaletteColor::secondary;
    std::string help;
    friend bool operator==(const WatchStateLabelContent&, const WatchStateLabelContent&) = default;
};

WatchStateLabelContent watchStateLabel(const Watch& watch, const DateTextLocale& locale = {});

}  // namespace tarnwell
