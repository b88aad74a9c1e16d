#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

#include "Tarnwell/UI/Shell/ActivationPolicy.h"
#include "TarnwellCore/Support/MainExecutor.h"

class QWidget;

namespace tarnwell::ui {

// Counts the app's open windows (main, settings, update; never the tray popup): the app is a regular app
// while at least one is open and an accessory otherwise. GUI thread only.
class DockPresence : public QObject {
    Q_OBJECT

  public:
    DockPresence(std::shared_ptr<ActivationPolicy> policy, std::shared_ptr<MainExecutor> executor);

    // The process-wide one, made with the Qt policy and executor on first use (GUI thread).
    static DockPresence& shared();

    // A window was shown: the count grows, the policy becomes regular at once, and activation and raising
    // of the windows follow on a later turn of the event loop, once the window is really up.
    void windowAppeared();
    // A window went away: the count shrinks (never below 0); at 0 the policy becomes accessory.
    void windowDisappeared();

    // Calls the two above on the window's show and hide events, for as long as the window lives; a window
    // that is destroyed while shown counts as hidden.
    void track(QWidget* window);

    std::int64_t count() const { return count_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::shared_ptr<ActivationPolicy> policy_;
    std::shared_ptr<MainExecutor> executor_;
    std::int64_t count_ = 0;
};

}  // namespace tarnwell::ui
