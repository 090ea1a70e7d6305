#pragma once

#include <string>

// Downloads url into dest over HTTPS only (redirects too), with full certificate verification
// against the system's roots, or against the PEM file ca_bundle when one is given. Waits at
// most 120 s to connect and 120 s for each piece of data. An existing dest is replaced; the
// body is written in 8192-byte chunks as it arrives. Throws std::runtime_error with a short
// text ("HTTP 404", the transfer's error) on failure.
void download_file(const std::string& url, const std::string& dest,
                   const std::string& ca_bundle = "");
