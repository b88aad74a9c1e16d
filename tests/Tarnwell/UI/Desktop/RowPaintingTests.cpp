#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QTextOption>
#include <memory>

#include "DesktopApp.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Lists/PRRowLayout.h"
#include "Tarnwell/UI/Lists/SidebarListWidget.h"
#include "Tarnwell/UI/Shell/MainWindow.h"

namespace tarnwell::ui::test {
namespace {

using namespace std::chrono_literals;

int difference(QRgb p, QRgb q) {
    return std::max(
        {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
}

// How many pixels of `box` differ between two pictures of the same place.
int changedPixels(const QImage& a, const QImage& b, const QRect& box) {
    int changed = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (difference(a.pixel(x, y), b.pixel(x, y)) > 24) ++changed;
        }
    }
    return changed;
}

// The ink of a line of text, column by column: how many pixels of each column stand out from the
// background, from the first column with ink to the last.
std::vector<int> inkColumns(const QImage& image, const QRect& box) {
    const QRgb background = image.pixel(box.topLeft());
    std::vector<int> columns;
    for (int x = box.left(); x <= box.right(); ++x) {
        int ink = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) ink += difference(image.pixel(x, y), background) > 96;
        columns.push_back(ink);
    }
    while (!columns.empty() && columns.back() == 0) columns.pop_back();
    const auto first = std::find_if(columns.begin(), columns.end(), [](int ink) { return ink > 0; });
    columns.erase(columns.begin(), first);
    return columns;
}

int distance(const std::vector<int>& a, const std::vector<int>& b) {
    int sum = 0;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        sum += std::abs((i < a.size() ? a[i] : 0) - (i < b.size() ? b[i] : 0));
    return sum;
}

// A line drawn as a text of `direction` would be, in the row's font and colours, to tell the two apart.
QImage drawnLine(const QString& text, const QFont& font, QColor color, QColor background, QSize size,
                 double ratio, Qt::LayoutDirection direction) {
    QImage image(size * ratio, QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(background);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(color);
    QTextOption option(Qt::AlignVCenter | Qt::AlignLeft);
    option.setTextDirection(direction);
    option.setWrapMode(QTextOption::NoWrap);
    painter.drawText(QRectF(QPointF(0, 0), QSizeF(size)), text, option);
    return image;
}

// The rows of the main window's list as the screen shows them.
class RowPaintingTests : public MainWindowDesktopTest {
  protected:
    // The forge lists `titles` from now on, and the list shows them.
    void showTitles(const std::vector<std::string>& titles) {
        std::vector<PullRequest> listed = open;
        for (std::size_t i = 0; i < titles.size(); ++i) listed[i].title = titles[i];
        setOpen(listed);
        model->refreshStoreAfterChange();
        ASSERT_TRUE(processEventsUntil([&] {
            return list->rowOf(listed[0].key) && !list->rowLayout(listed[0].key).titleLines.empty() &&
                   list->listModel()->entry(*list->rowOf(listed[0].key)).pr.title == titles[0];
        })) << "the new titles never showed";
        waitForPaint(window.get());
    }

    QRect devicePixels(const QRect& logical) const {
        const double ratio = deviceRatio();
        return QRectF(logical.x() * ratio, logical.y() * ratio, logical.width() * ratio,
                      logical.height() * ratio)
            .toAlignedRect();
    }
};

// The ring of the row the keyboard is on stays clear of the row's Merge pill: no pixel of the pill changes
// when the list takes the focus, and the ring shows whole beside the pill rather than under it.
TEST_F(RowPaintingTests, FocusRingLeavesTheMergePillAlone) {
    const PRKey key = open[1].key;
    window->setSelection(key);
    ASSERT_FALSE(list->rowLayout(key).merge.isNull()) << "the row has no Merge pill";
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("searchField"));
    ASSERT_NE(search, nullptr);

    search->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return search->hasFocus(); }));
    waitForPaint(window.get());
    const QImage without = grabFromScreen(list->viewport()).convertToFormat(QImage::Format_ARGB32);

    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return list->hasFocus() && list->currentKey() == key; }));
    waitForPaint(window.get());
    const QImage with = grabFromScreen(list->viewport()).convertToFormat(QImage::Format_ARGB32);
    saveScreen(window.get(), "FocusRing-" + ratioName());

    const QRect content = list->rowContentRect(key);
    const QRect pill = list->rowLayout(key).merge.translated(content.topLeft());
    // The pill's straight part: its rounded ends may show what lies behind them.
    const QRect inside = devicePixels(pill.adjusted(0, 5, 0, -5));
    ASSERT_GT(changedPixels(without, with, devicePixels(list->rowRect(key))), 0) << "no focus ring drawn";
    EXPECT_EQ(changedPixels(without, with, inside), 0) << "the focus ring runs over the Merge pill";
    const QRect besidePill = devicePixels(QRect(QPoint(pill.right() + 1, pill.top() + 5),
                                                QPoint(list->rowRect(key).right(), pill.bottom() - 5)));
    EXPECT_GT(changedPixels(without, with, besidePill), 0) << "the Merge pill covers the focus ring";
}

