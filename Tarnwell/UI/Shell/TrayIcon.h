#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tarnwell::ui {

// The app's place in the desktop's tray: an icon titled "Tarnwell" whose click asks for the tray popup and
// whose menu opens the main window or quits. Where the desktop has no tray nothing shows, and the app stays
// reachable through its main window (starting the app again shows it).
class TrayIcon : public QObject {
    Q_OBJECT

  public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    void show();

    QMenu* menu() const { return menu_; }
    QAction* quitAction() const { return quitAction_; }
    QSystemTrayIcon* systemTrayIcon() const { return icon_; }

    // The picture for the panel, which has colours of its own, often dark on a light desktop: the symbol in
    // the foreground colour the tray host announces, else a light symbol ringed in dark that reads on any
    // panel. Never the app's palette.
    static QIcon panelIcon(const std::optional<QColor>& panelForeground);
    // The foreground colour an X11 tray host announces for its icons, when it does.
    static std::optional<QColor> hostForeground();

  signals:
    // A click on the icon.
    void popupRequested();
    // "Open Tarnwell", or a double click on the icon.
    void openRequested();
    void quitRequested();

  private:
    void updateIcon();

    QMenu* menu_;
    QAction* openAction_;
    QAction* quitAction_;
    QSystemTrayIcon* icon_;
};

}  // namespace tarnwell::ui
