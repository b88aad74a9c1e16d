/*
 * Checks what is shown for a command's state: a line with its colour and optional help, the
 * button's mode, and the output box's text and height. States are built by hand with a fixed time,
 * so no process is started.
 */
#include <gtest/gtest.h>

#include "Tarnwell/AppModel/Detail/CommandStateLine.h"

namespace tarnwell {
namespace {

const DateTextLocale english{"en_US", "UTC"};
const Date at = Date::fromUnixSeconds(1709651040);  // 2024-03-05 15:04 UTC

// Builds a finished state; `status` holds the signal number when `signaled` is set, and the exit
// code otherwise.
CommandState exited(std::int32_t status, bool signaled, bool stopped) {
    CommandState::Exited value;
    value.status = status;
    value.signaled = signaled;
    value.stopped = stopped;
    value.endedAt = at;
    return value;
}

TEST(CommandStateLineTests, TextsAndColours) {
    struct Case {
        const char* name;
        CommandState state;
        std::string text;
        PaletteColor color;
        bool hasHelp;
    };
    // The order of precedence matters: the "stopped" row is also signaled with 15, yet reads
    // "Stopped" in the neutral colour, while signal 9 without a stop is red. States with an end
    // time get a help text; the others here have none.
    const Case cases[] = {
        {"not running", CommandState::NotRunning{}, "Not running", PaletteColor::secondary, false},
        {"exit 0", exited(0, false, false), "Exited with status 0", PaletteColor::secondary, true},
        {"exit 3", exited(3, false, false), "Exited with status 3", PaletteColor::red, true},
        {"signal", exited(9, true, false), "Ended by signal 9", PaletteColor::red, true},
        {"stopped", exited(15, true, true), "Stopped", PaletteColor::secondary, true},
        {"failed", CommandState::Failed{"no such directory"}, "Failed: no such directory", PaletteColor::red,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto line = commandStateLine(c.state, english);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.color, c.color);
        EXPECT_EQ(line.help.has_value(), c.hasHelp);
        if (line.help) {
            // Compared as a prefix, since what follows the seconds is up to the locale data.
            EXPECT_EQ(line.help->rfind("Ended Mar 5, 2024, 3:04:00", 0), 0u) << *line.help;
        }
    }

    CommandState::Running running;
    running.pid = 12345;
    running.startedAt = at;
    const auto line = commandStateLine(running, english);
    EXPECT_EQ(line.text.rfind("Running · started 3:04", 0), 0u) << line.text;
    EXPECT_EQ(line.color, PaletteColor::green);
    ASSERT_TRUE(line.help.has_value());
    EXPECT_EQ(line.help->rfind("Process 12345, started Mar 5, 2024, 3:04:00", 0), 0u) << *line.help;
}

TEST(CommandStateLineTests, ButtonOutputAndHeight) {
    EXPECT_EQ(commandButtonMode(CommandState::NotRunning{}, false), CommandButtonMode::run);
    EXPECT_EQ(commandButtonMode(CommandState::Running{}, false), CommandButtonMode::stop);
    // A stop under way wins over the state itself: even an exited command shows `stopping` while
    // the flag is set.
    EXPECT_EQ(commandButtonMode(exited(0, false, false), true), CommandButtonMode::stopping);
    EXPECT_EQ(commandOutputText(""), "No output");
    EXPECT_EQ(commandOutputText("ok\n"), "ok\n");
    // The height follows the content but is held between 1 and 240: 0 becomes 1, 120 stays, 900
    // becomes 240.
    EXPECT_EQ(commandOutputBoxHeight(0), 1);
    EXPECT_EQ(commandOutputBoxHeight(120), 120);
    EXPECT_EQ(commandOutputBoxHeight(900), 240);
}

}  // namespace
}  // namespace tarnwell
