/*
 * Runs several SingleInstance objects in one process on a shared temporary directory to play rival
 * starts of the app, and checks the role claim() gives each. A claim lasts as long as its object,
 * so declaration order and inner scopes decide which instance is running and which comes later.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Tarnwell/UI/Shell/SingleInstance.h"
#include "support/UITest.h"

namespace tarnwell::ui {
namespace {

class SingleInstanceTests : public test::UITest {
  protected:
    test::TemporaryDirectory directory;
};

TEST_F(SingleInstanceTests, LaterStartShowsTheRunningAppAndEnds) {
    SingleInstance first(directory.path() / "Tarnwell");
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);

    SingleInstance second(directory.path() / "Tarnwell");
    EXPECT_EQ(second.claim(), SingleInstance::Role::forwarded);
    // The activation arrives through the event loop, so the count is awaited instead of being read
    // right after claim().
    ASSERT_TRUE(test::processEventsUntil([&] { return activations == 1; }));
}

TEST_F(SingleInstanceTests, LeftoverSocketOfAGoneAppIsTakenOver) {
    {
        // The inner scope ends this holder before the next claim, which would otherwise be
        // forwarded to it.
        SingleInstance gone(directory.path());
        ASSERT_EQ(gone.claim(), SingleInstance::Role::primary);
    }
    // The gone app's files stay behind, as after a crash.
    std::ofstream(directory.path() / "app-instance.sock") << "";
    SingleInstance next(directory.path());
    int activations = 0;
    QObject::connect(&next, &SingleInstance::activationRequested, [&] { ++activations; });
    EXPECT_EQ(next.claim(), SingleInstance::Role::primary);
    SingleInstance later(directory.path());
    EXPECT_EQ(later.claim(), SingleInstance::Role::forwarded);
    ASSERT_TRUE(test::processEventsUntil([&] { return activations == 1; }));
}

TEST_F(SingleInstanceTests, HolderThatNeverAnswersIsReportedUnreachable) {
    SingleInstance holder(directory.path());
    ASSERT_EQ(holder.claim(), SingleInstance::Role::primary);
    // The holder still lives and keeps its claim; without the socket file the later start can
    // neither take over nor forward.
    std::filesystem::remove(directory.path() / "app-instance.sock");
    SingleInstance later(directory.path());
    EXPECT_EQ(later.claim(std::chrono::milliseconds(200)), SingleInstance::Role::unreachable);
}

}  // namespace
}  // namespace tarnwell::ui
