/*
 * Builds two modal pop-ups: an exit node's details and a usage chart. Both start from make_popup,
 * fill one vertical layout from top to bottom, end it with the same Close button, and fix their
 * size last, when the content can be measured. The details are a snapshot of the record, with the
 * width worked out from the texts before the height. The chart stays tied to the figures object
 * and redraws itself, with its summary, on each change until it closes.
 */
#include "ui/popups.h"

#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "connection/usage_figures.h"
#include "ui/chart_canvas.h"
#include "ui/provider_formats.h"
#include "ui/stats_chart.h"
#include "ui/widgets.h"

namespace {

// A modal window of the main window on bg, destroyed when it closes.
QDialog* make_popup(const Palette& C, QWidget* owner, const QString& title) {
    auto* popup = new QDialog(owner);
    popup->setWindowTitle(title);
    // Closing by any route frees the dialog with its labels and layouts, so a pointer to it must
    // not be kept past that.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setWindowModality(Qt::ApplicationModal);
    // The style rule below selects by this name. A bare background rule would be inherited by the
    // child widgets as well.
    popup->setObjectName("popup");
    popup->setStyleSheet(QString("QDialog#popup { background: %1; }").arg(C["bg"]));
    return popup;
}

QPushButton* close_button(const Palette& C, QDialog* popup) {
    auto* button = make_button("Close", {9, false, C["text"], C["card"], {}, false, 0});
    // Room for ten average characters and 12 px more: at 6 px a character the button is 72 px
    // wide.
    button->setFixedWidth(10 * QFontMetrics(button->font()).averageCharWidth() + 12);
    QObject::connect(button, &QPushButton::clicked, popup, &QDialog::close);
    return button;
}

// The detail labels' column: 12 characters wide, or wider where the font needs it for a label
// to read in full.
int detail_label_width(const QStringList& labels) {
    // The size must stay the one add_detail_row gives its captions. With characters of 6 px the
    // column starts at 72 px, and a label 85 px long widens it to 85.
    const QFontMetrics metrics(ui_font(9));
    int width = 12 * metrics.averageCharWidth();
    for (const QString& label : labels) width = std::max(width, metrics.horizontalAdvance(label));
    return width;
}

// A value wraps at its blanks where the pop-up is at its widest.
void add_detail_row(const Palette& C, QVBoxLayout* layout, int label_width, const QString& label,
                    const QString& value) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    QLabel* caption = make_label(label, 9, false, C["dim"]);
    // Every row gets the same caption width, which lines the values up in one column.
    caption->setFixedWidth(label_width);
    // Top alignment keeps the caption level with the first line of a value that wraps.
    caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(caption);
    QLabel* shown = make_label(value, 9, true, C["text"]);
    shown->setWordWrap(true);
    row->addWidget(shown, 1);
    layout->addSpacing(3);
    layout->addLayout(row);
    layout->addSpacing(3);
}

// The details pop-up's width: 320 px, wider where the identifier or a value needs it to read in
// full, at most the display's free width.
int details_width(QWidget* owner, const QString& heading, int label_width,
                  const QStringList& values) {
    constexpr int MARGINS = 2 * 15;
    int needed = QFontMetrics(ui_font(14, true)).horizontalAdvance(heading);
    // Bold, as add_detail_row shows the values; measuring the plain font would come out too
    // narrow.
    const QFontMetrics value_metrics(ui_font(9, true));
    for (const QString& value : values)
        needed = std::max(needed, label_width + value_metrics.horizontalAdvance(value) + 1);
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    // Without a screen the limit is the needed width itself, so nothing is cut down.
    const int most = screen ? screen->availableGeometry().width() : needed + MARGINS;
    // Texts needing 250 px give 280 with the margins and so 320, while 400 gives 430. The inner
    // max keeps the upper bound from falling below 320 on a narrow display, which std::clamp
    // requires.
    return std::clamp(needed + MARGINS, 320, std::max(320, most));
}

}  // namespace

