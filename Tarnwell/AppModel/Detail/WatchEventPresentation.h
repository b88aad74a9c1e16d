#pragma once

#include <optional>
#include <string>

#include "Tarnwell/AppModel/Common/DateTexts.h"
#include "Tarnwell/AppModel/Common/PaletteColor.h"
#include "TarnwellCore/Model/WatchEvent.h"

namespace tarnwell {

// Whether a watch event has reached an agent session.
struct WatchEventDelivery {
    enum class Case { delivered, waiting, resendQueued };
    Case state = Case::waiting;
    // Set for `delivered` only.
    std::optional<Date> date;

    // A queued resend wins over an earlier delivery.
    static WatchEventDelivery of(const WatchEvent& event);
    friend bool operator==(const WatchEventDelivery&, const WatchEventDelivery&) = default;
};

// A text with a symbol before it and an optional tooltip.
struct SymbolText {
    std::string text;
    std::string symbol;
    PaletteColor color = PaletteColor::secondary;
    std::optional<std::string> help;
    friend bool operator==(const SymbolText&, const SymbolText&) = default;
};

SymbolText deliveryLabel(const WatchEventDelivery& delivery, Date now, const DateTextLocale& locale = {});

// The marker of an event that is not a comment (comments show the author's avatar): none for comments.
struct WatchEventMarker {
    std::string symbol;
    PaletteColor color = PaletteColor::secondary;
    friend bool operator==(const WatchEventMarker&, const WatchEventMarker&) = default;
};
std::optional<WatchEventMarker> watchEventMarker(const WatchEventKind& kind);

// The headline in three parts: `emphasized` in semibold, then `plain`, then `secondary` in the secondary
// colour. Comments: author, " commented" (or " edited a comment") and " on <path>"; every other kind has
// only the semibold part.
struct WatchEventHeadline {
    std::string emphasized;
    std::string plain;
    std::string secondary;
    friend bool operator==(const WatchEventHeadline&, const WatchEventHeadline&) = default;
};
WatchEventHeadline watchEventHeadline(const WatchEventKind& kind);

// The comment body on one line, or "Commit " and the first 12 characters of the commit; none otherwise.
std::optional<std::string> watchEventDetail(const WatchEventKind& kind);

// Text split at every kind of line break, empty pieces dropped, joined with single spaces.
std::string singleLine(std::string_view text);

// The caption under the list after a resend that reached `reached` agent sessions.
std::string resendCaption(long long reached);

}  // namespace tarnwell
