#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QToolBar>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "DesktopApp.h"
#include "SymbolInk.h"
#include "Tarnwell/AppModel/Lists/PopoverPresentation.h"
#include "Tarnwell/UI/Common/ErrorBanner.h"
#include "Tarnwell/UI/Common/PanelWindow.h"
#include "Tarnwell/UI/Common/SymbolView.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Detail/PRActionButtons.h"
#include "Tarnwell/UI/Detail/PRDetailView.h"
#include "Tarnwell/UI/Detail/StatusTile.h"
#include "Tarnwell/UI/Lists/AddPullRequestButton.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Lists/PRRowLayout.h"
#include "Tarnwell/UI/Shell/MainWindow.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"
#include "TarnwellCore/Forge/ForgeError.h"

namespace tarnwell::ui::test {
namespace {

// Each symbol a window shows is drawn whole at the session's ratio: its ink on the screen is as big as the
// symbol's own picture drawn at that many device pixels, within a pixel. At a fractional ratio a widget at an
// odd logical place starts between two device pixels, and each edge of its symbol is shared by two, either
// of which may be too faint to count as ink: within two.
void expectWhole(const std::vector<DrawnSymbol>& symbols) {
    ASSERT_FALSE(symbols.empty());
    const int within = deviceRatio() == std::floor(deviceRatio()) ? 1 : 2;
    for (const DrawnSymbol& drawn : symbols) {
        const QSize whole = wholeInk(drawn.symbol, drawn.side);
        const QSize shown = drawnInk(drawn);
        const std::string sizes = ": ink " + std::to_string(shown.width()) + "×" +
                                  std::to_string(shown.height()) + ", whole " +
                                  std::to_string(whole.width()) + "×" + std::to_string(whole.height());
        EXPECT_LE(std::abs(shown.width() - whole.width()), within)
            << drawn.where().toStdString() << " at " << ratioName() << sizes;
        EXPECT_LE(std::abs(shown.height() - whole.height()), within)
            << drawn.where().toStdString() << " at " << ratioName() << sizes;
    }
}

class SymbolInkTests : public DesktopAppTest {};

TEST_F(SymbolInkTests, PopoverSymbolsAreWhole) {
    // A source the forge turns away gives the popup its banner.
    forge->setFailure(FakeForgeClient::Operation::openPullRequests,
                      std::make_exception_ptr(ForgeError::notAuthenticated(Forge::github, "github.com")));
    ASSERT_TRUE(refresh());
    TrayPopover popover(model);
    popover.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    showAndWait(&popover);
    std::vector<DrawnSymbol> symbols = drawnSymbols(&popover);
    auto* banner = popover.findChild<ErrorBanner*>();
    ASSERT_NE(banner, nullptr);
    for (auto* label : banner->findChildren<QLabel*>()) {
        if (!label->pixmap().isNull()) symbols.push_back(labelSymbol(label, "exclamationmark.triangle.fill"));
    }
    expectWhole(symbols);
}

TEST_F(SymbolInkTests, MainWindowSymbolsAreWhole) {
    MainWindow window(model, dataDirectory());
    window.present();
    showAndWait(&window);
    window.setSelection(open.front().key);
    ASSERT_TRUE(processEventsUntil([&] { return window.detailView() != nullptr; })) << "no detail pane";
    waitForPaint(&window);
    expectWhole(drawnSymbols(&window));
}

// Beside larger text the symbols grow with it: at 15 points the popup's symbols, drawn on the screen, and
// its rows' symbols keep close to the proportion they have to the text at the default font.
TEST_F(SymbolInkTests, SymbolsGrowWithTheFont) {
    struct Measure {
        double text = 0;
        std::map<QString, int> ink;
    };
    const auto measure = [&](const Look& look) {
        applyLook(look);
        Measure result;
        TrayPopover popover(model);
        PanelWindow::install(&popover, qs(popoverTitle));
        popover.buildRows();
        showAndWait(&popover);
        saveScreen(&popover, "TrayPopup-symbols-" + look.name() + "-" + ratioName());
        result.text = QFontMetricsF(QApplication::font()).height();
        for (const DrawnSymbol& drawn : drawnSymbols(&popover)) {
            if (!qobject_cast<SymbolView*>(drawn.widget)) continue;
            result.ink[drawn.where()] = drawnInk(drawn).height();
        }
        for (const PullRequest& pr : open) {
            const PRRowLayout& row = popover.list()->rowLayout(pr.key);
            result.ink[QStringLiteral("a row's state icon")] = row.stateIcon.height();
            for (const PRRowLayout::InfoItem& item : row.info) {
                if (item.kind == PRRowLayout::InfoItem::Kind::status)
                    result.ink[QStringLiteral("a row's status symbol")] = item.symbol.height();
            }
        }
        popover.hide();
        return result;
    };
    const Measure normal = measure({});
    const Measure large = measure({false, 15, false});
    const double textGrowth = large.text / normal.text;
    ASSERT_GT(textGrowth, 1.2) << "15 points is not larger than the default font";
    ASSERT_GE(normal.ink.size(), 3u);
    for (const auto& [where, ink] : normal.ink) {
        ASSERT_TRUE(large.ink.count(where)) << where.toStdString() << " is gone at 15 points";
        const double growth = static_cast<double>(large.ink.at(where)) / ink;
        EXPECT_GE(growth, 0.75 * textGrowth)
            << where.toStdString() << ": " << ink << " px at the default font, " << large.ink.at(where)
            << " px at 15 points, where the text grew " << textGrowth << " times";
    }
}

// The main window's symbols follow the font while it is open: after the font grows to 15 points, the
// toolbar's add, refresh and sort symbols, the search field's magnifying glass, and the detail pane's tile
// symbols and action symbols (Merge, Enable Auto-merge, Hide, Open in Browser) grow about as much as the
// text. The toolbar's, the field's and the actions' are still drawn whole (the refresh button's width is
// fixed, and a symbol grown past it would be cut), and each tile's symbol has the room of its picture.
TEST_F(SymbolInkTests, MainWindowSymbolsFollowTheFont) {
    MainWindow window(model, dataDirectory());
    window.present();
    showAndWait(&window);
    window.setSelection(open.front().key);
    ASSERT_TRUE(processEventsUntil([&] { return window.detailView() != nullptr; })) << "no detail pane";
    auto* toolbar = window.findChild<QToolBar*>(QStringLiteral("mainToolbar"));
    ASSERT_NE(toolbar, nullptr);
    auto* search = window.findChild<QLineEdit*>(QStringLiteral("searchField"));
    ASSERT_NE(search, nullptr);
    // At a ratio above 1 the window is larger than the screen, and its panes scroll: only what the screen
    // shows whole can be measured.
    const auto onScreen = [](const QWidget* widget) {
        const QRect shown(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        return widget->screen()->geometry().contains(shown) &&
               widget->visibleRegion() == QRegion(widget->rect());
    };
    // What the screen shows of them; those shown past the screen's edge are named in `pastTheEdge`.
    std::set<QString> pastTheEdge;
    const auto symbols = [&] {
        std::map<QString, DrawnSymbol> found;
        pastTheEdge.clear();
        const auto shown = [&](const QString& where, QWidget* widget) {
            if (!widget || !widget->isVisible()) return false;
            if (onScreen(widget)) return true;
            pastTheEdge.insert(where);
            return false;
        };
        for (const DrawnSymbol& drawn : drawnSymbols(toolbar)) found[drawn.where()] = drawn;
        for (auto* tile : window.detailView()->findChildren<StatusTile*>()) {
            const QString where = QStringLiteral("the symbol of ") + tile->objectName();
            auto* icon = tile->findChild<QLabel*>(QStringLiteral("icon"));
            if (!shown(where, icon)) continue;
            // Within the part of a device pixel a picture is rounded to at a fractional ratio.
            const QSize picture = icon->pixmap().deviceIndependentSize().toSize();
            EXPECT_TRUE(icon->contentsRect().width() >= picture.width() &&
                        icon->contentsRect().height() >= picture.height())
                << "the symbol of " << tile->objectName().toStdString() << " is cut: " << picture.width()
                << " px wide in a label of " << icon->contentsRect().width();
            found[where] = labelSymbol(icon, qs(tile->content().systemImage));
        }
        for (auto* action : window.detailView()->findChildren<PRActionButton*>()) {
            const QString where = QStringLiteral("the symbol of ") + action->objectName();
            if (shown(where, action->button()))
                found[where] = buttonSymbol(action->button(), qs(action->content().symbol));
        }
        const QString linkSymbol = QStringLiteral("the symbol of openInBrowser");
        auto* link = window.detailView()->findChild<QPushButton*>(QStringLiteral("openInBrowser"));
        if (shown(linkSymbol, link)) found[linkSymbol] = buttonSymbol(link, QStringLiteral("safari"));
        for (const DrawnSymbol& drawn : drawnSymbols(search)) {
            if (drawn.symbol == QStringLiteral("magnifyingglass"))
                found[QStringLiteral("the search field's magnifying glass")] = drawn;
        }
        return found;
    };
    const auto measure = [&](const std::string& name) {
        waitForPaint(&window);
        saveScreen(&window, "MainWindow-symbols-" + name + "-" + ratioName());
        std::map<QString, int> ink;
        for (const auto& [where, drawn] : symbols()) ink[where] = drawnInk(drawn).height();
        return ink;
    };
    const double normalText = QFontMetricsF(QApplication::font()).height();
    const std::map<QString, int> normal = measure("default");
    ASSERT_GE(normal.size(), 4u) << "expected add, refresh, sort and a tile's symbol";
    ASSERT_TRUE(normal.count(QStringLiteral("the symbol of tile0"))) << "the first tile is not on the screen";
    ASSERT_TRUE(normal.count(QStringLiteral("the search field's magnifying glass"))) << "no magnifying glass";
    ASSERT_TRUE(normal.count(QStringLiteral("the symbol of mergeButton"))) << "Merge is not on the screen";
    applyLook({false, 15, false});
    const double textGrowth = QFontMetricsF(QApplication::font()).height() / normalText;
    ASSERT_GT(textGrowth, 1.2) << "15 points is not larger than the default font";
    const std::map<QString, int> large = measure("15pt");
    for (const auto& [where, ink] : normal) {
        // A symbol the larger text pushed past the screen's edge is measured at the other ratios.
        if (!large.count(where) && pastTheEdge.count(where) && where != QStringLiteral("the symbol of tile0"))
            continue;
        ASSERT_TRUE(large.count(where)) << where.toStdString() << " is gone at 15 points";
        const double growth = static_cast<double>(large.at(where)) / ink;
        EXPECT_GE(growth, 0.75 * textGrowth)
            << where.toStdString() << ": " << ink << " px at the default font, " << large.at(where)
            << " px at 15 points, where the text grew " << textGrowth << " times";
    }
    // The buttons' and the field's symbols too, at their new sides.
    std::vector<DrawnSymbol> drawn;
    for (const auto& [where, symbol] : symbols()) {
        if (!where.startsWith(QStringLiteral("the symbol of tile"))) drawn.push_back(symbol);
    }
    expectWhole(drawn);
}

}  // namespace
}  // namespace tarnwell::ui::test
