#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Common/SymbolView.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Lists/SidebarListWidget.h"
#include "tests/Tarnwell/UI/support/FakeForgeAppModel.h"
#include "tests/Tarnwell/UI/support/ListRows.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

using test::findWidget;

// A pull request of acme/rocket: the higher the number, the longer ago it was updated, and the more recently
// it was opened, so the two sort orders disagree. One that is not open was closed a minute ago.
PullRequest makePR(std::int64_t number, PRState state = PRState::open) {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/rocket", number);
    pr.nodeID = "N" + std::to_string(number);
    pr.title = "Change number " + std::to_string(number);
    pr.url = *URL::parse("https://github.com/acme/rocket/pull/" + std::to_string(number));
    pr.author = "me";
    pr.state = state;
    const double now = Date::now().unixSeconds();
    pr.updatedAt = Date::fromUnixSeconds(now - static_cast<double>(number) * 600);
    pr.createdAt = Date::fromUnixSeconds(now - static_cast<double>(100 - number) * 3600);
    if (state != PRState::open) pr.closedAt = Date::fromUnixSeconds(now - 60);
    return pr;
}

// A click as the list's viewport gets it: press and release at a point of a row (or below the rows).
void click(PRListView* view, QPoint point) {
    test::clickAt(view, point);
}

QPoint inRow(PRListView* view, std::int64_t number, PRState state = PRState::open) {
    return test::rowPoint(view, makePR(number, state).key, PRListView::Part::row);
}

// A double click as Qt delivers it: press, release, double click, release.
void doubleClick(PRListView* view, QPoint point) {
    const QPointF global = view->viewport()->mapToGlobal(point);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent event(type, QPointF(point), global, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    }
}

QStringList sections(PRListView* view) {
    QStringList titles;
    const PRListModel& model = *view->listModel();
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.isSection(row)) titles << model.data(model.index(row), Qt::DisplayRole).toString();
    return titles;
}

