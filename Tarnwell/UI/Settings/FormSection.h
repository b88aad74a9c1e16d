#pragma once

#include <QFrame>
#include <QString>

#include "Tarnwell/AppModel/Common/PaletteColor.h"

class QLabel;
class QVBoxLayout;

namespace tarnwell::ui {

// One section of a grouped form: an optional header above a rounded group of rows and an optional footer
// below it in the caption font and the secondary colour.
class FormSection : public QWidget {
    Q_OBJECT
  public:
    // An empty header leaves the header out.
    explicit FormSection(const QString& header, QWidget* parent = nullptr);

    // Where the rows go; consecutive rows are split by a thin line.
    void addRow(QWidget* row);
    void addRow(QLayout* row);
    // An empty footer hides it.
    void setFooter(const QString& footer);
    QLabel* footer() const { return footer_; }

  private:
    QFrame* group_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QLabel* footer_ = nullptr;
};

// Draws the widget's text in a palette colour, again after every change of the application's palette.
void setTextTint(QWidget* widget, PaletteColor color);

}  // namespace tarnwell::ui