void open_provider_details(const Palette& C, QWidget* owner, const ProviderRecord& r) {
    const QString id = QString::fromStdString(r.provider_id).toUpper();
    QDialog* popup = make_popup(C, owner, id);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(0);
    QLabel* heading = make_label("🖥️ " + id, 14, true, C["accent"]);
    heading->setObjectName("details_heading");
    layout->addWidget(heading);
    layout->addSpacing(2);
    const bool online = r.is_online();
    layout->addWidget(make_label(online ? "🟢 Online" : "🔴 Offline", 10, false,
                                 C[online ? Role::green : Role::red]));
    layout->addSpacing(8 + 5);
    layout->addWidget(make_rule(C["line"]));
    layout->addSpacing(5);
    // The rows are gathered before any is added, because the caption column and the pop-up's width
    // depend on all of them. A speed the record lacks is formatted as 0.
    const std::pair<QString, QString> rows[] = {
        {"📍 Location", details_location(r)},
        {"📥 Download", details_speed(r.speed_mbps.value_or(0))},
        {"📤 Upload", details_speed(r.upload_mbps.value_or(0))},
        {"⚡ Latency", details_latency(r.latency_ms)},
        {"⭐ Reputation", details_reputation(r.reputation_score)},
    };
    QStringList labels, values;
    for (const auto& [label, value] : rows) {
        labels << label;
        values << value;
    }
    const int label_width = detail_label_width(labels);
    for (const auto& [label, value] : rows) add_detail_row(C, layout, label_width, label, value);
    layout->addSpacing(15);
    layout->addWidget(close_button(C, popup), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // Measured while the heading still holds the whole identifier; after the elision below the
    // width would follow the shortened text.
    const int width = details_width(owner, heading->text(), label_width, values);
    // An identifier wider than the display is elided; the title and the tooltip keep it whole.
    const QString elided =
        QFontMetrics(heading->font()).elidedText(heading->text(), Qt::ElideRight, width - 2 * 15);
    if (elided != heading->text()) {
        heading->setToolTip(id);
        heading->setText(elided);
    }
    // Wrapped values make the height depend on the width, so the width has to be settled first.
    // 270 px is the least height.
    popup->setFixedSize(width, std::max(270, layout->totalHeightForWidth(width)));
    // Returns at once with the pop-up open; nothing here waits for it to close.
    popup->show();
}

namespace {

// Figures without stats give an empty list, so callers need no case of their own for them.
std::vector<UsageDay> daily_of(const UsageFigures& figures) {
    return figures.stats() ? figures.stats()->daily : std::vector<UsageDay>{};
}

// The summary under the chart: its total and average, or nothing without a history.
void show_summary(const ChartSeries& series, QLabel* total, QLabel* average) {
    // Both labels are emptied when there is no history, so a refresh that loses it leaves no old
    // total behind.
    const bool shown = has_history(series);
    total->setText(shown ? chart_total(series) : QString());
    average->setText(shown ? chart_average(series) : QString());
}

}  // namespace

void open_stats_chart(const Palette& C, QWidget* owner, const std::string& kind,
                      const UsageFigures& figures) {
    // The title and the heading come from this first series and stay as they are; later changes
    // reach only the canvas and the summary.
    const ChartSeries series = chart_series(kind, daily_of(figures));
    QDialog* popup = make_popup(C, owner, series.title);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);
    layout->addWidget(make_label(series.heading, 16, true, C["text"]));
    layout->addSpacing(10);
    layout->addWidget(make_rule(C["line"]));
    layout->addSpacing(10 + 10);
    QFrame* area = make_panel(C["card"]);
    auto* area_layout = new QVBoxLayout(area);
    area_layout->setContentsMargins(10, 10, 10, 10);
    auto* canvas = new ChartCanvas(C, series);
    canvas->setObjectName("chart_canvas");
    area_layout->addWidget(canvas);
    // The stretch gives the chart's panel the height the other parts leave over.
    layout->addWidget(area, 1);
    layout->addSpacing(10 + 10);
    auto* summary = new QHBoxLayout;
    summary->setSpacing(0);
    summary->addSpacing(10);
    QLabel* total = make_label("", 10, true, C["text"]);
    QLabel* average = make_label("", 10, false, C["dim"]);
    show_summary(series, total, average);
    summary->addWidget(total);
    summary->addSpacing(20);
    summary->addWidget(average);
    summary->addStretch(1);
    layout->addLayout(summary);
    layout->addSpacing(10);
    layout->addWidget(close_button(C, popup), 0, Qt::AlignHCenter);
    // The canvas is the connection's context: it is destroyed with the pop-up, which ends the
    // connection and keeps the lambda from touching dead labels. The figures can be captured by
    // reference because they are the sender, but kind is copied, since the caller's string may be
    // gone by the time a change comes.
    QObject::connect(&figures, &UsageFigures::changed, canvas,
                     [&figures, canvas, total, average, kind] {
                         canvas->set_series(chart_series(kind, daily_of(figures)));
                         // Read back from the canvas, so that the summary and the drawing describe
                         // the same series.
                         show_summary(canvas->series(), total, average);
                     });
    // The drawing needs its full 220 px: the pop-up grows below 500 x 400 when the fonts ask.
    popup->setFixedSize(500, std::max(400, layout->sizeHint().height()));
    popup->show();
}
