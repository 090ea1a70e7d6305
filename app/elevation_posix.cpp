#include "app/elevation.h"

bool run_as_admin() {
    return true;
}

void hide_console_window() {}
