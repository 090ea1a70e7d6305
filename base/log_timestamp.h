#pragma once

#include <string>

// The local time as every log line begins: "2026-12-21 18:15:30,042". Uses no Qt, so the Windows
// tunnel service shares it.
std::string log_timestamp();