// Right to left, each title reads in its own direction: an English title ends in its ellipsis on the
// right and keeps a leading symbol on the left, as it would left to right.
TEST_F(RowPaintingTests, TitlesKeepTheirOwnDirectionRightToLeft) {
    applyLook({false, 0, true});
    // The list lies at the window's right edge now: on the screen even where the window is wider than it.
    const QRect screenArea = window->screen()->availableGeometry();
    const QPoint place(screenArea.right() + 1 - window->frameGeometry().width(),
                       window->frameGeometry().top());
    window->move(place);
    ASSERT_TRUE(processEventsUntil([&] {
        return screenArea.contains(list->mapToGlobal(QPoint(list->width() - 1, list->height() / 2)));
    })) << "the list never came on the screen";
    showTitles(
        {"Teach the launch sequence to wait for the weather report before it counts down, and then "
         "wait a little longer for the crew",
         "\u2714 Ship the fuel gauge", "Change number 3"});
    const double ratio = deviceRatio();
    const QImage screen = grabFromScreen(list->viewport()).convertToFormat(QImage::Format_ARGB32);
    saveScreen(window.get(), "RowTitles-rtl-" + ratioName());
    const PRRowFonts fonts(list->font());
    for (const std::size_t index : {std::size_t{0}, std::size_t{1}}) {
        const PRKey& key = open[index].key;
        const PRRowLayout& layout = list->rowLayout(key);
        ASSERT_FALSE(layout.titleLines.empty());
        if (index == 0) {
            ASSERT_TRUE(layout.titleElided) << "the long title was not cut";
        }
        const PRRowLayout::TextLine& line = layout.titleLines.back();
        SCOPED_TRACE(line.text.toStdString());
        const QRect shown = line.rect.translated(list->rowContentRect(key).topLeft());
        const QRect box = devicePixels(shown);
        const std::vector<int> drawn = inkColumns(screen, box);
        ASSERT_FALSE(drawn.empty()) << "no title drawn";

        const QColor background = screen.pixel(box.topLeft());
        const QColor text = TextStyles::color(ForegroundStyle::primary, list->palette());
        const QSize size(shown.width() + 40, shown.height());
        const QFont& font = fonts.titleOpen;
        const auto columns = [&](Qt::LayoutDirection direction) {
            const QImage image = drawnLine(line.text, font, text, background, size, ratio, direction);
            return inkColumns(image, QRect(QPoint(0, 0), image.size()));
        };
        const int asItself = distance(drawn, columns(Qt::LeftToRight));
        const int mirrored = distance(drawn, columns(Qt::RightToLeft));
        EXPECT_LT(asItself, mirrored) << "drawn as a right-to-left text";
    }
}

}  // namespace
}  // namespace tarnwell::ui::test
