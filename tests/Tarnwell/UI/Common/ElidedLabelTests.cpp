#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <optional>

#include "Tarnwell/UI/Common/ElidedLabel.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

class ElidedLabelTests : public test::UITest {};

// The label drawn in an interface laid out in `direction`, as a right-to-left locale sets it for the app.
QImage picture(ElidedLabel& label, Qt::LayoutDirection direction) {
    QApplication::setLayoutDirection(direction);
    label.resize(label.width(), label.heightForWidth(label.width()));
    QImage image = label.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QApplication::setLayoutDirection(Qt::LeftToRight);
    return image;
}

// The columns that hold any ink, first to last.
std::optional<std::pair<int, int>> inkColumns(const QImage& image) {
    const QRgb background = image.pixel(0, 0);
    std::optional<std::pair<int, int>> columns;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) == background) continue;
            if (!columns) columns.emplace(x, x);
            columns->second = x;
            break;
        }
    }
    return columns;
}

// In a right-to-left interface each line of a title sits against the right edge, and an elided line still
// ends in the ellipsis its text ends with: the left-to-right picture of each line, moved right.
TEST_F(ElidedLabelTests, RightToLeftInterfacesMirrorThePlaceButNotTheText) {
    struct Case {
        QString text;
        int lines;
        Qt::TextElideMode mode;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Teach the build to cache generated protocol buffers so that incremental builds stop"), 2,
         Qt::ElideRight},
        {QStringLiteral("Change number 5"), 2, Qt::ElideRight},
        {QStringLiteral("acme/an-exceptionally-long-repository-name#12349"), 1, Qt::ElideMiddle},
        {QString::fromUtf8("לתקן את הבנייה כך שלא תבנה מחדש בכל פעם את כל הקבצים"), 2, Qt::ElideRight},
    };
    const int margin = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ElidedLabel label(c.mode, c.lines);
        label.setText(c.text);
        // A margin, so that no glyph's edge is cut off on either side.
        label.setContentsMargins(margin, 0, margin, 0);
        label.resize(180, 10);
        const QImage leftToRight = picture(label, Qt::LeftToRight);
        const QImage rightToLeft = picture(label, Qt::RightToLeft);
        ASSERT_EQ(leftToRight.size(), rightToLeft.size());

        const int lineHeight = QFontMetrics(label.font()).lineSpacing();
        const int lines = static_cast<int>(label.visibleLines().size());
        for (int line = 0; line < lines; ++line) {
            SCOPED_TRACE(line);
            const int top = line * lineHeight;
            const int height = std::min(lineHeight, leftToRight.height() - top);
            const QImage left = leftToRight.copy(0, top, leftToRight.width(), height);
            const QImage right = rightToLeft.copy(0, top, rightToLeft.width(), height);
            const auto leftInk = inkColumns(left);
            const auto rightInk = inkColumns(right);
            ASSERT_TRUE(leftInk && rightInk);
            // Whichever way the text itself runs, the label's start is left in one and right in the other.
            EXPECT_LE(leftInk->first, margin + 1);
            EXPECT_GE(rightInk->second, right.width() - margin - 2);
            const int inkWidth = leftInk->second - leftInk->first + 1;
            ASSERT_EQ(rightInk->second - rightInk->first + 1, inkWidth);
            EXPECT_EQ(right.copy(rightInk->first, 0, inkWidth, height), left.copy(leftInk->first, 0, inkWidth, height));
        }
    }
}

}  // namespace
}  // namespace tarnwell::ui
