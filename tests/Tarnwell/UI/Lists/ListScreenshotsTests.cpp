// Pictures of both lists with 200 rows of every kind, for a person to look at: light and dark, right to left,
// and with a desktop font one and a half times the usual size. Saved under the build folder's screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QKeyEvent>
#include <memory>

#include "AppModelTestSupport.h"
#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Lists/SidebarListWidget.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "tests/Tarnwell/UI/support/FakeForgeAppModel.h"
#include "tests/Tarnwell/UI/support/ListRows.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

// makePR picks one with number % 5, so the count here and that 5 must change together. The lengths
// differ on purpose: one word, a short phrase, long sentences, and one with letters outside ASCII.
const char* const titles[] = {
    "Teach the engine to idle",
    "Rework the refresh pipeline so that a slow source no longer holds back the others while they wait",
    "Fix",
    "Cache generated protocol buffers so that incremental builds stop regenerating every message",
    "Réparer l’affichage des révisions",
};

// Everything but the dates follows from the number alone, so calling this again with the same
// number rebuilds the same key; the test relies on that to find rows. The differing divisors mix
// the states: number 6 is a draft with pending checks, two unresolved threads and no required
// approvals.
PullRequest makePR(int number) {
    PullRequest pr;
    const std::string repository = number % 9 == 0 ? "acme/an-uncommonly-long-repository-name-for-a-service"
                                                    : "acme/service-" + std::to_string(number % 5);
    pr.key = PRKey(Forge::github, "github.com", repository, number);
    pr.title = titles[number % 5];
    pr.url = *URL::parse("https://github.com/" + repository + "/pull/" + std::to_string(number));
    pr.author = number % 7 == 0 ? "bob" : "me";
    pr.ci = std::array{CIStatus::passing, CIStatus::failing, CIStatus::pending, CIStatus::none}[number % 4];
    pr.isDraft = number % 6 == 0;
    pr.hasConflicts = number % 8 == 0;
    // Numbers 1, 6, 11 and 16 give 1, 2, 3 and 0 threads; numbers outside that step of five have
    // none.
    pr.unresolvedThreads = number % 5 == 1 ? number % 4 : 0;
    pr.approvals = number % 3;
    pr.approvalsRequired = number % 2 ? std::optional<int>(2) : std::nullopt;
    pr.autoMergeAllowed = true;
    pr.autoMergeEnabled = number % 10 == 3;
    // Each number is half an hour older than the one before, so number 200 was updated 100 hours
    // ago.
    pr.updatedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - number * 1800);
    pr.createdAt = pr.updatedAt;
    return pr;
}

class ListScreenshotsTests : public test::UITest, protected test::FakeForgeAppModel {
  protected:
    // The widgets are locals of the test body, so they are gone before the model shuts down.
    void TearDown() override { shutDownModel(); }
};

TEST_F(ListScreenshotsTests, BothListsWithTwoHundredRows) {
    std::vector<PullRequest> open;
    for (int number = 1; number <= 200; ++number) open.push_back(makePR(number));
    PullRequest merged = makePR(201);
    merged.state = PRState::merged;
    merged.closedAt = Date::now();
    ASSERT_TRUE(startModelWith(open, {merged}));
    // Watched rows and hidden ones, shown, as a user's watches and hides make them.
    std::vector<Watch> watches;
    // Watches fall on 1, 5, 9 and so on (50 rows), hides on multiples of 11 (18 rows); 33, 77, 121
    // and 165 get both.
    for (int number = 1; number <= 200; ++number) {
        const PRKey key = makePR(number).key;
        if (number % 4 == 1) watches.push_back(testing::makeWatch("w" + std::to_string(number), key));
        if (number % 11 == 0) store()->hide(key);
    }
    model->applyWatches(watches);
    // Without this the 18 hidden rows would drop out of the lists and the counts expected below
    // would not hold.
    store()->setShowHidden(true);
    QCoreApplication::processEvents();
    const QFont originalFont = QApplication::font();
    const QPalette originalPalette = QApplication::palette();
    struct Look {
        std::string name;
        bool dark = false;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        double fontScale = 1;
    };
    for (const Look& look : {Look{"Light"}, Look{"Dark", true}, Look{"RightToLeft", false, Qt::RightToLeft},
                             Look{"LargeFont", false, Qt::LeftToRight, 1.5}}) {
        SCOPED_TRACE(look.name);
        // Palette and font belong to the whole application, so they are set before this look's
        // widgets are built.
        QApplication::setPalette(look.dark ? test::darkPalette() : test::lightPalette());
        QFont font = originalFont;
        // Scaled from the saved font, not the current one, so sizes never build up from one look
        // to the next.
        font.setPointSizeF(originalFont.pointSizeF() * look.fontScale);
        QApplication::setFont(font);

        SidebarListWidget sidebar(model);
        sidebar.setLayoutDirection(look.direction);
        sidebar.resize(360, 900);
        sidebar.setSelection(makePR(2).key);
        sidebar.show();
        sidebar.view()->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        // The 200 open ones and the merged one; the popup below lists only the open ones.
        EXPECT_EQ(sidebar.keys().size(), 201u);
        test::saveScreenshot(&sidebar, "ListScreenshotsTests.Sidebar" + look.name);

        TrayPopover popover(model);
        popover.setLayoutDirection(look.direction);
        popover.setScreenHeight(900);
        popover.show();
        test::hoverRow(popover.list(), makePR(3).key);
        // sendEvent delivers at once and does not take ownership, so the temporary unique_ptr
        // frees the event when the statement ends.
        QApplication::sendEvent(test::findWidget<QLineEdit>(&popover, "filterField"),
                                std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier).get());
        QCoreApplication::processEvents();
        EXPECT_EQ(popover.list()->listModel()->rowCount(), 200);
        test::saveScreenshot(&popover, "ListScreenshotsTests.Popup" + look.name);
    }
    // The checks inside the loop are EXPECTs, which do not return early, so a failed count still
    // reaches this restore and later tests keep the original look.
    QApplication::setFont(originalFont);
    QApplication::setPalette(originalPalette);
}

}  // namespace
}  // namespace tarnwell::ui
