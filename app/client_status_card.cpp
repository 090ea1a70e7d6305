/*
 * Writes the connection state to the main page's card, button and status line. The two public
 * functions pick the texts and colour roles, and the helpers look the roles up in the client's
 * palette and style the widgets. A card or button widget that is not there is passed over, and the
 * others are still updated.
 */
#include "app/client_status_card.h"

#include <QLabel>
#include <QPushButton>

#include "app/klro_client.h"
#include "ui/widgets.h"

namespace {

QString colour_rule(const KLROClient& client, ColourRole colour) {
    return QString("color: %1;").arg(client.C[colour]);
}

void set_button(KLROClient& client, const QString& text, ColourRole background) {
    if (!client.act_btn) return;
    client.act_btn->setText(text);
    restyle_button(client.act_btn, action_button_style(client.C[background]));
}

void set_card(KLROClient& client, const QString& icon, const QString& label, ColourRole colour,
              const QString& info) {
    if (client.st_icon) {
        client.st_icon->setText(icon);
        client.st_icon->setStyleSheet(colour_rule(client, colour));
    }
    if (client.st_lbl) {
        client.st_lbl->setText(label);
        client.st_lbl->setStyleSheet(colour_rule(client, colour));
    }
    if (client.st_info) client.st_info->setText(info);
}

}  // namespace

void show_connected_state(KLROClient& client, const QString& detail) {
    set_card(client, QString(QChar(0x25CF)), "Connected", "green", detail);
    // The button names what a press will do, not the present state, so it reads DISCONNECT in red
    // while the tunnel is up.
    set_button(client, "DISCONNECT", "red");
    client.set_main_status("VPN active", "green");
}

void show_disconnected_state(KLROClient& client) {
    set_card(client, QString(QChar(0x25CB)), "Disconnected", "red", "Select a provider below");
    set_button(client, "CONNECT", "accent");
    client.set_main_status("Disconnected", "dim");
}
