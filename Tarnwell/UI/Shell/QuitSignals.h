#pragma once

#include <QObject>
#include <functional>

#include "TarnwellCore/Support/FileDescriptor.h"

class QSocketNotifier;

namespace tarnwell::ui {

// Turns SIGTERM, SIGINT and SIGHUP into calls on the GUI thread, so that they quit the app in order instead
// of ending it at once. The signals are blocked in every thread (`block` runs in `main` before any thread
// starts, and threads inherit the mask) and read from a signalfd that the event loop watches.
class QuitSignals : public QObject {
    Q_OBJECT

  public:
    // Blocks the three signals in the calling thread. Call it first in `main`.
    static void block();

    // Watches the signals; `onSignal` gets the signal number, once per delivered signal.
    explicit QuitSignals(std::function<void(int)> onSignal, QObject* parent = nullptr);
    ~QuitSignals() override;


  private:
    void readSignals();

    std::function<void(int)> onSignal_;
    FileDescriptor fd_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tarnwell::ui
