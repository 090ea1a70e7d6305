#pragma once

#include <QString>

class KLROClient;

// The status card, the button and the status line in their connected form.
void show_connected_state(KLROClient& client, const QString& detail);
// The same in their disconnected form.
void show_disconnected_state(KLROClient& client);
