#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest/QTest>

#include "AccessibilityTree.h"
#include "DesktopApp.h"
#include "TabOrder.h"
#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Detail/PRActionButtons.h"
#include "Tarnwell/UI/Detail/PRActionDialogs.h"
#include "Tarnwell/UI/Detail/PRDetailView.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Lists/SidebarListWidget.h"
#include "Tarnwell/UI/Shell/MainWindow.h"

namespace tarnwell::ui::test {
namespace {

using namespace std::chrono_literals;

// Where the keyboard focus goes in the main window after each step a keyboard user takes, as Qt holds it
// and as a screen reader hears it.
class FocusTests : public MainWindowDesktopTest {
  protected:
    // The keyboard on a row of the list, as the arrows leave it.
    void focusRow(const PRKey& key) {
        window->setSelection(key);
        list->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(processEventsUntil([&] { return list->hasFocus(); })) << "the list never took the focus";
        ASSERT_TRUE(processEventsUntil([&] { return window->detailView() != nullptr; })) << "no detail pane";
    }

    // Opens the focused row's menu with Shift+F10 and picks the entry `title` with the arrows and Return,
    // as a keyboard user does.
    void chooseFromRowMenu(const QString& title) {
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        QMenu* menu = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr;
        })) << "no menu opened";
        QAction* wanted = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == title) wanted = action;
        ASSERT_NE(wanted, nullptr) << "no entry " << title.toStdString();
        for (int step = 0; step < 20 && menu->activeAction() != wanted; ++step)
            QTest::keyClick(menu, Qt::Key_Down);
        ASSERT_EQ(menu->activeAction(), wanted);
        QTest::keyClick(menu, Qt::Key_Return);
        ASSERT_TRUE(processEventsUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
    }

    // The focus is on the list with the keyboard on the row of `key`, and a screen reader hears exactly that
    // row as focused.
    void expectFocusOnRow(const PRKey& key) {
        const bool onRow =
            processEventsUntil([&] { return list->hasFocus() && list->currentKey() == key; }, 10s);
        EXPECT_TRUE(onRow) << "focus on "
                           << (QApplication::focusWidget() ? describeStop(QApplication::focusWidget())
                                                           : std::string("nothing"))
                           << ", the list's row "
                           << (list->currentKey() ? list->currentKey()->reference() : "none");
        const AccessibleNode tree = readAccessibilityTree();
        const std::string problems = tree.focusProblems();
        ASSERT_TRUE(problems.empty()) << problems;
        const AccessibleNode* focused = tree.focusTargets().front();
        EXPECT_EQ(focused->role.toStdString(), "list item") << focused->describe();
        EXPECT_TRUE(focused->name.contains(QString::fromStdString(key.reference()))) << focused->describe();
    }
};

TEST_F(FocusTests, CtrlFReachesSearchFromAnywhereInTheWindow) {
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("searchField"));
    ASSERT_NE(search, nullptr);
    focusRow(open[1].key);
    const auto detailButton = [&]() -> QWidget* {
        auto* hide = window->detailView()->findChild<PRActionButton*>(QStringLiteral("hideOrRemoveButton"));
        return hide ? hide->button() : nullptr;
    };
    ASSERT_NE(detailButton(), nullptr);
    const std::vector<std::pair<std::string, QWidget*>> starts = {
        {"the list", list},
        {"a button of the detail pane", detailButton()},
        {"the Show hidden switch", window->findChild<QWidget*>(QStringLiteral("showHidden"))},
    };
    for (const auto& [where, start] : starts) {
        SCOPED_TRACE(where);
        ASSERT_NE(start, nullptr);
        start->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(processEventsUntil([&] { return start->hasFocus(); }));
        QTest::keyClick(start, Qt::Key_F, Qt::ControlModifier);
        EXPECT_TRUE(processEventsUntil([&] { return search->hasFocus(); }, 5s))
            << "focus on " << describeStop(QApplication::focusWidget());
    }
}

TEST_F(FocusTests, MergeFromTheDetailPaneConfirmsOnTheButtonAndThenGoesToTheNextRow) {
    focusRow(open[0].key);
    auto* merge = window->detailView()->findChild<PRActionButton*>(QStringLiteral("mergeButton"));
    ASSERT_NE(merge, nullptr);
    merge->button()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return merge->button()->hasFocus(); }));
    QTest::keyClick(merge->button(), Qt::Key_Space);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        box = window->detailView()->dialogs()->mergeConfirmation();
        return box && box->isActiveWindow() && box->focusWidget();
    })) << "no confirmation";

    // The confirmation: its Merge button has the focus, and a screen reader hears that alone.
    auto* confirm = box->findChild<QAbstractButton*>(QStringLiteral("confirmMerge"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(processEventsUntil([&] { return confirm->hasFocus(); }, 5s))
        << "focus on " << describeStop(QApplication::focusWidget());
    {
        const AccessibleNode tree = readAccessibilityTree();
        const std::string problems = tree.focusProblems();
        ASSERT_TRUE(problems.empty()) << problems;
        const AccessibleNode* focused = tree.focusTargets().front();
        EXPECT_EQ(focused->name.toStdString(), "Merge") << focused->describe();
        EXPECT_EQ(focused->role.toStdString(), "push button") << focused->describe();
    }

    // The forge lists the pull request no more once it is merged.
    setOpen({open[1], open[2]});
    QTest::keyClick(confirm, Qt::Key_Space);
    ASSERT_TRUE(processEventsUntil([&] { return !list->rowOf(open[0].key); })) << "never merged";
    expectFocusOnRow(open[1].key);
}

TEST_F(FocusTests, HideAndUnhideFromTheRowMenuKeepTheKeyboardOnAListedRow) {
    // Hidden, the row leaves the list: the keyboard goes on to the next one.
    focusRow(open[0].key);
    chooseFromRowMenu(QStringLiteral("Hide"));
    ASSERT_TRUE(processEventsUntil([&] { return model->store()->hidden().contains(open[0].key); }));
    expectFocusOnRow(open[1].key);

    // With hidden rows shown, unhiding keeps the row, and the keyboard on it.
    model->store()->setShowHidden(true);
    ASSERT_TRUE(processEventsUntil([&] { return list->rowOf(open[0].key).has_value(); }));
    focusRow(open[0].key);
    chooseFromRowMenu(QStringLiteral("Unhide"));
    ASSERT_TRUE(processEventsUntil([&] { return !model->store()->hidden().contains(open[0].key); }));
    expectFocusOnRow(open[0].key);
}

TEST_F(FocusTests, MergeFromTheRowMenuGoesToTheNextRow) {
    focusRow(open[1].key);
    chooseFromRowMenu(QStringLiteral("Merge…"));
    QMessageBox* box = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        box = list->mergeConfirmation(open[1].key);
        return box && box->isActiveWindow();
    })) << "no confirmation";
    auto* confirm = box->findChild<QAbstractButton*>(QStringLiteral("confirmMerge"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return confirm->hasFocus(); }, 5s));
    setOpen({open[0], open[2]});
    QTest::keyClick(confirm, Qt::Key_Space);
    ASSERT_TRUE(processEventsUntil([&] { return !list->rowOf(open[1].key); })) << "never merged";
    expectFocusOnRow(open[2].key);
}

}  // namespace
}  // namespace tarnwell::ui::test
