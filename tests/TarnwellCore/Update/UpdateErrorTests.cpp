/*
 * Pins the sentences users read for update errors and the rules for comparing those errors. The
 * first test checks a table of errors against their full text, and the second checks that equality
 * looks at more than that text, since two different errors can read the same.
 */
#include <gtest/gtest.h>

#include "TarnwellCore/Update/UpdateError.h"

namespace tarnwell {
namespace {

TEST(UpdateErrorTests, DescriptionsAreTheFixedSentences) {
    // Several rows exist for the edges of the payload. An empty unzip detail drops the colon as
    // well, an empty identifier becomes “no bundle identifier”, and builds 0 and -5 count as
    // invalid while build 1 is reported as not newer.
    const std::pair<UpdateError, std::string> cases[] = {
        {UpdateError::feedUnavailable(404), "The update feed couldn't be loaded (HTTP 404)."},
        {UpdateError::feedUnavailable(-1), "The update feed couldn't be loaded (HTTP -1)."},
        {UpdateError::notWritable("/opt"),
         "Tarnwell can't replace itself because /opt isn't writable. Download the update from tarnwell.dev "
         "instead."},
        {UpdateError::downloadFailed("HTTP 500"), "The update couldn't be downloaded: HTTP 500"},
        {UpdateError::unzipFailed(""), "The update archive couldn't be unpacked."},
        {UpdateError::unzipFailed("bad"), "The update archive couldn't be unpacked: bad"},
        {UpdateError::wrongBundleIdentifier(""),
         "The update archive contains another app (no bundle identifier), so Tarnwell won't install it."},
        {UpdateError::wrongBundleIdentifier("x.y"),
         "The update archive contains another app (x.y), so Tarnwell won't install it."},
        {UpdateError::notNewer(0),
         "The downloaded app has no valid build number, so Tarnwell won't install it."},
        {UpdateError::notNewer(-5),
         "The downloaded app has no valid build number, so Tarnwell won't install it."},
        {UpdateError::notNewer(1),
         "The downloaded app (build 1) isn't newer than this one, so Tarnwell won't install it."},
        {UpdateError::signatureInvalid("detail"),
         "The downloaded app isn't signed and notarized by Tarnwell's developer, so Tarnwell won't install "
         "it."},
        {UpdateError::invalidFeed(), "The update feed isn't valid release JSON."},
        {UpdateError::insecureDownloadURL(),
         "The update feed names a download that isn't served over HTTPS, so Tarnwell won't install it."},
        {UpdateError::translocated(),
         "Tarnwell is running from a temporary or read-only location. Move Tarnwell to the Applications "
         "folder in "
         "your home folder, open it from there, and try again."},
        {UpdateError::noAppInArchive(),
         "The update archive doesn't contain a single app, so Tarnwell won't install it."},
        {UpdateError::buildMismatch(42, 99),
         "The downloaded app (build 42) isn't the build the update feed announced (build 99), so Tarnwell "
         "won't install it."},
    };
    // The expected side is a std::string, so the characters are compared and not the pointers.
    for (const auto& [error, sentence] : cases) EXPECT_EQ(error.what(), sentence);
}

TEST(UpdateErrorTests, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(UpdateError::signatureInvalid("a"), UpdateError::signatureInvalid("a"));
    EXPECT_NE(UpdateError::signatureInvalid("a"), UpdateError::signatureInvalid("b"));
    // The detail is missing from the sentence, so these two unequal errors read alike; comparing
    // what() can't replace comparing the errors.
    EXPECT_STREQ(UpdateError::signatureInvalid("a").what(), UpdateError::signatureInvalid("b").what());
    // Both details are empty, which leaves the case as the only difference.
    EXPECT_NE(UpdateError::unzipFailed(""), UpdateError::downloadFailed(""));
    // Only the announced build differs, so both numbers must take part in the comparison.
    EXPECT_NE(UpdateError::buildMismatch(42, 99), UpdateError::buildMismatch(42, 98));
}

}  // namespace
}  // namespace tarnwell
