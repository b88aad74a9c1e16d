/*
 * Measures on the screen whether small texts reach the required contrast, once in the light and
 * once in the dark palette. Each pass makes one refresh fail so that a banner appears, opens the
 * main window with the first pull request selected, and then measures list rows, footer, detail
 * pane, banner and add form in turn. The look is applied before the window is built, and the
 * refresh has ended by then.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <stdexcept>

#include "DesktopApp.h"
#include "ScreenContrast.h"
#include "Tarnwell/UI/Common/ErrorBanner.h"
#include "Tarnwell/UI/Common/StatusBanners.h"
#include "Tarnwell/UI/Detail/PRActionButtons.h"
#include "Tarnwell/UI/Detail/PRDetailView.h"
#include "Tarnwell/UI/Lists/AddPullRequestButton.h"
#include "Tarnwell/UI/Lists/AddPullRequestForm.h"
#include "Tarnwell/UI/Lists/LastUpdatedText.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Lists/SidebarListWidget.h"
#include "Tarnwell/UI/Shell/MainWindow.h"

namespace tarnwell::ui::test {
namespace {

// Small text must stand out from what it is drawn on by 4.5:1, measured on the screen, in the light and the
// dark palette: the secondary texts (a row's repository and time, the sidebar's footer, the add form's
// description, a banner's details) and the titles of the enabled Merge buttons.
constexpr double readable = 4.5;

class ContrastTests : public DesktopAppTest {};

TEST_F(ContrastTests, SmallTextsReadInBothPalettes) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        applyLook({dark, 0, false});
        // A source that fails to load: its banner shows the error's details.
        forge->setFailure(FakeForgeClient::Operation::openPullRequests,
                          std::make_exception_ptr(std::runtime_error("gh: HTTP 502: the server is busy")));
        // The refresh reports its end through a callback, so the failure must stay set until the
        // flag turns true.
        bool refreshed = false;
        store()->refresh([&] { refreshed = true; });
        ASSERT_TRUE(processEventsUntil([&] { return refreshed; })) << "the refresh never ended";
        // The fixture's forge serves both passes; clearing the failure keeps it from reaching
        // loads other than this refresh.
        forge->clearFailure(FakeForgeClient::Operation::openPullRequests);

        MainWindow window(model, dataDirectory());
        window.present();
        showAndWait(&window);
        window.setSelection(open[0].key);
        ASSERT_TRUE(processEventsUntil([&] { return window.detailView() != nullptr; })) << "no detail pane";
        waitForPaint(&window);
        saveScreen(&window, std::string("Contrast-") + (dark ? "dark" : "light") + "-" + ratioName());

        PRListView* list = window.findChild<SidebarListWidget*>()->view();
        // The first row is selected and the second is not, so the same texts are measured on both
        // backgrounds.
        for (const PullRequest& pr : {open[0], open[1]}) {
            SCOPED_TRACE(pr.key.reference() + (pr.key == open[0].key ? " (selected)" : ""));
            const QRect row = list->rowContentRect(pr.key);
            ASSERT_FALSE(row.isNull());
            const PRRowLayout& layout = list->rowLayout(pr.key);
            // The layout's rectangles count from the row's top left corner, the measurement from
            // the window's. With the row at (0, 120) in the viewport and the viewport at (10, 50)
            // in the window, the origin is (10, 170), and a text at (8, 4) is measured at (18,
            // 174).
            const QPoint origin = list->viewport()->mapTo(&window, row.topLeft());
            for (const auto* line : {&layout.reference, &layout.date}) {
                EXPECT_GE(measuredContrast(&window, line->rect.translated(origin)), readable)
                    << "“" << line->text.toStdString() << "”";
            }
            // A row may have no Merge button, which its layout shows by an empty rectangle.
            if (!layout.merge.isEmpty()) {
                // The inset keeps the button's edge and what lies around it out of the
                // measurement: 60 by 20 pixels become 52 by 16.
                EXPECT_GE(measuredContrast(&window, layout.merge.translated(origin).adjusted(4, 2, -4, -2)),
                          readable)
                    << "the row's Merge";
            }
        }

        auto* time = window.findChild<LastUpdatedText*>();
        ASSERT_NE(time, nullptr);
        EXPECT_GE(measuredContrast(time), readable) << "the footer's “" << time->text().toStdString() << "”";

        auto* merge = window.detailView()->findChild<PRActionButton*>(QStringLiteral("mergeButton"));
        ASSERT_NE(merge, nullptr);
        // The limit is meant for enabled buttons; a disabled one is usually drawn fainter.
        ASSERT_TRUE(merge->button()->isEnabled());
        EXPECT_GE(measuredContrast(merge->button(), merge->button()->rect().adjusted(6, 3, -6, -3)), readable)
            << "the detail pane's Merge";

        auto* banners = window.findChild<StatusBanners*>();
        ASSERT_NE(banners, nullptr);
        // Checked before front() is called, which needs at least one banner.
        ASSERT_FALSE(banners->banners().empty()) << "no banner for the failed source";
        auto* details = banners->banners().front()->findChild<QLabel*>(QStringLiteral("bannerMessage"));
        ASSERT_NE(details, nullptr);
        EXPECT_GE(measuredContrast(details), readable)
            << "the banner's “" << details->text().toStdString() << "”";

        AddPullRequestForm* form = window.findChild<AddPullRequestButton*>()->present();
        ASSERT_NE(form, nullptr);
        // The form is in a window of its own, so it has to be shown and painted separately before
        // its text can be measured.
        showAndWait(form->window());
        auto* explanation = form->findChild<QLabel*>(QStringLiteral("addFormExplanation"));
        ASSERT_NE(explanation, nullptr);
        EXPECT_GE(measuredContrast(explanation), readable)
            << "the add form's “" << explanation->text().toStdString() << "”";
        // Closed at the end of the pass, before the main window goes and the other palette is
        // applied.
        form->window()->close();
    }
}

}  // namespace
}  // namespace tarnwell::ui::test
