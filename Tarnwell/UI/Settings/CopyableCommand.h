#pragma once

#include <QWidget>
#include <chrono>

class QLabel;
class QPushButton;
class QTimer;

namespace tarnwell::ui {

// A caption over a command in a fixed-width font, with a button that copies the command to the clipboard.
// The button reads "Copied" for a moment after a copy; further copies meanwhile do not prolong it.
class CopyableCommand : public QWidget {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds defaultCopiedDuration{1500};

    CopyableCommand(const QString& caption, const QString& command, QWidget* parent = nullptr,
                    std::chrono::milliseconds copiedDuration = defaultCopiedDuration);

    // Replaces the clipboard's content with the command alone, as plain text.
    void copy();
    bool isCopied() const { return copied_; }
    QString command() const;

  private:
    void setCopied(bool copied);

    bool copied_ = false;
    QLabel* command_ = nullptr;
    QPushButton* button_ = nullptr;
    QTimer* reset_ = nullptr;
};

}  // namespace tarnwell::ui
