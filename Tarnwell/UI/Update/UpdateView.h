#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "Tarnwell/AppModel/State/AppModel.h"
#include "Tarnwell/AppModel/Update/UpdateWindowContent.h"

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tarnwell::ui {

class ReleaseNotesBox;

// The content of the update window: the header with the update title and message, the release notes, the
// running-commands warning, the status and the buttons, all following the update controller's state (and
// the count of running commands) as they change, also while the window is closed. 480 points wide and
// exactly as high as its content.
class UpdateView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int fixedWidth = 480;
    static constexpr double notesMaxHeight = 280;
    // Gives the focus to the default button (else the last one), where Return and Space act on it.
    void focusDefaultButton();

    explicit UpdateView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~UpdateView() override;

    const UpdateWindowContent& content() const { return content_; }
    // The buttons of the button row, leading to trailing.
    const std::vector<QPushButton*>& buttons() const { return buttons_; }

    // Closes the window the view is in ("Close", "Later").
    void dismiss();
    // Installs the release on offer; the install goes on when the window closes.
    void install();
    // A check the user asked for ("Try Again", "Check Again", "Check for Updates").
    void checkAgain();
    // Quits the app through its orderly shutdown ("Quit Tarnwell").
    void quit();

  protected:
    bool event(QEvent* event) override;

  private:
    void reload();
    // The texts' styles, from the view's current font.
    void applyFonts();
    void setButtons(const std::vector<UpdateButton>& buttons);
    void fitHeight();

    std::weak_ptr<AppModel> model_;
    std::weak_ptr<UpdateController> updates_;
    AppModel::ObserverID modelObserver_ = 0;
    UpdateController::ObserverID updatesObserver_ = 0;
    UpdateWindowContent content_;
    bool loaded_ = false;

    QLabel* icon_;
    QLabel* title_;
    QLabel* message_;
    ReleaseNotesBox* notes_;
    QWidget* warning_;
    QWidget* banner_;
    QWidget* progress_;
    QProgressBar* progressBar_;
    QWidget* activity_;
    QLabel* activityText_;
    QWidget* confirmation_;
    QLabel* confirmationIcon_;
    QLabel* confirmationText_;
    QHBoxLayout* buttonRow_;
    std::vector<QPushButton*> buttons_;
};

}  // namespace tarnwell::ui
