/*
 * Checks what happens when observers change the list from inside a notification. A removal takes
 * effect within the running pass, while an addition waits for the next one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TarnwellCore/Support/ObserverList.h"

namespace tarnwell {
namespace {

TEST(ObserverListTests, AnObserverRemovedDuringANotificationIsNotCalledLaterInIt) {
    ObserverList<int> observers;
    std::vector<std::string> calls;
    // Declared ahead of the observers because the lambdas capture them by reference; the real
    // values arrive when add returns, before the first notify.
    ObserverList<int>::ID second = 0;
    ObserverList<int>::ID third = 0;
    observers.add([&](int value) {
        calls.push_back("first " + std::to_string(value));
        observers.remove(second);
    });
    second = observers.add([&](int value) { calls.push_back("second " + std::to_string(value)); });
    third = observers.add([&](int value) {
        calls.push_back("third " + std::to_string(value));
        // Removing itself while it runs: the function must outlive the call.
        observers.remove(third);
        calls.push_back("third still runs");
    });

    observers.notify(1);
    observers.notify(2);

    // In pass 1 the first observer drops the second and the third drops itself, which leaves the
    // first alone for pass 2.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "third 1", "third still runs", "first 2"}));
}

TEST(ObserverListTests, AnObserverAddedDuringANotificationFirstHearsTheNext) {
    ObserverList<> observers;
    int added = 0;
    bool once = false;
    observers.add([&] {
        if (once) return;
        // Set before adding, so that the second pass does not add another observer.
        once = true;
        observers.add([&] { ++added; });
    });

    observers.notify();
    EXPECT_EQ(added, 0);
    observers.notify();
    EXPECT_EQ(added, 1);
}

}  // namespace
}  // namespace tarnwell
