#pragma once

#include <QUrl>
#include <functional>

class QWidget;

namespace tarnwell::ui {

// The one way the views open links: web links go to the browser, a link to a local file opens only after
// the user agreed, and every other scheme is refused (notes from agents or forges may hold any link).
class LinkOpener {
  public:
    enum class Decision { open, confirm, refuse };

    // Hands the link to the desktop; true when it was taken.
    using Open = std::function<bool(const QUrl& url)>;
    // Asks the user; true to go on.
    using Confirm = std::function<bool(const QUrl& url, QWidget* parent)>;

    // http and https with a host: open; file: confirm; anything else, or a malformed link: refuse.
    static Decision decide(const QUrl& url);

    // The desktop's opener and a question box.
    LinkOpener();
    LinkOpener(Open open, Confirm confirm);

    // Opens `url` under the policy; true when it was handed to the desktop.
    bool open(const QUrl& url, QWidget* parent = nullptr) const;

    // The app's opener.
    static LinkOpener& shared();

    // The question asked before a local file opens.
    static bool askToOpenFile(const QUrl& url, QWidget* parent);

  private:
    Open open_;
    Confirm confirm_;
};

}  // namespace tarnwell::ui
