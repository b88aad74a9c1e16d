#pragma once

#include <QDialog>
#include <memory>

#include "Tarnwell/AppModel/State/AppModel.h"

namespace tarnwell::ui {

class UpdateView;

// The "Software Update" window: an UpdateView in a window as high as its content. It is not modal, counts
// towards the app's open windows while shown, and Return runs the view's default button. Closing it stops
// no check and no install.
class UpdateWindow : public QDialog {
    Q_OBJECT
  public:
    explicit UpdateWindow(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~UpdateWindow() override;

    UpdateView* view() const { return view_; }
    // Shows the window, or brings it forward when it is already open.
    void present();

  private:
    UpdateView* view_;
};

}  // namespace tarnwell::ui
