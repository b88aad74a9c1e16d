#pragma once

#include <QWidget>
#include <string>

class QLabel;
class QScrollArea;

namespace tarnwell::ui {

class NotesView;

// A release's notes in the update window: rendered by the notes renderer and drawn by a NotesView, never
// read as HTML or Markdown by Qt. The box grows with short notes up to `maxHeight` and scrolls longer ones;
// notes without blocks show a line saying so.
class ReleaseNotesBox : public QWidget {
    Q_OBJECT
  public:
    explicit ReleaseNotesBox(double maxHeight, QWidget* parent = nullptr);

    // The same notes again leave the rendered text (and its scroll position) alone.
    void setNotes(const std::string& notes);
    const std::string& notes() const { return notes_; }
    double maxHeight() const { return maxHeight_; }
    // The height of the inset notes at the current width; 0 before the first layout.
    double contentHeight() const { return contentHeight_; }
    bool hasNotes() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    int insetContentHeight(int width) const;

    double maxHeight_;
    double contentHeight_ = 0;
    std::string notes_;
    bool rendered_ = false;
    QLabel* empty_;
    QScrollArea* scroll_;
    NotesView* view_;
};

}  // namespace tarnwell::ui
