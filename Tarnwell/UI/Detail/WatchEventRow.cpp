/*
 * Builds the row for one event, with texts worked out once at construction from a copy of that
 * event, including the relative time and the delivery wording. Colours are kept apart from the
 * texts: they are applied as the last step of construction and again on each palette change, and
 * this also rewrites the headline, whose markup holds a colour. The button and the context menu
 * both end in the same signal, which carries no argument; the list that owns the row adds the
 * event's sequence number.
 */
#include "Tarnwell/UI/Detail/WatchEventRow.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tarnwell/AppModel/Common/AvatarRules.h"
#include "Tarnwell/AppModel/Common/DateTexts.h"
#include "Tarnwell/AppModel/Detail/WatchEventPresentation.h"
#include "Tarnwell/UI/Common/AvatarWidget.h"
#include "Tarnwell/UI/Common/Foreground.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/TextStyles.h"

namespace tarnwell::ui {

namespace {

// Shared by the avatar and the drawn marker, so the texts of all rows start at the same distance
// from the left.
constexpr int kMarkerSize = 26;

// The round marker before an event: the kind's symbol on a tinted circle, or the comment author's initial.
class EventMarker : public QWidget {
  public:
    // The marker for a kind is optional. Without one, painting falls back to the author's initial,
    // and the tooltip gives the full name that the initial shortens.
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
            painter.setBrush(PaletteColors::withOpacity(color, 0.15));
            painter.drawEllipse(bounds);
            const int symbol = 12;
            // Equal margins centre the symbol: (26 - 12) / 2 = 7, so it covers 7 to 19 both ways.
            // The pixmap is requested with the device pixel ratio to stay sharp on a dense screen.
            painter.drawPixmap(
                QRect((kMarkerSize - symbol) / 2, (kMarkerSize - symbol) / 2, symbol, symbol),
                Icons::pixmap(marker_->symbol, QSize(symbol, symbol), color, devicePixelRatioF()));
            return;
        }
        // The modulo wraps an index past the end of the series back into it: with 8 colours, index
        // 10 picks colour 2.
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

// The label is plain text by default, so angle brackets or ampersands in an event's text appear as
// typed and are not read as markup. It has no parent yet; the row becomes its parent once the
// layout holding it is attached.
QLabel* label(const QString& text, TextStyle style, const QString& objectName) {
    auto* result = new QLabel(text);
    result->setObjectName(objectName);
    result->setFont(TextStyles::font(style));
    result->setTextFormat(Qt::PlainText);
    return result;
}

QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

WatchEventRow::WatchEventRow(const WatchEvent& event, QWidget* parent)
    : QWidget(parent),
      event_(event),
      headline_(watchEventHeadline(event.kind)),
      delivery_(deliveryLabel(WatchEventDelivery::of(event), Date::now())) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(10);
    if (const PRComment* comment = event.kind.comment()) {
        // A comment shows its author: the avatar once loaded (shared with the rows that loaded it), the
        // initial on the author's tint until then.
        auto* avatar = new AvatarWidget(toQString(comment->author), kMarkerSize, AvatarShape::circle, this);
        avatar->setObjectName(QStringLiteral("authorAvatar"));
        avatar->load(comment->authorAvatarURL);
        row->addWidget(avatar, 0, Qt::AlignTop);
    } else {
        row->addWidget(new EventMarker(event.kind, this), 0, Qt::AlignTop);
    }

    auto* stack = new QVBoxLayout;
    stack->setSpacing(3);

    // Created empty because applyColors writes the text, together with the colour of its secondary
    // part.
    headlineLabel_ = label(QString(), TextStyle::body, QStringLiteral("headline"));
    headlineLabel_->setTextFormat(Qt::RichText);
    headlineLabel_->setWordWrap(true);
    // At most two lines: a line spacing of 17 allows 34 pixels.
    headlineLabel_->setMaximumHeight(headlineLabel_->fontMetrics().lineSpacing() * 2);
    // Assistive tools get the three pieces joined as plain words, since the label's own text is
    // markup with escaped characters.
    headlineLabel_->setAccessibleName(
        toQString(headline_.emphasized + headline_.plain + headline_.secondary));
    stack->addWidget(headlineLabel_);

    // Without a detail no label is made and detailLabel_ stays null, which applyColors has to
    // check. With one, the text wraps to at most three lines and can be selected with the mouse.
    if (const auto detail = watchEventDetail(event.kind)) {
        detailLabel_ = label(toQString(*detail), TextStyle::body, QStringLiteral("detail"));
        detailLabel_->setWordWrap(true);
        detailLabel_->setMaximumHeight(detailLabel_->fontMetrics().lineSpacing() * 3);
        detailLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        stack->addWidget(detailLabel_);
    }

