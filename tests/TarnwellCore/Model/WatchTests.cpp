#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TarnwellCore/JSON/JSONError.h"
#include "TarnwellCore/Model/WatchCommand.h"
#include "TarnwellCore/Model/WatchError.h"

namespace tarnwell {
namespace {

URL url(std::string_view text) {
    return *URL::parse(text);
}
std::string repeat(std::string_view piece, std::size_t times) {
    std::string result;
    for (std::size_t i = 0; i < times; ++i) result += piece;
    return result;
}

constexpr DateStyle bothStyles[] = {DateStyle::secondsSince2001, DateStyle::iso8601};

WatchCommand command(std::string id) {
    return WatchCommand{std::move(id), "Dev server", "npm run dev", "/home/dev/app", std::nullopt};
}

// The message of the error `validate` throws, or "" when the command passes.
std::string validationMessage(const WatchCommand& c) {
    try {
        c.validate();
        return "";
    } catch (const WatchError& error) {
        EXPECT_TRUE(std::holds_alternative<WatchError::InvalidCommands>(error.errorCase()));
        return error.what();
    }
}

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
    auto with = [](auto change) {
        auto c = command("web");
        change(c);
        return c;
    };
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
    const std::string emoji = "\U0001F600";                                   // 4 bytes, one character
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one cluster, 18 bytes
    const std::string accented = "e\u0301";  // letter and combining mark: one character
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
        EXPECT_EQ(validationMessage(cmd).empty(), c.valid) << c.name;
    }
}

TEST(WatchCommandTest, RunCountsUTF8Bytes) {
    struct Case {
        const char* name;
        std::string run;
        std::string message;
    };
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
    cmd.workingDirectory = "/";
    EXPECT_EQ(validationMessage(cmd), "");
    for (const char* good : {"https://localhost:3000/", "http://127.0.0.1:8080", "HTTPS://Example.COM/x",
                             "http://[::1]:3000/"}) {
        cmd.url = url(good);
        EXPECT_EQ(validationMessage(cmd), "") << good;
    }
}

TEST(WatchCommandTest, ListRules) {
    EXPECT_EQ(listMessage({}), "");

    std::vector<WatchCommand> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(command("c" + std::to_string(i)));
    EXPECT_EQ(listMessage(eight), "");

    auto nine = eight;
    nine.push_back(command("c8"));
    EXPECT_EQ(listMessage(nine), "A watch holds at most 8 commands; 9 were given.");
    // Too many commands is the only complaint, however broken they are.
    for (auto& c : nine) c.id = "BAD";
    EXPECT_EQ(listMessage(nine), "A watch holds at most 8 commands; 9 were given.");

    EXPECT_EQ(listMessage({command("web"), command("test"), command("web")}),
              "Command id “web” appears more than once.");

    auto badLabel = command("web");
    badLabel.label = "";
    EXPECT_EQ(listMessage({command("web"), badLabel}), "Command “web” needs a label of 1-60 characters.");

    // The first failing command ends the check.
    auto badRun = command("api");
    badRun.run = "";
    EXPECT_EQ(listMessage({badRun, badLabel, command("api")}), "Command “api” has an empty run string.");

    // Ids compare exactly; ids differing only in a character are distinct.
    EXPECT_EQ(listMessage({command("web"), command("web-")}), "");
}

}  // namespace
}  // namespace tarnwell
