/*
 * Checks the rules for commands and notes, and the JSON form of a watch in both directions. The
 * rule tests mostly go through validationMessage and listMessage, which turn a thrown WatchError
 * into its text, so passing and failing input can share one table. The JSON tests start from
 * fullWatch, minimalWatch or literal JSON and compare objects, written text or the DecodingError.
 * Reading and validating are separate steps: decoding accepts a command that validate() then
 * rejects. Messages are spelled out in full, so a change to their wording or to a limit has to be
 * matched here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/Model/Watch.h"
#include "TarnwellCore/Model/WatchCommand.h"
#include "TarnwellCore/Model/WatchError.h"
#include "tests/TarnwellCore/Model/WatchTestSupport.h"

namespace tarnwell {
namespace {

using watchtest::compact;
using watchtest::decodeText;
using watchtest::repeat;
using watchtest::roundTrip;
using watchtest::url;

// Looping over this carries a value both as a file, with numeric dates, and as an IPC line, with
// ISO-8601 dates.
constexpr DateStyle bothStyles[] = {DateStyle::secondsSince2001, DateStyle::iso8601};

// Given a valid id, the result passes validation, so a test can break one field and know that the
// message comes from that field. There is no URL until a test sets one.
WatchCommand command(std::string id) {
    return WatchCommand{std::move(id), "Dev server", "npm run dev", "/home/dev/app", std::nullopt};
}

// The message of the error `validate` throws, or "" when the command passes.
std::string validationMessage(const WatchCommand& c) {
    try {
        c.validate();
        return "";
    } catch (const WatchError& error) {
        // The text alone would not show the kind of error, so a WatchError of another case fails
        // here even when its message matches. Exceptions of other types are not caught and fail
        // the running test.
        EXPECT_TRUE(std::holds_alternative<WatchError::InvalidCommands>(error.errorCase()));
        return error.what();
    }
}

// Same contract as validationMessage, but for validateList, because the limit on the count and the
// ban on repeated ids concern the list as a whole.
std::string listMessage(const std::vector<WatchCommand>& commands) {
    try {
        WatchCommand::validateList(commands);
        return "";
    } catch (const WatchError& error) {
        EXPECT_TRUE(std::holds_alternative<WatchError::InvalidCommands>(error.errorCase()));
        return error.what();
    }
}

TEST(WatchCommandTest, ValidIDs) {
    struct Case {
        std::string id;
        bool valid;
    };
    // Lengths 32 and 33 sit on either side of the limit, and "a-" beside "-a" shows that a hyphen
    // may end an id but not start it. The last id is built with an explicit length of 3: a plain
    // literal would stop at the NUL byte and test the valid id "a" instead.
    const std::vector<Case> cases = {
        {"a", true},
        {"a-", true},
        {"0-build", true},
        {"dev-server-2", true},
        {repeat("a", 32), true},
        {repeat("a", 33), false},
        {"", false},
        {"-a", false},
        {"A1", false},
        {"aB", false},
        {"caf\u00e9", false},
        {"a_b", false},
        {"a b", false},
        {"a.b", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(WatchCommand::isValidID(c.id), c.valid) << c.id;
}

TEST(WatchCommandTest, ValidationMessagesVerbatim) {
    struct Case {
        const char* name;
        WatchCommand command;
        std::string message;
    };
    // Applies a change to a fresh "web" command and returns it, so one case cannot leak into the
    // next. The generic parameter lets each case pass its own lambda.
    auto with = [](auto change) {
        auto c = command("web");
        change(c);
        return c;
    };
    // Messages quote the rejected value as it was given, even when it is empty, and name the
    // command by its id in the other rules. The long run is one byte over the limit, so its
    // message must report 4097 beside 4096.
    const std::vector<Case> cases = {
        {"valid", command("web"), ""},
        {"bad id", command("Web"),
         "Command id “Web” must be 1-32 lowercase letters, digits and hyphens, starting with a letter or "
         "digit."},
        {"empty id", command(""),
         "Command id “” must be 1-32 lowercase letters, digits and hyphens, starting with a letter or "
         "digit."},
        {"blank label", with([](auto& c) { c.label = "   "; }),
         "Command “web” needs a label of 1-60 characters."},
        {"empty label", with([](auto& c) { c.label = ""; }),
         "Command “web” needs a label of 1-60 characters."},
        {"empty run", with([](auto& c) { c.run = ""; }), "Command “web” has an empty run string."},
        {"long run", with([](auto& c) { c.run = std::string(4097, 'x'); }),
         "Command “web” has a run string of 4097 bytes; the limit is 4096 bytes."},
        {"relative directory", with([](auto& c) { c.workingDirectory = "app"; }),
         "Command “web” has working directory “app”, which isn't an absolute path."},
        {"tilde directory", with([](auto& c) { c.workingDirectory = "~/app"; }),
         "Command “web” has working directory “~/app”, which isn't an absolute path."},
        {"empty directory", with([](auto& c) { c.workingDirectory = ""; }),
         "Command “web” has working directory “”, which isn't an absolute path."},
        {"file URL", with([](auto& c) { c.url = url("file:///tmp/index.html"); }),
         "Command “web” has URL “file:///tmp/index.html”, which isn't http or https."},
        {"mailto URL", with([](auto& c) { c.url = url("mailto:dev@example.com"); }),
         "Command “web” has URL “mailto:dev@example.com”, which isn't http or https."},
        {"http without host", with([](auto& c) { c.url = url("http:/index.html"); }),
         "Command “web” has URL “http:/index.html”, which isn't http or https."},
        {"no scheme", with([](auto& c) { c.url = url("//localhost:3000/"); }),
         "Command “web” has URL “//localhost:3000/”, which isn't http or https."},
        // The first rule broken wins.
        {"bad id and label", with([](auto& c) {
             // Three rules are broken at once and the id is the one reported. Together with the
             // next case, where the id is good and the label is reported before the run, this
             // fixes the order as id, label, run.
             c.id = "-x";
             c.label = "";
             c.run = "";
         }),
         "Command id “-x” must be 1-32 lowercase letters, digits and hyphens, starting with a letter or "
         "digit."},
        {"bad label and run", with([](auto& c) {
             c.label = "";
             c.run = "";
         }),
         "Command “web” needs a label of 1-60 characters."},
    };
    for (const auto& c : cases) EXPECT_EQ(validationMessage(c.command), c.message) << c.name;
}

TEST(WatchCommandTest, LabelCountsTrimmedCharacters) {
    struct Case {
        const char* name;
        std::string label;
        bool valid;
    };
    // These samples separate bytes, code points and visible characters. A family is 5 code points
    // (three emoji and two joiners), so 60 of them are 300 code points and 1080 bytes, yet must
    // count as 60 characters.
    const std::string emoji = "\U0001F600";                                   // 4 bytes, one character
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one cluster, 18 bytes
    const std::string accented = "e\u0301";  // letter and combining mark: one character
    // Trimming comes before counting: two spaces, 60 letters and an ideographic space are 63
    // characters but count as 60. Spaces between letters do count, so "a", 58 spaces and "b" make
    // exactly 60, and one more space makes 61.
    const std::vector<Case> cases = {
        {"one letter with spaces", "  x  ", true},
        {"only spaces", "   ", false},
        {"only line breaks and tabs", "\n\t\r\n", false},
        {"ideographic and no-break spaces are trimmed", "\u3000\u00a0\u0085", false},
        {"60 ASCII", std::string(60, 'a'), true},
        {"61 ASCII", std::string(61, 'a'), false},
        {"60 ASCII inside spaces", "  " + std::string(60, 'a') + "\u3000", true},
        {"60 emoji", repeat(emoji, 60), true},
        {"61 emoji", repeat(emoji, 61), false},
        {"60 ZWJ families", repeat(family, 60), true},
        {"60 combining sequences", repeat(accented, 60), true},
        {"61 combining sequences", repeat(accented, 61), false},
        {"inner spaces count", "a" + std::string(58, ' ') + "b", true},
        {"inner spaces count past the limit", "a" + std::string(59, ' ') + "b", false},
    };
    for (const auto& c : cases) {
        auto cmd = command("web");
        cmd.label = c.label;
        // Only pass or fail is compared, since the wording of the label message is already covered
        // by ValidationMessagesVerbatim.
        EXPECT_EQ(validationMessage(cmd).empty(), c.valid) << c.name;
    }
}

TEST(WatchCommandTest, RunCountsUTF8Bytes) {
    struct Case {
        const char* name;
        std::string run;
        std::string message;
    };
    // The limit is on bytes, not characters: 2048 two-byte characters are exactly 4096 bytes and
    // pass, while 1025 four-byte ones are 4100 and fail. Unlike a label, a run string is not
    // trimmed, so a single space passes, and 4095 letters with two spaces count as 4097.
    const std::vector<Case> cases = {
        {"one space", " ", ""},
        {"4096 bytes", std::string(4096, 'x'), ""},
        {"2048 two-byte characters", repeat("\u00e9", 2048), ""},
        {"2049 two-byte characters", repeat("\u00e9", 2049),
         "Command “web” has a run string of 4098 bytes; the limit is 4096 bytes."},
        {"1025 four-byte characters", repeat("\U0001F600", 1025),
         "Command “web” has a run string of 4100 bytes; the limit is 4096 bytes."},
        {"spaces are not trimmed", std::string(4095, 'x') + "  ",
         "Command “web” has a run string of 4097 bytes; the limit is 4096 bytes."},
    };
    for (const auto& c : cases) {
        auto cmd = command("web");
        cmd.run = c.run;
        EXPECT_EQ(validationMessage(cmd), c.message) << c.name;
    }
}

TEST(WatchCommandTest, DirectoriesAndURLs) {
    auto cmd = command("web");
    // The root directory is the shortest absolute path and must pass.
    cmd.workingDirectory = "/";
    EXPECT_EQ(validationMessage(cmd), "");
    // The scheme is matched without regard to case, and a host may be a name, an IPv4 address or a
    // bracketed IPv6 address, with or without a port.
    for (const char* good : {"https://localhost:3000/", "http://127.0.0.1:8080", "HTTPS://Example.COM/x",
                             "http://[::1]:3000/"}) {
        cmd.url = url(good);
        EXPECT_EQ(validationMessage(cmd), "") << good;
    }
}

TEST(WatchCommandTest, ListRules) {
    EXPECT_EQ(listMessage({}), "");

    // Ids run from c0 to c7, so the list is at the limit with no id repeated, and the count is the
    // only rule being tested.
    std::vector<WatchCommand> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(command("c" + std::to_string(i)));
    EXPECT_EQ(listMessage(eight), "");

    auto nine = eight;
    nine.push_back(command("c8"));
    EXPECT_EQ(listMessage(nine), "A watch holds at most 8 commands; 9 were given.");
    // Too many commands is the only complaint, however broken they are.
    for (auto& c : nine) c.id = "BAD";
    // Every id is now both malformed and repeated, so this passes only if the count is checked
    // before either of those rules.
    EXPECT_EQ(listMessage(nine), "A watch holds at most 8 commands; 9 were given.");

    // The two equal ids have another command between them, so comparing neighbours alone would
    // miss the repeat.
    EXPECT_EQ(listMessage({command("web"), command("test"), command("web")}),
              "Command id “web” appears more than once.");

    auto badLabel = command("web");
    badLabel.label = "";
    // The second command also repeats the id "web", but its label is what gets reported: a
    // command's own rules come before the check for repeated ids.
    EXPECT_EQ(listMessage({command("web"), badLabel}), "Command “web” needs a label of 1-60 characters.");

    // The first failing command ends the check.
    auto badRun = command("api");
    badRun.run = "";
    // Three faults are in the list: an empty run, an empty label and a second "api". The earliest
    // one in list order is reported.
    EXPECT_EQ(listMessage({badRun, badLabel, command("api")}), "Command “api” has an empty run string.");

    // Ids compare exactly; ids differing only in a character are distinct.
    EXPECT_EQ(listMessage({command("web"), command("web-")}), "");
}

TEST(WatchTest, NotesLimitCountsUTF8Bytes) {
    EXPECT_NO_THROW(Watch::checkNotesSize(std::string(65536, 'x')));
    // 32768 two-byte characters are exactly 65536 bytes, so the limit itself is still allowed.
    EXPECT_NO_THROW(Watch::checkNotesSize(repeat("\u00e9", 32768)));
    try {
        // One more byte gives 65537. The error is caught by hand rather than with EXPECT_THROW so
        // that its size, limit and message can be compared too.
        Watch::checkNotesSize(repeat("\u00e9", 32768) + "x");
        FAIL() << "expected notesTooLarge";
    } catch (const WatchError& error) {
        EXPECT_EQ(error, WatchError::notesTooLarge(65537, 65536));
        EXPECT_STREQ(error.what(), "Notes are 65537 bytes; the limit is 65536 bytes.");
    }
}

// Sets every optional member, so a round trip that loses one shows up as an inequality. The
// comment ids are listed out of order and include a non-ASCII one for the sorting test, and only
// one of the two commands has a URL, which covers both forms.
Watch fullWatch() {
    return Watch{
        .id = "w_3f9a0c1e7b",
        .key = watchtest::gitlabKey(),
        .nodeID = "gid://gitlab/MergeRequest/99",
        .url = url("https://gitlab.example.com:8443/group/sub/app/-/merge_requests/7"),
        .title = "Add the “fast” path — part 2",
        .createdAt = watchtest::createdDate,
        .notes = "# Plan\n- step one ✓\n",
        .seenCommentIDs = {"n_3", "n_1", "\u00e9t\u00e9", "n_2"},
        .commentDigests = {{"n_1", std::string(64, 'a')}, {"n_2", std::string(64, 'b')}},
        .state = WatchState::merged,
        .endedAt = watchtest::laterDate,
        .commands = {WatchCommand{"web", "Dev server", "npm run dev -- --port 3000", "/home/dev/app",
                                  url("http://localhost:3000/")},
                     WatchCommand{"test", "Tests", "make test", "/home/dev/app", std::nullopt}},
        .hasConflicts = true,
        .checks = PRChecks{CIStatus::failing, "abc123"},
    };
}

// The opposite extreme: collections are emptied and optional members reset, while id, node id,
// URL, title, creation date and notes still come from fullWatch.
Watch minimalWatch() {
    auto watch = fullWatch();
    watch.key = watchtest::githubKey();
    watch.seenCommentIDs.clear();
    watch.commentDigests.clear();
    watch.state = WatchState::active;
    watch.endedAt.reset();
    watch.commands.clear();
    watch.hasConflicts = false;
    watch.checks.reset();
    return watch;
}

// The minimal watch as an old file wrote it, before the later optional members existed.
constexpr std::string_view oldWatchFile = R"({
    "id": "w_1", "nodeID": "PR_1", "title": "T", "notes": "", "url": "https://github.com/o/r/pull/1",
    "key": {"forge": "github", "host": " GitHub.COM:443 ", "repo": "o/r", "number": 1},
    "createdAt": 760000000, "seenCommentIDs": ["b", "a", "b"], "state": "active"
})";

TEST(WatchTest, RoundTripsInBothDateStyles) {
    for (auto style : bothStyles) {
        for (const auto& watch : {fullWatch(), minimalWatch()}) {
            // The dates used here have fractions of .125 and .5, which fit in whole milliseconds,
            // so exact equality holds even through the ISO-8601 text.
            EXPECT_EQ(roundTrip(watch, style), watch) << static_cast<int>(style);
            // Equal watches must hash alike, or a hashed container could not find a watch again
            // after it was saved and reloaded.
            EXPECT_EQ(std::hash<Watch>{}(roundTrip(watch, style)), std::hash<Watch>{}(watch));
        }
    }
}

TEST(WatchTest, WrittenShape) {
    // Indexing a JSON object by name gives a pointer to the member, or null when it is absent, so
    // a member that was left out can be told from one written as empty.
    const auto file = toJSON(minimalWatch(), DateStyle::secondsSince2001);
    // Always written, even when empty or false, so readers of any age see them.
    ASSERT_NE(file["commands"], nullptr);
    EXPECT_EQ(*file["commands"], JSONValue(JSONValue::Array{}));
    EXPECT_EQ(*file["hasConflicts"], JSONValue(false));
    EXPECT_EQ(*file["commentDigests"], JSONValue(JSONValue::Object{}));
    // Left out when there is none.
    EXPECT_EQ(file["endedAt"], nullptr);
    EXPECT_EQ(file["checks"], nullptr);
    EXPECT_EQ(*file["createdAt"], JSONValue(760000000.125));
    EXPECT_EQ(*file["state"], JSONValue("active"));

    const auto ipc = toJSON(fullWatch(), DateStyle::iso8601);
    // 760000000.125 seconds after the start of 2001 is 8796 days and 25600.125 seconds, which
    // gives 31 January 2025 at 07:06:40.125. The fraction is written with three digits, so .5
    // becomes .500 below.
    EXPECT_EQ(*ipc["createdAt"], JSONValue("2025-01-31T07:06:40.125Z"));
    EXPECT_EQ(*ipc["endedAt"], JSONValue("2025-01-31T08:06:40.500Z"));
    EXPECT_EQ(*ipc["state"], JSONValue("merged"));
    // Sorted by code point, whatever order the ids were seen in.
    EXPECT_EQ(writeJSON(*ipc["seenCommentIDs"], JSONStyle::helperLine),
              "[\"n_1\",\"n_2\",\"n_3\",\"\u00e9t\u00e9\"]");
    // Commands keep their list order, with "web" before "test", while the members inside each are
    // sorted by name. The second has no URL, so that member is left out rather than written as
    // null.
    EXPECT_EQ(writeJSON(*ipc["commands"], JSONStyle::helperLine),
              R"([{"id":"web","label":"Dev server","run":"npm run dev -- --port 3000",)"
              R"("url":"http://localhost:3000/","workingDirectory":"/home/dev/app"},)"
              R"({"id":"test","label":"Tests","run":"make test","workingDirectory":"/home/dev/app"}])");
}

TEST(WatchTest, EqualWatchesWriteIdenticalText) {
    auto a = fullWatch();
    auto b = fullWatch();
    b.seenCommentIDs.clear();
    // Inserts the same ids in another order. The two watches must then be equal and give the same
    // text, so the order in which comments were seen never changes a saved file.
    for (const char* id : {"n_2", "\u00e9t\u00e9", "n_1", "n_3"}) b.seenCommentIDs.insert(id);
    ASSERT_EQ(a, b);
    EXPECT_EQ(writeJSON(toJSON(a, DateStyle::secondsSince2001), JSONStyle::file),
              writeJSON(toJSON(b, DateStyle::secondsSince2001), JSONStyle::file));
}

TEST(WatchTest, OlderFilesReadWithDefaults) {
    const auto watch = decodeText<Watch>(oldWatchFile, DateStyle::secondsSince2001);
    // The file spells the host " GitHub.COM:443 ", with spaces, capitals and a port, yet the key
    // must equal one built from plain "github.com".
    EXPECT_EQ(watch.key, PRKey(Forge::github, "github.com", "o/r", 1));
    // "b" is listed twice in the file. The repeat is dropped quietly rather than treated as an
    // error.
    EXPECT_EQ(watch.seenCommentIDs, (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(watch.commands.empty());
    EXPECT_FALSE(watch.hasConflicts);
    EXPECT_TRUE(watch.commentDigests.empty());
    EXPECT_EQ(watch.checks, std::nullopt);
    EXPECT_EQ(watch.endedAt, std::nullopt);
    EXPECT_EQ(watch.createdAt, Date{760000000});

    // Null reads like absent; unknown members are ignored.
    const auto withNulls = decodeText<Watch>(R"({
        "id": "w_1", "nodeID": "PR_1", "title": "T", "notes": "", "url": "https://github.com/o/r/pull/1",
        "key": {"forge": "github", "host": "github.com", "repo": "o/r", "number": 1},
        "createdAt": 760000000, "seenCommentIDs": ["a", "b"], "state": "active",
        "commands": null, "hasConflicts": null, "commentDigests": null, "checks": null, "endedAt": null,
        "pinned": true, "future": {"x": [1, 2]}
    })",
                                             DateStyle::secondsSince2001);
    EXPECT_EQ(withNulls, watch);
}

TEST(WatchTest, BadInputFailsTheWholeWatch) {
    // This text decodes as it stands, as OlderFilesReadWithDefaults shows, so a failure below
    // comes from the one member that was changed.
    const auto base = parseJSON(oldWatchFile);
    // Both helpers edit a copy of the members, so base stays intact from one case to the next.
    auto without = [&](std::string_view key) {
        auto members = *base.objectValue();
        members.erase(std::string(key));
        return JSONValue(members);
    };
    auto with = [&](std::string_view key, JSONValue value) {
        auto members = *base.objectValue();
        members.insert_or_assign(std::string(key), std::move(value));
        return JSONValue(members);
    };
    for (const char* key :
         {"id", "key", "nodeID", "url", "title", "createdAt", "notes", "seenCommentIDs", "state"}) {
        EXPECT_THROW(fromJSON<Watch>(without(key), DateStyle::secondsSince2001), DecodingError) << key;
        // For a required member null is as bad as absence, unlike the optional ones, where null
        // reads as the default.
        EXPECT_THROW(fromJSON<Watch>(with(key, nullptr), DateStyle::secondsSince2001), DecodingError) << key;
    }
    struct Case {
        const char* key;
        JSONValue value;
    };
    // Optional members may be absent or null, but a value of the wrong type still fails the whole
    // watch instead of falling back to the default. State names match exactly, so "Active" is
    // refused.
    const std::vector<Case> wrong = {
        {"state", "paused"},
        {"state", "Active"},
        {"url", "not a url"},
        {"url", ""},
        {"hasConflicts", "yes"},
        {"seenCommentIDs", JSONValue::array({"a", 1})},
        {"commentDigests", JSONValue::array({})},
        {"commentDigests", JSONValue::object({{"n_1", 5}})},
        {"createdAt", "2025-01-31T07:06:40Z"},  // a file date is a number
        {"commands", JSONValue::array({JSONValue::object({{"id", "x"}})})},
        {"checks", JSONValue::object({{"status", "exploded"}})},
        {"endedAt", true},
        {"notes", 3},
    };
    for (const auto& c : wrong) {
        EXPECT_THROW(fromJSON<Watch>(with(c.key, c.value), DateStyle::secondsSince2001), DecodingError)
            << c.key;
    }
    // The error names where it failed.
    try {
        fromJSON<Watch>(with("commands", JSONValue::array({JSONValue::object({{"id", "x"}})})),
                        DateStyle::secondsSince2001);
        ADD_FAILURE() << "expected a decoding error";
    } catch (const DecodingError& error) {
        // The path gives the list index and the member. The object holds only an id, so label, run
        // and workingDirectory are all missing, and label is the one reported.
        EXPECT_EQ(error.path(), "commands[0].label");
    }
    // In IPC payloads dates are ISO-8601 texts, and numbers do not read.
    EXPECT_THROW(fromJSON<Watch>(base, DateStyle::iso8601), DecodingError);
}

TEST(WatchCommandTest, ReadingNeverValidates) {
    // Every field here breaks a validation rule but has the right JSON type, and the URL parses,
    // so decoding must succeed.
    const auto command = decodeText<WatchCommand>(
        R"({"id": "BAD ID", "label": "", "run": "", "workingDirectory": "relative", "url": "mailto:x@y.z"})",
        DateStyle::iso8601);
    EXPECT_EQ(command.id, "BAD ID");
    EXPECT_EQ(command.url, url("mailto:x@y.z"));
    EXPECT_THROW(command.validate(), WatchError);
    // Writing does not validate either, so a command that breaks the rules survives being saved
    // and loaded unchanged.
    for (auto style : bothStyles) EXPECT_EQ(roundTrip(command, style), command);

    const auto noURL = decodeText<WatchCommand>(
        R"({"id": "a", "label": "A", "run": "r", "workingDirectory": "/", "url": null})", DateStyle::iso8601);
    EXPECT_EQ(noURL.url, std::nullopt);
    EXPECT_EQ(compact(noURL, DateStyle::iso8601),
              R"({"id":"a","label":"A","run":"r","workingDirectory":"/"})");

    // A URL that cannot be parsed is a decoding error, whereas one that parses with a refused
    // scheme, such as mailto above, is left for validate().
    EXPECT_THROW(decodeText<WatchCommand>(
                     R"({"id": "a", "label": "A", "run": "r", "workingDirectory": "/", "url": "a b"})",
                     DateStyle::iso8601),
                 DecodingError);
    // Here run is missing altogether. An empty run reads without complaint, but an absent one does
    // not.
    EXPECT_THROW(
        decodeText<WatchCommand>(R"({"id": "a", "label": "A", "workingDirectory": "/"})", DateStyle::iso8601),
        DecodingError);
}

}  // namespace
}  // namespace tarnwell
