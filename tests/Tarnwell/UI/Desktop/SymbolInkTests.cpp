#include <gtest/gtest.h>

#include <QLabel>
#include <cstdlib>

#include "DesktopApp.h"
#include "SymbolInk.h"
#include "Tarnwell/UI/Common/ErrorBanner.h"
#include "Tarnwell/UI/Lists/AddPullRequestButton.h"
#include "Tarnwell/UI/Shell/MainWindow.h"
#include "Tarnwell/UI/Shell/TrayPopover.h"

namespace tarnwell::ui::test {
namespace {

// Each symbol a window shows is drawn whole at the session's ratio: its ink on the screen is as big as the
// symbol's own picture drawn at that many device pixels, within a pixel.
void expectWhole(const std::vector<DrawnSymbol>& symbols) {
    ASSERT_FALSE(symbols.empty());
    for (const DrawnSymbol& drawn : symbols) {
        const QSize whole = wholeInk(drawn.symbol, drawn.side);
        const QSize shown = drawnInk(drawn);
        EXPECT_LE(std::abs(shown.width() - whole.width()), 1)
            << drawn.where().toStdString() << " at " << ratioName() << ": ink " << shown.width() << "×"
            << shown.height() << ", whole " << whole.width() << "×" << whole.height();
        EXPECT_LE(std::abs(shown.height() - whole.height()), 1)
            << drawn.where().toStdString() << " at " << ratioName();
    }
}

class SymbolInkTests : public DesktopAppTest {};

TEST_F(SymbolInkTests, PopoverSymbolsAreWhole) {
    TrayPopover popover;
    popover.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    TrayPopover::Content content;
    content.banners = {Banner{"source", "Couldn’t load acme", "gh is not signed in.",
                              "exclamationmark.triangle.fill", PaletteColor::red}};
    popover.setContent(content);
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

}  // namespace
}  // namespace tarnwell::ui::test
