#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

// The bearer token, read by worker threads while the UI thread writes it.
class TokenHolder {
  public:
    std::optional<std::string> get() const;
    void set(std::optional<std::string> token);
    bool held() const { return held_.load(); }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> token_;
    std::atomic<bool> held_{false};
};
