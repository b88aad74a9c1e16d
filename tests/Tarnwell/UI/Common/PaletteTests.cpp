/*
 * Checks the colours the interface takes from Palette: fixed pairs for light and dark, the choice
 * between them, the accent, and links that stay readable. The appearance is read from a palette by
 * setting its window colour against its text colour, so most tests pass in a small palette made
 * here. Two go further and change a live palette, one on the application and one on a window, to
 * see that colours already handed out follow.
 */
#include <gtest/gtest.h>

#include "Tarnwell/UI/Common/Divider.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

using test::UITest;

// Sets only the window and text colours, which are what the appearance is judged by. The link test
// uses the fuller palettes from the test support.
QPalette lightPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xEC, 0xEC, 0xEC));
    palette.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x10));
    return palette;
}

QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
    palette.setColor(QPalette::WindowText, QColor(0xF0, 0xF0, 0xF0));
    return palette;
}

std::uint32_t rgb(const QColor& color) {
    // QColor::rgb puts alpha in the top byte, so an opaque 0x93B59B arrives as 0xFF93B59B. Masking
    // it off lets the tests compare with plain six-digit values.
    return static_cast<std::uint32_t>(color.rgb()) & 0xFFFFFF;
}

class PaletteTests : public UITest {};

TEST_F(PaletteTests, StatusColoursResolveToTheirPairInEachAppearance) {
    struct Case {
        const char* name;
        DynamicColor color;
        std::uint32_t dark;
        std::uint32_t light;
    };
    // Each pair gives the dark value first, then the light one, in the order of the struct's
    // fields.
    const Case cases[] = {
        {"green", Palette::green, 0x93B59B, 0x4E7A5A},   {"red", Palette::red, 0xD0938E, 0x9E5550},
        {"amber", Palette::amber, 0xCDB07E, 0x8C6D3A},   {"blue", Palette::blue, 0x96AAC6, 0x4F6A8C},
        {"purple", Palette::purple, 0xA9A3E6, 0x5F58A8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rgb(c.color.resolve(darkPalette())), c.dark);
        EXPECT_EQ(rgb(c.color.resolve(lightPalette())), c.light);
    }
    // Reads the channels one by one, which would catch red and blue swapped in a way that the
    // packed value alone might hide.
    const QColor green = Palette::green.resolve(Appearance::dark);
    EXPECT_EQ(green.red(), 0x93);
    EXPECT_EQ(green.green(), 0xB5);
    EXPECT_EQ(green.blue(), 0x9B);
}

TEST_F(PaletteTests, SeriesHasSixFixedTintsWithTheDarkerValueForDark) {
    ASSERT_EQ(Palette::series.size(), 6u);
    EXPECT_EQ(rgb(Palette::series[0].resolve(Appearance::dark)), 0x5D578Fu);
    EXPECT_EQ(rgb(Palette::series[0].resolve(Appearance::light)), 0x8A84C9u);
    EXPECT_EQ(rgb(Palette::series[5].resolve(Appearance::dark)), 0x625A78u);
    EXPECT_EQ(rgb(Palette::series[5].resolve(Appearance::light)), 0x9A8FB2u);
    for (const auto& tint : Palette::series) {
        // The series runs opposite to the status colours, which are lighter in dark. For the first
        // tint the lightness is about 115 in dark, (0x8F + 0x57) / 2, against about 166 in light.
        EXPECT_LT(tint.resolve(Appearance::dark).lightness(), tint.resolve(Appearance::light).lightness());
    }
}

TEST_F(PaletteTests, ComponentsAreBytesOverTwoHundredFiftyFiveWithFullAlpha) {
    // The dark value comes before the light one in the arguments, so light picks 0xFFFFFF here.
    const QColor white = Palette::resolve(Appearance::light, 0x000000, 0xFFFFFF);
    EXPECT_EQ(white.redF(), 1.0f);
    EXPECT_EQ(white.greenF(), 1.0f);
    EXPECT_EQ(white.blueF(), 1.0f);
    EXPECT_EQ(white.alphaF(), 1.0f);
    const QColor black = Palette::resolve(Appearance::dark, 0x000000, 0xFFFFFF);
    EXPECT_EQ(black.redF(), 0.0f);
    EXPECT_EQ(black.alphaF(), 1.0f);
    // Three different channel values, so a mix-up in their order cannot pass as it would with
    // black or white.
    const QColor mixed = Palette::resolve(Appearance::dark, 0xFF0080, 0);
    EXPECT_EQ(mixed.red(), 255);
    EXPECT_EQ(mixed.green(), 0);
    EXPECT_EQ(mixed.blue(), 0x80);
}

