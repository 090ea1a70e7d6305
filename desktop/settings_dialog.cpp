#include "desktop/settings_dialog.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "base/paths.h"
#include "desktop/autostart.h"
#include "desktop/setting_keys.h"
#include "desktop/settings_file.h"
#include "ui/push_button.h"
#include "ui/widgets.h"

namespace {

constexpr int kWidth = 380;
constexpr int kHeight = 340;

// What the kill switch does on this system.
const QString KILL_SWITCH_NOTE =
    IS_WINDOWS ? QStringLiteral(
                     "On: while the tunnel is up, WireGuard lets nothing leave\n"
                     "this computer outside it. Off: that block stays off.")
               : QStringLiteral(
                     "On: while the VPN is on, re-connecting or lost, nothing\n"
                     "leaves this computer outside it. Disconnect lifts the block.");

QLabel* add_label(QVBoxLayout* layout, const QString& text, const QFont& font, QColor colour) {
    auto* label = new QLabel(text);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    layout->addWidget(label, 0, Qt::AlignLeft);
    return label;
}

QCheckBox* add_box(QVBoxLayout* layout, const QPalette& palette, const QString& text,
                   bool checked) {
    auto* box = new QCheckBox(text);
    box->setFont(ui_font(10));
    box->setChecked(checked);
    box->setPalette(palette);
    box->setStyleSheet(QString("QCheckBox { border: 1px solid transparent; }"
                               " QCheckBox:focus { border-color: %1; }")
                           .arg(focus_colour()));
    layout->addSpacing(4);
    layout->addWidget(box, 0, Qt::AlignLeft);
    layout->addSpacing(4);
    return box;
}

// Flat, ten characters wide, with a hand cursor; Return presses the focused one. Not a default
// button: Return on a check box would otherwise press the first of them, Cancel, and drop the
// user's changes.
QPushButton* make_button(const QString& text, const QFont& font, const QString& background,
                         const QString& foreground) {
    auto* button = new PushButton(text);
    button->setFont(font);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedWidth(QFontMetrics(font).horizontalAdvance(QString(10, '0')) + 8);
    button->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: 1px solid %1; "
                                  "padding: 3px; } QPushButton:focus { border-color: %3; }")
                              .arg(background, foreground, focus_colour()));
    return button;
}

// Centred over the main window; halves rounded down.
QPoint centred_over(const QWidget& owner) {
    const auto half_floor = [](int n) { return static_cast<int>(std::floor(n / 2.0)); };
    return {owner.x() + half_floor(owner.width() - kWidth),
            owner.y() + half_floor(owner.height() - kHeight)};
}

// A frame filling the dialog, and the column inside it that holds the contents.
QVBoxLayout* framed_layout(QDialog& dialog, const QPalette& look) {
    auto* outer = new QVBoxLayout(&dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame;
    frame->setPalette(look);
    frame->setAutoFillBackground(true);
    outer->addWidget(frame);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(25, 20, 25, 20);
    layout->setSpacing(0);
    return layout;
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget& owner, const Palette& palette,
                               const nlohmann::ordered_json& settings)
    : QDialog(&owner), C(palette), settings_(settings) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Kolra - Settings");
    setFixedSize(kWidth, kHeight);
    // Set on the dialog's widgets themselves: the main window's style sheet keeps the application's
    // palette from reaching them.
    const QPalette look = C.qt_palette();
    setPalette(look);
    setAutoFillBackground(true);
    setModal(true);
    QVBoxLayout* layout = framed_layout(*this, look);
    add_boxes(layout, look);
    layout->addSpacing(15);
    add_buttons(layout);
    layout->addStretch(1);
    move(centred_over(owner));
}

// Heading, the four boxes with their initial states, the note and the version line.
void SettingsDialog::add_boxes(QVBoxLayout* layout, const QPalette& palette) {
    add_label(layout, QString::fromUtf8("\u2699 Settings"), ui_font(14, true), C.color("text"));
    layout->addSpacing(15);
    for (const SettingEntry& entry : SETTINGS) {
        // Start at logon is read from the system, where it takes effect.
        const bool on = entry.setting == Setting::AutoStart ? get_auto_start()
                                                            : setting_on(settings_, entry.setting);
        boxes_[static_cast<size_t>(entry.setting)] = add_box(layout, palette, entry.label, on);
    }
    QLabel* note = add_label(layout, KILL_SWITCH_NOTE, ui_font(8), C.color("dim"));
    note->setContentsMargins(20, 0, 20, 0);
    layout->addSpacing(10 + 10);  // below the note, above the version line
    add_label(layout, QString("Kolra v%1").arg(VERSION), ui_font(8), C.color("dim"));
    failure_ = add_label(layout, "", ui_font(8), C.color("red"));
    failure_->setObjectName("save_failure");
    failure_->setWordWrap(true);
    failure_->setProperty("announce", true);
    failure_->hide();
}

// Right-aligned: Cancel, a 5 px gap, Save.
void SettingsDialog::add_buttons(QVBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addStretch(1);
    QPushButton* cancel = make_button("Cancel", ui_font(10), C["card"], C["text"]);
    QPushButton* save_button = make_button("Save", ui_font(10, true), C["accent"], "white");
    row->addWidget(cancel);
    row->addSpacing(5);
    row->addWidget(save_button);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    connect(save_button, &QPushButton::clicked, this, &SettingsDialog::save);
}

void SettingsDialog::save() {
    nlohmann::ordered_json chosen = settings_;
    for (const SettingEntry& entry : SETTINGS) {
        chosen[entry.key] = boxes_[static_cast<size_t>(entry.setting)]->isChecked();
    }
    // Nothing is applied that would be gone at the next start: the dialog stays, saying why.
    if (const std::optional<std::string> failure = save_settings(chosen)) {
        failure_->setText("Settings could not be saved: " + QString::fromStdString(*failure));
        failure_->show();
        return;
    }
    settings_ = std::move(chosen);
    set_auto_start(boxes_[static_cast<size_t>(Setting::AutoStart)]->isChecked());
    emit saved(settings_);
    close();
}

void SettingsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    boxes_[0]->setFocus(Qt::OtherFocusReason);
}
