#pragma once

#include <string>

// Runs the WireGuard installer at file with the single argument "/S" and waits for it to end,
// at most timeout_s seconds. Throws std::runtime_error with "installer timed out" (after
// killing it), "installer exit code N", "installer crashed" or the reason it could not start.
void run_installer_file(const std::string& file, int timeout_s = 120);
