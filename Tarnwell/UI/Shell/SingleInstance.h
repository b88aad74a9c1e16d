#pragma once

#include <QObject>
#include <chrono>
#include <filesystem>

#include "TarnwellCore/Support/FileDescriptor.h"

class QLocalServer;

namespace tarnwell::ui {

// Keeps one app per user. The first process holds a lock file in the data directory for its life and
// listens on a local socket beside it; a later start finds the lock taken, asks the running app to show its
// window, and ends. So the app stays reachable when the desktop has no tray and its window was closed.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Role {
        // This process is the app.
        primary,
        // Another process is the app and was asked to show its window.
        forwarded,
        // Another process holds the lock but could not be reached.
        unreachable,
    };

    // "app-instance.lock" and "app-instance.sock" in `directory`.
    explicit SingleInstance(std::filesystem::path directory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or hands over to the holder. When the lock file cannot be made at all, the process
    // runs as the app rather than not at all.
    Role claim(std::chrono::milliseconds connectTimeout = std::chrono::seconds(5));

  signals:
    // A later start asked for the window.
    void activationRequested();

  private:
    void listen();

    std::filesystem::path directory_;
    FileDescriptor lockFD_;
    QLocalServer* server_ = nullptr;
};

}  // namespace tarnwell::ui
