#pragma once

#include <compare>

namespace tarnwell {

// A point in time as seconds since 2001-01-01T00:00:00Z, the unit the stored files use.
struct Date {
    // Seconds between 1970-01-01T00:00:00Z and 2001-01-01T00:00:00Z.
    static constexpr double unixEpochOffset = 978307200.0;

    double secondsSinceReferenceDate = 0;

    static constexpr Date fromUnixSeconds(double seconds) { return Date{seconds - unixEpochOffset}; }
    constexpr double unixSeconds() const { return secondsSinceReferenceDate + unixEpochOffset; }

    // 0001-01-01T00:00:00Z in the calendar that uses Julian dates before 1582-10-15.
    static constexpr Date distantPast() { return Date{-63114076800.0}; }

    // The current wall-clock time.
    static Date now();

    constexpr Date addingSeconds(double seconds) const { return Date{secondsSinceReferenceDate + seconds}; }
    constexpr double secondsSince(Date other) const {
        return secondsSinceReferenceDate - other.secondsSinceReferenceDate;
    }

    friend constexpr bool operator==(const Date&, const Date&) = default;
    friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace tarnwell
