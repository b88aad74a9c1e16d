#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <string>
#include <vector>

#include "Tarnwell/UI/Common/Icons.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

// The launcher icon sits on whatever the desktop's menus, docks and panels are: light or dark. A glyph in
// one colour on transparency vanishes on one of them; a coloured tile reads on both.
class AppIconTests : public test::UITest {};

// The icon's opaque pixels averaged, and how much of the square they cover.
struct Coverage {
    QColor average;
    double covered = 0;
    bool coloured = false;
};

Coverage measure(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    double red = 0, green = 0, blue = 0;
    int opaque = 0;
    bool coloured = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 200) continue;
            ++opaque;
            red += pixel.redF();
            green += pixel.greenF();
            blue += pixel.blueF();
            if (pixel.hslSaturationF() > 0.3f && pixel.lightnessF() > 0.15f && pixel.lightnessF() < 0.85f)
                coloured = true;
        }
    }
    Coverage result;
    if (opaque == 0) return result;
    result.average = QColor::fromRgbF(static_cast<float>(red / opaque), static_cast<float>(green / opaque),
                                      static_cast<float>(blue / opaque));
    result.covered = static_cast<double>(opaque) / (image.width() * image.height());
    result.coloured = coloured;
    return result;
}

TEST_F(AppIconTests, EverySizeIsAColouredTileThatReadsOnLightAndDark) {
    const std::string root = TARNWELL_SOURCE_DIR "/Tarnwell/Desktop/icons/hicolor/";
    std::vector<std::string> files = {"scalable/apps/tarnwell.svg"};
    for (const char* size : {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512"})
        files.push_back(std::string(size) + "/apps/tarnwell.png");
    const QColor light(0xFF, 0xFF, 0xFF);
    const QColor dark(0x1E, 0x1E, 0x1E);
    for (const std::string& file : files) {
        QImageReader reader(QString::fromStdString(root + file));
        if (file.ends_with(".svg")) reader.setScaledSize(QSize(128, 128));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << file << ": " << reader.errorString().toStdString();
        const Coverage coverage = measure(image);
        EXPECT_TRUE(coverage.coloured) << file << " has no colour of its own";
        EXPECT_GE(coverage.covered, 0.6) << file << " is mostly transparent";
        // Graphics need 3:1 against what lies around them.
        EXPECT_GE(test::contrastRatio(coverage.average, light), 3.0) << file << " on a light panel";
        EXPECT_GE(test::contrastRatio(coverage.average, dark), 3.0) << file << " on a dark panel";
    }
}

// The windows carry the launcher's tile, drawn as it is, not a tinted symbol.
TEST_F(AppIconTests, WindowIconIsTheLaunchersColouredTile) {
    const QIcon icon = Icons::applicationIcon();
    for (const int size : {16, 32, 48, 256}) {
        SCOPED_TRACE(size);
        const QString launcher =
            QStringLiteral(TARNWELL_SOURCE_DIR "/Tarnwell/Desktop/icons/hicolor/%1x%1/apps/tarnwell.png")
                .arg(size);
        const QImage expected = QImage(launcher).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(expected.isNull());
        const QImage drawn =
            icon.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_TRUE(measure(drawn).coloured);
        EXPECT_EQ(drawn, expected);
    }
}

}  // namespace
}  // namespace tarnwell::ui
