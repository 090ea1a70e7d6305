#pragma once

#include <curl/curl.h>

// One libcurl easy handle of the process's pool, held for one exchange. A handle keeps the
// connections it opened, so the next exchange that takes it reuses them; the name lookups and
// TLS sessions are shared by every handle of the pool. Taking a handle resets its options to
// libcurl's defaults. The pool lives until the process ends.
class CurlHandle {
  public:
    // An idle handle of the pool, or a new one; empty when libcurl cannot make one.
    CurlHandle();
    // Gives the handle back with its connections, unless they were closed meanwhile.
    ~CurlHandle();
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;

    CURL* get() const { return curl_; }
    explicit operator bool() const { return curl_ != nullptr; }

    // Closes the idle handles and their connections; handles held now close theirs when they
    // are given back.
    static void close_idle();

  private:
    CURL* curl_ = nullptr;
    unsigned generation_ = 0;
};
