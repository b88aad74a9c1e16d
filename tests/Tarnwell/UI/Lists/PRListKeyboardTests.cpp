// The lists from the keyboard and to assistive technology: one Tab stop each, the row keys, the row's menu
// from the keyboard and the row's actions as accessible actions.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Lists/SidebarListWidget.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "tests/Tarnwell/UI/support/FakeForgeAppModel.h"
#include "tests/Tarnwell/UI/support/ListRows.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

using test::findWidget;

// The number alone tells two of these keys apart, and a second call with the same number gives an
// equal key. The tests use this to name a row, as in `makePR(2).key`, without keeping the pull
// request they handed over.
PullRequest makePR(std::int64_t number) {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/rocket", number);
    pr.title = "Change number " + std::to_string(number);
    pr.url = *URL::parse("https://github.com/acme/rocket/pull/" + std::to_string(number));
    pr.author = "alice";
    pr.ci = CIStatus::passing;
    pr.autoMergeAllowed = true;
    // Each number is ten minutes older than the one before it: number 1 was updated 600 seconds
    // ago, number 40 was updated 24000 seconds ago. Newest first therefore means in order of
    // number, and since `createdAt` is the same, sorting by either date gives that order.
    pr.updatedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - number * 600);
    pr.createdAt = pr.updatedAt;
    return pr;
}

std::vector<PullRequest> pullRequests(int count) {
    std::vector<PullRequest> all;
    for (int number = 1; number <= count; ++number) all.push_back(makePR(number));
    return all;
}

// sendEvent delivers the event before it returns and does not take ownership of it, so the event
// can live on the stack and a test can check the effect of the key on the next line.
void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &event);
}

// Tab as the focused widget gets it; the widget that has the focus afterwards.
QWidget* tab() {
    // Some widget must have the focus already, since the key goes to whatever holds it; callers
    // wait for the focus before their first call.
    press(QApplication::focusWidget(), Qt::Key_Tab);
    return QApplication::focusWidget();
}

// A menu that was closed may still be a child of the view, so only a visible one counts. Gives
// null when none is up.
QMenu* openMenu(PRListView* view) {
    for (QMenu* menu : view->findChildren<QMenu*>())
        if (menu->isVisible()) return menu;
    return nullptr;
}

// The sidebar and the popup over the app model, as the app builds them.
class PRListKeyboardTests : public test::UITest, protected test::FakeForgeAppModel {
  protected:
    // Runs after the test's body, when the lists and popovers declared there are already
    // destroyed, so no widget outlives the model it shows.
    void TearDown() override { shutDownModel(); }
};

// Every row has its buttons, yet each list is one stop: Tab goes from what is before it, to it, to what is
// after it.
TEST_F(PRListKeyboardTests, EachListIsOneTabStop) {
    ASSERT_TRUE(startModelWith(pullRequests(20)));
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // Qt's Tab order follows the order in which the children are made, so these three must be
    // created in this sequence, whatever the layout does later.
    auto* before = new QLineEdit(&window);
    auto* list = new SidebarListWidget(model, &window);
    auto* after = new QPushButton(QStringLiteral("After"), &window);
    for (QWidget* widget : {static_cast<QWidget*>(before), static_cast<QWidget*>(list), static_cast<QWidget*>(after)})
        column->addWidget(widget);
    window.resize(460, 600);
    window.show();
    window.activateWindow();
    before->setFocus();
    // A window becomes active only once events are processed, and without the focus on `before`
    // the first Tab would start from the wrong place.
    ASSERT_TRUE(test::processEventsUntil([&] { return before->hasFocus(); }));
    EXPECT_EQ(tab(), list->view());
    // Entering from the keyboard puts the keyboard on a row, drawn with its ring.
    EXPECT_EQ(list->view()->currentKey(), makePR(1).key);
    EXPECT_EQ(tab(), after);

    TrayPopover popover(model);
    popover.show();
    popover.activateWindow();
    auto* filter = findWidget<QLineEdit>(&popover, "filterField");
    // Nothing here calls setFocus: the popover has to put the focus on its filter field by itself.
    ASSERT_TRUE(test::processEventsUntil([&] { return filter->hasFocus(); }));
    std::vector<QWidget*> stops;
    // Follows Tab round the popover until it is back at the filter field. The limit of 20 ends the
    // walk if the focus never returns there.
    for (QWidget* next = tab(); next && next != filter && stops.size() < 20; next = tab()) stops.push_back(next);
    EXPECT_EQ(std::count(stops.begin(), stops.end(), popover.list()), 1);
    for (QWidget* stop : stops) EXPECT_TRUE(stop == popover.list() || !popover.list()->isAncestorOf(stop));
}

