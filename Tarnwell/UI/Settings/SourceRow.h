#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "TarnwellCore/Model/Source.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace tarnwell::ui {

// One configured source: forge, host and owner in one line, and under it the owner hint while the owner is
// blank. Each edit hands the changed source on at once. A field being typed in is never rewritten from the
// source it was given: the source's host is normalised, and writing that back mid-word would move the
// cursor and swallow the user's blanks and capitals. The field catches up when editing ends.
class SourceRow : public QWidget {
    Q_OBJECT
  public:
    explicit SourceRow(QWidget* parent = nullptr);

    void setSource(const Source& source);
    const Source& source() const { return source_; }

    // The row's source with one field changed.
    std::function<void(const Source&)> onChange;
    std::function<void()> onRemove;

  private:
    void render();
    void change(const Source& source);

    Source source_;
    QComboBox* forge_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* owner_ = nullptr;
    QToolButton* remove_ = nullptr;
    QLabel* ownerHint_ = nullptr;
};

}  // namespace tarnwell::ui
