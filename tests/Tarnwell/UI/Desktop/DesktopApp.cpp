/*
 * Builds the desktop fixtures in layers: the session's look, the model over the fake forge's pull
 * requests, then the main window on that model. Teardown runs the other way, so the window is gone
 * before its model shuts down.
 */
#include "DesktopApp.h"

#include "Tarnwell/UI/Lists/SidebarListWidget.h"

namespace tarnwell::ui::test {

PullRequest DesktopAppTest::makePR(std::int64_t number) {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/rocket", number);
    pr.nodeID = "PR_node" + std::to_string(number);
    pr.title = number == 1 ? "Teach the launch sequence to wait for the weather report before it counts down"
                           : "Change number " + std::to_string(number);
    pr.url = *URL::parse("https://github.com/acme/rocket/pull/" + std::to_string(number));
    pr.author = "me";
    // Number 1 is passing and approved, 2 pending and approved, 3 passing with a review still
    // required.
    pr.ci = number % 2 ? CIStatus::passing : CIStatus::pending;
    pr.review = number % 3 ? ReviewDecision::approved : ReviewDecision::reviewRequired;
    // Each number is 15 minutes staler: number 3 was updated 45 minutes ago.
    pr.updatedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - static_cast<double>(number) * 900);
    pr.createdAt = Date::fromUnixSeconds(pr.updatedAt.unixSeconds() - 86400);
    return pr;
}

void DesktopAppTest::SetUp() {
    DesktopTest::SetUp();
    open = {makePR(1), makePR(2), makePR(3)};
    // Set before the model starts, so its first refresh finds them.
    setOpen(open);
    ASSERT_TRUE(startModel());
}

void DesktopAppTest::TearDown() {
    // Hiding leftover windows runs events, which may still reach the model.
    DesktopTest::TearDown();
    shutDownModel();
}

void MainWindowDesktopTest::SetUp() {
    DesktopAppTest::SetUp();
    window = std::make_unique<MainWindow>(model, dataDirectory());
    window->present();
    showAndWait(window.get());
    list = window->findChild<SidebarListWidget*>()->view();
    ASSERT_NE(list, nullptr);
}

void MainWindowDesktopTest::TearDown() {
    window.reset();
    DesktopAppTest::TearDown();
}

}  // namespace tarnwell::ui::test
