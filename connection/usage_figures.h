#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "controlplane/control_plane.h"
#include "controlplane/records.h"

class TokenHolder;
class Workers;

// The account's usage figures as the control plane last gave them.
class UsageFigures : public QObject {
    Q_OBJECT

  public:
    UsageFigures(Workers& workers, std::function<std::shared_ptr<ControlPlane>()> plane,
                 const TokenHolder& token);

    // None until a fetch has succeeded.
    const std::optional<UsageStats>& stats() const { return stats_; }
    // Fetches the figures on a worker while a token is held; changed follows when the reply
    // carries figures, expired when the control plane refused the token. A reply for another
    // token than the one held on arrival is dropped.
    void load();

  signals:
    void changed(const UsageStats& stats);
    void expired();

  private:
    Workers& workers_;
    std::function<std::shared_ptr<ControlPlane>()> plane_;
    const TokenHolder& token_;
    std::optional<UsageStats> stats_;
};
