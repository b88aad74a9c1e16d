/*
 * Gathers the symbol names that the display-free rules give out, adds the ones the widgets name
 * themselves, and checks that Icons has a drawing for each in the asked colour and at both pixel
 * densities. The other tests cover unknown names, the cache behind the drawings, and icons that
 * change with the application palette. The cache and the palette belong to the whole process, so
 * cache counts are compared with an earlier count, and the fixture puts the palette back after
 * each test. The last test saves a sheet of the drawings to be judged by eye.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QWidget>
#include <cstdlib>
#include <set>
#include <string>

#include "Tarnwell/AppModel/Common/Badges.h"
#include "Tarnwell/AppModel/Common/Banners.h"
#include "Tarnwell/AppModel/Detail/PRActionRules.h"
#include "Tarnwell/AppModel/Detail/StatusTileContent.h"
#include "Tarnwell/AppModel/Detail/WatchEventPresentation.h"
#include "Tarnwell/AppModel/Lists/EmptyStates.h"
#include "Tarnwell/AppModel/Lists/ListControls.h"
#include "Tarnwell/AppModel/Lists/RowPresentation.h"
#include "Tarnwell/AppModel/Settings/SettingsRules.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

// The starting point for each case: callers take a fresh copy and change only the fields their
// case is about, so no case leaks into the next.
PullRequest openPR() {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/rocket", 1);
    pr.title = "Change";
    pr.author = "me";
    return pr;
}

// Every symbol the display-free rules can hand a view, gathered by running the rules over every case
// they tell apart.
std::set<std::string> ruleSymbols() {
    std::set<std::string> symbols;
    auto add = [&](std::string_view symbol) {
        // Rules may answer with an empty symbol. It is dropped here, because the test asserts that
        // each gathered name has a drawing. The set also folds repeats, so the loops below may run
        // into the same symbol many times.
        if (!symbol.empty()) symbols.insert(std::string(symbol));
    };
    const CIStatus cis[] = {CIStatus::passing, CIStatus::failing, CIStatus::pending, CIStatus::none};
    const ReviewDecision reviews[] = {ReviewDecision::approved, ReviewDecision::changesRequested,
                                      ReviewDecision::reviewRequired, ReviewDecision::none};
    for (const CIStatus ci : cis) {
        add(PRBadge::ci(ci).symbol());
        add(ciStatusIcon(ci).symbol);
    }
    for (const ReviewDecision review : reviews) add(PRBadge::review(review).symbol());
    for (const PRBadge& badge : {PRBadge::watched(0), PRBadge::watched(3), PRBadge::draft(),
                                 PRBadge::conflicts(), PRBadge::autoMerge()})
        add(badge.symbol());
    for (const PRState state : {PRState::open, PRState::merged, PRState::closed})
        add(finalStateIcon(state).symbol);

    // Rows and tiles over the pull request's fields.
    for (const CIStatus ci : cis) {
        for (const ReviewDecision review : reviews) {
            // Six variants for each of the 4 x 4 check and review pairs make 96 pull requests.
            // Each variant sets one special condition: 0 closed, 1 draft, 2 conflicts, 3
            // auto-merge, 4 a merge blocker, 5 merged. The remainders mix in counts as well:
            // variant 5 has 5 % 2 = 1 approval and 5 % 3 = 2 unresolved threads.
            for (int variant = 0; variant < 6; ++variant) {
                PullRequest pr = openPR();
                pr.ci = ci;
                pr.review = review;
                pr.approvals = variant % 2;
                pr.unresolvedThreads = variant % 3;
                pr.isDraft = variant == 1;
                pr.hasConflicts = variant == 2;
                pr.autoMergeEnabled = variant == 3;
                if (variant == 4) pr.mergeBlocker = "Blocked by branch protection";
                if (variant == 5) pr.state = PRState::merged;
                if (variant == 0) pr.state = PRState::closed;
                for (const StatusIconItem& item : statusIconItems(pr, PRBadge::badges(pr, true, variant)))
                    add(item.symbol);
                for (const StatusTileContent& tile : statusTiles(pr)) add(tile.systemImage);
            }
        }
    }

    // Empty states, banners and buttons.
    for (int kind = 0; kind < 5; ++kind) {
        // The comparisons build up one step per kind: 0 has no sources, 1 has sources but no
        // refresh yet, 2 has pull requests and a search for "rocket", 3 has refreshed and found no
        // pull requests, 4 has pull requests and no search.
        PRListEmptyStateInputs inputs;
        inputs.hasSources = kind > 0;
        inputs.hasRefreshed = kind > 1;
        inputs.query = kind == 2 ? "rocket" : "";
        inputs.hasPullRequests = kind == 2 || kind == 4;
        add(emptyState(inputs).symbol);
    }
    // The three errors stay set while the service status changes, so each pass asks for the
    // banners of all of them together.
    StatusBannerInputs banners;
    banners.sourceErrors = {{"github.com/acme", "failed"}};
    banners.persistenceError = "unwritable";
    banners.settingsLoadError = "unreadable";
    for (const auto& status : {AppModel::WatchServiceStatus::failed("no socket"),
                               AppModel::WatchServiceStatus::heldByAnotherInstance()}) {
        banners.watchServiceStatus = status;
        for (const Banner& banner : statusBanners(banners)) add(banner.symbol);
    }
    add(settingsSaveErrorBanner("disk full").symbol);
    for (const bool refreshing : {false, true}) add(refreshButton(refreshing).symbol);
    const PullRequest pr = openPR();
    add(mergeButton(pr, false).symbol);
    for (const bool on : {false, true}) {
        PullRequest autoMerge = pr;
        autoMerge.autoMergeEnabled = on;
        autoMerge.autoMergeAllowed = true;
        add(autoMergeButton(autoMerge, false).symbol);
        add(hideButton(on).symbol);
    }
    add(removeButton().symbol);
    add(sortMenuSymbol);
    add(addButtonSymbol);
    add(addErrorSymbol);
    for (const bool found : {false, true}) {
        AppModel::CLIStatus status;
        // The two passes are opposites: the first has an override and no resolved path, the second
        // a resolved path and no override. With std::nullopt there is no status at all, which is a
        // third case for the line.
        if (found) status.resolved = "/usr/bin/gh";
        status.hasOverride = !found;
        add(cliStatusLine(Forge::github, status).symbol);
        add(cliStatusLine(Forge::gitlab, std::nullopt).symbol);
    }

    // Watch events.
    for (const WatchEventKind& kind :
         {WatchEventKind(WatchEventKind::ChecksFailed{}), WatchEventKind(WatchEventKind::ChecksPassed{}),
          WatchEventKind(WatchEventKind::Conflicts{}), WatchEventKind(WatchEventKind::Merged{}),
          WatchEventKind(WatchEventKind::Closed{})}) {
        // The marker is optional; an event kind without one adds no symbol.
        if (const auto marker = watchEventMarker(kind)) add(marker->symbol);
    }
    for (const auto state : {WatchEventDelivery::Case::delivered, WatchEventDelivery::Case::waiting,
                             WatchEventDelivery::Case::resendQueued}) {
        WatchEventDelivery delivery;
        delivery.state = state;
        // Only the delivered state is given a date here; the other two are labelled without one.
        if (state == WatchEventDelivery::Case::delivered) delivery.date = Date::now();
        add(deliveryLabel(delivery, Date::now()).symbol);
    }
    return symbols;
}

// Symbols the widgets name themselves.
const char* const widgetSymbols[] = {"arrow.triangle.pull", "chevron.right", "gearshape", "magnifyingglass",
                                     "minus.circle.fill",   "play.fill",     "plus",      "safari",
                                     "stop.fill",           "terminal"};

// The fully opaque pixels, which must all be `color`; fails when there are hardly any.
void expectDrawnIn(const QPixmap& drawing, const QColor& color, QSize size) {
    const QImage image = drawing.toImage();
    // A failed assertion leaves only this helper, not the test that called it, so the remaining
    // symbols are still checked.
    ASSERT_EQ(image.size(), size);
    int painted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Smoothed edges are partly transparent, and their colour can be off by rounding once
            // alpha has been multiplied in and divided out again. Only pixels with alpha 255 can
            // be compared exactly.
            if (pixel.alpha() < 255) continue;
            ++painted;
            EXPECT_EQ(pixel.rgb(), color.rgb());
        }
    }
    // Without a minimum, a blank picture would pass, since the loop would have compared nothing.
    // At 32 x 32 this asks for 21 of 1024 pixels.
    EXPECT_GT(painted, 20);
}

class IconsTests : public test::UITest {
  protected:
    // Tests here replace the palette of the whole application; taking it in SetUp and restoring it
    // in TearDown covers a test that ends early too.
    void SetUp() override { original = QApplication::palette(); }
    void TearDown() override { QApplication::setPalette(original); }
    QPalette original;
};

TEST_F(IconsTests, EverySymbolTheRulesAndWidgetsNameIsDrawnInTheAskedColour) {
    std::set<std::string> symbols = ruleSymbols();
    // The rules' own vocabulary is large; a gathering that finds few of them gathers nothing useful.
    ASSERT_GT(symbols.size(), 30u);
    // A spot check by name: the size above could be reached even if one group of rules had stopped
    // giving its symbols.
    EXPECT_TRUE(symbols.contains("pencil"));
    for (const char* symbol : widgetSymbols) symbols.insert(symbol);
    const QColor red = Palette::red.resolve(Appearance::light);
    for (const std::string& symbol : symbols) {
        SCOPED_TRACE(symbol);
        // Asserted before drawing, so a missing symbol is reported once by name and not as a row
        // of picture failures.
        ASSERT_TRUE(Icons::has(symbol));
        expectDrawnIn(Icons::pixmap(symbol, QSize(32, 32), red), red, QSize(32, 32));
        // At twice the pixels for a high-density screen, still 32 points.
        const QPixmap dense = Icons::pixmap(symbol, QSize(32, 32), red, 2.0);
        // The pixmap holds 64 x 64 pixels at a ratio of 2.0, and 64 / 2.0 = 32, so layouts see the
        // same size on either screen.
        EXPECT_EQ(dense.deviceIndependentSize(), QSizeF(32, 32));
        expectDrawnIn(dense, red, QSize(64, 64));
    }
}

TEST_F(IconsTests, UnknownSymbolIsNull) {
    EXPECT_FALSE(Icons::has("no.such.symbol"));
    EXPECT_TRUE(Icons::icon("no.such.symbol").isNull());
    // A name that climbs out with "../" must count as unknown too, not load some other resource as
    // an icon.
    EXPECT_TRUE(Icons::pixmap("../colors/AccentColor", QSize(16, 16), Qt::black).isNull());
}

TEST_F(IconsTests, DrawingsComeFromOneCacheEmptiedWhenThePaletteChanges) {
    const QPixmap first = Icons::pixmap("plus", QSize(20, 20), Qt::darkGreen);
    // Taken after the first drawing, so it already includes it, along with whatever earlier tests
    // left in the cache. The three variations below must not have been drawn before, or the count
    // would rise by less than three.
    const std::size_t drawn = Icons::cachedDrawings();
    const QPixmap again = Icons::pixmap("plus", QSize(20, 20), Qt::darkGreen);
    // Copies of a QPixmap share their cache key, so equal keys show that the second call got the
    // stored drawing and not a new one that looks the same.
    EXPECT_EQ(again.cacheKey(), first.cacheKey());
    EXPECT_EQ(Icons::cachedDrawings(), drawn);
    // Each of colour, size and ratio is a drawing of its own.
    Icons::pixmap("plus", QSize(20, 20), Qt::darkRed);
    Icons::pixmap("plus", QSize(21, 21), Qt::darkGreen);
    Icons::pixmap("plus", QSize(20, 20), Qt::darkGreen, 2.0);
    EXPECT_EQ(Icons::cachedDrawings(), drawn + 3);
    // A tinted icon is one shared icon per symbol and colour.
    EXPECT_EQ(Icons::tinted("plus", Qt::darkGreen).cacheKey(),
              Icons::tinted("plus", Qt::darkGreen).cacheKey());
    EXPECT_NE(Icons::tinted("plus", Qt::darkGreen).cacheKey(), Icons::tinted("plus", Qt::darkRed).cacheKey());

    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
    dark.setColor(QPalette::WindowText, QColor(0xF0, 0xF0, 0xF0));
    QApplication::setPalette(dark);
    // Runs the event loop while waiting, so the cache may be emptied by an event that arrives
    // after setPalette returns.
    EXPECT_TRUE(test::processEventsUntil([] { return Icons::cachedDrawings() == 0; }));
}

TEST_F(IconsTests, ButtonIconsFollowTheApplicationPalette) {
    // Fetched once, before either palette is set; both checks below draw from this same object,
    // which is the point of the test.
    const QIcon icon = Icons::icon("arrow.clockwise");
    // Gives the colour of the pixel with the highest alpha, the first one found on a tie. If
    // nothing is drawn it stays transparent black, which is 16 away from 0x10 and so fails the
    // comparison below.
    const auto strongest = [&] {
        const QImage image = icon.pixmap(QSize(24, 24)).toImage();
        QColor best(Qt::transparent);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > best.alpha()) best = image.pixelColor(x, y);
        return best;
    };
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xEF, 0xEF, 0xEF));
    light.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x10));
    // Drawn at the primary text strength: the palette's text colour, partly transparent.
    const auto near = [](const QColor& a, const QColor& b) {
        // Partly transparent pixels lose a little colour to rounding, so each channel may be off
        // by 2: 0x10 accepts 14 to 18.
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    QApplication::setPalette(light);
    EXPECT_TRUE(near(strongest(), QColor(0x10, 0x10, 0x10))) << strongest().name().toStdString();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
    dark.setColor(QPalette::WindowText, QColor(0xF0, 0xF0, 0xF0));
    QApplication::setPalette(dark);
    // The same icon, handed out before the switch, now draws light.
    EXPECT_TRUE(near(strongest(), QColor(0xF0, 0xF0, 0xF0))) << strongest().name().toStdString();
}

TEST_F(IconsTests, SheetForAPersonToLookAt) {
    QWidget sheet;
    sheet.setObjectName("iconSheet");
    auto* grid = new QGridLayout(&sheet);
    int index = 0;
    for (const QString& symbol : Icons::names()) {
        auto* icon = new QLabel;
        icon->setPixmap(Icons::pixmap(symbol.toStdString(), QSize(32, 32), Qt::black));
        auto* name = new QLabel(symbol);
        // Three symbols to a row, each taking two columns, drawing then name. Index 7 lands in row
        // 7 / 3 = 2, columns 2 and 3.
        grid->addWidget(icon, index / 3, (index % 3) * 2);
        grid->addWidget(name, index / 3, (index % 3) * 2 + 1);
        ++index;
    }
    sheet.show();
    // Only the saving of the picture is checked; how the icons look is left to the reader of the
    // sheet.
    EXPECT_TRUE(std::filesystem::exists(test::saveScreenshot(&sheet)));
}

}  // namespace
}  // namespace tarnwell::ui
