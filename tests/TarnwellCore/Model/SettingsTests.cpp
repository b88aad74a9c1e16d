/*
 * Checks how application settings are decoded, clamped, compared and written. Decoding is
 * forgiving in some places and strict in others: bad entries in the source list are dropped
 * singly, an unreadable sort order or update flag takes its default, and a wrong type for the
 * list, interval or paths fails the whole object. The refresh interval obeys the same limits
 * whether it arrives through the setter, the constructor or JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "TarnwellCore/JSON/JSONReader.h"
#include "TarnwellCore/JSON/JSONWriter.h"
#include "TarnwellCore/Model/AppSettings.h"

namespace tarnwell {
namespace {

// The settings built here contain no dates, so the fixed style has no bearing on the results.
AppSettings decodeSettings(std::string_view text) {
    return fromJSON<AppSettings>(parseJSON(text), DateStyle::secondsSince2001);
}

TEST(AppSettings, EmptyObjectGivesDefaults) {
    const AppSettings settings = decodeSettings("{}");
    EXPECT_TRUE(settings.sources.empty());
    EXPECT_EQ(settings.refreshInterval(), 300);
    EXPECT_EQ(settings.ghPath, std::nullopt);
    EXPECT_EQ(settings.glabPath, std::nullopt);
    EXPECT_EQ(settings.sidebarSort, PRSortOrder::updated);
    EXPECT_TRUE(settings.checksForUpdates);
    EXPECT_EQ(settings, AppSettings());
    // Null counts as missing for each known key, and an unknown key is ignored, so the result
    // equals the plain defaults.
    EXPECT_EQ(decodeSettings(R"({"sources":null,"refreshInterval":null,"ghPath":null,"glabPath":null,)"
                             R"("sidebarSort":null,"checksForUpdates":null,"somethingNew":[1]})"),
              AppSettings());
}

TEST(AppSettings, RefreshIntervalIsClamped) {
    const double inf = std::numeric_limits<double>::infinity();
    // Finite values below 60 are raised to 60, so 45.5 gives 60 while 61.25 stays as it is.
    // Infinities and NaN give the default of 300 instead, so even negative infinity does not end
    // up at the lower limit.
    const std::vector<std::pair<double, double>> cases = {
        {10, 60},   {0, 60},    {-5, 60},    {45.5, 60}, {61.25, 61.25},
        {600, 600}, {inf, 300}, {-inf, 300}, {NAN, 300},
    };
    for (const auto& [input, expected] : cases) {
        AppSettings settings;
        settings.setRefreshInterval(input);
        EXPECT_EQ(settings.refreshInterval(), expected) << input;
        EXPECT_EQ(
            AppSettings({}, input, std::nullopt, std::nullopt, PRSortOrder::updated, true).refreshInterval(),
            expected)
            << input;
    }
    // Only finite inputs are repeated here, because JSON numbers cannot express infinity or NaN.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, double>>{
             {"10", 60}, {"0", 60}, {"-5", 60}, {"600", 600}, {"61.25", 61.25}}) {
        EXPECT_EQ(decodeSettings(R"({"refreshInterval":)" + text + "}").refreshInterval(), expected) << text;
    }
}

TEST(AppSettings, DropsBadSourcesOneByOne) {
    // Three of the seven entries survive, in their original order. The others fail for an unknown
    // forge, a missing host, a plain string in place of an object, and a numeric owner.
    const AppSettings settings = decodeSettings(R"({"sources":[
        {"forge":"github","host":" GitHub.com:443 ","owner":"acme"},
        {"forge":"bitbucket","host":"b.org","owner":"x"},
        {"forge":"gitlab","host":"gitlab.example","owner":"g/sub"},
        {"forge":"github","owner":"no-host"},
        "github:acme",
        {"forge":"github","host":"github.com","owner":7},
        {"forge":"gitlab","host":"[::1]:443","owner":"local"}
    ]})");
    // Hosts compare in tidied form: " GitHub.com:443 " loses its spaces, capitals and port 443 to
    // equal "github.com". The bracketed IPv6 host loses only the port, not the colons inside the
    // brackets.
    const std::vector<Source> expected = {
        Source(Forge::github, "github.com", "acme"),
        Source(Forge::gitlab, "gitlab.example", "g/sub"),
        Source(Forge::gitlab, "[::1]", "local"),
    };
    EXPECT_EQ(settings.sources, expected);
}

TEST(AppSettings, FallsBackOrFailsPerKey) {
    EXPECT_EQ(decodeSettings(R"({"sidebarSort":"newest"})").sidebarSort, PRSortOrder::updated);
    EXPECT_EQ(decodeSettings(R"({"sidebarSort":3})").sidebarSort, PRSortOrder::updated);
    EXPECT_EQ(decodeSettings(R"({"sidebarSort":"created"})").sidebarSort, PRSortOrder::created);
    // The text "no" is not read as false; as a non-boolean it falls back to the default, which is
    // true.
    EXPECT_TRUE(decodeSettings(R"({"checksForUpdates":"no"})").checksForUpdates);
    EXPECT_FALSE(decodeSettings(R"({"checksForUpdates":false})").checksForUpdates);
    EXPECT_EQ(decodeSettings(R"({"ghPath":"/opt/gh"})").ghPath, "/opt/gh");

    // Here a fallback is not allowed: the sources value must be an array, the interval a number,
    // the paths strings and the root an object. Even a null root fails, although null members are
    // accepted.
    for (const char* text :
         {R"({"sources":{"forge":"github","host":"h","owner":"o"}})", R"({"sources":"x"})",
          R"({"refreshInterval":"300"})", R"({"ghPath":5})", R"({"glabPath":true})", "[]", "null", "42"}) {
        EXPECT_THROW(decodeSettings(text), DecodingError) << text;
    }
}

TEST(AppSettings, RoundTripsAndLeavesOutAbsentPaths) {
    const AppSettings bare;
    const JSONValue written = toJSON(bare, DateStyle::secondsSince2001);
    // Absent paths leave no key behind, while the other settings are written even at their
    // defaults.
    EXPECT_EQ(written, parseJSON(R"({"sources":[],"refreshInterval":300,"sidebarSort":"updated",)"
                                 R"("checksForUpdates":true})"));
    EXPECT_EQ(fromJSON<AppSettings>(written, DateStyle::secondsSince2001), bare);

    // Each value differs from its default, so a setting lost on the way would show up as an
    // inequality. The port 8443 has to survive, unlike 443.
    const AppSettings full(
        {Source(Forge::github, std::nullopt, "acme"), Source(Forge::gitlab, "box:8443", "g")}, 61.25,
        "/usr/local/bin/gh", "~/bin/glab", PRSortOrder::created, false);
    for (DateStyle style : {DateStyle::secondsSince2001, DateStyle::iso8601}) {
        EXPECT_EQ(fromJSON<AppSettings>(parseJSON(writeJSON(toJSON(full, style), JSONStyle::file)), style),
                  full);
    }
}

TEST(AppSettings, SourceOrderMatters) {
    const Source a(Forge::github, std::nullopt, "a");
    const Source b(Forge::github, std::nullopt, "b");
    AppSettings first;
    first.sources = {a, b};
    AppSettings second;
    second.sources = {b, a};
    EXPECT_NE(first, second);
    // Fixes the positions in the list, so reordering it fails here even if the enum itself is
    // unchanged.
    EXPECT_EQ(allPRSortOrders[0], PRSortOrder::updated);
    EXPECT_EQ(allPRSortOrders[1], PRSortOrder::created);
}

}  // namespace
}  // namespace tarnwell
