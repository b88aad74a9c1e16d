#include "Tarnwell/UI/Update/ReleaseNotesBox.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Tarnwell/UI/Common/Foreground.h"
#include "Tarnwell/UI/Common/NotesView.h"
#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "TarnwellCore/Notes/NotesRenderer.h"

namespace tarnwell::ui {

namespace {

constexpr int inset = 10;
constexpr double cornerRadius = 6;

}  // namespace

ReleaseNotesBox::ReleaseNotesBox(double maxHeight, QWidget* parent) : QWidget(parent), maxHeight_(maxHeight) {
    setObjectName(QStringLiteral("releaseNotes"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    // No layout of its own: a layout would answer the parent's height-for-width question in place of this
    // box, which alone knows its notes' height. Both children fill the box.
    empty_ = plainLabel(QStringLiteral("noReleaseNotes"), this);
    empty_->setText(QStringLiteral("This release has no release notes."));
    empty_->setFont(TextStyles::font(TextStyle::callout));
    setForeground(empty_, TextStyles::color(ForegroundStyle::secondary, palette()));

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("releaseNotesScroll"));
    // The notes' text is the one Tab stop of the box: it reaches the links, and the scrolling keys pressed
    // on it move the scroll area. A second stop around it would be an unnamed one to a screen reader.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(inset, inset, inset, inset);
    view_ = new NotesView(content);
    view_->setObjectName(QStringLiteral("releaseNotesText"));
    view_->setAccessibleName(QStringLiteral("Release notes"));
    view_->installEventFilter(this);
    // A link reached with Tab comes into sight.
    connect(view_, &QTextEdit::cursorPositionChanged, this, [this] {
        const QRect cursor = view_->cursorRect();
        const QPoint centre = view_->mapTo(scroll_->widget(), cursor.center());
        scroll_->ensureVisible(centre.x(), centre.y(), 0, cursor.height());
    });
    contentLayout->addWidget(view_);
    scroll_->setWidget(content);
    // The scroll area fills what it holds with the window's colour; the box's tint shows through instead.
    content->setAutoFillBackground(false);

    setNotes({});
}

bool ReleaseNotesBox::hasNotes() const {
    return !view_->blocks().empty();
}

void ReleaseNotesBox::setNotes(const std::string& notes) {
    if (rendered_ && notes == notes_) return;
    rendered_ = true;
    notes_ = notes;
    view_->setBlocks(NotesRenderer::render(notes_));
    const bool has = hasNotes();
    empty_->setVisible(!has);
    scroll_->setVisible(has);
    if (has && width() > 0) contentHeight_ = insetContentHeight(width());
    updateGeometry();
    update();
}

int ReleaseNotesBox::insetContentHeight(int width) const {
    return view_->heightForWidth(std::max(1, width - 2 * inset)) + 2 * inset;
}

int ReleaseNotesBox::heightForWidth(int width) const {
    if (!hasNotes()) return empty_->sizeHint().height();
    // Short notes make the box grow; long ones scroll inside `maxHeight`.
    const int content = std::max(1, insetContentHeight(width));
    return std::min(static_cast<int>(std::floor(maxHeight_)), content);
}

QSize ReleaseNotesBox::sizeHint() const {
    const int width = this->width() > 0 ? this->width() : 440;
    return {width, heightForWidth(width)};
}

QSize ReleaseNotesBox::minimumSizeHint() const {
    return {0, heightForWidth(width() > 0 ? width() : 440)};
}

bool ReleaseNotesBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_ || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    QScrollBar* bar = scroll_->verticalScrollBar();
    switch (key->key()) {
        case Qt::Key_Up:
            bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            return true;
        case Qt::Key_Down:
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            return true;
        case Qt::Key_PageUp:
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            return true;
        case Qt::Key_PageDown:
        case Qt::Key_Space:
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            return true;
        case Qt::Key_Home:
            bar->triggerAction(QAbstractSlider::SliderToMinimum);
            return true;
        case Qt::Key_End:
            bar->triggerAction(QAbstractSlider::SliderToMaximum);
            return true;
        default:
            return QWidget::eventFilter(watched, event);
    }
}

void ReleaseNotesBox::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The scroll area's style sheet keeps palette changes from everything inside it, the notes among
        // them: each takes the box's palette here, and the notes are built again in its colours.
        scroll_->setPalette(palette());
        for (QWidget* inside : scroll_->findChildren<QWidget*>()) inside->setPalette(palette());
        setForeground(empty_, TextStyles::color(ForegroundStyle::secondary, palette()));
        update();
        return;
    }
    if (event->type() != QEvent::FontChange) return;
    view_->restyle();
    if (hasNotes() && width() > 0) contentHeight_ = insetContentHeight(width());
    updateGeometry();
}

void ReleaseNotesBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    empty_->setGeometry(rect());
    scroll_->setGeometry(rect());
    if (hasNotes()) contentHeight_ = insetContentHeight(event->size().width());
}

void ReleaseNotesBox::paintEvent(QPaintEvent*) {
    if (!hasNotes()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(
        path, PaletteColors::withOpacity(TextStyles::color(ForegroundStyle::quaternary, palette()), 0.5));
}

}  // namespace tarnwell::ui
