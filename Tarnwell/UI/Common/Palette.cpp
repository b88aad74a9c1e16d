/*
 * Resolves the app's colours against a palette and reruns a callback when the application's
 * palette changes. Each DynamicColor overload ends in the resolve that picks between the dark and
 * light value, with the appearance read from the palette's own window and text colours. The link
 * colour is stepped through lightness until the contrast function accepts it. A watch lives as an
 * event filter on the application, owned by its context.
 */
#include "Tarnwell/UI/Common/Palette.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>

#include "Tarnwell/UI/Common/Resources.h"

namespace tarnwell::ui {

QColor DynamicColor::resolve(Appearance appearance) const {
    return Palette::resolve(appearance, dark, light);
}

QColor DynamicColor::resolve(const QPalette& palette) const {
    return resolve(Palette::appearance(palette));
}

QColor DynamicColor::resolve() const {
    return resolve(QGuiApplication::palette());
}

namespace Palette {

namespace {

// Sends every application palette change to one callback until its context is destroyed.
class PaletteChangeFilter final : public QObject {
  public:
    // The context is the QObject parent, so it deletes the filter and Qt then drops it from the
    // application. Without an application object nothing is installed, and only the first run in
    // `watch` happens.
    PaletteChangeFilter(QObject* context, std::function<void()> apply)
        : QObject(context), apply_(std::move(apply)) {
        if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A filter on the application sees the events of other objects too. The check on `watched`
        // keeps `apply_` to one run per change, and keeps the event sent below from starting
        // another round.
        if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
            // Qt tells the application before its windows, whose widgets still hold the old palette: the
            // context's window takes the new one first, so that `apply` reads the colours of now from its
            // widgets. Qt's own event to the window then finds nothing left to change.
            if (auto* widget = qobject_cast<QWidget*>(parent())) {
                QEvent change(QEvent::ApplicationPaletteChange);
                QCoreApplication::sendEvent(widget->window(), &change);
            }
            apply_();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> apply_;
};

}  // namespace

Appearance appearance(const QPalette& palette) {
    const int window = palette.color(QPalette::Window).lightness();
    const int text = palette.color(QPalette::WindowText).lightness();
    // Equal lightness counts as light. A window of 30 under text of 220 is dark.
    return window < text ? Appearance::dark : Appearance::light;
}

QColor resolve(Appearance appearance, std::uint32_t dark, std::uint32_t light) {
    const std::uint32_t value = appearance == Appearance::dark ? dark : light;
    QColor color;
    // For 0x93B59B the bytes are 147, 181 and 155, giving about 0.576, 0.710 and 0.608.
    color.setRgbF(static_cast<float>(((value >> 16) & 0xFF) / 255.0),
                  static_cast<float>(((value >> 8) & 0xFF) / 255.0),
                  static_cast<float>((value & 0xFF) / 255.0), 1.0f);
    return color;
}

QColor accent(const QPalette& palette) {
    // Read once per process, a failed read included. Only the fallback to the highlight colour
    // follows the palette passed in.
    static const QColor asset = [] {
        initializeResources();
        QFile file(QStringLiteral(":/colors/AccentColor"));
        if (!file.open(QIODevice::ReadOnly)) return QColor();
        return QColor::fromString(QString::fromUtf8(file.readAll()).trimmed());
    }();
    return asset.isValid() ? asset : palette.color(QPalette::Highlight);
}

QColor accent() {
    return accent(QGuiApplication::palette());
}

double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& color) {
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    };
    const double first = luminance(a);
    const double second = luminance(b);
    // The 0.05 keeps the divisor above zero: white on black gives 1.05 / 0.05 = 21. Taking max and
    // min makes the argument order irrelevant.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor link(const QPalette& palette, QPalette::ColorRole background) {
    constexpr double readable = 4.5;
    const QColor ground = palette.color(background);
    QColor color = palette.color(QPalette::Link);
    color.setAlpha(255);
    const bool dark = ground.lightnessF() < 0.5;
    // Keeps the hue and moves the lightness away from the background in small steps.
    float hue = 0, saturation = 0, lightness = 0;
    color.getHslF(&hue, &saturation, &lightness);
    // A hundred steps of 0.01 span the whole lightness range, so the loop ends at black or white
    // at the latest. A colour that already has the contrast takes no step.
    for (int step = 0; step < 100 && contrast(color, ground) < readable; ++step) {
        lightness = std::clamp(lightness + (dark ? 0.01f : -0.01f), 0.0f, 1.0f);
        color = QColor::fromHslF(hue, saturation, lightness);
    }
    return color;
}

void watch(QObject* context, std::function<void()> apply) {
    // Must run before the move below, which leaves `apply` without a callback to rely on.
    apply();
    new PaletteChangeFilter(context, std::move(apply));
}

}  // namespace Palette

}  // namespace tarnwell::ui
