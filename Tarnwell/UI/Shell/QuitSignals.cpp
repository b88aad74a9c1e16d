/*
 * Quit signals become ordinary reads: the constructor blocks them and opens a signalfd over the
 * same set, a notifier fires when it is readable, and `readSignals` hands the numbers to
 * `onSignal_`.
 */
#include "Tarnwell/UI/Shell/QuitSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <utility>

namespace tarnwell::ui {

namespace {

sigset_t quitSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void QuitSignals::block() {
    const sigset_t set = quitSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

QuitSignals::QuitSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    block();
    const sigset_t set = quitSignalSet();
    fd_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd_) return;
    notifier_ = new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readSignals(); });
}

QuitSignals::~QuitSignals() {
    // Goes before `fd_` closes: members are destroyed before QObject deletes its children, so the
    // notifier would otherwise still watch a closed descriptor.
    delete notifier_;
}

void QuitSignals::readSignals() {
    for (;;) {
        signalfd_siginfo info{};
        const ssize_t count = ::read(fd_.get(), &info, sizeof info);
        if (count == static_cast<ssize_t>(sizeof info)) {
            if (onSignal_) onSignal_(static_cast<int>(info.ssi_signo));
            continue;
        }
        // An interrupted read is tried again; EAGAIN, once no signal is pending, ends the loop.
        if (count < 0 && errno == EINTR) continue;
        return;
    }
}

}  // namespace tarnwell::ui
