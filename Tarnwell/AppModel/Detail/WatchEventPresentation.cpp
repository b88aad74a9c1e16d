/*
 * Turns a watch event into the texts, symbols and colours that present it. The event's delivery
 * fields are first reduced to one state, which is then worded against a `now` passed in, while
 * marker, headline and detail look at the event's kind alone. Nothing here keeps state between
 * calls, so the functions can be called in any order and give the same answer for the same
 * arguments.
 */
#include "Tarnwell/AppModel/Detail/WatchEventPresentation.h"

#include <type_traits>
#include <vector>

namespace tarnwell {

WatchEventDelivery WatchEventDelivery::of(const WatchEvent& event) {
    // The resend flag is tested before the delivery time, so an event that has both counts as
    // queued and its earlier date is dropped.
    if (event.resendRequested) return {Case::resendQueued, std::nullopt};
    if (!event.deliveredAt) return {Case::waiting, std::nullopt};
    return {Case::delivered, event.deliveredAt};
}

SymbolText deliveryLabel(const WatchEventDelivery& delivery, Date now, const DateTextLocale& locale) {
    switch (delivery.state) {
        case WatchEventDelivery::Case::delivered: {
            // Starts without a time, so a missing date or the distant past leaves plain
            // "Delivered" and no tooltip.
            SymbolText label{"Delivered", "checkmark.circle", PaletteColor::secondary, std::nullopt};
            // Events stored before delivery times were kept carry the distant past: delivered, time unknown.
            if (delivery.date && *delivery.date != Date::distantPast()) {
                // The relative wording depends on `now` and goes stale as time passes; the tooltip
                // holds the absolute time, which does not.
                label.text +=
                    " " + relativeDateText(*delivery.date, now, RelativeDateStyle::namedWide, locale);
                label.help = abbreviatedDateText(*delivery.date, TimeTextStyle::standard, locale);
            }
            return label;
        }
        case WatchEventDelivery::Case::waiting:
            return {"Waiting for an agent session", "hourglass", PaletteColor::amber, std::nullopt};
        // Leaves the switch for the return below it, which also gives the function a result on the
        // path after the switch.
        case WatchEventDelivery::Case::resendQueued:
            break;
    }
    return {"Resend queued — waiting for an agent session", "arrow.clockwise.circle", PaletteColor::blue,
            std::nullopt};
}

std::optional<WatchEventMarker> watchEventMarker(const WatchEventKind& kind) {
    // The generic lambda is compiled once per event kind, and at most one of its tests holds for
    // each. In the returns, the outer braces make the optional and the inner ones the marker.
    return std::visit(
        [](const auto& value) -> std::optional<WatchEventMarker> {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, WatchEventKind::ChecksFailed>)
                return {{"xmark", PaletteColor::red}};
            if constexpr (std::is_same_v<T, WatchEventKind::ChecksPassed>)
                return {{"checkmark", PaletteColor::green}};
            if constexpr (std::is_same_v<T, WatchEventKind::Conflicts>)
                return {{"exclamationmark.triangle", PaletteColor::red}};
            if constexpr (std::is_same_v<T, WatchEventKind::Merged>)
                return {{"arrow.triangle.merge", PaletteColor::purple}};
            if constexpr (std::is_same_v<T, WatchEventKind::Closed>)
                return {{"xmark.circle", PaletteColor::secondary}};
            // Both comment kinds end here, and so would a kind added later: it would compile
            // without a marker until it gets its own test.
            return std::nullopt;
        },
        kind.value);
}

