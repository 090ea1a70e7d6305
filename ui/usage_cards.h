#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <string>

#include "base/palette.h"

class UsageFigures;
struct UsageStats;

// The three usage cards, download, upload and sessions, side by side: each a caption over a
// figure, following the account's usage figures. A click on a card, or Space or Return on it,
// asks for its chart.
class UsageCards : public QWidget {
    Q_OBJECT

  public:
    UsageCards(const UsageFigures& figures, const Palette& palette, QWidget* parent = nullptr);

    QPointer<QLabel> dl_stat, ul_stat, sess_stat;

  signals:
    // kind: "download", "upload" or "sessions".
    void chartRequested(const std::string& kind);

  private:
    void show_stats(const UsageStats& stats);

    const Palette& C;
};
