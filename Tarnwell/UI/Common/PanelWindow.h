#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QWidget;

namespace tarnwell::ui {

// What a popover is on this desktop: a frameless window above the others that closes with Escape and as
// soon as another window takes the focus. It is an ordinary tool window rather than a Qt popup, because a
// popup is left out of the application's accessibility tree: a screen reader would find neither it, nor
// its controls, nor the focus in it.
class PanelWindow final : public QObject {
    Q_OBJECT
  public:
    // Makes the top-level `window` such a panel, named `title` for assistive technology. The panel is owned
    // by the window.
    static PanelWindow* install(QWidget* window, const QString& title);
    // The panel of `window`; null when it is none.
    static PanelWindow* of(const QWidget* window);

    // Whether the panel closed a moment ago because it lost the focus: the click on what opens it took
    // the focus, and toggling must not open it again at once.
    bool closedByFocusJustNow() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    explicit PanelWindow(QWidget* window);

    QWidget* window_;
    QElapsedTimer closedByFocus_;
};

}  // namespace tarnwell::ui
