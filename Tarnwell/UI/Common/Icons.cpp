#include "Tarnwell/UI/Common/Icons.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <cmath>
#include <utility>

#include "Tarnwell/UI/Common/Resources.h"

namespace tarnwell::ui::Icons {

namespace {

QString name(std::string_view symbol) {
    return QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size()));
}

QString path(const QString& symbol) {
    return QStringLiteral(":/icons/%1.svg").arg(symbol);
}

// Drawings by symbol, colour, size and ratio. Colours come from the palette, so a palette change makes
// most of them stale: the cache starts over then instead of growing with every palette the app has seen.
class DrawingCache final : public QObject {
  public:
    static DrawingCache& shared() {
        static auto* cache = new DrawingCache;
        return *cache;
    }

    QPixmap drawing(const QString& symbol, QSize size, const QColor& color, qreal ratio) {
        watchPalette();
        const QString key = QStringLiteral("%1|%2|%3x%4|%5")
                                .arg(symbol)
                                .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                                .arg(size.width())
                                .arg(size.height())
                                .arg(ratio);
        const auto found = drawings_.constFind(key);
        if (found != drawings_.constEnd()) return *found;
        QPixmap drawn = draw(symbol, size, color, ratio);
        if (!drawn.isNull()) drawings_.insert(key, drawn);
        return drawn;
    }

    // The drawings of a symbol in one colour at the sizes a button picks from, kept as one icon: buttons
    // handed the same icon share it.
    QIcon tinted(const QString& symbol, const QColor& color) {
        watchPalette();
        const QString key = symbol + QLatin1Char('|') + QString::number(color.rgba(), 16);
        const auto found = icons_.constFind(key);
        if (found != icons_.constEnd()) return *found;
        QIcon icon;
        for (const int side : {16, 24, 32}) {
            const QPixmap image = drawing(symbol, QSize(side, side), color, 1.0);
            if (!image.isNull()) icon.addPixmap(image);
        }
        icons_.insert(key, icon);
        return icon;
    }

    std::size_t count() const { return static_cast<std::size_t>(drawings_.size()); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
            drawings_.clear();
            icons_.clear();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void watchPalette() {
        if (watching_ || !QCoreApplication::instance()) return;
        QCoreApplication::instance()->installEventFilter(this);
        watching_ = true;
    }

    static QPixmap draw(const QString& symbol, QSize size, const QColor& color, qreal ratio) {
        if (!QFile::exists(path(symbol)) || size.isEmpty()) return {};
        const QSize pixels(static_cast<int>(std::lround(size.width() * ratio)),
                           static_cast<int>(std::lround(size.height() * ratio)));
        // Drawn at exactly `pixels`: without a ratio of its own the icon would scale the size by the
        // application's ratio, and the drawing, put in a box of `pixels`, would lose all but one corner.
        QPixmap image = QIcon(path(symbol)).pixmap(pixels, 1.0);
        if (image.isNull()) return {};
        if (image.size() != pixels) {
            // A symbol narrower than its box is centred in it.
            QPixmap boxed(pixels);
            boxed.fill(Qt::transparent);
            QPainter placing(&boxed);
            placing.drawPixmap((pixels.width() - image.width()) / 2, (pixels.height() - image.height()) / 2,
                               image);
            placing.end();
            image = boxed;
        }
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
        painter.end();
        image.setDevicePixelRatio(ratio);
        return image;
    }

    QHash<QString, QPixmap> drawings_;
    QHash<QString, QIcon> icons_;
    bool watching_ = false;
};

QColor styleColor(ForegroundStyle style, QIcon::Mode mode) {
    const QPalette palette = QGuiApplication::palette();
    QColor color = TextStyles::color(style, palette);
    if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.45f);
    return color;
}

// Tints at drawing time with the application palette, so an icon handed to a button once follows every
// later palette.
class PaletteIconEngine final : public QIconEngine {
  public:
    PaletteIconEngine(QString symbol, ForegroundStyle style) : symbol_(std::move(symbol)), style_(style) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size() * ratio, mode, state, ratio));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` is in device pixels.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        const qreal ratio = scale > 0 ? scale : 1.0;
        const QSize logical(static_cast<int>(std::lround(size.width() / ratio)),
                            static_cast<int>(std::lround(size.height() / ratio)));
        return DrawingCache::shared().drawing(symbol_, logical, styleColor(style_, mode), ratio);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QString key() const override { return QStringLiteral("tarnwell.palette"); }
    QIconEngine* clone() const override { return new PaletteIconEngine(symbol_, style_); }
    QString iconName() override { return symbol_; }

  private:
    QString symbol_;
    ForegroundStyle style_;
};

}  // namespace

QStringList names() {
    initializeResources();
    QStringList result;
    for (const QString& file :
         QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name)) {
        result.append(file.chopped(4));
    }
    return result;
}

QIcon applicationIcon() {
    initializeResources();
    // The launcher's drawings at their own sizes, the scalable one in between.
    QIcon icon(QStringLiteral(":/app/tarnwell.svg"));
    for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        icon.addFile(QStringLiteral(":/app/%1x%1/tarnwell.png").arg(size), QSize(size, size));
    }
    return icon;
}

bool has(std::string_view symbol) {
    initializeResources();
    return QFile::exists(path(name(symbol)));
}

QIcon icon(std::string_view symbol, ForegroundStyle style) {
    if (!has(symbol)) return {};
    return QIcon(new PaletteIconEngine(name(symbol), style));
}

QPixmap pixmap(std::string_view symbol, QSize size, const QColor& color, qreal devicePixelRatio) {
    initializeResources();
    return DrawingCache::shared().drawing(name(symbol), size, color,
                                          devicePixelRatio > 0 ? devicePixelRatio : 1.0);
}

QIcon tinted(std::string_view symbol, const QColor& color) {
    initializeResources();
    return DrawingCache::shared().tinted(name(symbol), color);
}

std::size_t cachedDrawings() {
    return DrawingCache::shared().count();
}

}  // namespace tarnwell::ui::Icons
