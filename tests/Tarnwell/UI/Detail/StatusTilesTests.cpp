/*
 * Checks what a row of status tiles displays for a pull request, how it reflows when its width
 * changes, and what a watch label displays for a watch. The tests push a value in through a setter
 * and read the result back from child labels looked up by object name, so those names are part of
 * what is tested. Tiles are addressed by index, which makes their order matter too. Geometry and
 * visibility are read only after the widget has been shown, since a child of a hidden window
 * reports itself as not visible.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include "Tarnwell/UI/Detail/StatusTile.h"
#include "Tarnwell/UI/Detail/StatusTiles.h"
#include "Tarnwell/UI/Detail/WatchStateLabel.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

class StatusTilesTests : public test::UITest {};

// Gives each of the four tiles a state with its own text: pending checks read "Running", the
// review reads "Changes requested", 2 threads read "2 unresolved" and the conflict flag reads
// "Conflicts".
PullRequest pullRequest() {
    PullRequest pr;
    pr.key = PRKey(Forge::github, "github.com", "acme/app", 7);
    pr.ci = CIStatus::pending;
    pr.review = ReviewDecision::changesRequested;
    pr.unresolvedThreads = 2;
    pr.hasConflicts = true;
    return pr;
}

// Looks the label up afresh on each call, so a text read after a second setPullRequest is the
// current one. The name must belong to a QLabel under the tile, as the result is dereferenced at
// once.
QString labelText(QWidget* tile, const char* name) {
    return test::findWidget<QLabel>(tile, name)->text();
}

TEST_F(StatusTilesTests, ShowsTheFourTilesAndWrapsWhenNarrow) {
    StatusTiles tiles;
    tiles.setPullRequest(pullRequest());
    // The height depends on the width, so both arguments use the same one. The 40 extra pixels
    // leave slack for all four tiles to fit in one row.
    tiles.resize(tiles.sizeHint().width() + 40, tiles.heightForWidth(tiles.sizeHint().width() + 40));
    tiles.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return tiles.isVisible(); }));

    // Bound once but read again after the resize and the second setPullRequest, so its entries
    // must still point to live tiles by then.
    const auto& all = tiles.tiles();
    EXPECT_EQ(labelText(all[0], "caption"), QStringLiteral("Checks"));
    EXPECT_EQ(labelText(all[0], "value"), QStringLiteral("Running"));
    EXPECT_EQ(labelText(all[1], "value"), QStringLiteral("Changes requested"));
    EXPECT_EQ(labelText(all[2], "value"), QStringLiteral("2 unresolved"));
    EXPECT_EQ(labelText(all[3], "caption"), QStringLiteral("Merge"));
    EXPECT_EQ(labelText(all[3], "value"), QStringLiteral("Conflicts"));
    EXPECT_EQ(all[3]->toolTip(), QStringLiteral("Resolve the merge conflicts before merging."));
    // The detail label exists even in a tile that has nothing to put there; it is hidden rather
    // than left out.
    EXPECT_FALSE(test::findWidget<QLabel>(all[0], "detail")->isVisible());
    EXPECT_TRUE(test::findWidget<QLabel>(all[3], "detail")->isVisible());

    EXPECT_EQ(tiles.rowCount(), 1);
    EXPECT_EQ(all[0]->y(), all[3]->y());
    test::saveScreenshot(&tiles, "StatusTilesTests.OneRow");

    // Too narrow for four tiles side by side but enough for two: a hint of 600 would give 320.
    const int narrow = tiles.sizeHint().width() / 2 + 20;
    tiles.resize(narrow, tiles.heightForWidth(narrow));
    ASSERT_TRUE(test::processEventsUntil([&] { return tiles.rowCount() == 2; }));
    // One more pass handles layout events still queued, because the checks below read the tiles'
    // own positions and not the row count.
    QApplication::processEvents();
    EXPECT_EQ(all[0]->y(), all[1]->y());
    // Two rows of two: tile 2 starts the second row, directly below tile 0.
    EXPECT_GT(all[2]->y(), all[0]->y());
    EXPECT_EQ(all[2]->x(), all[0]->x());
    EXPECT_GT(tiles.heightForWidth(narrow), tiles.heightForWidth(tiles.sizeHint().width()));
    test::saveScreenshot(&tiles, "StatusTilesTests.TwoRows");

    // Has no conflict, so the merge tile must drop both its old text and its old tooltip.
    PullRequest ready;
    ready.autoMergeEnabled = true;
    tiles.setPullRequest(ready);
    EXPECT_EQ(labelText(all[3], "value"), QStringLiteral("Ready"));
    EXPECT_EQ(all[3]->toolTip(), QStringLiteral("Auto-merge is on"));
}

// No tile with a detail line (no review decision, merge "Ready"): the tiles still take the height of their
// caption and value, at one row and at two, placed in a layout as the detail pane places them.
TEST_F(StatusTilesTests, TilesWithoutADetailLineKeepTheirHeight) {
    PullRequest plain;
    plain.key = PRKey(Forge::github, "github.com", "acme/app", 8);
    for (const int width : {700, 320}) {
        SCOPED_TRACE(width);
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        auto* tiles = new StatusTiles(&host);
        column->addWidget(tiles);
        // The stretch takes the spare part of the 400 pixel height. Without it the column could
        // pull the tiles taller and hide a height that had collapsed.
        column->addStretch(1);
        tiles->setPullRequest(plain);
        host.resize(width, 400);
        host.show();
        QCoreApplication::processEvents();
        for (StatusTile* tile : tiles->tiles()) {
            // Guards the premise of the test: a tile with a detail line would pass the height
            // checks for the wrong reason.
            ASSERT_FALSE(tile->content().detail.has_value());
            EXPECT_TRUE(tile->isVisible());
            EXPECT_GE(tile->height(), tile->sizeHint().height());
            EXPECT_GT(tile->height(), 30);
        }
        // Scales with the rows: for a tile hint of 50, two rows need at least 100.
        EXPECT_GE(tiles->height(), tiles->tiles()[0]->sizeHint().height() * tiles->rowCount());
        test::saveScreenshot(&host,
                             width > 400 ? "StatusTiles-noDetail-wide" : "StatusTiles-noDetail-narrow");
    }
}

TEST_F(StatusTilesTests, WatchStateLabelNamesTheState) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    // Created without a parent; adding it to the layout makes the host its owner.
    auto* label = new WatchStateLabel;
    layout->addWidget(label);
    Watch watch;
    watch.state = WatchState::merged;
    watch.endedAt = Date::fromUnixSeconds(1709651040);
    label->setWatch(watch);
    host.show();
    EXPECT_EQ(label->text(), QStringLiteral("Merged"));
    // Only the prefix is compared, which keeps the test independent of how the date after it is
    // formatted.
    EXPECT_TRUE(label->toolTip().startsWith(QStringLiteral("Ended ")));
    EXPECT_EQ(label->content().color, PaletteColor::purple);

    watch.state = WatchState::active;
    // An active watch has no end, so the tooltip has to switch from the end time to the start
    // time.
    watch.endedAt.reset();
    label->setWatch(watch);
    EXPECT_EQ(label->text(), QStringLiteral("Active"));
    EXPECT_TRUE(label->toolTip().startsWith(QStringLiteral("Watching since ")));
    test::saveScreenshot(&host);
}

}  // namespace
}  // namespace tarnwell::ui
