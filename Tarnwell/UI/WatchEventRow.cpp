/*
 * Lays out one watch event as a row: a round marker, a column of texts and a button to send the
 * event again. The constructor works out the texts, their colours and the relative time once, from
 * helpers that turn the event into presentation values, while the marker resolves its colours at
 * each paint. The button and the context menu both end in the resend() signal, which carries no
 * arguments, so a receiver reads event() to learn which event is meant.
 */
#include "Tarnwell/UI/WatchEventRow.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tarnwell/AppModel/AvatarRules.h"
#include "Tarnwell/AppModel/DateTexts.h"
#include "Tarnwell/AppModel/WatchEventPresentation.h"
#include "Tarnwell/UI/Icons.h"
#include "Tarnwell/UI/Palette.h"
#include "Tarnwell/UI/PaletteColors.h"
#include "Tarnwell/UI/TextStyles.h"

namespace tarnwell::ui {

namespace {

constexpr int kMarkerSize = 26;

// The round marker before an event: the kind's symbol on a tinted circle, or the comment author's initial.
class EventMarker : public QWidget {
  public:
    // Decides once which of the two looks applies: a kind without a marker of its own falls back
    // to the author's initial, with the full name as tooltip. The author is copied, so no pointer
    // into the kind is kept.
    EventMarker(const WatchEventKind& kind, QWidget* parent)
        : QWidget(parent), marker_(watchEventMarker(kind)) {
        if (const PRComment* comment = kind.comment()) author_ = comment->author;
        setFixedSize(kMarkerSize, kMarkerSize);
        if (!marker_) setToolTip(QString::fromStdString(author_));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds(0, 0, kMarkerSize, kMarkerSize);
        if (marker_) {
            const QColor color = PaletteColors::resolve(marker_->color, palette());
            painter.setPen(Qt::NoPen);
            // The circle is a faint tint of the colour that the symbol is drawn in at full
            // strength.
            painter.setBrush(PaletteColors::withOpacity(color, 0.15));
            painter.drawEllipse(bounds);
            const int symbol = 12;
            // Centres the symbol: (26 - 12) / 2 leaves 7 pixels on each side.
            painter.drawPixmap(
                QRect((kMarkerSize - symbol) / 2, (kMarkerSize - symbol) / 2, symbol, symbol),
                Icons::pixmap(marker_->symbol, QSize(symbol, symbol), color, devicePixelRatioF()));
            return;
        }
        // The remainder keeps the index within the series whatever its length, as long as the
        // series is not empty.
        const auto& tint = Palette::series[avatarTintIndex(author_) % Palette::series.size()];
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint.resolve(palette()));
        painter.drawEllipse(bounds);
        QFont font = TextStyles::font(TextStyle::caption);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(bounds, Qt::AlignCenter, QString::fromStdString(avatarInitial(author_)));
    }

  private:
    std::optional<WatchEventMarker> marker_;
    std::string author_;
};

// Makes a label without a parent; the layout it is added to takes care of that. The plain format
// matters because QLabel otherwise guesses, and event text that looks like markup would be
// rendered as such.
QLabel* label(const QString& text, TextStyle style, const QColor& color, const QString& objectName) {
    auto* result = new QLabel(text);
    result->setObjectName(objectName);
    result->setFont(TextStyles::font(style));
    result->setTextFormat(Qt::PlainText);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, color);
    result->setPalette(palette);
    return result;
}

QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// The row keeps its own copy of the event, so the caller's may go away afterwards.
WatchEventRow::WatchEventRow(const WatchEvent& event, QWidget* parent) : QWidget(parent), event_(event) {
    const QPalette& pal = palette();
    const QColor primary = TextStyles::color(ForegroundStyle::primary, pal);
    const QColor secondary = TextStyles::color(ForegroundStyle::secondary, pal);
    const QColor tertiary = TextStyles::color(ForegroundStyle::tertiary, pal);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(10);
    row->addWidget(new EventMarker(event.kind, this), 0, Qt::AlignTop);

    auto* stack = new QVBoxLayout;
    stack->setSpacing(3);

    // The headline is rich text only to set weights; every piece of it is escaped.
    const WatchEventHeadline headline = watchEventHeadline(event.kind);
    // Both texts go into a single arg() call, which fills the places in one pass. With chained
    // calls, a "%2" inside the first text would be taken for a place and filled with the second.
    QString html =
        QStringLiteral("<span style=\"font-weight:600\">%1</span>%2")
            .arg(toQString(headline.emphasized).toHtmlEscaped(), toQString(headline.plain).toHtmlEscaped());
    if (!headline.secondary.empty())
        html += QStringLiteral("<span style=\"color:%1\">%2</span>")
                    .arg(secondary.name(QColor::HexArgb), toQString(headline.secondary).toHtmlEscaped());
    auto* headlineLabel = label(html, TextStyle::body, primary, QStringLiteral("headline"));
    // Overrides the plain format set by label(), which would show the tags as text.
    headlineLabel->setTextFormat(Qt::RichText);
    headlineLabel->setWordWrap(true);
    // Caps the headline at two lines of the font that label() has already set: a line spacing of
    // 17 gives 34 pixels. Longer text is clipped, so it cannot make the row taller.
    headlineLabel->setMaximumHeight(headlineLabel->fontMetrics().lineSpacing() * 2);
    // Screen readers get the bare text, without tags or escapes.
    headlineLabel->setAccessibleName(toQString(headline.emphasized + headline.plain + headline.secondary));
    stack->addWidget(headlineLabel);

    if (const auto detail = watchEventDetail(event.kind)) {
        auto* detailLabel = label(toQString(*detail), TextStyle::body, secondary, QStringLiteral("detail"));
        detailLabel->setWordWrap(true);
        detailLabel->setMaximumHeight(detailLabel->fontMetrics().lineSpacing() * 3);
        detailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        stack->addWidget(detailLabel);
    }

    auto* meta = new QHBoxLayout;
    meta->setSpacing(4);
    // Taken once, so that the event's age and the delivery text are measured from the same moment.
    const Date now = Date::now();
    auto* when = label(toQString(relativeDateText(event.at, now, RelativeDateStyle::namedWide)),
                       TextStyle::caption, tertiary, QStringLiteral("time"));
    when->setToolTip(toQString(abbreviatedDateText(event.at, TimeTextStyle::shortened)));
    meta->addWidget(when);
    meta->addWidget(label(QStringLiteral("·"), TextStyle::caption, tertiary, QStringLiteral("dot")));
    const SymbolText delivery = deliveryLabel(WatchEventDelivery::of(event), now);
    const QColor deliveryColor = PaletteColors::resolve(delivery.color, pal);
    auto* deliveryIcon = new QLabel;
    // Ties the icon to the caption's height, so it grows with the text: a height of 15 gives an
    // icon of 13.
    const int iconSize = QFontMetrics(TextStyles::font(TextStyle::caption)).height() - 2;
    deliveryIcon->setPixmap(
        Icons::pixmap(delivery.symbol, QSize(iconSize, iconSize), deliveryColor, devicePixelRatioF()));
    meta->addWidget(deliveryIcon);
    auto* deliveryText =
        label(toQString(delivery.text), TextStyle::caption, deliveryColor, QStringLiteral("delivery"));
    if (delivery.help) deliveryText->setToolTip(toQString(*delivery.help));
    meta->addWidget(deliveryText);
    meta->addStretch(1);
    stack->addLayout(meta);

    // The labels had no parent until now. Joining the row, whose layout belongs to this widget,
    // makes them its children, and they are deleted with it.
    row->addLayout(stack, 1);
    row->addSpacing(8);
    auto* button = new QPushButton(QStringLiteral("Resend"));
    button->setObjectName(QStringLiteral("resend"));
    button->setToolTip(QStringLiteral("Send this event to agent sessions again"));
    button->setFont(TextStyles::font(TextStyle::caption));
    // Connects signal to signal: the click's checked flag is dropped and resend() is emitted
    // directly.
    connect(button, &QPushButton::clicked, this, &WatchEventRow::resend);
    row->addWidget(button, 0, Qt::AlignTop);
}

void WatchEventRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Resend")), &QAction::triggered, this, &WatchEventRow::resend);
    // Runs an event loop of its own until the menu closes, so resend() is emitted from inside this
    // call.
    menu.exec(event->globalPos());
}

}  // namespace tarnwell::ui
