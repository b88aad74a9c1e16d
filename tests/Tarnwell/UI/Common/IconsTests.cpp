#include <gtest/gtest.h>

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "support/UITest.h"

namespace tarnwell::ui {
namespace {

// The symbols the views draw.
const char* const symbols[] = {
    "arrow.clockwise",
    "arrow.clockwise.circle",
    "arrow.clockwise.circle.fill",
    "arrow.down.circle.fill",
    "arrow.triangle.merge",
    "arrow.triangle.pull",
    "arrow.up.arrow.down",
    "binoculars.fill",
    "checkmark",
    "checkmark.circle",
    "checkmark.circle.fill",
    "checkmark.seal",
    "checkmark.seal.fill",
    "chevron.right",
    "circle.dashed",
    "clock.arrow.circlepath",
    "clock.fill",
    "exclamationmark.bubble.fill",
    "exclamationmark.triangle",
    "exclamationmark.triangle.fill",
    "eye",
    "eye.slash",
    "gearshape",
    "hourglass",
    "info.circle.fill",
    "lock.fill",
    "magnifyingglass",
    "minus.circle.fill",
    "pencil.circle",
    "person",
    "person.badge.clock",
    "person.crop.circle.badge.minus",
    "play.fill",
    "plus",
    "safari",
    "stop.fill",
    "terminal",
    "text.bubble.fill",
    "tray",
    "xmark",
    "xmark.circle",
    "xmark.circle.fill",
};

class IconsTests : public test::UITest {};

TEST_F(IconsTests, EverySymbolDrawsInTheAskedColour) {
    const QColor red = Palette::red.resolve(Appearance::light);
    for (const char* symbol : symbols) {
        SCOPED_TRACE(symbol);
        ASSERT_TRUE(Icons::has(symbol));
        const QImage image = Icons::pixmap(symbol, QSize(32, 32), red).toImage();
        ASSERT_EQ(image.size(), QSize(32, 32));
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 255) continue;
                ++painted;
                EXPECT_EQ(pixel.rgb(), red.rgb());
            }
        }
        EXPECT_GT(painted, 20);
    }
    EXPECT_EQ(Icons::names().size(), static_cast<qsizetype>(std::size(symbols)));
}

TEST_F(IconsTests, UnknownSymbolIsNull) {
    EXPECT_FALSE(Icons::has("no.such.symbol"));
    EXPECT_TRUE(Icons::icon("no.such.symbol").isNull());
    EXPECT_TRUE(Icons::pixmap("../colors/AccentColor", QSize(16, 16), Qt::black).isNull());
}

TEST_F(IconsTests, SheetForAPersonToLookAt) {
    QWidget sheet;
    sheet.setObjectName("iconSheet");
    auto* grid = new QGridLayout(&sheet);
    int index = 0;
    for (const char* symbol : symbols) {
        auto* icon = new QLabel;
        icon->setPixmap(Icons::pixmap(symbol, QSize(32, 32), Qt::black));
        auto* name = new QLabel(QString::fromUtf8(symbol));
        grid->addWidget(icon, index / 3, (index % 3) * 2);
        grid->addWidget(name, index / 3, (index % 3) * 2 + 1);
        ++index;
    }
    sheet.show();
    EXPECT_TRUE(std::filesystem::exists(test::saveScreenshot(&sheet)));
}

}  // namespace
}  // namespace tarnwell::ui
