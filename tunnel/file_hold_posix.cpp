/*
 * Returns a null pointer for every file, without opening it.
 */
#include "tunnel/file_hold.h"

std::shared_ptr<void> hold_file_unchanged(const std::string&) {
    return nullptr;
}
