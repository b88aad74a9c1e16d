/*
 * Pins the exact sentence that each kind of watch error shows, and checks that errors compare by
 * kind and payload and can be caught through the base Error type. Sentences are checked through
 * what() and through the static description, which must agree. A change of wording therefore has
 * to be made in the table here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TarnwellCore/Model/WatchError.h"

namespace tarnwell {
namespace {

TEST(WatchErrorTest, SentencesVerbatim) {
    // One key per forge, because the forge decides the separator in the sentence: owner/repo#42
    // for GitHub, group/app!7 for GitLab.
    const PRKey github(Forge::github, "github.com", "owner/repo", 42);
    const PRKey gitlab(Forge::gitlab, "gitlab.example.com", "group/app", 7);
    struct Case {
        WatchError error;
        std::string sentence;
    };
    // Empty payloads change the sentence. With no search directories the "in … or …" part
    // disappears, and an empty watch reference gets a sentence of its own. A single space is not
    // trimmed, so it is quoted like other text. Byte counts are printed without digit grouping, as
    // in 1234567.
    const std::vector<Case> cases = {
        {WatchError::invalidURL("https://example.com/x"),
         "“https://example.com/x” isn't a GitHub pull request or GitLab merge request URL."},
        {WatchError::invalidURL(""), "“” isn't a GitHub pull request or GitLab merge request URL."},
        {WatchError::noClient(Forge::github), "Tarnwell isn't set up to talk to GitHub."},
        {WatchError::noClient(Forge::gitlab), "Tarnwell isn't set up to talk to GitLab."},
        {WatchError::cliNotFound(Forge::gitlab, {"/usr/local/bin", "/usr/bin"}),
         "The GitLab CLI (glab) wasn't found in /usr/local/bin or /usr/bin. Install it or set its path in "
         "Tarnwell's Settings."},
        {WatchError::cliNotFound(Forge::github, {}),
         "The GitHub CLI (gh) wasn't found. Install it or set its path in Tarnwell's Settings."},
        {WatchError::unknownWatch("w_3f9a0c1e7b"), "No watch matches “w_3f9a0c1e7b”."},
        {WatchError::unknownWatch(""), "No watch reference was given."},
        {WatchError::unknownWatch(" "), "No watch matches “ ”."},
        {WatchError::notesTooLarge(65537, 65536), "Notes are 65537 bytes; the limit is 65536 bytes."},
        {WatchError::notesTooLarge(1234567, 1000000), "Notes are 1234567 bytes; the limit is 1000000 bytes."},
        {WatchError::alreadyMerged(github), "owner/repo#42 is already merged."},
        {WatchError::alreadyMerged(gitlab), "group/app!7 is already merged."},
        {WatchError::alreadyClosed(gitlab), "group/app!7 is already closed."},
        {WatchError::invalidCommands("Command “x” has an empty run string."),
         "Command “x” has an empty run string."},
        {WatchError::unknownCommand("w_1", "web"), "Watch w_1 has no command “web”."},
        {WatchError::notAdded(github),
         "owner/repo#42 wasn't opened by you and isn't added to Tarnwell. Add it first with add_pr, or with "
         "the + "
         "button in Tarnwell, then watch it."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(c.error.what()), c.sentence);
        // Builds the sentence from the payload alone, without an error object, and must give the
        // same text as what().
        EXPECT_EQ(WatchError::description(c.error.errorCase()), c.sentence);
    }
}

TEST(WatchErrorTest, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(WatchError::unknownCommand("w_1", "web"), WatchError::unknownCommand("w_1", "web"));
    EXPECT_NE(WatchError::unknownCommand("w_1", "web"), WatchError::unknownCommand("w_2", "web"));
    EXPECT_NE(WatchError::unknownCommand("w_1", "web"), WatchError::unknownCommand("w_1", "api"));
    const PRKey key(Forge::github, "github.com", "o/r", 1);
    EXPECT_NE(WatchError::alreadyMerged(key), WatchError::alreadyClosed(key));
    // Both carry the text "x", so only the kind of error can tell them apart.
    EXPECT_NE(WatchError::invalidURL("x"), WatchError::unknownWatch("x"));
    EXPECT_EQ(WatchError::noClient(Forge::gitlab), WatchError::noClient(Forge::gitlab));
}

TEST(WatchErrorTest, CaughtAsTheBaseError) {
    // Catching by reference keeps the thrown object's real type. Catching Error by value would
    // slice it, and the cast below could not find a WatchError.
    try {
        throw WatchError::unknownWatch("abc");
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "No watch matches “abc”.");
        const auto* watchError = dynamic_cast<const WatchError*>(&error);
        // An ASSERT rather than an EXPECT, because the next line dereferences the pointer.
        ASSERT_NE(watchError, nullptr);
        // std::get throws if the payload is of another case, so this line checks the kind as well
        // as the text.
        EXPECT_EQ(std::get<WatchError::UnknownWatch>(watchError->errorCase()).reference, "abc");
    }
}

}  // namespace
}  // namespace tarnwell
