#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/WatchEventKind.h"
#include "TarnwellCore/Support/Date.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell {

class JSONValue;
enum class DateStyle;

// One numbered thing that happened to a watched pull request.
struct WatchEvent {
    // Given out by the watch engine; unique and increasing across all watches.
    std::int64_t seq = 0;
    std::string watchID;
    PRKey key;
    URL url;
    WatchEventKind kind;
    // When the engine recorded the event.
    Date at;
    // When an agent connection received it; none while undelivered. Events stored before delivery times
    // existed read back as delivered at the distant past.
    std::optional<Date> deliveredAt;
    // The user asked to resend the event while no agent connection could take it.
    bool resendRequested = false;

    friend bool operator==(const WatchEvent&, const WatchEvent&) = default;
};

// The avatar of `author` (compared ignoring case) from the first comment event that carries one; lets the
// views show an avatar for an author they know only from events.
std::optional<URL> avatarURL(std::string_view author, std::span<const WatchEvent> events);

JSONValue toJSON(const WatchEvent& event, DateStyle style);
template <typename T>
T fromJSON(const JSONValue& value, DateStyle style);
template <>
WatchEvent fromJSON<WatchEvent>(const JSONValue& value, DateStyle style);

}  // namespace tarnwell

template <>
struct std::hash<tarnwell::WatchEvent> {
    std::size_t operator()(const tarnwell::WatchEvent& event) const noexcept;
};
