#pragma once

namespace tarnwell::ui {

// Whether the app shows in the task switcher with its own menu (regular) or lives in the tray alone
// (accessory), and how it comes to the front. Linux desktops have no such switch: the Linux form only brings
// the app's ordinary windows forward.
class ActivationPolicy {
  public:
    enum class Policy { regular, accessory };

    virtual ~ActivationPolicy() = default;
    virtual void setPolicy(Policy policy) = 0;
    // Activates the app and raises every visible ordinary window (not tool windows, popups or windows that
    // stay on top), in the application's order.
    virtual void activate() = 0;
};

class QtActivationPolicy final : public ActivationPolicy {
  public:
    void setPolicy(Policy) override {}
    void activate() override;
};

}  // namespace tarnwell::ui
