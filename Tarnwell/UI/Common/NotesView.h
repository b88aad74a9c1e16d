#pragma once

#include <QTextBrowser>
#include <map>
#include <vector>

#include "TarnwellCore/Notes/NotesBlock.h"

class QTextCursor;

namespace tarnwell::ui {

class LinkOpener;

// Rendered notes as one read-only, selectable text with working links, as tall as its content at the width
// it is given. The text is built block by block through text cursors, so nothing an agent wrote is ever
// read as HTML or Markdown by Qt.
class NotesView : public QTextBrowser {
    Q_OBJECT
  public:
    // Links open through `opener` (the app's shared opener when null), which asks before a local file.
    explicit NotesView(QWidget* parent = nullptr, LinkOpener* opener = nullptr);

    // Shows `blocks`; the same blocks again leave the text and the measured heights alone.
    void setBlocks(std::vector<NotesBlock> blocks);
    const std::vector<NotesBlock>& blocks() const { return blocks_; }
    // Builds the text again in the application's fonts and the palette of now. The view does so itself on
    // its own palette and font changes; its style sheet keeps the application's font change from it, so
    // the widget holding it passes that on.
    void restyle();

    // The height of the text laid out at `width` (400 when the width is not positive), whole pixels.
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // How many widths have a measured height; for tests of the cache.
    std::size_t measuredWidthCount() const { return heights_.size(); }

  protected:
    // Copies plain text only, with line separators turned into line feeds.
    QMimeData* createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void rebuild();
    void followLink(const QUrl& url);

    std::vector<NotesBlock> blocks_;
    LinkOpener* opener_;
    mutable std::map<int, int> heights_;
};

}  // namespace tarnwell::ui
