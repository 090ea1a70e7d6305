#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QString>

#include "base/palette.h"

class ConnectionStatus;

// The status card: a glyph, the connection's word and a detail line, following the connection's
// state, and while connected a line of the tunnel's own figures. A failure's reason can stand on
// the detail line until the next status gives way.
class StatusCard : public QFrame {
    Q_OBJECT

  public:
    StatusCard(const ConnectionStatus& status, const Palette& palette, QWidget* parent = nullptr);

    QLabel* icon() const { return icon_; }
    QLabel* label() const { return label_; }
    QLabel* info() const { return info_; }
    // Connection time, bytes received and sent, the newest handshake's age; hidden unless
    // connected.
    QLabel* figures() const { return figures_; }

    // The detail line says why, until clear_reason().
    void show_reason(const QString& reason);
    // The detail line the card had before the reason, unless it has changed since.
    void clear_reason();

  private:
    void follow_state();
    void follow_figures();
    void follow_blocking();

    const ConnectionStatus& status_;
    const Palette& C;
    QPointer<QLabel> icon_, label_, info_, figures_;
    QString shown_reason_;          // the reason on the detail line, or empty
    QString detail_before_reason_;  // what the detail line showed before it
};
