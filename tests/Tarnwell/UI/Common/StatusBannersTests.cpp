#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include "Tarnwell/UI/Common/ErrorBanner.h"
#include "Tarnwell/UI/Common/StatusBanners.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

using test::findWidget;

Banner sourceBanner(const std::string& id, const std::string& message) {
    return Banner{"source:" + id, id, message, "exclamationmark.triangle.fill", PaletteColor::red};
}

class StatusBannersTests : public test::UITest {};

TEST_F(StatusBannersTests, TakeNoSpaceWhenAllIsWellAndKeepEachBannerWhileItsProblemLasts) {
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* banners = new StatusBanners(nullptr, &column);
    layout->addWidget(banners);
    column.resize(360, 300);
    column.show();
    EXPECT_FALSE(banners->isVisible());

    banners->setBanners({sourceBanner("github:github.com/acme", "<b>gh</b> failed"),
                         Banner{"watch", "Another Tarnwell is running", "Agent watches are handled there.",
                                "info.circle.fill", PaletteColor::blue}});
    EXPECT_TRUE(banners->isVisible());
    ASSERT_EQ(banners->banners().size(), 2u);
    ErrorBanner* source = banners->banners()[0];
    auto* message = findWidget<QLabel>(source, "bannerMessage");
    EXPECT_EQ(message->text(), "<b>gh</b> failed");
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_TRUE(message->textInteractionFlags() & Qt::TextSelectableByMouse);
    test::saveScreenshot(&column);

    // The same problem with a new text keeps its widget; a solved one goes.
    banners->setBanners({sourceBanner("github:github.com/acme", "timed out")});
    ASSERT_EQ(banners->banners().size(), 1u);
    EXPECT_EQ(banners->banners()[0], source);
    EXPECT_EQ(findWidget<QLabel>(source, "bannerMessage")->text(), "timed out");

    banners->setBanners({});
    EXPECT_FALSE(banners->isVisible());
}

// A banner lays out only what it can show, whoever built it: a flood of error output and a title of a
// megabyte reach its labels cut, with the start and the end of each.
TEST_F(StatusBannersTests, ShowBoundedTextsOfAnyBanner) {
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    const std::string flood = "gh: " + std::string(20'000'000, 'x') + " exit status 1";
    const std::string title = "github:github.com/" + std::string(1'000'000, 'o') + "/end";
    auto* banner = new ErrorBanner(
        Banner{"source:x", title, flood, "exclamationmark.triangle.fill", PaletteColor::red}, &column);
    layout->addWidget(banner);
    column.resize(360, 300);
    column.show();

    const QString message = findWidget<QLabel>(banner, "bannerMessage")->text();
    EXPECT_LE(message.toUtf8().size(), static_cast<qsizetype>(bannerMessageLimit));
    EXPECT_TRUE(message.startsWith("gh: x")) << message.left(20).toStdString();
    EXPECT_TRUE(message.endsWith("x exit status 1"));
    EXPECT_LE(banner->accessibleName().size(), 2 * static_cast<qsizetype>(bannerMessageLimit) + 4096);
    auto* titleLabel = findWidget<QLabel>(banner, "bannerTitle");
    EXPECT_LE(titleLabel->text().size(), 4096);
    EXPECT_LE(titleLabel->toolTip().size(), 4096);
    EXPECT_TRUE(titleLabel->text().endsWith("/end")) << titleLabel->text().right(20).toStdString();
    // The banner stays within the column rather than growing with its text.
    EXPECT_LE(banner->sizeHint().height(), 300);
}

}  // namespace
}  // namespace tarnwell::ui
