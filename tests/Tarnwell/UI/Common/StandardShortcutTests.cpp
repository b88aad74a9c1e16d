/*
 * Checks, as a table of cases, how standardShortcuts chooses between the key sequences a theme
 * supplies and its own fallback. Usable theme keys win, while an empty list, or one holding only
 * an empty sequence, gives way to the fallback.
 */
#include <gtest/gtest.h>

#include "Tarnwell/UI/Common/StandardShortcut.h"

namespace tarnwell::ui {
namespace {

TEST(StandardShortcut, KeepsTheThemesKeysAndFallsBackToTheLinuxOnesWhereItHasNone) {
    struct Case {
        const char* name;
        QKeySequence::StandardKey key;
        QList<QKeySequence> themed;
        QList<QKeySequence> expected;
    };
    const QKeySequence ctrlQ(Qt::CTRL | Qt::Key_Q);
    const std::vector<Case> cases = {
        {"theme's own keys", QKeySequence::Quit, {QKeySequence(Qt::ALT | Qt::Key_F4)}, {QKeySequence(Qt::ALT | Qt::Key_F4)}},
        {"no keys: Ctrl+Q", QKeySequence::Quit, {}, {ctrlQ}},
        {"only empty keys: Ctrl+Q", QKeySequence::Quit, {QKeySequence()}, {ctrlQ}},
        {"no close keys: Ctrl+W", QKeySequence::Close, {}, {QKeySequence(Qt::CTRL | Qt::Key_W)}},
        {"a command without Linux keys stays without", QKeySequence::WhatsThis, {}, {}},
    };
    // One loop runs the whole table, so the case's name is printed to tell which row failed.
    for (const Case& c : cases) EXPECT_EQ(standardShortcuts(c.key, c.themed), c.expected) << c.name;
}

}  // namespace
}  // namespace tarnwell::ui
