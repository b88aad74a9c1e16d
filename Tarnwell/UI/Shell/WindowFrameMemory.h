#pragma once

#include <QByteArray>
#include <QObject>
#include <chrono>
#include <filesystem>
#include <optional>

class QTimer;
class QWidget;

namespace tarnwell::ui {

// Remembers a window's position and size across launches in a small text file: the Base64 text of Qt's
// saved geometry, with nothing before or after it. Restores it when attached, then saves whenever the window
// is moved, resized or closed, but never while the window is full screen. Nothing is ever reported: a
// missing or unusable file leaves the window at its default size, a failed save keeps the previous file.
class WindowFrameMemory : public QObject {
    Q_OBJECT

  public:
    // Window managers drag an edge as a run of resizes with no end marker Qt would pass on; a save waits
    // until moves and resizes have been quiet this long, so the drag writes the final frame once.
    static constexpr std::chrono::milliseconds defaultSettleDelay{400};

    // Restores the window's frame from `file` and starts watching it. The memory is a child of the window.
    WindowFrameMemory(std::filesystem::path file, QWidget* window,
                      std::chrono::milliseconds settleDelay = defaultSettleDelay);

    // The saved geometry in the file, when the file holds UTF-8 text that is valid Base64 of something.
    static std::optional<QByteArray> readFrame(const std::filesystem::path& file);

    // Writes the window's frame now, unless it is full screen.
    void saveFrame();
    // A move or resize waiting for the window to settle.
    bool hasPendingSave() const;

    const std::filesystem::path& file() const { return file_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void restore();

    std::filesystem::path file_;
    QWidget* window_;
    QTimer* settle_;
};

}  // namespace tarnwell::ui
