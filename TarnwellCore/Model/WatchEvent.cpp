/*
 * Converts watch events to and from JSON, hashes them, and finds an author's avatar among them.
 * Writer and reader share one set of keys and leave the nested key, URL, kind and dates to the
 * conversions of those types. The delivery time has three stored forms (a date, null and no key at
 * all), so a change to one of the two functions needs the matching change in the other.
 */
#include "TarnwellCore/Model/WatchEvent.h"

#include "TarnwellCore/JSON/Coding.h"
#include "TarnwellCore/JSON/URLCoding.h"
#include "TarnwellCore/Model/Hashing.h"
#include "TarnwellCore/Support/Text.h"

namespace tarnwell {

std::optional<URL> avatarURL(std::string_view author, std::span<const WatchEvent> events) {
    for (const auto& event : events) {
        const auto* comment = event.kind.comment();
        // Kinds without a comment, such as a merge, give null here. A comment without an avatar is
        // passed over too, so that a later event by the same author can still supply one.
        if (comment == nullptr || !comment->authorAvatarURL) continue;
        if (text::caseInsensitiveEquals(comment->author, author)) return comment->authorAvatarURL;
    }
    return std::nullopt;
}

JSONValue toJSON(const WatchEvent& event, DateStyle style) {
    JSONObjectWriter w(style);
    w.set("seq", event.seq);
    w.set("watchID", event.watchID);
    w.set("key", event.key);
    w.set("url", event.url);
    w.set("kind", event.kind);
    w.set("at", event.at);
    // Written as null while undelivered: an absent key means something else (delivered long ago).
    if (event.deliveredAt) {
        w.set("deliveredAt", *event.deliveredAt);
    } else {
        w.setNull("deliveredAt");
    }
    // Left out when false; the reader takes a missing key as false.
    if (event.resendRequested) w.set("resendRequested", true);
    return w.build();
}

template <>
WatchEvent fromJSON<WatchEvent>(const JSONValue& value, DateStyle style) {
    JSONObjectReader r(value, style);
    // The delivery time starts empty and is settled below, because a plain optional read would not
    // tell a missing key from a null one.
    WatchEvent event{
        .seq = r.required<std::int64_t>("seq"),
        .watchID = r.required<std::string>("watchID"),
        .key = r.required<PRKey>("key"),
        .url = r.required<URL>("url"),
        .kind = r.required<WatchEventKind>("kind"),
        .at = r.required<Date>("at"),
        .deliveredAt = std::nullopt,
        .resendRequested = r.value<bool>("resendRequested", false),
    };
    // Files written before delivery times existed have no key at all; their events count as delivered
    // long ago, so they are not pushed to agents again.
    if (r.member("deliveredAt") == nullptr) {
        event.deliveredAt = Date::distantPast();
    } else {
        event.deliveredAt = r.optional<Date>("deliveredAt");
    }
    return event;
}

}  // namespace tarnwell

std::size_t std::hash<tarnwell::WatchEvent>::operator()(const tarnwell::WatchEvent& event) const noexcept {
    std::size_t seed = 0;
    tarnwell::hashField(seed, event.seq);
    tarnwell::hashField(seed, event.watchID);
    tarnwell::hashField(seed, event.key);
    tarnwell::hashField(seed, event.url);
    tarnwell::hashField(seed, event.kind);
    tarnwell::hashField(seed, event.at.secondsSinceReferenceDate);
    // Presence is mixed in apart from the time, so an undelivered event and one delivered at the
    // distant past feed different values into the seed.
    tarnwell::hashCombine(seed, event.deliveredAt ? 1 : 0);
    if (event.deliveredAt) tarnwell::hashField(seed, event.deliveredAt->secondsSinceReferenceDate);
    tarnwell::hashField(seed, event.resendRequested);
    return seed;
}
