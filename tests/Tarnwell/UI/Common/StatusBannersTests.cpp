#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include "Tarnwell/UI/Common/ErrorBanner.h"
#include "Tarnwell/UI/Common/StatusBanners.h"
#include "support/UITest.h"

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

}  // namespace
}  // namespace tarnwell::ui
