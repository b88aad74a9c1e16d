#include "Tarnwell/UI/Lists/LastUpdatedText.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/Lists/PopoverPresentation.h"
#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"

namespace tarnwell::ui {

LastUpdatedText::LastUpdatedText(std::shared_ptr<AppModel> model, QWidget* parent)
    : TintedLabel(parent), model_(model) {
    setObjectName(QStringLiteral("lastUpdated"));
    applyFont(parent ? parent->font() : QApplication::font());
    followPalette();

    tick_ = new QTimer(this);
    tick_->setSingleShot(true);
    tick_->setTimerType(Qt::CoarseTimer);
    connect(tick_, &QTimer::timeout, this, [this] {
        render();
        scheduleTick();
    });
    scheduleTick();

    if (model) {
        storeFollower_.followStoreOf(model);
        reload();
    }
    render();
}

void LastUpdatedText::followPalette() {
    setTextColor(TextStyles::color(ForegroundStyle::secondary, palette()));
}

void LastUpdatedText::changeEvent(QEvent* event) {
    TintedLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) followPalette();
    if (event->type() == QEvent::FontChange) widestTextWidth_ = -1;
}

void LastUpdatedText::setReservesWidestText(bool reserves) {
    if (reservesWidestText_ == reserves) return;
    reservesWidestText_ = reserves;
    updateGeometry();
}

QSize LastUpdatedText::sizeHint() const {
    return reserving(TintedLabel::sizeHint());
}

QSize LastUpdatedText::minimumSizeHint() const {
    return reserving(TintedLabel::minimumSizeHint());
}

QSize LastUpdatedText::reserving(QSize hint) const {
    if (!reservesWidestText_) return hint;
    // Measured as the label lays out its text, so that a phrase takes the same room shown as reserved.
    const QFontMetrics metrics = fontMetrics();
    const auto width = [&](const QString& phrase) {
        return metrics.boundingRect(0, 0, 2000, 2000, int(alignment()) | Qt::TextSingleLine, phrase).width();
    };
    if (widestTextWidth_ < 0) {
        // The phrases of a running app, refreshed every few minutes: the longest count of seconds, of
        // minutes and of hours, and the phrases without a time, from a fixed moment. A phrase of days or
        // more, after a long sleep, still widens the label until the next refresh.
        const Date moment = Date::fromUnixSeconds(1.7e9);
        std::vector<std::string> phrases{lastUpdatedText(std::nullopt, moment).text,
                                         lastUpdatedText(moment, moment, {}, true).text};
        for (const double secondsAgo : {59.0, 59 * 60.0, 11 * 3600.0})
            phrases.push_back(lastUpdatedText(Date::fromUnixSeconds(1.7e9 - secondsAgo), moment).text);
        int widest = 0;
        for (const std::string& phrase : phrases) widest = std::max(widest, width(qs(phrase)));
        widestTextWidth_ = widest;
    }
    // The label's frame, margins and indent are what its hint holds beyond the text.
    const int around = std::max(0, hint.width() - width(text()));
    hint.setWidth(std::max(hint.width(), widestTextWidth_ + around));
    return hint;
}

void LastUpdatedText::reload() {
    auto model = model_.lock();
    if (!model || !model->store()) return;
    const ModelListStore& store = *model->store();
    setLastRefreshed(store.lastRefreshed(), lastRefreshFailed(store));
}

void LastUpdatedText::setLastRefreshed(std::optional<Date> lastRefreshed, bool failed) {
    lastRefreshed_ = lastRefreshed;
    lastRefreshFailed_ = failed;
    render();
}

Date LastUpdatedText::now() const {
    if (auto model = model_.lock()) return model->now();
    return Date::now();
}

void LastUpdatedText::applyFont(const QFont& base) {
    setFont(TextStyles::font(TextStyle::caption, base));
}

void LastUpdatedText::render() {
    const LastUpdatedContent content = lastUpdatedText(lastRefreshed_, now(), {}, lastRefreshFailed_);
    setText(qs(content.text));
    setToolTip(qs(content.help.value_or("")));
}

int LastUpdatedText::millisecondsToNextMinute(Date now) {
    const double seconds = now.unixSeconds();
    const double intoMinute = seconds - std::floor(seconds / 60) * 60;
    const int remaining = static_cast<int>(std::ceil((60 - intoMinute) * 1000));
    return std::clamp(remaining, 1, 60000);
}

void LastUpdatedText::scheduleTick() {
    // The wall clock decides where a minute starts; a timer that fires a little early sees the old minute,
    // so the next tick is aimed a few milliseconds past the boundary.
    tick_->start(millisecondsToNextMinute(Date::now()) + 5);
}

}  // namespace tarnwell::ui
