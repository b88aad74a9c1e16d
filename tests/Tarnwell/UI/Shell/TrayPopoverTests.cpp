#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include "Tarnwell/UI/Lists/PRRowWidget.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "support/UITest.h"

namespace tarnwell::ui {
namespace {

using test::findWidget;

PullRequest makePR(std::int64_t number) {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/rocket", number);
    pr.title = "Change number " + std::to_string(number);
    pr.url = *URL::parse("https://github.com/acme/rocket/pull/" + std::to_string(number));
    pr.author = "alice";
    pr.ci = number % 2 ? CIStatus::passing : CIStatus::pending;
    pr.updatedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - number * 900);
    pr.createdAt = pr.updatedAt;
    return pr;
}

class TrayPopoverTests : public test::UITest {};

TEST_F(TrayPopoverTests, ShowsTheCountRowsAndFooterAndForwardsTheFilter) {
    TrayPopover popover;
    std::vector<std::string> queries;
    int quits = 0;
    popover.onQueryChanged = [&](const std::string& query) { queries.push_back(query); };
    popover.onQuit = [&] { ++quits; };
    TrayPopover::Content content;
    content.pullRequests = {makePR(1), makePR(2), makePR(3)};
    popover.setContent(content);
    popover.show();
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "3");
    EXPECT_EQ(findWidget<QLabel>(&popover, "lastUpdated")->text(), "Not updated yet");
    ASSERT_NE(popover.row(makePR(2).key), nullptr);
    EXPECT_EQ(popover.row(makePR(2).key)->configuration(), RowConfiguration::popover());
    EXPECT_FALSE(findWidget(&popover, "emptyState")->isVisible());
    EXPECT_EQ(findWidget<QLineEdit>(&popover, "filterField")->placeholderText(),
              "Filter by title, repo, or number");

    findWidget<QLineEdit>(&popover, "filterField")->textEdited("rocket");
    EXPECT_EQ(queries, std::vector<std::string>{"rocket"});
    findWidget<QPushButton>(&popover, "quit")->click();
    EXPECT_EQ(quits, 1);
    test::saveScreenshot(&popover);

    PRRowWidget* kept = popover.row(makePR(3).key);
    content.pullRequests = {makePR(3)};
    popover.setContent(content);
    EXPECT_EQ(popover.row(makePR(3).key), kept);
    EXPECT_EQ(popover.row(makePR(1).key), nullptr);
    EXPECT_EQ(findWidget<QLabel>(&popover, "count")->text(), "1");
}

TEST_F(TrayPopoverTests, ListHeightStaysWithinTheScreenAndAnEmptyPopupKeepsItsMinimum) {
    TrayPopover popover;
    TrayPopover::Content content;
    for (int number = 1; number <= 30; ++number) content.pullRequests.push_back(makePR(number));
    popover.setContent(content);
    popover.show();
    popover.setScreenHeight(600);
    EXPECT_TRUE(popover.listLayout().scrolls);
    EXPECT_LE(popover.height(), 600 - 40 + 1);
    EXPECT_EQ(findWidget<QScrollArea>(&popover, "popoverList")->height(),
              static_cast<int>(popover.listLayout().listHeight));

    content.pullRequests.clear();
    content.emptyState = emptyState({.hasSources = true, .hasRefreshed = true});
    popover.setContent(content);
    EXPECT_TRUE(findWidget(&popover, "emptyState")->isVisible());
    EXPECT_EQ(findWidget<QLabel>(&popover, "emptyTitle")->text().toStdString(), content.emptyState.title);
    EXPECT_GE(popover.height(), 240 - 1);
    test::saveScreenshot(&popover);
}

}  // namespace
}  // namespace tarnwell::ui
