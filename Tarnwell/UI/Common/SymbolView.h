#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>
#include <functional>
#include <string>

#include "Tarnwell/AppModel/Common/PaletteColor.h"
#include "Tarnwell/UI/Common/TextStyles.h"

namespace tarnwell::ui {

// One symbol of the icon set, drawn square at `side` points (grown with the font, see `scaledSide`) in a
// colour taken from the widget's palette each time it paints: it needs no re-tinting when the palette
// switches between light and dark.
class SymbolView : public QWidget {
    Q_OBJECT
  public:
    using Tint = std::function<QColor(const QPalette&)>;
    static Tint tint(ForegroundStyle style);
    static Tint tint(PaletteColor color);

    SymbolView(std::string symbol, int side, Tint tint, QWidget* parent = nullptr);

    // Symbol sides are chosen for text of up to 10 points, the usual desktop font; beside larger text they
    // grow in proportion, so a symbol keeps its weight beside the words it stands with.
    static constexpr double designPointSize = 10;
    static int scaledSide(int side, const QFont& font);

    const std::string& symbol() const { return symbol_; }
    void setSymbol(std::string symbol);
    // The colour it draws in now.
    QColor color() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    std::string symbol_;
    int side() const { return scaledSide(side_, font()); }

    int side_;
    Tint tint_;
};

}  // namespace tarnwell::ui
