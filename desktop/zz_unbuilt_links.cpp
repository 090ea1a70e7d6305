// Temporary: link-time bodies for methods of subsystems that are built elsewhere. This file goes
// away when those subsystems land.
#include "app/klro_client.h"

void KLROClient::show_main() {}
void KLROClient::disconnect() {}
void KLROClient::_tray_smart_connect() {}
