/*
 * Checks how the number of visible windows decides whether the app is a regular one or an
 * accessory. DockPresence is driven by direct appear and disappear calls, or by tracking real
 * widgets. It reports to a recording policy that keeps the policies in the order they were set and
 * counts activations, while a manual executor holds posted work until the test runs it.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <memory>
#include <vector>

#include "Tarnwell/UI/Shell/DockPresence.h"
#include "support/UITest.h"

namespace tarnwell::ui {
namespace {

using Policy = ActivationPolicy::Policy;

class RecordingPolicy final : public ActivationPolicy {
  public:
    void setPolicy(Policy policy) override { policies.push_back(policy); }
    void activate() override { ++activations; }
    std::vector<Policy> policies;
    int activations = 0;
};

class DockPresenceTests : public test::UITest {
  protected:
    std::shared_ptr<RecordingPolicy> policy = std::make_shared<RecordingPolicy>();
    std::shared_ptr<ManualMainExecutor> executor = std::make_shared<ManualMainExecutor>();
    DockPresence presence{policy, executor};
};

TEST_F(DockPresenceTests, LastWindowClosedMakesTheAppAnAccessory) {
    presence.windowAppeared();  // main window
    presence.windowAppeared();  // settings window
    EXPECT_EQ(presence.count(), 2);
    // Each appearance sets the policy again even when it is already regular, so two windows leave
    // two entries.
    EXPECT_EQ(policy->policies, (std::vector<Policy>{Policy::regular, Policy::regular}));

    presence.windowDisappeared();
    EXPECT_EQ(presence.count(), 1);
    EXPECT_EQ(policy->policies.back(), Policy::regular);

    presence.windowDisappeared();
    EXPECT_EQ(presence.count(), 0);
    EXPECT_EQ(policy->policies.back(), Policy::accessory);
}

TEST_F(DockPresenceTests, UnmatchedDisappearanceStaysAtZeroAndSetsAccessoryAgain) {
    presence.windowDisappeared();
    EXPECT_EQ(presence.count(), 0);
    EXPECT_EQ(policy->policies, std::vector<Policy>{Policy::accessory});
    // Had the count dropped to -1 above, this appearance would bring it to 0 instead of 1.
    presence.windowAppeared();
    EXPECT_EQ(presence.count(), 1);
}

TEST_F(DockPresenceTests, ActivationWaitsForTheNextTurnOfTheMainThread) {
    presence.windowAppeared();
    EXPECT_EQ(policy->policies, std::vector<Policy>{Policy::regular});
    EXPECT_EQ(policy->activations, 0);
    executor->runPending();
    EXPECT_EQ(policy->activations, 1);
}

TEST_F(DockPresenceTests, TrackedWindowsCountWhileShown) {
    QWidget main;
    auto settings = std::make_unique<QWidget>();
    presence.track(&main);
    presence.track(settings.get());
    // Tracking a window that is not shown adds nothing; the count moves once it is shown.
    EXPECT_EQ(presence.count(), 0);

    main.show();
    settings->show();
    EXPECT_EQ(presence.count(), 2);
    // Showing again counts nothing more.
    main.show();
    EXPECT_EQ(presence.count(), 2);

    // Closing only hides this widget, which the unique_ptr still owns, so it can be shown and
    // counted again below: 2, then 1, then 2.
    settings->close();
    EXPECT_EQ(presence.count(), 1);
    EXPECT_EQ(policy->policies.back(), Policy::regular);

    settings->show();
    EXPECT_EQ(presence.count(), 2);
    // A window destroyed while shown no longer counts.
    settings.reset();
    EXPECT_EQ(presence.count(), 1);

    main.hide();
    EXPECT_EQ(presence.count(), 0);
    EXPECT_EQ(policy->policies.back(), Policy::accessory);
}

}  // namespace
}  // namespace tarnwell::ui
