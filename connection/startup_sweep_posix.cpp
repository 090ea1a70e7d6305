/*
 * Makes start() hand its sweep to a worker in POSIX builds.
 */
#include "connection/startup_sweep.h"

bool StartupSweep::runs_on_a_worker() {
    return true;
}
