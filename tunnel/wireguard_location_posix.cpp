/*
 * Answers with the fixed WIREGUARD_EXE, without looking at the disk.
 */
#include "tunnel/wireguard_location.h"

#include "tunnel/tool_env.h"

std::string locate_wireguard_exe() {
    return WIREGUARD_EXE;
}