    auto* meta = new QHBoxLayout;
    meta->setSpacing(4);
    timeLabel_ = label(toQString(relativeDateText(event.at, Date::now(), RelativeDateStyle::namedWide)),
                       TextStyle::caption, QStringLiteral("time"));
    // The visible text is relative to the moment the row was built; the tooltip gives the event's
    // own date and time.
    timeLabel_->setToolTip(toQString(abbreviatedDateText(event.at, TimeTextStyle::shortened)));
    meta->addWidget(timeLabel_);
    dotLabel_ = label(QStringLiteral("·"), TextStyle::caption, QStringLiteral("dot"));
    meta->addWidget(dotLabel_);
    deliveryIcon_ = new QLabel;
    meta->addWidget(deliveryIcon_);
    deliveryText_ = label(toQString(delivery_.text), TextStyle::caption, QStringLiteral("delivery"));
    if (delivery_.help) deliveryText_->setToolTip(toQString(*delivery_.help));
    meta->addWidget(deliveryText_);
    meta->addStretch(1);
    stack->addLayout(meta);

    // The stretch of 1 hands spare width to the texts, while the marker and the button keep their
    // own. Attaching the stack here also makes its labels children of the row.
    row->addLayout(stack, 1);
    row->addSpacing(8);
    auto* button = new QPushButton(QStringLiteral("Resend"));
    button->setObjectName(QStringLiteral("resend"));
    button->setToolTip(QStringLiteral("Send this event to agent sessions again"));
    button->setFont(TextStyles::font(TextStyle::caption));
    // A signal connected straight to a signal: the button's checked flag is dropped, as resend
    // takes no argument.
    connect(button, &QPushButton::clicked, this, &WatchEventRow::resend);
    row->addWidget(button, 0, Qt::AlignTop);
    // Must stay after the labels are made, since it uses each of them and checks just the detail
    // for null.
    applyColors();
}

void WatchEventRow::applyColors() {
    const QPalette& pal = palette();
    const QColor secondary = TextStyles::color(ForegroundStyle::secondary, pal);
    const QColor tertiary = TextStyles::color(ForegroundStyle::tertiary, pal);
    // The headline is rich text only to set weights; every piece of it is escaped.
    QString html =
        QStringLiteral("<span style=\"font-weight:600\">%1</span>%2")
            .arg(toQString(headline_.emphasized).toHtmlEscaped(), toQString(headline_.plain).toHtmlEscaped());
    // Both values go into one arg call, which fills the placeholders in a single pass, so a
    // percent sign with a digit in an event's text is not taken for a placeholder. The colour name
    // includes the alpha, so a translucent colour is not written as opaque.
    if (!headline_.secondary.empty())
        html += QStringLiteral("<span style=\"color:%1\">%2</span>")
                    .arg(secondary.name(QColor::HexArgb), toQString(headline_.secondary).toHtmlEscaped());
    // The secondary colour is part of the markup, where a label's palette does not reach it, so a
    // new palette needs the whole text set again.
    headlineLabel_->setText(html);
    setForeground(headlineLabel_, TextStyles::color(ForegroundStyle::primary, pal));
    if (detailLabel_) setForeground(detailLabel_, secondary);
    setForeground(timeLabel_, tertiary);
    setForeground(dotLabel_, tertiary);
    const QColor deliveryColor = PaletteColors::resolve(delivery_.color, pal);
    // Slightly smaller than the caption's line, so the symbol does not make it taller: a font
    // height of 16 gives a symbol of 14.
    const int iconSize = QFontMetrics(TextStyles::font(TextStyle::caption)).height() - 2;
    deliveryIcon_->setPixmap(
        Icons::pixmap(delivery_.symbol, QSize(iconSize, iconSize), deliveryColor, devicePixelRatioF()));
    setForeground(deliveryText_, deliveryColor);
}

// applyColors changes the palettes of the child labels and not the row's own, so it does not bring
// the row back here.
void WatchEventRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The labels hold resolved colours: a switch between light and dark resolves them again.
    if (event->type() == QEvent::PaletteChange) applyColors();
}

void WatchEventRow::contextMenuEvent(QContextMenuEvent* event) {
    // The menu lives on the stack and exec returns once it has closed, so it needs no further
    // cleanup. A chosen item emits resend while exec is still running.
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Resend")), &QAction::triggered, this, &WatchEventRow::resend);
    menu.exec(event->globalPos());
}

}  // namespace tarnwell::ui
