/*
 * Clicks and menu actions of the tray icon are turned into signals, and the owner decides what
 * they open. The picture is made apart from that: `updateIcon` asks `hostForeground` for the
 * panel's colour and passes the answer to `panelIcon`. An empty answer is an ordinary result, not
 * an error, and selects the ringed symbol. `hostForeground` waits for replies from the X server,
 * so it runs on palette changes rather than on each click.
 */
#include "Tarnwell/UI/Shell/TrayIcon.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <cstdint>
#include <cstring>

#if TARNWELL_HAS_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#endif

#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/StandardShortcut.h"

namespace tarnwell::ui {

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), menu_(new QMenu), icon_(new QSystemTrayIcon(this)) {
    menu_->setObjectName(QStringLiteral("trayMenu"));
    openAction_ = menu_->addAction(QStringLiteral("Open Tarnwell"));
    openAction_->setObjectName(QStringLiteral("openTarnwellAction"));
    menu_->addSeparator();
    quitAction_ = menu_->addAction(QStringLiteral("Quit"));
    quitAction_->setObjectName(QStringLiteral("quitAction"));
    quitAction_->setToolTip(QStringLiteral("Quit Tarnwell"));
    quitAction_->setShortcuts(standardShortcuts(QKeySequence::Quit));
    connect(openAction_, &QAction::triggered, this, &TrayIcon::openRequested);
    connect(quitAction_, &QAction::triggered, this, &TrayIcon::quitRequested);

    icon_->setToolTip(QStringLiteral("Tarnwell"));
    icon_->setContextMenu(menu_);
    // Other reasons are ignored; a context click needs no signal, since the menu set above opens
    // by itself.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) emit popupRequested();
        if (reason == QSystemTrayIcon::DoubleClick) emit openRequested();
    });
    // A palette change may come with a new desktop theme, and so with new panel colours.
    Palette::watch(this, [this] { updateIcon(); });
}

TrayIcon::~TrayIcon() {
    // The menu has no parent, as a QMenu accepts only a widget, and QSystemTrayIcon does not take
    // ownership of its context menu.
    delete menu_;
}

void TrayIcon::show() {
    icon_->show();
}

void TrayIcon::updateIcon() {
    icon_->setIcon(panelIcon(hostForeground()));
}

QIcon TrayIcon::panelIcon(const std::optional<QColor>& panelForeground) {
    constexpr const char* symbol = "arrow.triangle.pull";
    if (panelForeground) return Icons::tinted(symbol, *panelForeground);
    QIcon result;
    // Each common panel size gets a picture of its own, because scaling one picture would blur the
    // ring or change its one-pixel width.
    for (const int side : {16, 22, 24, 32, 48}) {
        // The symbol inset by a pixel, with a dark ring drawn from copies of itself shifted around it.
        const QSize inner(side - 2, side - 2);
        const QPixmap ring = Icons::pixmap(symbol, inner, QColor(0x20, 0x20, 0x20, 220));
        const QPixmap face = Icons::pixmap(symbol, inner, QColor(0xF5, 0xF5, 0xF5));
        QPixmap picture(side, side);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        // The eight offsets around (1, 1), where the face goes, spread the ring one pixel in every
        // direction. At side 22 the copies are 20 wide: the face covers pixels 1 to 20 and the
        // ring 0 to 21, so nothing is cut off.
        for (const QPoint offset : {QPoint(0, 1), QPoint(2, 1), QPoint(1, 0), QPoint(1, 2), QPoint(0, 0),
                                    QPoint(2, 2), QPoint(0, 2), QPoint(2, 0)})
            painter.drawPixmap(offset, ring);
        painter.drawPixmap(QPoint(1, 1), face);
        painter.end();
        result.addPixmap(picture);
    }
    return result;
}

std::optional<QColor> TrayIcon::hostForeground() {
#if TARNWELL_HAS_XCB
    // The interface is null when Qt runs on another platform, such as Wayland, and the caller
    // falls back to the ringed symbol.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return std::nullopt;
    // The 1 asks for existing atoms only. A name that no client has registered gives NONE, which
    // already shows that no tray host has announced anything. xcb allocates replies with malloc,
    // hence `free` as the deleter.
    const auto atom = [connection](const char* name) -> xcb_atom_t {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                connection,
                xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    };
    // The tray host is the window that owns this selection, and its colours are a property on that
    // window. The final 0 is the X screen number, so only a tray on screen 0 is found.
    const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
    const xcb_atom_t colors = atom("_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colors == XCB_ATOM_NONE) return std::nullopt;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr),
        &std::free);
    if (!owner || owner->owner == static_cast<xcb_window_t>(XCB_WINDOW_NONE)) return std::nullopt;
    // The length asked for is in 32-bit units: 12 values make four colours of three channels.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, owner->owner, colors, XCB_ATOM_CARDINAL, 0, 12),
            nullptr),
        &std::free);
    // Foreground, error, warning and success, each red, green and blue from 0 to 65535.
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 12)
        return std::nullopt;
    // The check above counts bytes, unlike the request: 12 bytes are three 32-bit values, so the
    // foreground alone is enough.
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    // Dropping the low 8 bits brings 16-bit channels to Qt's 0 to 255: 65535 becomes 255 and 32896
    // becomes 128.
    return QColor::fromRgb(static_cast<int>(values[0] >> 8), static_cast<int>(values[1] >> 8),
                           static_cast<int>(values[2] >> 8));
#else
    return std::nullopt;
#endif
}

}  // namespace tarnwell::ui
