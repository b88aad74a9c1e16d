/*
 * Draws avatars as either a clipped picture or a tinted initial, and gets pictures through one
 * loader shared by the whole process. A widget starts with the initial; load asks the loader, and
 * a picture it answers with ends in setImage, which repaints. Painting itself is static, so views
 * without a widget per avatar can pair paint with cachedPicture. The loader has to be set before
 * load is called, as a load without one returns and is not retried.
 */
#include "Tarnwell/UI/Common/AvatarWidget.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <QPointer>

#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"

namespace tarnwell::ui {

AvatarWidget::AvatarWidget(QString name, int size, AvatarShape shape, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), size_(size), shape_(shape) {
    setFixedSize(size, size);
    setToolTip(name_);
}

void AvatarWidget::setImage(const QPixmap& image) {
    image_ = image;
    update();
}

namespace {
std::shared_ptr<AvatarLoader>& sharedLoader() {
    static std::shared_ptr<AvatarLoader> loader;
    return loader;
}
}  // namespace

void AvatarWidget::setLoader(std::shared_ptr<AvatarLoader> loader) {
    sharedLoader() = std::move(loader);
}

const std::shared_ptr<AvatarLoader>& AvatarWidget::loader() {
    return sharedLoader();
}

AvatarLoader::Image AvatarWidget::decode(const std::string& bytes) {
    // Stops at QImage, which unlike QPixmap may be used off the GUI thread; the pixmap is made
    // later, in load or cachedPicture.
    QImage image =
        QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
    if (image.isNull()) return nullptr;
    return std::make_shared<const QtAvatarImage>(std::move(image));
}

void AvatarWidget::load(const std::optional<URL>& url) {
    const std::shared_ptr<AvatarLoader>& loader = sharedLoader();
    if (!loader || !url) return;
    // The widget may be gone by the time the loader answers, so the callback holds a QPointer,
    // which turns null with it. A null image fails the cast and leaves the avatar as it is.
    auto show = [self = QPointer<AvatarWidget>(this)](AvatarLoader::Image image) {
        const auto* picture = dynamic_cast<const QtAvatarImage*>(image.get());
        if (self && picture) self->setImage(QPixmap::fromImage(picture->image));
    };
    if (AvatarLoader::Image cached = loader->cachedImage(url)) {
        show(cached);
        return;
    }
    loader->image(url, show);
}

QString AvatarWidget::initial() const {
    return qs(avatarInitial(name_.toStdString()));
}

void AvatarWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), name_, image_, shape_, palette());
}

void AvatarWidget::paint(QPainter& painter, const QRect& area, const QString& name, const QPixmap& image,
                         AvatarShape shape, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // An area of 40 by 20 gives a 20-pixel square at its top left, not centred.
    const int size = std::min(area.width(), area.height());
    const double radius = avatarCornerRadius(shape, size);
    QPainterPath path;
    path.addRoundedRect(QRectF(area.x(), area.y(), size, size), radius, radius);
    if (!image.isNull()) {
        painter.setClipPath(path);
        painter.drawPixmap(QRect(area.topLeft(), QSize(size, size)), image);
        painter.restore();
        return;
    }
    const std::string text = name.toStdString();
    painter.fillPath(path, Palette::series[avatarTintIndex(text)].resolve(palette));
    QFont font = TextStyles::font(TextStyle::caption);
    font.setBold(true);
    // Integer arithmetic: size 32 gives 14 pixels, and size 10 would give 4 but is raised to 6.
    font.setPixelSize(std::max(6, size * 9 / 20));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(area.topLeft(), QSize(size, size)), Qt::AlignCenter, qs(avatarInitial(text)));
    painter.restore();
}

QPixmap AvatarWidget::cachedPicture(const std::optional<URL>& url) {
    const std::shared_ptr<AvatarLoader>& loader = sharedLoader();
    if (!loader || !url) return {};
    const auto* picture = dynamic_cast<const QtAvatarImage*>(loader->cachedImage(url).get());
    return picture ? QPixmap::fromImage(picture->image) : QPixmap();
}

}  // namespace tarnwell::ui
