#pragma once

#include <string>

// What a tool's output says about why it failed.

// The line that gives the tool's own reason: the first that starts with "wg-quick:" or "wg:"
// (the tool's path may stand before its name) or says "error" in any case; else the first that is
// neither one of wg-quick's "[#]" echoes of the commands it runs nor a "Warning:"; else the first
// warning. Surrounding blanks and the line end are taken off; empty when the output has no such
// line.
std::string tool_failure_line(const std::string& output);

// text with what may be secret taken out: wg repeats a configuration line it cannot read
// between ` and ' (a private key included), and a key may stand on its own.
std::string without_secrets(const std::string& text);
