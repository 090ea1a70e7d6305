/*
 * Builds the PlaneConfig from environment variables, falling back to the base URL compiled in; the
 * order of the items in the variable becomes the order in which the planes are tried.
 */
#include <QString>

#include <cstdlib>

#include "controlplane/api_request.h"

namespace {

// Comma-separated base URLs, each trimmed and without trailing slashes; empty items are left out.
std::vector<std::string> split_planes(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // The <= allows a last pass at the end of the text: "a," gives "a", then an empty item that is
    // dropped.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        // Trimming comes first, since a space after the last slash would hide it from the loop
        // below.
        QString item = QString::fromStdString(text.substr(start, end - start)).trimmed();
        while (item.endsWith('/')) item.chop(1);
        if (!item.isEmpty()) out.push_back(item.toStdString());
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

PlaneConfig plane_config_from_environment() {
    PlaneConfig config;
    if (const char* env = std::getenv("KOLRA_CONTROL_PLANES")) {
        config.planes = split_planes(env);
    } else {
        config.planes = {KOLRA_CONTROL_PLANE};
    }
    if (const char* bundle = std::getenv("KOLRA_CA_BUNDLE")) config.ca_bundle = bundle;
    return config;
}
