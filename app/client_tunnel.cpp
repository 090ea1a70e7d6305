/*
 * Runs the WireGuard cleanup with the client's own tunnel environment.
 */
#include "app/klro_client.h"
#include "tunnel/sweeps.h"

void KLROClient::_force_cleanup_wireguard() {
    force_cleanup_wireguard(env.tunnel);
}
