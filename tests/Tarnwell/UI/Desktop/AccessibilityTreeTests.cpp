#include <gtest/gtest.h>

#include <memory>

#include "AccessibilityTree.h"
#include "DesktopApp.h"
#include "Tarnwell/AppModel/Lists/ListControls.h"
#include "Tarnwell/AppModel/Lists/PopoverPresentation.h"
#include "Tarnwell/UI/Common/PanelWindow.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Lists/AddPullRequestButton.h"
#include "Tarnwell/UI/Lists/AddPullRequestForm.h"
#include "Tarnwell/UI/Settings/SettingsWindow.h"
#include "Tarnwell/UI/Shell/MainWindow.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "Tarnwell/UI/Update/UpdateWindow.h"

namespace tarnwell::ui::test {
namespace {

// What a screen reader needs of a window: it is in the tree under its title, each control it can focus has
// a name, and the focus is on a named object inside it.
void expectReadable(const AccessibleNode& tree, const QString& title, const QString& focusedName = {}) {
    const AccessibleNode* window = tree.window(title);
    ASSERT_NE(window, nullptr) << "no window “" << title.toStdString() << "” in\n" << tree.describe();
    const auto unnamed = window->findAll(
        [](const AccessibleNode& node) { return node.has("focusable") && node.name.trimmed().isEmpty(); });
    for (const AccessibleNode* node : unnamed)
        ADD_FAILURE() << "an unnamed " << node->role.toStdString() << " can take the focus in “"
                      << title.toStdString() << "”:\n"
                      << window->describe();
    const AccessibleNode* focused = window->focused();
    ASSERT_NE(focused, nullptr) << "no focus reported in “" << title.toStdString() << "”:\n"
                                << window->describe();
    EXPECT_FALSE(focused->name.trimmed().isEmpty()) << focused->describe();
    if (!focusedName.isEmpty()) EXPECT_EQ(focused->name, focusedName);
}

class AccessibilityTreeTests : public DesktopAppTest {};

TEST_F(AccessibilityTreeTests, TrayPopupWithItsFocusedFilter) {
    TrayPopover popover(model);
    PanelWindow::install(&popover, qs(popoverTitle));
    popover.buildRows();
    showAndWait(&popover);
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
    ASSERT_TRUE(
        processEventsUntil([&] { return form->window()->isActiveWindow(); }, std::chrono::seconds(5)));
    const AccessibleNode tree = readAccessibilityTree();
    expectReadable(tree, qs(addFormTitle), qs(addFieldTitle));
    EXPECT_NE(tree.window(window.windowTitle()), nullptr);
}

TEST_F(AccessibilityTreeTests, MainWindow) {
    MainWindow window(model, dataDirectory());
    showAndWait(&window);
    window.setSelection(open.front().key);
    processEventsUntil([&] { return window.detailView() != nullptr; });
    expectReadable(readAccessibilityTree(), window.windowTitle());
}

TEST_F(AccessibilityTreeTests, SettingsWindow) {
    SettingsWindow window(model);
    window.present();
    showAndWait(&window);
    expectReadable(readAccessibilityTree(), window.windowTitle());
}

TEST_F(AccessibilityTreeTests, UpdateWindow) {
    UpdateWindow window(model);
    window.present();
    showAndWait(&window);
    expectReadable(readAccessibilityTree(), window.windowTitle());
}

}  // namespace
}  // namespace tarnwell::ui::test
