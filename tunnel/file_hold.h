#pragma once

#include <memory>
#include <string>

// Keeps a file unchanged while it is held: the downloaded installer from before its signature
// check until its process has started, so that it cannot be swapped in between. On Windows the
// file is opened without write or delete sharing; elsewhere nothing is held (the installer never
// runs there). Dropping the last copy releases the file. Throws std::runtime_error when the file
// cannot be opened so.
std::shared_ptr<void> hold_file_unchanged(const std::string& file);
