#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include "Tarnwell/UI/Common/TintedLabel.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

class TintedLabelTests : public test::UITest {};

QImage picture(QLabel& label, const QString& text, Qt::Alignment alignment, bool wraps = false) {
    label.setText(text);
    label.setAlignment(alignment);
    label.setWordWrap(wraps);
    // A wrapping label gets too little width for its text on one line.
    label.resize(wraps ? 70 : 160, wraps ? 60 : 30);
    return label.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// What a tinted label draws is what a plain label with that foreground in its palette draws, pixel for pixel.
TEST_F(TintedLabelTests, DrawsAsALabelWithThatForeground) {
    const QColor color(200, 40, 40, 128);
    struct Case {
        QString text;
        Qt::Alignment alignment;
        bool wraps = false;
    };
    const std::vector<Case> cases = {
        {"3 hr. ago", Qt::AlignLeft | Qt::AlignVCenter},
        {"3 hr. ago", Qt::AlignRight | Qt::AlignBottom},
        {"1/2", Qt::AlignHCenter | Qt::AlignTop},
        {QString::fromUtf8("לפני שעה"), Qt::AlignLeft | Qt::AlignVCenter},
        // Wrapped onto a second line, not cut at the leading edge.
        {"Updated 7 seconds ago", Qt::AlignRight | Qt::AlignVCenter, true},
    };
    for (const auto& [text, alignment, wraps] : cases) {
        SCOPED_TRACE(text.toStdString());
        QLabel plain;
        plain.setTextFormat(Qt::PlainText);
        QPalette palette = plain.palette();
        palette.setColor(QPalette::WindowText, color);
        plain.setPalette(palette);
        TintedLabel tinted;
        tinted.setTextColor(color);
        EXPECT_EQ(tinted.textColor(), color);
        const QImage expected = picture(plain, text, alignment, wraps);
        EXPECT_EQ(picture(tinted, text, alignment, wraps), expected);
        // Without a colour of its own it is a plain label.
        tinted.setTextColor(QColor());
        tinted.setPalette(palette);
        EXPECT_EQ(picture(tinted, text, alignment, wraps), expected);
    }
}

}  // namespace
}  // namespace tarnwell::ui
