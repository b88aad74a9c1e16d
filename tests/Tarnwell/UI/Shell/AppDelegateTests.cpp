/*
 * Checks that a request to end the app is answered only after the model has shut down. The
 * delegate takes either a shutdown step and a reply callback, or an executor, a model factory and
 * a reply callback. The first form lets a test hold shutdown open by keeping the `done` callbacks.
 * Requests come by direct call, as a Qt quit event or from the model itself.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <vector>

#include "Tarnwell/UI/Shell/AppDelegate.h"
#include "support/NoWatchHandler.h"
#include "support/UITest.h"

namespace tarnwell::ui {
namespace {

class AppDelegateTests : public test::UITest {};

TEST_F(AppDelegateTests, EveryRequestRepliesOnceAfterTheOneShutdown) {
    std::vector<std::function<void()>> waiting;
    int shutdowns = 0;
    int replies = 0;
    AppDelegate delegate(
        [&](std::function<void()> done) {
            // Counts only a call that finds nobody waiting, so two overlapping requests make one
            // shutdown with two `done` callbacks: `shutdowns` stays 1, and `replies` goes from 0
            // to 2 once both have run.
            if (waiting.empty()) ++shutdowns;
            waiting.push_back(std::move(done));
        },
        [&] { ++replies; });

    delegate.requestTermination();
    delegate.requestTermination();
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(shutdowns, 1);

    for (auto& done : waiting) done();
    EXPECT_EQ(replies, 2);
}

TEST_F(AppDelegateTests, ApplicationQuitBecomesAnOrderlyQuit) {
    int requests = 0;
    AppDelegate delegate([&](std::function<void()>) { ++requests; }, [] {});
    delegate.installSignalHandlers();
    QEvent quit(QEvent::Quit);
    // sendEvent delivers the event before it returns, so the count can be checked without running
    // the event loop.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_EQ(requests, 1);
}

// The real model in a temporary data directory, with no forge tools to find.
TEST_F(AppDelegateTests, QuitWaitsForTheModelsShutdownEvenWhenAskedTwice) {
    test::TemporaryDirectory directory;
    const AppDelegate::Paths paths{directory.path() / "Tarnwell",
                                   (directory.path() / "Tarnwell" / "tarnwell.sock").string()};
    CLILocator noTools;
    noTools.searchPaths = {};
    std::vector<bool> shutDownAtReply;
    // The reply callback needs the delegate it is itself passed to, so it reads this pointer,
    // which is set after construction and before the first request.
    AppDelegate* delegatePointer = nullptr;
    AppDelegate delegate(
        std::make_shared<QtMainExecutor>(),
        [&](std::shared_ptr<MainExecutor> executor, std::function<void()> requestTermination) {
            return AppDelegate::makeProductionModel(std::move(executor), std::move(requestTermination), paths,
                                                    test::noWatchHandler, noTools);
        },
        [&] { shutDownAtReply.push_back(delegatePointer->model()->isShutDown()); });
    delegatePointer = &delegate;
    ASSERT_TRUE(delegate.model());
    ASSERT_TRUE(std::filesystem::exists(paths.socketPath));

    delegate.requestTermination();
    delegate.requestTermination();
    EXPECT_TRUE(shutDownAtReply.empty());
    ASSERT_TRUE(test::processEventsUntil([&] { return shutDownAtReply.size() == 2; }));
    EXPECT_EQ(shutDownAtReply, (std::vector<bool>{true, true}));
    EXPECT_FALSE(std::filesystem::exists(paths.socketPath));

    // The updater's own quit request goes the same way.
    delegate.model()->terminateApplication();
    ASSERT_TRUE(test::processEventsUntil([&] { return shutDownAtReply.size() == 3; }));
}

}  // namespace
}  // namespace tarnwell::ui
