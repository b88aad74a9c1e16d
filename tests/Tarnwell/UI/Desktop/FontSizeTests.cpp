#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <map>

#include "DesktopApp.h"
#include "Tarnwell/AppModel/Lists/PopoverPresentation.h"
#include "Tarnwell/UI/Common/PanelWindow.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Detail/PRActionButtons.h"
#include "Tarnwell/UI/Detail/PRDetailView.h"
#include "Tarnwell/UI/Lists/LastUpdatedText.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Lists/SidebarListWidget.h"
#include "Tarnwell/UI/Shell/MainWindow.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "tests/Tarnwell/AppModel/AppModelTestSupport.h"

namespace tarnwell::ui::test {
namespace {

// The main window at the font sizes users set and at the widths they give it: what must stay readable as
// either changes.
class FontSizeTests : public DesktopAppTest {
  protected:
    std::unique_ptr<MainWindow> showWindow(int width, bool withDetail) {
        auto window = std::make_unique<MainWindow>(model, dataDirectory());
        // Opening fits the window to the screen; the user then gives it the width, larger than a small
        // screen if need be.
        window->present();
        window->resize(std::max(width, window->minimumSize().width()), MainWindow::defaultHeight);
        showAndWait(window.get());
        if (withDetail) {
            window->setSelection(open.front().key);
            EXPECT_TRUE(processEventsUntil([&] { return window->detailView() != nullptr; }))
                << "no detail pane";
        }
        waitForPaint(window.get());
        return window;
    }
};

// A button shows its whole title when it is as wide as the title asks.
void expectTitled(const QPushButton* button, const QString& title) {
    EXPECT_EQ(button->text().toStdString(), title.toStdString()) << "only the symbol shows";
    EXPECT_GE(button->width() + 1, button->sizeHint().width()) << "“" << title.toStdString() << "” is cut";
    EXPECT_TRUE(button->isVisible());
}

TEST_F(FontSizeTests, MainActionsKeepTheirTitlesAtEveryFontSizeAndWindowWidth) {
    // Shown: a pull request of a repository with a long name.
    PullRequest longName = makePR(4);
    longName.key =
        PRKey(Forge::github, "github.com", "acme/the-launch-control-software-for-the-second-stage", 4);
    longName.url =
        *URL::parse("https://github.com/acme/the-launch-control-software-for-the-second-stage/pull/4");
    open.insert(open.begin(), longName);
    setOpen(open);
    bool refreshed = false;
    store()->refresh([&] { refreshed = true; });
    ASSERT_TRUE(processEventsUntil([&] { return refreshed; })) << "the refresh never ended";
    for (const int points : {10, 11, 15}) {
        for (const bool smallest : {false, true}) {
            SCOPED_TRACE(std::to_string(points) + " points, " +
                         (smallest ? "smallest window" : "default window"));
            applyLook({false, points, false});
            auto window = showWindow(smallest ? 0 : MainWindow::defaultWidth, true);
            PRDetailView* detail = window->detailView();
            ASSERT_NE(detail, nullptr);
            for (const char* name : {"mergeButton", "autoMergeButton", "hideOrRemoveButton"}) {
                auto* action = detail->findChild<PRActionButton*>(QString::fromUtf8(name));
                ASSERT_NE(action, nullptr) << name;
                expectTitled(action->button(), action->button()->accessibleName());
            }
            auto* link = detail->findChild<QPushButton*>(QStringLiteral("openInBrowser"));
            ASSERT_NE(link, nullptr);
            expectTitled(link, QStringLiteral("Open in Browser"));
            // Every control lies inside the pane, none over another.
            const QRect pane(detail->mapTo(window.get(), QPoint(0, 0)), detail->size());
            std::vector<QRect> places;
            for (const char* name :
                 {"mergeButton", "autoMergeButton", "hideOrRemoveButton", "openInBrowser"}) {
                auto* control = detail->findChild<QWidget*>(QString::fromUtf8(name));
                const QRect place(control->mapTo(window.get(), QPoint(0, 0)), control->size());
                EXPECT_TRUE(pane.contains(place)) << name << " leaves the pane";
                for (const QRect& other : places)
                    EXPECT_FALSE(place.intersects(other)) << name << " overlaps";
                places.push_back(place);
            }
            saveScreen(window.get(), std::string("Actions-") + std::to_string(points) + "pt-" +
                                         (smallest ? "smallest" : "default") + "-" + ratioName());
        }
    }
}

// The text of the detail pane and of the sidebar's footer follows a font the user changes while the
// window is open, as the rest of the window does: each line they show (the title, the repository, "Opened
// by", the section titles, the agent watch and its command, the switches and the time of the last
// refresh) grows with the application's text instead of keeping the size it was built at.
TEST_F(FontSizeTests, TextFollowsAFontChangeWhileOpen) {
    Watch watch = tarnwell::testing::makeWatch("w1", open.front().key);
    WatchCommand command;
    command.id = "serve";
    command.label = "Serve the site";
    command.run = "make serve";
    command.workingDirectory = "/home/me/rocket";
    watch.commands = {command};
    // The model mirrors the watch service's list (empty here) once it has read it, which may come after
    // this: the watch goes back whenever a mirror drops it.
    const AppModel::ObserverID keepWatch = model->observe([this, watch](AppModel::Property property) {
        if (property != AppModel::Property::watches || model->watches().count(watch.key)) return;
        QMetaObject::invokeMethod(
            qApp, [this, watch] { model->applyWatches({watch}); }, Qt::QueuedConnection);
    });
    model->applyWatches({watch});
    auto window = showWindow(MainWindow::defaultWidth, true);
    PRDetailView* detail = window->detailView();
    ASSERT_NE(detail, nullptr);
    detail->toggleDetails();
    auto* commands = detail->findChild<QWidget*>(QStringLiteral("commandsSection"));
    ASSERT_NE(commands, nullptr);
    auto* footer = window->findChild<QWidget*>(QStringLiteral("sidebarBottomBar"));
    ASSERT_NE(footer, nullptr);
    // The height of the text of each widget that shows some, by its place in the pane or the footer.
    const auto textHeights = [&] {
        EXPECT_TRUE(processEventsUntil([&] { return commands->isVisibleTo(detail); }))
            << "the agent watch and its command are not shown";
        waitForPaint(window.get());
        std::map<std::string, double> heights;
        for (QWidget* root : {static_cast<QWidget*>(detail), footer}) {
            for (auto* widget : root->findChildren<QWidget*>()) {
                QString text;
                if (auto* label = qobject_cast<QLabel*>(widget))
                    text = label->text();
                else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                    text = button->text();
                if (text.isEmpty() || !widget->isVisibleTo(root)) continue;
                // Named where the window names it, else by its text.
                std::string place = widget->objectName().isEmpty() ? "“" + text.toStdString() + "”"
                                                                   : widget->objectName().toStdString();
                for (QWidget* at = widget->parentWidget(); at && at != root->parentWidget();
                     at = at->parentWidget())
                    place = at->objectName().toStdString() + "/" + place;
                heights[place] = QFontMetricsF(widget->font()).height();
            }
        }
        return heights;
    };
    const double normalText = QFontMetricsF(QApplication::font()).height();
    const std::map<std::string, double> normal = textHeights();
    for (const char* name : {"title", "reference", "authorText", "agentWatchTitle", "notesTitle"}) {
        auto* label = detail->findChild<QLabel*>(QString::fromUtf8(name));
        ASSERT_TRUE(label && label->isVisibleTo(detail)) << name << " is not shown";
    }
    ASSERT_TRUE(normal.count("sidebarBottomBar/lastUpdated")) << "no time of the last refresh";
    applyLook({false, 15, false});
    const double textGrowth = QFontMetricsF(QApplication::font()).height() / normalText;
    ASSERT_GT(textGrowth, 1.2) << "15 points is not larger than the default font";
    ASSERT_TRUE(processEventsUntil([&] { return window->detailView() == detail; }))
        << "the pane was replaced";
    const std::map<std::string, double> large = textHeights();
    for (const auto& [place, height] : normal) {
        ASSERT_TRUE(large.count(place)) << place << " is gone at 15 points";
        EXPECT_GE(large.at(place) / height, 0.9 * textGrowth)
            << place << ": " << height << " px high at the default font, " << large.at(place)
            << " px at 15 points, where the application's text grew " << textGrowth << " times";
    }
    saveScreen(window.get(), "FontChange-15pt-after-change-" + ratioName());
    model->removeObserver(keepWatch);
}

TEST_F(FontSizeTests, SidebarTakesAShareOfTheWidthWithItsFooterOnOneLine) {
    for (const int points : {0, 11, 15}) {
        SCOPED_TRACE(std::to_string(points) + " points");
        applyLook({false, points, false});
        std::vector<int> sidebarWidths;
        for (const int width : {0, MainWindow::defaultWidth, 1800}) {
            SCOPED_TRACE("window " + std::to_string(width));
            auto window = showWindow(width, false);
            auto* splitter = window->findChild<QSplitter*>(QStringLiteral("mainWindowContent"));
            ASSERT_NE(splitter, nullptr);
            QWidget* sidebar = splitter->widget(0);
            sidebarWidths.push_back(sidebar->width());
            if (width == 1800) {
                EXPECT_GE(sidebar->width() * 10, splitter->width() * 3) << "the sidebar stays narrow";
            }
            // At its smallest the window is as wide as the sidebar's footer and the detail's minimum need.
            if (width > 0)
                EXPECT_LE(sidebar->width() * 10, splitter->width() * 6)
                    << "the sidebar crowds out the detail";

            // The footer: both switches and the time of the last refresh beside each other, each whole.
            auto* time = window->findChild<LastUpdatedText*>();
            ASSERT_NE(time, nullptr);
            // The longest the phrase gets in its first minute.
            time->setLastRefreshed(Date::fromUnixSeconds(Date::now().unixSeconds() - 44));
            waitForPaint(window.get());
            const QString text = time->text();
            EXPECT_LE(time->fontMetrics().horizontalAdvance(text), time->contentsRect().width() + 1)
                << "“" << text.toStdString() << "” breaks in " << time->width() << " pixels";
            EXPECT_LT(time->height(), 2 * time->fontMetrics().lineSpacing())
                << "“" << text.toStdString() << "”";
            const QRect timePlace(time->mapTo(sidebar, QPoint(0, 0)), time->size());
            for (const char* name : {"showHidden", "showRecent"}) {
                auto* box = window->findChild<QCheckBox*>(QString::fromUtf8(name));
                ASSERT_NE(box, nullptr);
                const QRect place(box->mapTo(sidebar, QPoint(0, 0)), box->size());
                EXPECT_TRUE(place.top() < timePlace.bottom() && timePlace.top() < place.bottom())
                    << name << " is not on the time's line";
                EXPECT_GE(box->width() + 1, box->sizeHint().width()) << name << " is cut";
            }
            saveScreen(window.get(), "Sidebar-" + std::to_string(points) + "pt-" + std::to_string(width) +
                                         "-" + ratioName());
        }
        EXPECT_LT(sidebarWidths[1], sidebarWidths[2]) << "the sidebar does not widen with the window";
        EXPECT_LE(sidebarWidths[0], sidebarWidths[1]);
    }
}

TEST_F(FontSizeTests, TheSelectedRowStaysInSightAsTheWindowShrinks) {
    std::vector<PullRequest> many;
    for (std::int64_t number = 1; number <= 12; ++number) many.push_back(makePR(number));
    setOpen(many);
    bool refreshed = false;
    store()->refresh([&] { refreshed = true; });
    ASSERT_TRUE(processEventsUntil([&] { return refreshed; })) << "the refresh never ended";
    auto window = showWindow(MainWindow::defaultWidth, false);
    window->resize(MainWindow::defaultWidth, 768);
    PRListView* list = window->findChild<SidebarListWidget*>()->view();
    ASSERT_TRUE(processEventsUntil([&] { return list->rowOf(many.back().key).has_value(); }));
    // The lowest row the taller window shows, selected.
    std::optional<PRKey> lowest;
    for (const PullRequest& pr : many) {
        if (list->viewport()->rect().contains(list->rowRect(pr.key))) lowest = pr.key;
    }
    ASSERT_TRUE(lowest.has_value());
    ASSERT_NE(*lowest, many.front().key) << "too few rows to shrink past";
    window->setSelection(*lowest);
    window->resize(MainWindow::defaultWidth, window->minimumSize().height());
    const bool inSight = processEventsUntil(
        [&] { return list->viewport()->rect().contains(list->rowRect(*lowest)); }, std::chrono::seconds(5));
    EXPECT_TRUE(inSight) << "the selected row left the list's view";
}

// The popup's footer buttons keep room around their titles as the font grows: the style's own padding is a
// few pixels at any size. Measured on the screen: the title's ink lies clear of the button's edges by half
// a line at least.
TEST_F(FontSizeTests, PopupButtonsKeepRoomAroundTheirTitles) {
    for (const int points : {10, 11, 15}) {
        SCOPED_TRACE(std::to_string(points) + " points");
        applyLook({false, points, false});
        TrayPopover popup(model);
        PanelWindow::install(&popup, qs(popoverTitle));
        popup.buildRows();
        showAndWait(&popup);
        saveScreen(&popup, "TrayPopup-" + std::to_string(points) + "pt-" + ratioName());
        for (const char* name : {"openMainWindow", "quit"}) {
            auto* button = popup.findChild<QPushButton*>(QString::fromUtf8(name));
            ASSERT_NE(button, nullptr) << name;
            const QImage with = grabFromScreen(button);
            const QString title = button->text();
            // Without its title, in the same place and size.
            const QSize minimum = button->minimumSize();
            button->setFixedSize(button->size());
            button->setText(QString());
            waitForPaint(&popup);
            const QImage without = grabFromScreen(button);
            button->setText(title);
            button->setMinimumSize(minimum);
            button->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            const QRect ink = inkBetween(without, with);
            ASSERT_FALSE(ink.isEmpty()) << name << ": no title drawn";
            const double room = std::min(ink.left(), with.width() - 1 - ink.right()) / deviceRatio();
            EXPECT_GE(room, 0.5 * button->fontMetrics().height())
                << name << ": " << room << " pixels between the title and the edge of a button "
                << button->width() << " wide";
        }
        popup.hide();
    }
}

}  // namespace
}  // namespace tarnwell::ui::test
