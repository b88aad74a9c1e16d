/*
 * Puts real windows on the desktop session and checks them as a keyboard user meets them: the
 * order Tab visits, the keys that close a window, and where focus lands. Each test builds its
 * window over the fixture's `model`, then presents it and waits for it to show before reading
 * focus or sending keys. Tab order is judged by `tabOrderBreaks`, and the disclosure's state is
 * read from the accessibility tree rather than from the widget.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QtTest/QTest>

#include "AccessibilityTree.h"
#include "DesktopApp.h"
#include "TabOrder.h"
#include "Tarnwell/UI/Detail/PRDetailView.h"
#include "Tarnwell/UI/Settings/SettingsWindow.h"
#include "Tarnwell/UI/Shell/MainWindow.h"
#include "Tarnwell/UI/Update/UpdateWindow.h"

namespace tarnwell::ui::test {
namespace {

class KeyboardTests : public DesktopAppTest {};

void expectTabOrderFollowsLayout(QWidget* window, const QWidget* within = nullptr) {
    // Every break is reported as a failure that doesn't stop the test, so one run lists them all.
    for (const std::string& jump : tabOrderBreaks(window, within))
        ADD_FAILURE() << "Tab leaves the layout in “" << window->windowTitle().toStdString() << "”: " << jump;
}

TEST_F(KeyboardTests, SettingsTabOrderReadsTheFormAndEveryStopIsNamed) {
    for (const bool rightToLeft : {false, true}) {
        SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
        // Set before the window is built, so that it is laid out in this direction from the start.
        applyLook({false, 0, rightToLeft});
        SettingsWindow window(model);
        window.present();
        showAndWait(&window);
        expectTabOrderFollowsLayout(&window);
        for (QWidget* stop : tabStops(&window)) {
            // An empty accessible name alone is no failure: the stop's description must also end
            // in empty parentheses.
            EXPECT_FALSE(stop->accessibleName().isEmpty() && describeStop(stop).ends_with("()"))
                << "unnamed stop " << describeStop(stop);
        }
    }
}

TEST_F(KeyboardTests, SettingsClosesWithEscapeAndCtrlW) {
    for (const QKeySequence keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        // A fresh window for each key, since the one before was closed by its key.
        SettingsWindow window(model);
        window.present();
        showAndWait(&window);
        // Keys go to the focused widget, as typed ones would; the window takes them if nothing has
        // focus.
        QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keySequence(focused, keys);
        EXPECT_TRUE(processEventsUntil([&] { return !window.isVisible(); }, std::chrono::seconds(5)));
    }
}

TEST_F(KeyboardTests, DetailPaneTabOrderReadsTheActionRowAndDetailsIsAStopThatSaysItsState) {
    for (const bool rightToLeft : {false, true}) {
        SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
        applyLook({false, 0, rightToLeft});
        MainWindow window(model, dataDirectory());
        window.present();
        showAndWait(&window);
        window.setSelection(open.front().key);
        ASSERT_TRUE(processEventsUntil([&] { return window.detailView() != nullptr; })) << "no detail pane";
        waitForPaint(&window);
        PRDetailView* detail = window.detailView();
        expectTabOrderFollowsLayout(detail->window(), detail);

        auto* disclosure = detail->findChild<QWidget*>(QStringLiteral("detailsDisclosure"));
        ASSERT_NE(disclosure, nullptr);
        const auto stops = tabStops(&window);
        EXPECT_NE(std::find(stops.begin(), stops.end(), disclosure), stops.end())
            << "“Details” is no Tab stop";
        disclosure->setFocus(Qt::TabFocusReason);
        // Reads the tree anew on each call, so the second call sees what Space changed. Without a
        // “Details” node the list is empty, and the “expandable” check fails instead of
        // dereferencing nothing.
        const auto state = [&] {
            const AccessibleNode tree = readAccessibilityTree();
            const auto found =
                tree.findAll([](const AccessibleNode& node) { return node.name == "Details"; });
            return found.empty() ? QStringList{} : found.front()->states;
        };
        QStringList states = state();
        EXPECT_TRUE(states.contains("expandable")) << states.join(',').toStdString();
        EXPECT_TRUE(states.contains("focused")) << states.join(',').toStdString();
        // Either starting state will do: if it starts expanded, Space must remove “expanded”,
        // otherwise add it.
        const bool wasExpanded = states.contains("expanded");
        QTest::keyClick(disclosure, Qt::Key_Space);
        states = state();
        EXPECT_EQ(states.contains("expanded"), !wasExpanded) << states.join(',').toStdString();
    }
}

TEST_F(KeyboardTests, UpdateWindowOpensWithItsDefaultButtonFocused) {
    UpdateWindow window(model);
    window.present();
    showAndWait(&window);
    // No fallback to the window here, because where focus lands is what is tested.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    auto* button = qobject_cast<QPushButton*>(focused);
    ASSERT_NE(button, nullptr) << "focus on " << describeStop(focused);
    EXPECT_TRUE(button->isDefault()) << describeStop(focused);
    expectTabOrderFollowsLayout(&window);
}

}  // namespace
}  // namespace tarnwell::ui::test
