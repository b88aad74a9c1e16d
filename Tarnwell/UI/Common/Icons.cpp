#include "Tarnwell/UI/Common/Icons.h"

#include <QDir>
#include <QFile>
#include <QPainter>

#include "Tarnwell/UI/Common/Resources.h"

namespace tarnwell::ui::Icons {

namespace {

QString path(std::string_view symbol) {
    return QStringLiteral(":/icons/%1.svg")
        .arg(QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
}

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

bool has(std::string_view symbol) {
    initializeResources();
    return QFile::exists(path(symbol));
}

QIcon icon(std::string_view symbol) {
    if (!has(symbol)) return {};
    return QIcon(path(symbol));
}

QPixmap pixmap(std::string_view symbol, QSize size, const QColor& color, qreal devicePixelRatio) {
    const QIcon source = icon(symbol);
    if (source.isNull()) return {};
    QPixmap image = source.pixmap(size, devicePixelRatio);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), size), color);
    painter.end();
    return image;
}

QIcon tinted(std::string_view symbol, const QColor& color) {
    QIcon result;
    for (const int side : {16, 24, 32, 48, 64}) {
        const QPixmap image = pixmap(symbol, QSize(side, side), color);
        if (!image.isNull()) result.addPixmap(image);
    }
    return result;
}

}  // namespace tarnwell::ui::Icons
