#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "Tarnwell/UI/Common/ListStoreFollower.h"
#include "Tarnwell/UI/Common/TintedLabel.h"
#include "TarnwellCore/Support/Date.h"

class QTimer;

namespace tarnwell::ui {

// "Not updated yet", "Updated …" with the time of the last refresh relative to now, or "Update failed"
// when that refresh fetched nothing, in the caption style; the absolute time is its tooltip. The text is made
// again at the start of every minute, so the relative phrase moves on without a refresh. Its colour follows
// palette changes.
class LastUpdatedText : public TintedLabel {
    Q_OBJECT
  public:
    // With a model it shows its current store's last refresh and takes "now" from the model's clock.
    explicit LastUpdatedText(std::shared_ptr<AppModel> model = nullptr, QWidget* parent = nullptr);

    // Without a model: the refresh to show, and whether it fetched nothing.
    void setLastRefreshed(std::optional<Date> lastRefreshed, bool failed = false);
    // Makes the text again for the current time.
    void render();
    // Its style, from `base`: the text around it. Called again by the owner when that text's font changes.
    void applyFont(const QFont& base);
    // Milliseconds from `now` to the start of the next minute (never 0: at a minute's start, a whole one).
    static int millisecondsToNextMinute(Date now);
    // Whether it asks for the room of its widest phrase ("Updated 59 minutes ago" and the like) rather than
    // of the one it shows, so that a layout sized to it keeps its size as the minutes pass.
    void setReservesWidestText(bool reserves);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void followPalette();
    void reload();
    Date now() const;
    void scheduleTick();
    QSize reserving(QSize hint) const;

    std::weak_ptr<AppModel> model_;
    ListStoreFollower storeFollower_{this, [this] { reload(); }};
    std::optional<Date> lastRefreshed_;
    bool lastRefreshFailed_ = false;
    QTimer* tick_ = nullptr;
    bool reservesWidestText_ = false;
    // The widest phrase's width at the font it was measured in; -1 until measured.
    mutable int widestTextWidth_ = -1;
};

}  // namespace tarnwell::ui
