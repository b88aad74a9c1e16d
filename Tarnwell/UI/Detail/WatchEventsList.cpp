/*
 * Keeps one row per event in step with the list it is given, between a notice for an empty list
 * and a caption. An update matches events to existing rows by sequence number, reuses a row whose
 * event compares equal, builds the rest anew and removes what is left over. A row's resend is
 * passed on as a set holding that row's number. The caption is set separately and is not touched
 * by an update of the events.
 */
#include "Tarnwell/UI/Detail/WatchEventsList.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <map>

#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Detail/WatchEventRow.h"

namespace tarnwell::ui {

namespace {

QLabel* secondaryLabel(const QString& text, TextStyle style, const QString& objectName) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(TextStyles::font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, TextStyles::color(ForegroundStyle::secondary, palette));
    label->setPalette(palette);
    return label;
}

}  // namespace

WatchEventsList::WatchEventsList(QWidget* parent)
    : QWidget(parent),
      rowsLayout_(new QVBoxLayout),
      empty_(secondaryLabel(QStringLiteral("No events yet"), TextStyle::body, QStringLiteral("empty"))),
      caption_(secondaryLabel({}, TextStyle::caption, QStringLiteral("caption"))) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(empty_);
    layout->addLayout(rowsLayout_);
    layout->addWidget(caption_);
    caption_->hide();
}

void WatchEventsList::setEvents(const std::vector<WatchEvent>& events) {
    // Rows of unchanged events stay; a changed event gets a new row shown at once. Rows appearing only on a
    // later turn of the event loop would let the list shrink for a moment and the pane's scroll position
    // jump when events become delivered.
    std::map<std::int64_t, WatchEventRow*> previous;
    // rows() returns a separate vector, so taking rows out of the layout does not disturb this
    // loop. A removed row stays a child of the list, ready to be added again.
    for (WatchEventRow* row : rows()) {
        rowsLayout_->removeWidget(row);
        previous.emplace(row->event().seq, row);
    }
    empty_->setVisible(events.empty());
    // With rows 1, 2 and 3 and new events 2, a changed 3, and 4, row 2 is reused, 3 and 4 are
    // built, and the old rows 1 and 3 remain in the map for removal. Adding in this order makes
    // the rows follow the events.
    for (const WatchEvent& event : events) {
        const auto kept = previous.find(event.seq);
        if (kept != previous.end() && kept->second->event() == event) {
            rowsLayout_->addWidget(kept->second);
            previous.erase(kept);
            continue;
        }
        auto* row = new WatchEventRow(event, this);
        row->setObjectName(QStringLiteral("event%1").arg(event.seq));
        const std::int64_t seq = event.seq;
        // The number is captured by value, as the event reference does not outlive this loop.
        connect(row, &WatchEventRow::resend, this, [this, seq] { emit resendRequested({seq}); });
        rowsLayout_->addWidget(row);
        row->show();
    }
    for (const auto& [seq, row] : previous) {
        row->hide();
        // Deletion waits for the event loop because this row may be the one whose resend signal is
        // still being handled. Detaching it means it is no longer a child of the list meanwhile.
        row->deleteLater();
        row->setParent(nullptr);
    }
}

void WatchEventsList::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Also when the user changes the font while the list is shown.
    if (event->type() == QEvent::FontChange) {
        empty_->setFont(TextStyles::font(TextStyle::body, font()));
        caption_->setFont(TextStyles::font(TextStyle::caption, font()));
    }
}

void WatchEventsList::setCaption(const std::optional<std::string>& caption) {
    caption_->setText(caption ? QString::fromStdString(*caption) : QString());
    caption_->setVisible(caption.has_value());
}

std::vector<WatchEventRow*> WatchEventsList::rows() const {
    std::vector<WatchEventRow*> result;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* row = qobject_cast<WatchEventRow*>(rowsLayout_->itemAt(i)->widget())) result.push_back(row);
    return result;
}

}  // namespace tarnwell::ui
