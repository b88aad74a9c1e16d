/*
 * Opens the program's windows and popups one at a time and checks what the accessibility bus
 * reports of them. Each test first waits until the window, and where needed its focus, has
 * settled, then takes one snapshot with readAccessibilityTree. Most hand it to expectReadable,
 * which looks the window up by title and checks names, role, focus and combo box labels. The row
 * menu is searched for by its entries instead. A snapshot does not follow later changes, so the
 * waiting has to come before the reading.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QtTest/QTest>
#include <memory>

#include "AccessibilityTree.h"
#include "DesktopApp.h"
#include "Tarnwell/AppModel/Lists/ListControls.h"
#include "Tarnwell/AppModel/Lists/PopoverPresentation.h"
#include "Tarnwell/UI/Common/PanelWindow.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Lists/AddPullRequestButton.h"
#include "Tarnwell/UI/Lists/AddPullRequestForm.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Lists/SidebarListWidget.h"
#include "Tarnwell/UI/Settings/SettingsWindow.h"
#include "Tarnwell/UI/Shell/AppMenu.h"
#include "Tarnwell/UI/Shell/MainWindow.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "Tarnwell/UI/Update/UpdateWindow.h"

namespace tarnwell::ui::test {
namespace {

// What a screen reader needs of a window: it is in the tree under its title, each control it can focus has
// a name, and the focus is on a named object inside it.
void expectReadable(const AccessibleNode& tree, const QString& title, const QString& focusedName = {}) {
    // A failed ASSERT leaves only this helper, not the test that called it, so a caller's later
    // checks still run.
    const AccessibleNode* window = tree.window(title);
    ASSERT_NE(window, nullptr) << "no window “" << title.toStdString() << "” in\n" << tree.describe();
    // Children that cannot take the focus may stay nameless; a name of spaces counts as none.
    const auto unnamed = window->findAll(
        [](const AccessibleNode& node) { return node.has("focusable") && node.name.trimmed().isEmpty(); });
    for (const AccessibleNode* node : unnamed)
        ADD_FAILURE() << "an unnamed " << node->role.toStdString() << " can take the focus in “"
                      << title.toStdString() << "”:\n"
                      << window->describe();
    // A window, as a screen reader announces its opening, not a bare filler.
    EXPECT_TRUE(window->role == "frame" || window->role == "dialog" || window->role == "window")
        << "“" << title.toStdString() << "” is a " << window->role.toStdString();
    // One named object has the focus: a reader told of two cannot say where the keyboard is.
    const std::string problems = window->focusProblems();
    ASSERT_TRUE(problems.empty()) << problems;
    // An empty result of focusProblems() means there is exactly one target, so front() has an
    // element to return.
    const AccessibleNode* focused = window->focusTargets().front();
    // Callers that leave focusedName out accept any named object as the focused one.
    if (!focusedName.isEmpty()) EXPECT_EQ(focused->name, focusedName);
    // A field is known by its label, not by its value alone.
    for (const AccessibleNode* box :
         window->findAll([](const AccessibleNode& node) { return node.role == "combo box"; }))
        EXPECT_FALSE(box->labels.isEmpty()) << "a combo box without a label: " << box->describe();
}

class AccessibilityTreeTests : public DesktopAppTest {};

TEST_F(AccessibilityTreeTests, TrayPopupWithItsFocusedFilter) {
    TrayPopover popover(model);
    PanelWindow::install(&popover, qs(popoverTitle));
    popover.buildRows();
    showAndWait(&popover);
    // The popup may get the keyboard focus some time after it is shown; a snapshot taken earlier
    // would lack the focused filter.
    ASSERT_TRUE(
        processEventsUntil([&] { return popover.focusWidget() && popover.focusWidget()->hasFocus(); }));
    expectReadable(readAccessibilityTree(), qs(popoverTitle), qs(filterLabel));
}

TEST_F(AccessibilityTreeTests, AddByURLPopoverWithItsFocusedField) {
    MainWindow window(model, dataDirectory());
    showAndWait(&window);
    auto* button = window.findChild<AddPullRequestButton*>();
    ASSERT_NE(button, nullptr);
    AddPullRequestForm* form = button->present();
    ASSERT_NE(form, nullptr);
    // The form sits in a window of its own, which the window system has to activate before the
    // field can report the focus.
    ASSERT_TRUE(
        processEventsUntil([&] { return form->window()->isActiveWindow(); }, std::chrono::seconds(5)));
    // One snapshot serves both checks, so it shows the popover and the main window present at the
    // same time.
    const AccessibleNode tree = readAccessibilityTree();
    expectReadable(tree, qs(addFormTitle), qs(addFieldTitle));
    EXPECT_NE(tree.window(window.windowTitle()), nullptr);
}

TEST_F(AccessibilityTreeTests, MainWindow) {
    MainWindow window(model, dataDirectory());
    showAndWait(&window);
    window.setSelection(open.front().key);
    // The detail pane appears some time after the selection, and the snapshot should include its
    // controls.
    ASSERT_TRUE(processEventsUntil([&] { return window.detailView() != nullptr; })) << "no detail pane";
    expectReadable(readAccessibilityTree(), window.windowTitle());
}

// The row's menu, opened from the keyboard, is in the tree with every entry, and the focus is on the entry
// it highlights.
TEST_F(AccessibilityTreeTests, RowMenuWithItsHighlightedEntryFocused) {
    MainWindow window(model, dataDirectory());
    showAndWait(&window);
    window.setSelection(open.front().key);
    PRListView* list = window.findChild<SidebarListWidget*>()->view();
    // Shift+F10 is the usual key for a context menu and goes to the list, so the list must hold
    // the focus first.
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return list->hasFocus(); }));
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = nullptr;
    // The condition stores the popup it finds, so once the wait succeeds `menu` points to the
    // visible menu; a popup of another type leaves it null and the wait goes on.
    ASSERT_TRUE(processEventsUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    })) << "no menu opened";
    ASSERT_NE(menu->activeAction(), nullptr) << "no entry highlighted";
    // The highlighted text is taken before the snapshot, because reading the tree serves events
    // and the menu lives on meanwhile.
    const QString highlighted = menu->activeAction()->text();
    const AccessibleNode tree = readAccessibilityTree();
    const auto menus = tree.findAll(
        [](const AccessibleNode& node) { return node.role == "menu" || node.role == "popup menu"; });
    const AccessibleNode* shown = nullptr;
    // The tree can hold other menus, so the row's one is recognised by its “Copy URL” entry. If
    // several contain it, the last in depth-first order is used.
    for (const AccessibleNode* candidate : menus) {
        if (!candidate->findAll([](const AccessibleNode& node) { return node.name == "Copy URL"; }).empty())
            shown = candidate;
    }
    ASSERT_NE(shown, nullptr) << "the row's menu is not in\n" << tree.describe();
    for (const char* entry : {"Merge…", "Open in Browser", "Copy URL", "Enable Auto-merge", "Hide"}) {
        EXPECT_FALSE(shown
                         ->findAll([&](const AccessibleNode& node) {
                             return node.role == "menu item" && node.name == QString::fromUtf8(entry);
                         })
                         .empty())
            << "no entry “" << entry << "” in\n"
            << shown->describe();
    }
    // Asked of the whole application, not of the menu alone: a main window that still reported a
    // focused object of its own beside the menu's entry would make two targets and fail here.
    const std::string problems = tree.focusProblems();
    ASSERT_TRUE(problems.empty()) << problems;
    const AccessibleNode* focused = tree.focusTargets().front();
    EXPECT_EQ(focused->role.toStdString(), "menu item");
    EXPECT_EQ(focused->name.toStdString(), highlighted.toStdString());
    menu->close();
}

TEST_F(AccessibilityTreeTests, SettingsWindow) {
    SettingsWindow window(model);
    window.present();
    showAndWait(&window);
    // No focused name is given: whichever control the window starts on will do, as long as it is
    // named and the only target.
    expectReadable(readAccessibilityTree(), window.windowTitle());
}

TEST_F(AccessibilityTreeTests, UpdateWindow) {
    UpdateWindow window(model);
    window.present();
    showAndWait(&window);
    // The title is read from the window itself, so the lookup follows whatever title it carries.
    expectReadable(readAccessibilityTree(), window.windowTitle());
}

}  // namespace
}  // namespace tarnwell::ui::test