WatchEventHeadline watchEventHeadline(const WatchEventKind& kind) {
    return std::visit(
        [](const auto& value) -> WatchEventHeadline {
            using T = std::decay_t<decltype(value)>;
            // The branches must stay chained with `else`: a discarded branch is not instantiated,
            // so `value.comment` is only looked up on the two kinds handled here.
            if constexpr (std::is_same_v<T, WatchEventKind::Comment> ||
                          std::is_same_v<T, WatchEventKind::CommentEdited>) {
                const bool edited = std::is_same_v<T, WatchEventKind::CommentEdited>;
                const PRComment& comment = value.comment;
                // The leading spaces belong to the parts, so these join without separators: author
                // "ana" and path "a.cpp" give "ana", " commented", " on a.cpp". Without a path the
                // third part is empty.
                return {comment.author, edited ? " edited a comment" : " commented",
                        comment.path ? " on " + *comment.path : std::string()};
            } else if constexpr (std::is_same_v<T, WatchEventKind::ChecksFailed>) {
                return {"Checks failed", {}, {}};
            } else if constexpr (std::is_same_v<T, WatchEventKind::ChecksPassed>) {
                return {"Checks passed", {}, {}};
            } else if constexpr (std::is_same_v<T, WatchEventKind::Conflicts>) {
                return {"Started conflicting with the base branch", {}, {}};
            } else if constexpr (std::is_same_v<T, WatchEventKind::Merged>) {
                return {"Merged", {}, {}};
            } else {
                // The final `else` takes whatever is left, so a newly added kind would read
                // "Closed" unless it gets a branch before this one.
                return {"Closed", {}, {}};
            }
        },
        kind.value);
}

namespace {

// Up to `count` UTF-8 characters from the front of `text`.
std::string prefixCharacters(const std::string& text, std::size_t count) {
    // A byte offset, whereas `count` and `taken` count characters.
    std::size_t end = 0;
    for (std::size_t taken = 0; end < text.size() && taken < count; ++taken) {
        // Steps over one byte and then over its continuation bytes (10xxxxxx), so the cut never
        // splits a valid character. For "é1" and a count of 1, `end` goes from 0 to 1 to 2, and
        // both bytes of "é" are kept.
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return text.substr(0, end);
}

std::optional<std::string> commitDetail(const std::optional<std::string>& commit) {
    if (!commit) return std::nullopt;
    // A commit of 12 characters or fewer is kept whole.
    return "Commit " + prefixCharacters(*commit, 12);
}

}  // namespace

std::optional<std::string> watchEventDetail(const WatchEventKind& kind) {
    // Each test yields a null pointer when it does not apply and passes on to the next; kinds
    // without a comment or checks reach the end and have no detail.
    if (const PRComment* comment = kind.comment()) return singleLine(comment->body);
    if (const auto* failed = std::get_if<WatchEventKind::ChecksFailed>(&kind.value))
        return commitDetail(failed->commit);
    if (const auto* passed = std::get_if<WatchEventKind::ChecksPassed>(&kind.value))
        return commitDetail(passed->commit);
    return std::nullopt;
}

std::string singleLine(std::string_view text) {
    // These are views into `text`, not copies; they are used up before the function returns.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t i = 0;
    // Ends the piece running from `start` to `i` and moves both past the break. Empty pieces are
    // skipped: in "a\n\nb" the second cut finds `i` equal to `start`, so the result is "a b" with
    // one space.
    auto cut = [&](std::size_t breakLength) {
        if (i > start) pieces.push_back(text.substr(start, i - start));
        i += breakLength;
        start = i;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            // "\r\n" is taken as a single break of two bytes. Cutting twice would give the same
            // text, because the empty piece between them is dropped.
            cut(c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1);
        } else if (text.substr(i, 2) == "\xC2\x85") {
            cut(2);
        } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
            cut(3);
        } else {
            ++i;
        }
    }
    // The last piece has no break after it to trigger a cut, so it is added here unless it is
    // empty.
    if (i > start) pieces.push_back(text.substr(start, i - start));
    std::string result;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        if (p > 0) result += ' ';
        result += pieces[p];
    }
    return result;
}

std::string resendCaption(long long reached) {
    // Zero and negative counts both get this wording; the singular needs its own case below.
    if (reached < 1) return "No agent session is connected — it will be delivered when one reconnects";
    if (reached == 1) return "Sent to 1 agent session";
    return "Sent to " + std::to_string(reached) + " agent sessions";
}

}  // namespace tarnwell
