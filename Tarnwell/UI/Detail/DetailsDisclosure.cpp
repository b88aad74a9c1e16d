/*
 * Implements a clickable row with a turning chevron, together with the interface that presents it
 * to accessibility tools as a button. Clicks, keys and the accessible press action only call the
 * toggle callback; the row does not change its own state. The owner answers by calling
 * setExpanded(), which stores the state, turns the chevron and announces the change. The animation
 * writes rotation_, and paintEvent() draws the chevron from it.
 */
#include "Tarnwell/UI/Detail/DetailsDisclosure.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QVariantAnimation>
#include <utility>

#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"

namespace tarnwell::ui {

namespace {

class DisclosureAccessible : public QAccessibleWidget {
  public:
    explicit DisclosureAccessible(DetailsDisclosure* row) : QAccessibleWidget(row, QAccessible::Button) {}

    // Expanded and collapsed are kept as exact opposites, and expandable is always set, so a
    // closed row is still announced as one that can open.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = row()->isExpanded();
        state.collapsed = !row()->isExpanded();
        return state;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return row()->value();
        if (t == QAccessible::Name) return QStringLiteral("Details");
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) row()->toggle();
    }

  private:
    // The cast holds because disclosureAccessible() creates this interface only for an object that
    // passed its dynamic_cast.
    DetailsDisclosure* row() const { return static_cast<DetailsDisclosure*>(widget()); }
};

// The row has no meta-object of its own, so Qt asks for it as a plain widget.
QAccessibleInterface* disclosureAccessible(const QString& className, QObject* object) {
    // Null means that this factory does not handle the object, which leaves Qt to look further.
    // The class name matches plain widgets too, so the dynamic_cast below picks out the disclosure
    // rows.
    if (className != QLatin1String("QWidget") || !object || !object->isWidgetType()) return nullptr;
    if (auto* row = dynamic_cast<DetailsDisclosure*>(object)) return new DisclosureAccessible(row);
    return nullptr;
}

}  // namespace

DetailsDisclosure::DetailsDisclosure(std::function<void()> toggle, QWidget* parent)
    : QWidget(parent), toggle_(std::move(toggle)), animation_(new QVariantAnimation(this)) {
    // The static initialiser runs once per process, so creating more rows does not install the
    // factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&disclosureAccessible);
        return true;
    }();
    (void)factoryInstalled;

    setObjectName(QStringLiteral("detailsDisclosure"));
    setAccessibleName(QStringLiteral("Details"));
    setCursor(Qt::PointingHandCursor);
    // A stop of the Tab order, toggled with Space or Return like any button.
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(6);
    // Room for the chevron at the leading edge, on the right when the text reads right to left.
    layout->addSpacing(chevronSize);
    label_ = plainLabel(QStringLiteral("detailsTitle"), this);
    label_->setText(QStringLiteral("Details"));
    label_->setFont(TextStyles::font(TextStyle::body, font()));
    layout->addWidget(label_);
    layout->addStretch(1);
    animation_->setDuration(200);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step lands in rotation_, which therefore holds the angle on screen even
    // halfway through a turn.
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        rotation_ = value.toDouble();
        update();
    });
}

void DetailsDisclosure::setExpanded(bool expanded, bool animated) {
    // Setting the state it already has starts no animation and sends no accessibility events.
    if (expanded_ == expanded) return;
    // Stored before the events below, because value() and the accessible state are both read from
    // it.
    expanded_ = expanded;
    const double target = expanded ? 90.0 : 0.0;
    animation_->stop();
    if (animated && isVisible()) {
        // Starts from the current angle, so a reversal midway does not jump: collapsing at 60
        // degrees runs from 60 to 0, not from 90.
        animation_->setStartValue(rotation_);
        animation_->setEndValue(target);
        animation_->start();
    } else {
        // The running animation was stopped above, so no later step can overwrite this angle.
        rotation_ = target;
        update();
    }
    QAccessibleValueChangeEvent event(this, value());
    QAccessible::updateAccessibility(&event);
    QAccessible::State changed;
    // These flags name what changed, not the new values, so both are set whether the row opened or
    // closed; the new values come from state().
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent stateEvent(this, changed);
    QAccessible::updateAccessibility(&stateEvent);
}

QString DetailsDisclosure::value() const {
    return expanded_ ? QStringLiteral("Expanded") : QStringLiteral("Collapsed");
}

void DetailsDisclosure::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            toggle_();
            return;
        default:
            // Other keys go to the base class, which leaves them unaccepted so that a parent can
            // handle them.
            QWidget::keyPressEvent(event);
    }
}

void DetailsDisclosure::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Also when the user changes the font while the row is shown.
    if (event->type() == QEvent::FontChange) label_->setFont(TextStyles::font(TextStyle::body, font()));
}

void DetailsDisclosure::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The focus frame is drawn in paintEvent(), so gaining or losing focus needs a repaint.
    update();
}

void DetailsDisclosure::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void DetailsDisclosure::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the row cancels the click, as with a push button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        toggle_();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void DetailsDisclosure::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor color = TextStyles::color(ForegroundStyle::secondary, palette());
    const QPixmap chevron =
        Icons::pixmap("chevron.right", QSize(chevronSize, chevronSize), color, devicePixelRatioF());
    // The chevron stands at the leading edge and points the way the text reads: right to left it is
    // mirrored and turns the other way.
    const bool mirrored = layoutDirection() == Qt::RightToLeft;
    // With a width of 200 and a chevron of 10, the centre lies at x = 5, or at x = 195 when
    // mirrored.
    const QPointF centre(mirrored ? width() - chevronSize / 2.0 : chevronSize / 2.0, height() / 2.0);
    painter.save();
    painter.translate(centre);
    if (mirrored) painter.scale(-1, 1);
    painter.rotate(rotation_);
    // The origin now lies at the chevron's centre, so drawing from minus half its size makes it
    // turn in place. At 90 degrees it points down in both directions.
    painter.drawPixmap(QPointF(-chevronSize / 2.0, -chevronSize / 2.0), chevron);
    // Drops the shift, mirroring and rotation before the focus frame is drawn in plain widget
    // coordinates.
    painter.restore();
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.backgroundColor = palette().color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

}  // namespace tarnwell::ui
