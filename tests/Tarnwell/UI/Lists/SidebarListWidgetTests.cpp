#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "Tarnwell/UI/Lists/PRRowWidget.h"
#include "Tarnwell/UI/Lists/SidebarListWidget.h"
#include "support/UITest.h"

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
}

}  // namespace
}  // namespace tarnwell::ui
