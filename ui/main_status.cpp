/*
 * Writes the status line, the card and the action button. A failure's reason borrows the card's
 * detail line: shown_reason_ holds it and detail_before_reason_ the text it covered. The next
 * status, whichever method sets it, passes through set_main_status, which ends the loan.
 */
#include <QLabel>
#include <QPushButton>

#include "ui/main_screen.h"
#include "ui/widgets.h"

void MainScreen::set_main_status(const QString& text, ColourRole colour) {
    set_label(main_st, text, C[colour]);
    if (shown_reason_.isEmpty()) return;
    // Only a detail line that still shows the reason is put back; one that set_card has written
    // since stays.
    if (st_info && st_info->text() == shown_reason_) st_info->setText(detail_before_reason_);
    shown_reason_.clear();
}

void MainScreen::show_main_failure(const QString& failure, const std::string& reason) {
    // Must come before the detail is saved: after two failures in a row the saved text would
    // otherwise be the first one's reason.
    set_main_status(failure, "red");
    if (!st_info || reason.empty()) return;
    detail_before_reason_ = st_info->text();
    shown_reason_ = QString::fromStdString(reason);
    st_info->setText(shown_reason_);
}

void MainScreen::set_button(const QString& text, ColourRole background) {
    if (!act_btn) return;
    act_btn->setText(text);
    restyle_button(act_btn, action_button_style(C[background]));
}

void MainScreen::set_card(const QString& icon, const QString& label, ColourRole colour,
                          const QString& info) {
    const QString colour_rule = QString("color: %1;").arg(C[colour]);
    if (st_icon) {
        st_icon->setText(icon);
        restyle(st_icon, colour_rule);
    }
    if (st_lbl) {
        st_lbl->setText(label);
        restyle(st_lbl, colour_rule);
    }
    if (st_info) st_info->setText(info);
}

void MainScreen::show_connected_state(const QString& detail) {
    set_card(QString(QChar(0x25CF)), "Connected", "green", detail);
    set_button("DISCONNECT", "red");
    set_main_status("VPN active", "green");
}

void MainScreen::show_disconnected_state() {
    set_card(QString(QChar(0x25CB)), "Disconnected", "red", "Select a provider below");
    set_button("CONNECT", "accent");
    set_main_status("Disconnected", "dim");
}
