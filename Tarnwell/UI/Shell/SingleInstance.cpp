/*
 * `claim` decides by an flock which process is the app; the socket only carries the request to
 * show the window. The winner goes on to `listen`, whose handler emits `activationRequested` when
 * a request comes in. A loser connects, writes its request and returns `forwarded`, or gives up at
 * the deadline with `unreachable`.
 */
#include "Tarnwell/UI/Shell/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <system_error>
#include <utility>

namespace tarnwell::ui {

namespace {

constexpr const char* lockName = "app-instance.lock";
constexpr const char* socketName = "app-instance.sock";
constexpr char showRequest[] = "show\n";

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path directory, QObject* parent)
    : QObject(parent), directory_(std::move(directory)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

SingleInstance::Role SingleInstance::claim(std::chrono::milliseconds connectTimeout) {
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    const std::string lockPath = (directory_ / lockName).string();
    lockFD_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // No `listen` here: without the lock nothing proves that the socket file is stale, and
    // removing it could cut off a running app.
    if (!lockFD_) return Role::primary;
    // The kernel drops the lock when the holder's descriptor closes, even in a crash, so a
    // leftover lock file blocks nobody.
    if (::flock(lockFD_.get(), LOCK_EX | LOCK_NB) == 0) {
        listen();
        return Role::primary;
    }
    lockFD_.reset();

    // The holder listens right after taking the lock; a start at that very moment tries again briefly.
    const QString socketPath = QString::fromStdString((directory_ / socketName).string());
    QDeadlineTimer deadline(connectTimeout);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(showRequest);
            socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
            socket.disconnectFromServer();
            return Role::forwarded;
        }
        // A refused connection fails at once, so the pause keeps the loop from spinning: the
        // default 5 seconds allow about 100 tries.
        QThread::msleep(50);
    }
    return Role::unreachable;
}

void SingleInstance::listen() {
    const QString socketPath = QString::fromStdString((directory_ / socketName).string());
    // Holding the lock proves that a socket file left there belongs to a process that is gone.
    QLocalServer::removeServer(socketPath);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath)) return;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Only the newline counts: if the request arrives as "sh" and "ow\n", the first
                // read does nothing and the second asks for the window.
                if (socket->readAll().contains('\n')) {
                    emit activationRequested();
                    socket->disconnectFromServer();
                }
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

}  // namespace tarnwell::ui