void press(QWidget* widget, Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The list as the main window builds it: over the app model, whose store the forge fills.
class SidebarListWidgetTests : public test::UITest, protected test::FakeForgeAppModel {
  protected:
    void TearDown() override { shutDownModel(); }
};

TEST_F(SidebarListWidgetTests, RowsAreKeyedAndSurviveARefresh) {
    ASSERT_TRUE(startModelWith({makePR(1), makePR(2)}, {makePR(9, PRState::merged)}));
    SidebarListWidget list(model);
    list.resize(420, 500);
    list.show();
    PRListView* rows = list.view();
    ASSERT_EQ(list.keys().size(), 3u);
    ASSERT_TRUE(rows->rowOf(makePR(2).key));
    // The second row's action state is what a refresh must keep.
    const std::shared_ptr<PRActionState> second = rows->actions(makePR(2).key);
    EXPECT_EQ(sections(rows), QStringList{"Recently merged or closed"});
    EXPECT_TRUE(rows->isVisible());
    EXPECT_FALSE(findWidget(&list, "emptyState")->isVisible());
    test::saveScreenshot(&list);

    PullRequest renamed = makePR(2);
    renamed.title = "Renamed";
    setOpen({renamed, makePR(3)});
    setRecent({});
    ASSERT_TRUE(refresh());
    EXPECT_EQ(rows->actions(renamed.key), second);
    EXPECT_EQ(rows->rowLayout(renamed.key).titleLines.front().text, "Renamed");
    EXPECT_FALSE(rows->rowOf(makePR(1).key));
    EXPECT_TRUE(sections(rows).isEmpty());
    EXPECT_EQ(list.keys(), (std::vector<PRKey>{renamed.key, makePR(3).key}));
}

TEST_F(SidebarListWidgetTests, ClickSelectsAndAReclickAwayFromTheButtonsClears) {
    ASSERT_TRUE(startModelWith({makePR(1), makePR(2)}));
    SidebarListWidget list(model);
    list.resize(420, 500);
    std::vector<std::optional<PRKey>> changes;
    list.onSelectionChanged = [&](const std::optional<PRKey>& key) { changes.push_back(key); };
    list.show();
    PRListView* rows = list.view();

    click(rows, inRow(rows, 1));
    ASSERT_EQ(list.selection(), makePR(1).key);
    EXPECT_TRUE(rows->isSelectedRow(*rows->rowOf(makePR(1).key)));

    // Near the right edge is the buttons' zone: no re-click.
    const QRect first = rows->rowContentRect(makePR(1).key);
    click(rows, QPoint(first.right() - 20, first.bottom() - 2));
    EXPECT_EQ(list.selection(), makePR(1).key);

    click(rows, inRow(rows, 1));
    EXPECT_FALSE(list.selection().has_value());

    click(rows, inRow(rows, 1));
    click(rows, inRow(rows, 2));
    EXPECT_EQ(list.selection(), makePR(2).key);
    ASSERT_EQ(changes.size(), 4u);

    // Below the last row: a click there clears the selection too.
    const QRect last = rows->rowRect(makePR(2).key);
    click(rows, QPoint(20, last.bottom() + 20));
    EXPECT_FALSE(list.selection().has_value());
}

TEST_F(SidebarListWidgetTests, KeyboardMovesAndClearsTheSelection) {
    ASSERT_TRUE(startModelWith({makePR(1), makePR(2)}, {makePR(9, PRState::merged)}));
    SidebarListWidget list(model);
    list.resize(420, 500);
    std::vector<std::optional<PRKey>> changes;
    list.onSelectionChanged = [&](const std::optional<PRKey>& key) { changes.push_back(key); };
    list.show();
    // The rows are one stop of the Tab chain that takes the arrows.
    EXPECT_EQ(list.focusProxy(), list.view());
    EXPECT_EQ(list.view()->focusPolicy(), Qt::StrongFocus);

    struct Step {
        Qt::Key key;
        std::optional<std::int64_t> selected;
    };
    // Down from nothing takes the first row; the ends hold; the recent section is reached like the rest.
    for (const Step& step : {Step{Qt::Key_Down, 1}, Step{Qt::Key_Down, 2}, Step{Qt::Key_Down, 9},
                             Step{Qt::Key_Down, 9}, Step{Qt::Key_Up, 2}, Step{Qt::Key_Home, 1},
                             Step{Qt::Key_End, 9}, Step{Qt::Key_Escape, std::nullopt}, Step{Qt::Key_Up, 9}}) {
        press(&list, step.key);
        const std::optional<PRKey> expected =
            step.selected
                ? std::optional(
                      makePR(*step.selected, *step.selected == 9 ? PRState::merged : PRState::open).key)
                : std::nullopt;
        EXPECT_EQ(list.selection(), expected) << step.key;
    }
    EXPECT_EQ(changes.size(), 8u);

    // Escape with nothing selected is left to the window.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    list.setSelection(std::nullopt);
    QApplication::sendEvent(&list, &escape);
    EXPECT_FALSE(escape.isAccepted());
}

TEST_F(SidebarListWidgetTests, DoubleClickLeavesTheRowSelected) {
    ASSERT_TRUE(startModelWith({makePR(1), makePR(2)}));
    SidebarListWidget list(model);
    list.resize(420, 500);
    list.show();
    PRListView* rows = list.view();
    doubleClick(rows, inRow(rows, 1));
    EXPECT_EQ(list.selection(), makePR(1).key);
    // Also on the row that was already selected.
    doubleClick(rows, inRow(rows, 1));
    EXPECT_EQ(list.selection(), makePR(1).key);
    // A single click there still clears it.
    click(rows, inRow(rows, 1));
    EXPECT_FALSE(list.selection().has_value());
}

TEST_F(SidebarListWidgetTests, RowsAreNamedListItemsThatExposeTheSelection) {
    ASSERT_TRUE(startModelWith({makePR(1), makePR(2)}, {makePR(9, PRState::merged)}));
    SidebarListWidget list(model);
    list.resize(420, 500);
    list.show();
    QAccessibleInterface* listInterface = QAccessible::queryAccessibleInterface(list.view());
    ASSERT_NE(listInterface, nullptr);
    EXPECT_EQ(listInterface->role(), QAccessible::List);
    EXPECT_EQ(listInterface->text(QAccessible::Name), "Pull requests");
    ASSERT_EQ(listInterface->childCount(), 4);

    list.setSelection(makePR(2).key);
    for (const std::int64_t number : {1, 2}) {
        QAccessibleInterface* row = listInterface->child(static_cast<int>(number) - 1);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->role(), QAccessible::ListItem);
        EXPECT_EQ(row->text(QAccessible::Name),
                  QStringLiteral("acme/rocket#%1, Change number %1").arg(number));
        EXPECT_TRUE(row->state().selectable);
        EXPECT_EQ(row->state().selected, number == 2);
        EXPECT_EQ(listInterface->indexOfChild(row), static_cast<int>(number) - 1);
        EXPECT_EQ(row->parent(), listInterface);
    }
    // The section title is text, not an item to select.
    EXPECT_EQ(listInterface->child(2)->role(), QAccessible::StaticText);
    EXPECT_EQ(listInterface->child(2)->text(QAccessible::Name), "Recently merged or closed");
    EXPECT_EQ(listInterface->child(3)->text(QAccessible::Name), "acme/rocket#9, Change number 9");
}

// The empty state takes the rows' place with its symbol, and its button goes to the list's owner.
TEST_F(SidebarListWidgetTests, EmptyListShowsItsEmptyState) {
    ASSERT_TRUE(startModelWith({}));
    SidebarListWidget list(model);
    list.resize(420, 400);
    std::vector<PRListEmptyStateContent::Action> actions;
    list.onEmptyStateAction = [&](PRListEmptyStateContent::Action action) { actions.push_back(action); };
    list.show();
    EXPECT_TRUE(findWidget(&list, "emptyState")->isVisible());
    EXPECT_FALSE(list.view()->isVisible());
    EXPECT_EQ(findWidget<QLabel>(&list, "emptyTitle")->text(), "No open pull requests");
    EXPECT_EQ(findWidget<SymbolView>(&list, "emptySymbol")->symbol(), "checkmark.circle");
    EXPECT_FALSE(findWidget(&list, "emptyProgress")->isVisible());
    test::saveScreenshot(&list);

    // Every pull request hidden: the button shows them, through the owner.
    setOpen({makePR(1)});
    ASSERT_TRUE(refresh());
    model->store()->hide(makePR(1).key);
    QCoreApplication::processEvents();
    EXPECT_EQ(findWidget<QLabel>(&list, "emptyTitle")->text(), "All Pull Requests Hidden");
    findWidget<QPushButton>(&list, "emptyAction")->click();
    EXPECT_EQ(actions, std::vector{PRListEmptyStateContent::Action::showHidden});
}

}  // namespace
}  // namespace tarnwell::ui
