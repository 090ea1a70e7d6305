#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string_view>

#include "base/https_exchange.h"

// What the callbacks of one libcurl transfer see of it, and what its end comes to.
struct TransferWatch {
    CURL* curl;
    const HttpsSink& sink;
    std::chrono::steady_clock::duration wait;
    std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
    curl_off_t received = 0;
    curl_off_t sent = 0;
    bool expired = false;  // no byte moved for the wait
    bool headers_taken = false;
    bool stopped = false;         // the sink asked to stop
    bool proxied = false;         // libcurl took a proxy from the environment
    bool connected_anew = false;  // a socket was opened for this transfer
};

// The final reply's HTTP status.
long reply_status(CURL* curl);

// True for libcurl's line saying that it uses a proxy named by the environment (https_proxy,
// all_proxy or their upper-case forms), not for the line naming no_proxy.
bool names_environment_proxy(std::string_view text);

// The outcome of a transfer that libcurl ended with code, its error text in error.
HttpsOutcome transfer_outcome(CURLcode code, const TransferWatch& watch, const char* error);
