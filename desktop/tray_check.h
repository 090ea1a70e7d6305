#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <utility>

// Whether the desktop has a system tray. Asked once, when first needed: on some desktops the
// question starts a D-Bus activation, so it waits until after the first frame. A known answer
// (true or false) can stand in for the question.
class TrayCheck {
  public:
    template <std::same_as<bool> Known>
    TrayCheck(Known known) : answer_(known) {}
    TrayCheck(std::function<bool()> ask) : ask_(std::move(ask)) {}

    bool operator()() const {
        if (!answer_) answer_ = ask_();
        return *answer_;
    }

  private:
    std::function<bool()> ask_;
    mutable std::optional<bool> answer_;
};