TEST_F(PRListKeyboardTests, RowKeysMoveTheSelectionByRowPageAndEnd) {
    ASSERT_TRUE(startModelWith(pullRequests(40)));
    SidebarListWidget list(model);
    list.resize(420, 400);
    list.show();
    PRListView* rows = list.view();
    // With nothing selected yet, the first Down takes the first row and does not skip to the
    // second.
    press(rows, Qt::Key_Down);
    EXPECT_EQ(list.selection(), makePR(1).key);
    press(rows, Qt::Key_PageDown);
    const std::int64_t paged = list.selection()->number;
    // A page is about as many rows as the list shows.
    const int perPage = rows->viewport()->height() / rows->rowRect(makePR(1).key).height();
    // Numbers are also positions here. If five rows fit, a page from row 1 lands near row 6, and
    // anything from 4 to 7 passes, which leaves room for a row that is only partly shown.
    EXPECT_GE(paged, perPage - 1);
    EXPECT_LE(paged, perPage + 2);
    // Selecting a row must also scroll to it. A part of the row in sight is enough here, while End
    // below has to show its middle.
    EXPECT_TRUE(rows->viewport()->rect().intersects(rows->rowRect(*list.selection())));
    press(rows, Qt::Key_PageUp);
    EXPECT_EQ(list.selection(), makePR(1).key);
    press(rows, Qt::Key_End);
    EXPECT_EQ(list.selection(), makePR(40).key);
    EXPECT_TRUE(rows->viewport()->rect().contains(rows->rowRect(makePR(40).key).center()));
    // On the last row there is nothing further to page to, so the selection stays instead of
    // wrapping or being cleared.
    press(rows, Qt::Key_PageDown);
    EXPECT_EQ(list.selection(), makePR(40).key);
    press(rows, Qt::Key_Home);
    EXPECT_EQ(list.selection(), makePR(1).key);
}

TEST_F(PRListKeyboardTests, ReturnOpensThePopupsRowAndTheMenuKeysOpenTheRowsMenu) {
    ASSERT_TRUE(startModelWith(pullRequests(3)));
    TrayPopover popover(model);
    popover.show();
    PRListView* rows = popover.list();
    std::vector<QUrl> opened;
    // Takes the place of opening a browser and records the address instead.
    rows->setOperations({.openURL = [&](const QUrl& url) { opened.push_back(url); }});
    // Down in the filter field goes to the list's first row, Down in the list moves to the second,
    // so Return opens number 2.
    press(findWidget<QLineEdit>(&popover, "filterField"), Qt::Key_Down);
    press(rows, Qt::Key_Down);
    press(rows, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().toString(), "https://github.com/acme/rocket/pull/2");

    for (const auto& [key, modifiers] : {std::pair{int(Qt::Key_Menu), Qt::KeyboardModifiers(Qt::NoModifier)},
                                         std::pair{int(Qt::Key_F10), Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        press(rows, key, modifiers);
        // The menu is already up when `press` returns, so showing it must not wait in an event
        // loop of its own.
        QMenu* menu = openMenu(rows);
        ASSERT_NE(menu, nullptr);
        QStringList titles;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) titles << action->text();
        EXPECT_EQ(titles.front(), QString::fromUtf8("Merge…"));
        EXPECT_TRUE(titles.contains("Hide"));
        EXPECT_TRUE(titles.contains("Enable Auto-merge"));
        // Beside the row the keyboard is on.
        const QRect row = rows->rowContentRect(makePR(2).key);
        // The row's rectangle is in viewport coordinates and the menu's is on the screen, hence
        // the mapping. Overlapping the row is accepted too, as a menu may be shifted to fit the
        // screen.
        EXPECT_TRUE(QRect(rows->viewport()->mapToGlobal(row.topLeft()), row.size()).contains(menu->pos()) ||
                    menu->geometry().intersects(QRect(rows->viewport()->mapToGlobal(row.topLeft()), row.size())));
        // The first menu must be gone before the next key, or `openMenu` could find it again and
        // the second key would pass without opening anything.
        menu->close();
        QApplication::processEvents();
    }
}

TEST_F(PRListKeyboardTests, RowsOfferTheirActionsToAssistiveTechnology) {
    ASSERT_TRUE(startModelWith(pullRequests(3)));
    SidebarListWidget list(model);
    list.resize(420, 400);
    list.show();
    PRListView* rows = list.view();
    std::vector<PRKey> hidden;
    rows->setOperations({.hide = [&](const PRKey& key) { hidden.push_back(key); }});

    // Children count from 0, so this is the second row, number 2, which the address, the hidden
    // key and the question below all name.
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(rows)->child(1);
    ASSERT_NE(item, nullptr);
    QAccessibleActionInterface* actions = item->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(),
              (QStringList{"Merge", "Open in Browser", "Copy URL", "Enable Auto-merge", "Hide"}));

    // An action is called by the same name that `actionNames` lists, so renaming one changes both.
    actions->doAction("Copy URL");
    EXPECT_EQ(QApplication::clipboard()->text(), "https://github.com/acme/rocket/pull/2");
    actions->doAction("Hide");
    EXPECT_EQ(hidden, std::vector<PRKey>{makePR(2).key});
    // Merging this way asks first, as the button does; the action returns while the question is
    // still up.
    actions->doAction("Merge");
    QMessageBox* question = rows->mergeConfirmation(makePR(2).key);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), "Merge acme/rocket#2?");
    // The question has to be closed before the list can take the focus below.
    question->reject();

    // The row the keyboard is on is the focused item while the list has the focus.
    list.activateWindow();
    rows->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(test::processEventsUntil([&] { return rows->hasFocus(); }));
    // The first Down takes row 1 and the second takes row 2, the row that `item` stands for.
    press(rows, Qt::Key_Down);
    press(rows, Qt::Key_Down);
    EXPECT_TRUE(item->state().focused);
    EXPECT_TRUE(item->state().selected);
    // Compares pointers: the list must hand out the same interface for a row each time, not a new
    // one for each query.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(rows)->focusChild(), item);
}

}  // namespace
}  // namespace tarnwell::ui