TEST_F(PaletteTests, AppearanceFollowsWindowAgainstText) {
    EXPECT_EQ(Palette::appearance(darkPalette()), Appearance::dark);
    EXPECT_EQ(Palette::appearance(lightPalette()), Appearance::light);
    // A palette with no contrast to go by is not dark: the non-dark value is the fallback.
    QPalette flat;
    flat.setColor(QPalette::Window, Qt::gray);
    flat.setColor(QPalette::WindowText, Qt::gray);
    EXPECT_EQ(Palette::appearance(flat), Appearance::light);
}

TEST_F(PaletteTests, ColoursFollowAChangeOfTheApplicationPalette) {
    const QPalette original = QApplication::palette();
    QApplication::setPalette(lightPalette());
    QObject context;
    std::vector<std::uint32_t> applied;
    // The callback runs once during the call itself, which is why one value is expected before any
    // palette change, and again after each change.
    Palette::watch(&context, [&] { applied.push_back(rgb(Palette::green.resolve())); });
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied.back(), 0x4E7A5Au);

    QApplication::setPalette(darkPalette());
    // The change may arrive through the event loop and more than once, so the test waits for at
    // least two values and looks at the last.
    ASSERT_TRUE(test::processEventsUntil([&] { return applied.size() >= 2; }));
    EXPECT_EQ(applied.back(), 0x93B59Bu);
    EXPECT_EQ(rgb(Palette::red.resolve()), 0xD0938Eu);

    // The palette is shared by the whole application, so later tests need the one found at the
    // start.
    QApplication::setPalette(original);
}

TEST_F(PaletteTests, AccentComesFromTheResources) {
    const QColor accent = Palette::accent(lightPalette());
    EXPECT_TRUE(accent.isValid());
    // The accent is the same in light and dark, and is not the highlight colour of the desktop's
    // palette.
    EXPECT_EQ(accent, Palette::accent(darkPalette()));
    EXPECT_NE(accent, lightPalette().color(QPalette::Highlight));
}

// Links are text: whatever link colour the desktop's palette gives, they read at 4.5:1 on the window and
// on a text view's base, in light and dark.
TEST_F(PaletteTests, LinksReadOnLightAndDarkBackgrounds) {
    struct Case {
        const char* name;
        QPalette palette;
    };
    QPalette darkWithDeepBlue = test::darkPalette();
    // Pure blue has a relative luminance of 0.0722, so even on black it reaches only (0.0722 +
    // 0.05) / 0.05, about 2.4:1. The link colour has to be changed to pass.
    darkWithDeepBlue.setColor(QPalette::Link, QColor(0x00, 0x00, 0xFF));
    QPalette lightWithPaleBlue = test::lightPalette();
    // The opposite case: this pale blue reaches only about 2.2:1 on white.
    lightWithPaleBlue.setColor(QPalette::Link, QColor(0x7F, 0xB2, 0xFF));
    const std::vector<Case> cases = {
        {"light", test::lightPalette()},
        {"dark", test::darkPalette()},
        {"dark with a deep blue link", darkWithDeepBlue},
        {"light with a pale blue link", lightWithPaleBlue},
    };
    for (const Case& c : cases) {
        for (const auto role : {QPalette::Window, QPalette::Base}) {
            const QColor link = Palette::link(c.palette, role);
            EXPECT_GE(test::contrastRatio(link, c.palette.color(role)), 4.5)
                << c.name << " on " << (role == QPalette::Window ? "window" : "base") << ": "
                << link.name().toStdString();
        }
    }
    // A link colour that reads already is the one used.
    QPalette readable = test::lightPalette();
    // This blue has about 10:1 on white, so it must come back unchanged.
    readable.setColor(QPalette::Link, QColor(0x00, 0x3C, 0x99));
    EXPECT_EQ(Palette::link(readable), QColor(0x00, 0x3C, 0x99));
}

TEST_F(PaletteTests, DividerFollowsADarkPaletteSetOnItsWindow) {
    QWidget window;
    window.setPalette(lightPalette());
    auto* line = new Divider(&window);
    // Read before the switch, since the window's palette reaches the divider as soon as it is set.
    const int lightLine = line->palette().color(QPalette::WindowText).lightness();
    window.setPalette(darkPalette());
    EXPECT_GT(line->palette().color(QPalette::WindowText).lightness(), lightLine);
    // The divider sets a line colour of its own, but the other roles must still come from the
    // window.
    EXPECT_EQ(line->palette().color(QPalette::Window), darkPalette().color(QPalette::Window));
}

}  // namespace
}  // namespace tarnwell::ui
