#include "Tarnwell/UI/Shell/TrayIcon.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/Palette.h"

namespace tarnwell::ui {

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), menu_(new QMenu), icon_(new QSystemTrayIcon(this)) {
    menu_->setObjectName(QStringLiteral("trayMenu"));
    openAction_ = menu_->addAction(QStringLiteral("Open Tarnwell"));
    openAction_->setObjectName(QStringLiteral("openTarnwellAction"));
    menu_->addSeparator();
    quitAction_ = menu_->addAction(QStringLiteral("Quit"));
    quitAction_->setObjectName(QStringLiteral("quitAction"));
    quitAction_->setToolTip(QStringLiteral("Quit Tarnwell"));
    quitAction_->setShortcut(QKeySequence::Quit);
    connect(openAction_, &QAction::triggered, this, &TrayIcon::openRequested);
    connect(quitAction_, &QAction::triggered, this, &TrayIcon::quitRequested);

    icon_->setToolTip(QStringLiteral("Tarnwell"));
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) emit popupRequested();
        if (reason == QSystemTrayIcon::DoubleClick) emit openRequested();
    });
    // The icon is drawn in the text colour of the current palette, so it stays visible in light and dark.
    Palette::watch(this, [this] { updateIcon(); });
}

TrayIcon::~TrayIcon() {
    delete menu_;
}

void TrayIcon::show() {
    icon_->show();
}

bool TrayIcon::isAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::updateIcon() {
    icon_->setIcon(
        Icons::tinted("arrow.triangle.pull", QGuiApplication::palette().color(QPalette::WindowText)));
}

}  // namespace tarnwell::ui
