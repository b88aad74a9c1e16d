#include "Tarnwell/UI/Shell/WindowFrameMemory.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStringDecoder>
#include <QTimer>
#include <QWidget>
#include <utility>

#include "TarnwellCore/JSON/JSONFileStore.h"

namespace tarnwell::ui {

WindowFrameMemory::WindowFrameMemory(std::filesystem::path file, QWidget* window,
                                     std::chrono::milliseconds settleDelay)
    : QObject(window), file_(std::move(file)), window_(window), settle_(new QTimer(this)) {
    settle_->setSingleShot(true);
    settle_->setInterval(settleDelay);
    connect(settle_, &QTimer::timeout, this, &WindowFrameMemory::saveFrame);
    // A quit ends the event loop without closing the windows; a move that has not settled yet is kept.
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (hasPendingSave()) saveFrame();
        });
    }
    // Watching starts after the restore, so the restore itself saves nothing.
    restore();
    window_->installEventFilter(this);
}

std::optional<QByteArray> WindowFrameMemory::readFrame(const std::filesystem::path& file) {
    std::optional<std::string> bytes;
    try {
        bytes = readWholeFile(file);
    } catch (...) {
        return std::nullopt;
    }
    if (!bytes || bytes->empty()) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
    if (decoder.hasError()) return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return std::nullopt;
    return decoded.decoded;
}

void WindowFrameMemory::restore() {
    if (const auto frame = readFrame(file_)) window_->restoreGeometry(*frame);
}

void WindowFrameMemory::saveFrame() {
    settle_->stop();
    if (window_->isFullScreen()) return;
    const QByteArray text = window_->saveGeometry().toBase64();
    try {
        writeFileAtomically(file_, std::string_view(text.constData(), static_cast<size_t>(text.size())));
    } catch (...) {
        // The previous file, or none, stays; the next move or close tries again.
    }
}

bool WindowFrameMemory::hasPendingSave() const {
    return settle_->isActive();
}

bool WindowFrameMemory::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
                // Hidden windows move and resize while they are set up; only a frame on screen is remembered.
                if (window_->isVisible() && !window_->isFullScreen()) settle_->start();
                break;
            case QEvent::Close:
                saveFrame();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tarnwell::ui
