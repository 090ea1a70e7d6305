#include "app/client_status_card.h"

#include "app/klro_client.h"
#include "ui/main_screen.h"

void show_connected_state(KLROClient& client, const QString& detail) {
    if (MainScreen* screen = client.main_screen()) screen->show_connected_state(detail);
}

void show_disconnected_state(KLROClient& client) {
    if (MainScreen* screen = client.main_screen()) screen->show_disconnected_state();
}
