#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "Tarnwell/AppModel/Common/AvatarRules.h"
#include "Tarnwell/AppModel/Services/AvatarLoader.h"

class QPainter;

namespace tarnwell::ui {

// A decoded avatar picture as the widgets keep it.
class QtAvatarImage : public AvatarImage {
  public:
    explicit QtAvatarImage(QImage image) : image(std::move(image)) {}
    QImage image;
};

// A round (or rounded-square) avatar: the picture when one is set, else the name's initial on the name's
// tint, so the same author always looks the same.
class AvatarWidget : public QWidget {
    Q_OBJECT
  public:
    AvatarWidget(QString name, int size, AvatarShape shape, QWidget* parent = nullptr);
    void setImage(const QPixmap& image);
    // Shows the picture at `url` once the loader has it; the initial stays when there is none.
    void load(const std::optional<URL>& url);

    // The app's one loader; without one avatars keep their initials.
    static void setLoader(std::shared_ptr<AvatarLoader> loader);
    static const std::shared_ptr<AvatarLoader>& loader();
    // Turns fetched bytes into a picture; null for bytes that are not one. Safe on worker threads.
    static AvatarLoader::Image decode(const std::string& bytes);
    bool hasImage() const { return !image_.isNull(); }
    QString initial() const;
    // The avatar as the widget draws it, for views that draw avatars without a widget each: the picture
    // when there is one, else the initial on the name's tint.
    static void paint(QPainter& painter, const QRect& area, const QString& name, const QPixmap& image,
                      AvatarShape shape, const QPalette& palette);
    // The picture the loader holds for `url` already, null when it has none.
    static QPixmap cachedPicture(const std::optional<URL>& url);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString name_;
    int size_;
    AvatarShape shape_;
    QPixmap image_;
};

}  // namespace tarnwell::ui
