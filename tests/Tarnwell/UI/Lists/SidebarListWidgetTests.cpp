#include <gtest/gtest.h>

#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "Tarnwell/UI/Common/SymbolView.h"
#include "Tarnwell/UI/Lists/PRRowWidget.h"
#include "Tarnwell/UI/Lists/SidebarListWidget.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

using test::findWidget;

PullRequest makePR(std::int64_t number, PRState state = PRState::open) {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/rocket", number);
    pr.title = "Change number " + std::to_string(number);
    pr.url = *URL::parse("https://github.com/acme/rocket/pull/" + std::to_string(number));
    pr.author = "alice";
    pr.state = state;
    pr.updatedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - number * 600);
    pr.createdAt = pr.updatedAt;
    return pr;
}

PRListEmptyStateContent noOpenPullRequests() {
    return emptyState({.hasSources = true, .hasRefreshed = true});
}

void click(QWidget* widget, QPointF point) {
    QMouseEvent release(QEvent::MouseButtonRelease, point, widget->mapToGlobal(point), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// A double click as Qt delivers it: press, release, double click, release.
void doubleClick(QWidget* widget, QPointF point) {
    const QPointF global = widget->mapToGlobal(point);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent event(type, point, global, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
}

void press(QWidget* widget, Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

class SidebarListWidgetTests : public test::UITest {};

TEST_F(SidebarListWidgetTests, RowsAreKeyedAndSurviveARefresh) {
    SidebarListWidget list;
    list.resize(420, 500);
    list.setContent(sidebarList({makePR(1), makePR(2)}, {makePR(9, PRState::merged)}, PRSortOrder::updated),
                    noOpenPullRequests());
    list.show();
    ASSERT_EQ(list.keys().size(), 3u);
    PRRowWidget* second = list.row(makePR(2).key);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(findWidget<QLabel>(&list, "recentHeader")->isVisible());
    EXPECT_EQ(findWidget<QLabel>(&list, "recentHeader")->text(), "Recently merged or closed");
    EXPECT_FALSE(findWidget(&list, "emptyState")->isVisible());
    test::saveScreenshot(&list);

    PullRequest renamed = makePR(2);
    renamed.title = "Renamed";
    list.setContent(sidebarList({renamed, makePR(3)}, {}, PRSortOrder::updated), noOpenPullRequests());
    EXPECT_EQ(list.row(renamed.key), second);
    EXPECT_EQ(findWidget<QLabel>(second, "title")->text(), "Renamed");
    EXPECT_EQ(list.row(makePR(1).key), nullptr);
    EXPECT_FALSE(findWidget<QLabel>(&list, "recentHeader")->isVisible());
    EXPECT_EQ(list.keys(), (std::vector<PRKey>{renamed.key, makePR(3).key}));
}

TEST_F(SidebarListWidgetTests, ClickSelectsAndAReclickAwayFromTheButtonsClears) {
    SidebarListWidget list;
    list.resize(420, 500);
    list.setContent(sidebarList({makePR(1), makePR(2)}, {}, PRSortOrder::updated), noOpenPullRequests());
    std::vector<std::optional<PRKey>> changes;
    list.onSelectionChanged = [&](const std::optional<PRKey>& key) { changes.push_back(key); };
    list.show();

    PRRowWidget* first = list.row(makePR(1).key);
    click(first, QPointF(10, 10));
    ASSERT_EQ(list.selection(), makePR(1).key);
    EXPECT_TRUE(first->property("selected").toBool());

    // Near the right edge is the buttons' zone: no re-click.
    first->onClicked(QPointF(first->width() - 20, 10), false);
    EXPECT_EQ(list.selection(), makePR(1).key);

    click(first, QPointF(10, 10));
    EXPECT_FALSE(list.selection().has_value());

    click(first, QPointF(10, 10));
    click(list.row(makePR(2).key), QPointF(10, 10));
    EXPECT_EQ(list.selection(), makePR(2).key);
    ASSERT_EQ(changes.size(), 4u);
}

TEST_F(SidebarListWidgetTests, KeyboardMovesAndClearsTheSelection) {
    SidebarListWidget list;
    list.resize(420, 500);
    list.setContent(sidebarList({makePR(1), makePR(2)}, {makePR(9, PRState::merged)}, PRSortOrder::updated),
                    noOpenPullRequests());
    std::vector<std::optional<PRKey>> changes;
    list.onSelectionChanged = [&](const std::optional<PRKey>& key) { changes.push_back(key); };
    list.show();
    EXPECT_EQ(list.focusPolicy(), Qt::StrongFocus);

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
    SidebarListWidget list;
    list.resize(420, 500);
    list.setContent(sidebarList({makePR(1), makePR(2)}, {}, PRSortOrder::updated), noOpenPullRequests());
    list.show();
    PRRowWidget* first = list.row(makePR(1).key);
    doubleClick(first, QPointF(10, 10));
    EXPECT_EQ(list.selection(), makePR(1).key);
    // Also on the row that was already selected.
    doubleClick(first, QPointF(10, 10));
    EXPECT_EQ(list.selection(), makePR(1).key);
    // A single click there still clears it.
    click(first, QPointF(10, 10));
    EXPECT_FALSE(list.selection().has_value());
}

TEST_F(SidebarListWidgetTests, RowsAreNamedListItemsThatExposeTheSelection) {
    SidebarListWidget list;
    list.resize(420, 500);
    list.setContent(sidebarList({makePR(1), makePR(2)}, {}, PRSortOrder::updated), noOpenPullRequests());
    list.show();
    QAccessibleInterface* listInterface = QAccessible::queryAccessibleInterface(&list);
    ASSERT_NE(listInterface, nullptr);
    EXPECT_EQ(listInterface->role(), QAccessible::List);

    list.setSelection(makePR(2).key);
    for (const std::int64_t number : {1, 2}) {
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(list.row(makePR(number).key));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->role(), QAccessible::ListItem);
        EXPECT_EQ(row->text(QAccessible::Name),
                  QStringLiteral("acme/rocket#%1, Change number %1").arg(number));
        EXPECT_TRUE(row->state().selectable);
        EXPECT_EQ(row->state().selected, number == 2);
    }
}

TEST_F(SidebarListWidgetTests, EmptyListShowsItsEmptyState) {
    SidebarListWidget list;
    list.resize(420, 400);
    const PRListEmptyStateContent noSources = emptyState({});
    list.setContent(sidebarList({}, {}, PRSortOrder::updated), noSources);
    std::vector<PRListEmptyStateContent::Action> actions;
    list.onEmptyStateAction = [&](PRListEmptyStateContent::Action action) { actions.push_back(action); };
    list.show();
    EXPECT_TRUE(findWidget(&list, "emptyState")->isVisible());
    EXPECT_EQ(findWidget<QLabel>(&list, "emptyTitle")->text().toStdString(), noSources.title);
    if (noSources.action != PRListEmptyStateContent::Action::none) {
        findWidget<QPushButton>(&list, "emptyAction")->click();
        EXPECT_EQ(actions, std::vector{noSources.action});
    }

    test::saveScreenshot(&list);

    // Each case shows its symbol; the first load shows a busy indicator instead.
    for (const PRListEmptyStateInputs& inputs :
         {PRListEmptyStateInputs{.hasSources = true},
          PRListEmptyStateInputs{
              .hasSources = true, .hasRefreshed = true, .query = "x", .hasPullRequests = true},
          PRListEmptyStateInputs{.hasSources = true, .hasRefreshed = true}}) {
        const PRListEmptyStateContent content = emptyState(inputs);
        list.setContent(sidebarList({}, {}, PRSortOrder::updated), content);
        auto* symbol = findWidget<SymbolView>(&list, "emptySymbol");
        const bool loading = content.kind == PRListEmptyStateContent::Kind::loading;
        EXPECT_EQ(findWidget(&list, "emptyProgress")->isVisible(), loading);
        EXPECT_EQ(symbol->isVisible(), !loading);
        if (!loading) EXPECT_EQ(symbol->symbol(), content.symbol);
    }
}

}  // namespace
}  // namespace tarnwell::ui
