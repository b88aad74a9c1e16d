#include "Tarnwell/UI/Lists/LastUpdatedText.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>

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
