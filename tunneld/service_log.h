#pragma once

#include <string_view>

// One line on standard error, which the service manager keeps in its journal. Never given
// configuration text. Safe to call from any thread.
void service_log(std::string_view message);
