#pragma once

#include <string_view>

// One line on standard error, which the service manager keeps in its journal; control
// characters in message are written as \xHH. Never given configuration text. Safe to call from
// any thread.
void service_log(std::string_view message);
