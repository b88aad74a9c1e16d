#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include "Tarnwell/UI/Common/TintedLabel.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

class TintedLabelTests : public test::UITest {};

QImage picture(QLabel& label, const QString& text, Qt::Alignment alignment) {
    label.setText(text);
    label.setAlignment(alignment);
    label.resize(160, 30);
    return label.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// What a tinted label draws is what a plain label with that foreground in its palette draws, pixel for pixel.
TEST_F(TintedLabelTests, DrawsAsALabelWithThatForeground) {
    const QColor color(200, 40, 40, 128);
    const std::vector<std::pair<QString, Qt::Alignment>> cases = {
        {"3 hr. ago", Qt::AlignLeft | Qt::AlignVCenter},
        {"3 hr. ago", Qt::AlignRight | Qt::AlignBottom},
        {"1/2", Qt::AlignHCenter | Qt::AlignTop},
        {QString::fromUtf8("לפני שעה"), Qt::AlignLeft | Qt::AlignVCenter},
    };
    for (const auto& [text, alignment] : cases) {
        SCOPED_TRACE(text.toStdString());
        QLabel plain;
        plain.setTextFormat(Qt::PlainText);
        QPalette palette = plain.palette();
        palette.setColor(QPalette::WindowText, color);
        plain.setPalette(palette);
        TintedLabel tinted;
        tinted.setTextColor(color);
        EXPECT_EQ(tinted.textColor(), color);
        const QImage expected = picture(plain, text, alignment);
        EXPECT_EQ(picture(tinted, text, alignment), expected);
        // Without a colour of its own it is a plain label.
        tinted.setTextColor(QColor());
        tinted.setPalette(palette);
        EXPECT_EQ(picture(tinted, text, alignment), expected);
    }
}

}  // namespace
}  // namespace tarnwell::ui
