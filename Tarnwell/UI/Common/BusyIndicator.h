#pragma once

#include <QBasicTimer>
#include <QProgressBar>

namespace tarnwell::ui {

// A progress bar without a range: a block that slides to and fro along a track while work of unknown
// length runs. It draws itself, a few times a second and only while shown, because the style's own busy
// animation repaints at the display's full rate, which for a refresh of a long list cost the main thread
// more than the refresh itself. To assistive technology it is a progress bar as any other.
class BusyIndicator : public QProgressBar {
  public:
    explicit BusyIndicator(QWidget* parent = nullptr);

    // How far the block has come through one sweep there and back, from 0 to 1.
    double phase() const { return phase_; }

    static constexpr int frameInterval = 40;    // milliseconds
    static constexpr int sweepDuration = 1600;  // milliseconds, there and back

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    QBasicTimer timer_;
    double phase_ = 0;
};

}  // namespace tarnwell::ui
