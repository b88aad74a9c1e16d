#include <gtest/gtest.h>

#include "Tarnwell/UI/Common/ElidedLabel.h"
#include "Tarnwell/UI/Common/TextBounds.h"
#include "tests/Tarnwell/UI/support/UITest.h"

namespace tarnwell::ui {
namespace {

class TextBoundsTests : public test::UITest {};

TEST_F(TextBoundsTests, KeepWhatTheLinesCanShowAndMarkTheCut) {
    const QString shortText = QStringLiteral("Fix the flaky login test");
    EXPECT_EQ(boundedForLayout(shortText, 2), shortText);
    EXPECT_EQ(boundedForLayout(QString(lineTextBound, u'a'), 1), QString(lineTextBound, u'a'));

    // A megabyte with a surrogate pair (an emoji) at every place a cut can fall.
    QString huge;
    while (huge.size() < 1'000'000) huge += QString::fromUtf8("ab😀");
    struct Case {
        Qt::TextElideMode mode;
        bool keepsStart;
        bool keepsEnd;
    };
    for (const Case& c : {Case{Qt::ElideRight, true, false}, Case{Qt::ElideLeft, false, true},
                          Case{Qt::ElideMiddle, true, true}, Case{Qt::ElideNone, true, false}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        for (int shift = 0; shift < 4; ++shift) {
            const QString text = QString(shift, u'x') + huge;
            const QString bounded = boundedForLayout(text, 2, c.mode);
            EXPECT_LE(bounded.size(), 2 * lineTextBound + 1);
            EXPECT_TRUE(bounded.contains(QStringLiteral("…")));
            // Whole characters only: the text survives a round trip through UTF-8 unchanged.
            EXPECT_EQ(QString::fromUtf8(bounded.toUtf8()), bounded);
            if (c.keepsStart) {
                EXPECT_TRUE(text.startsWith(bounded.left(100)));
            }
            if (c.keepsEnd) {
                EXPECT_TRUE(text.endsWith(bounded.right(100)));
            }
        }
    }
}

// From UTF-8 only the ends are decoded; the result is the one the whole text would give.
TEST_F(TextBoundsTests, UTF8GivesWhatTheDecodedTextWould) {
    std::string utf8;
    while (utf8.size() < 300'000) utf8 += "Grüße 😀 ";
    for (const std::string& text : {std::string("short"), utf8, utf8.substr(1), "x" + utf8 + "y"}) {
        for (const Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideLeft, Qt::ElideMiddle}) {
            const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
            EXPECT_EQ(boundedForLayout(std::string_view(text), 2, mode), boundedForLayout(decoded, 2, mode));
        }
    }
}

// A label with a megabyte of text shows one elided line and asks for no more width than a line can have.
TEST_F(TextBoundsTests, ElidedLabelsMeasureOnlyWhatTheyShow) {
    const QString title = QStringLiteral("Make the request path faster ").repeated(35'000);
    for (const auto& [mode, lines] : {std::pair{Qt::ElideRight, 2}, std::pair{Qt::ElideMiddle, 1}}) {
        ElidedLabel label(mode, lines);
        label.setText(title);
        label.resize(300, 40);
        EXPECT_EQ(label.text(), title);
        EXPECT_TRUE(label.isElided());
        const QStringList shown = label.visibleLines();
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_LE(shown.size(), lines);
        EXPECT_TRUE(shown.join(QString()).contains(QStringLiteral("…")));
        EXPECT_LE(label.sizeHint().width(), lines * lineTextBound * QFontMetrics(label.font()).maxWidth());
    }
}

}  // namespace
}  // namespace tarnwell::ui
