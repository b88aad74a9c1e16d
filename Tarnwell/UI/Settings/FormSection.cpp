/*
 * Lays out a form section as a header, a painted box of rows and a footer, and offers a helper
 * that tints a widget's text. Rows go into the box's layout, with a separator put in before each
 * one but the first. Separators and tinted text store their colours in their palettes, so they are
 * recoloured through Palette::watch, while the box reads its colours at each paint.
 */
#include "Tarnwell/UI/Settings/FormSection.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/TextStyles.h"

namespace tarnwell::ui {
namespace {

// The rounded box behind a section's rows, resolved against the palette whenever it is drawn.
class GroupFrame : public QFrame {
  public:
    using QFrame::QFrame;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen is one unit wide and centred on the outline, so the half-unit inset keeps it
        // inside the widget. At a width of 100 the outline runs from 0.5 to 99.5 and the stroke
        // covers 0 to 100.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor border = palette().color(QPalette::WindowText);
        border.setAlphaF(0.12f);
        painter.setPen(border);
        painter.setBrush(palette().color(QPalette::Base));
        painter.drawRoundedRect(box, 8, 8);
    }
};

// A plain horizontal line is drawn in the WindowText colour, which is why that role is changed
// here.
QFrame* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    Palette::watch(line, [line] {
        QPalette palette = line->palette();
        // The base colour comes from the application's palette. The line's own palette holds the
        // tint set last time and would not follow a change.
        QColor color = QGuiApplication::palette().color(QPalette::WindowText);
        color.setAlphaF(0.1f);
        palette.setColor(QPalette::WindowText, color);
        line->setPalette(palette);
    });
    return line;
}

}  // namespace

FormSection::FormSection(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, this);
        title->setObjectName(QStringLiteral("sectionHeader"));
        title->setTextFormat(Qt::PlainText);
        title->setFont(TextStyles::font(TextStyle::headline));
        title->setContentsMargins(4, 0, 0, 0);
        column->addWidget(title);
    }
    group_ = new GroupFrame(this);
    rows_ = new QVBoxLayout(group_);
    rows_->setContentsMargins(12, 10, 12, 10);
    rows_->setSpacing(8);
    column->addWidget(group_);
    footer_ = new QLabel(this);
    footer_->setObjectName(QStringLiteral("sectionFooter"));
    footer_->setTextFormat(Qt::PlainText);
    footer_->setWordWrap(true);
    footer_->setFont(TextStyles::font(TextStyle::caption));
    footer_->setContentsMargins(4, 0, 4, 0);
    setTextTint(footer_, PaletteColor::secondary);
    // Stays hidden until setFooter() gets some text, so a section without a footer leaves no gap.
    footer_->hide();
    column->addWidget(footer_);
}

void FormSection::addRow(QWidget* row) {
    // The count includes separators, but only zero matters: three rows end up as five items.
    if (rows_->count() > 0) rows_->addWidget(separator(group_));
    rows_->addWidget(row);
}

// Adding the layout to the group's layout also makes the group the parent of the widgets in it,
// whatever parent they were created with.
void FormSection::addRow(QLayout* row) {
    if (rows_->count() > 0) rows_->addWidget(separator(group_));
    rows_->addLayout(row);
}

void FormSection::setFooter(const QString& footer) {
    footer_->setText(footer);
    footer_->setVisible(!footer.isEmpty());
}

// Starts from the widget's current palette, so roles other than the two text roles keep their
// colours.
void setTextTint(QWidget* widget, PaletteColor color) {
    Palette::watch(widget, [widget, color] {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, PaletteColors::resolve(color, QGuiApplication::palette()));
        palette.setColor(QPalette::Text, PaletteColors::resolve(color, QGuiApplication::palette()));
        widget->setPalette(palette);
    });
}

}  // namespace tarnwell::ui
