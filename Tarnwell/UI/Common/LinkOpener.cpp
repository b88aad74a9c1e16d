/*
 * Sorts a link by scheme, host and path into open, confirm or refuse, and then acts on that
 * verdict through two replaceable callbacks. The default callbacks are the desktop's URL opener
 * and a modal question box, while the second constructor takes others. A refused link reaches
 * neither callback.
 */
#include "Tarnwell/UI/Common/LinkOpener.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <utility>

namespace tarnwell::ui {

LinkOpener::Decision LinkOpener::decide(const QUrl& url) {
    if (!url.isValid()) return Decision::refuse;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        return url.host().isEmpty() ? Decision::refuse : Decision::open;
    }
    if (scheme == QLatin1String("file")) {
        // A file on another machine (file://host/…) is not something to open from here.
        const QString host = url.host();
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
            return Decision::refuse;
        }
        return url.path().isEmpty() ? Decision::refuse : Decision::confirm;
    }
    return Decision::refuse;
}

LinkOpener::LinkOpener()
    : LinkOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); }, askToOpenFile) {}

LinkOpener::LinkOpener(Open open, Confirm confirm) : open_(std::move(open)), confirm_(std::move(confirm)) {}

bool LinkOpener::open(const QUrl& url, QWidget* parent) const {
    switch (decide(url)) {
        case Decision::open:
            return open_(url);
        case Decision::confirm:
            // Declining ends here without a call to `open_`, and the caller sees the same false as
            // for a failed opening.
            return confirm_(url, parent) && open_(url);
        case Decision::refuse:
            return false;
    }
    return false;
}

LinkOpener& LinkOpener::shared() {
    static LinkOpener opener;
    return opener;
}

bool LinkOpener::askToOpenFile(const QUrl& url, QWidget* parent) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Open Local File?"),
                    QStringLiteral("This link opens “%1” on this computer. Open it?").arg(url.toLocalFile()),
                    QMessageBox::Open | QMessageBox::Cancel, parent);
    // Enter pressed without thinking cancels, and closing the box counts as a refusal too.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setObjectName(QStringLiteral("openLocalFileConfirmation"));
    return box.exec() == QMessageBox::Open;
}

}  // namespace tarnwell::ui
