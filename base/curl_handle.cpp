#include "base/curl_handle.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// Idle handles kept beyond this many are closed: more than a few exchanges seldom run at once.
constexpr size_t MAX_IDLE = 4;

// The handles not in use, and what they share. libcurl does not support one connection cache
// shared by threads at once, so each handle keeps its own connections; the name lookups and TLS
// sessions, which it does support sharing, live in the share, under a lock per kind.
struct Pool {
    std::mutex mutex;
    std::vector<CURL*> idle;
    unsigned generation = 0;  // counts the closings; a handle of an older one is not kept
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
    static_cast<Pool*>(pool)->locks[static_cast<size_t>(data)].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* pool) {
    static_cast<Pool*>(pool)->locks[static_cast<size_t>(data)].unlock();
}

// Made at the first exchange and never destroyed: threads left running at exit may still hold
// a handle. Kept connections are closed when the process exits.
Pool& pool() {
    static Pool* const made = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        auto* pool = new Pool;
        pool->share = curl_share_init();
        if (pool->share) {
            curl_share_setopt(pool->share, CURLSHOPT_LOCKFUNC, lock_share);
            curl_share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
            curl_share_setopt(pool->share, CURLSHOPT_USERDATA, pool);
            curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        std::atexit(CurlHandle::close_idle);
        return pool;
    }();
    return *made;
}

}  // namespace

CurlHandle::CurlHandle() {
    Pool& shared = pool();
    {
        std::lock_guard lock(shared.mutex);
        generation_ = shared.generation;
        if (!shared.idle.empty()) {
            curl_ = shared.idle.back();
            shared.idle.pop_back();
        }
    }
    if (curl_) {
        curl_easy_reset(curl_);
    } else {
        curl_ = curl_easy_init();
    }
    if (curl_ && shared.share) curl_easy_setopt(curl_, CURLOPT_SHARE, shared.share);
}

CurlHandle::~CurlHandle() {
    if (!curl_) return;
    Pool& shared = pool();
    {
        std::lock_guard lock(shared.mutex);
        if (generation_ == shared.generation && shared.idle.size() < MAX_IDLE) {
            shared.idle.push_back(curl_);
            return;
        }
    }
    curl_easy_cleanup(curl_);
}

void CurlHandle::close_idle() {
    Pool& shared = pool();
    std::vector<CURL*> closing;
    {
        std::lock_guard lock(shared.mutex);
        ++shared.generation;
        closing.swap(shared.idle);
    }
    for (CURL* curl : closing) curl_easy_cleanup(curl);
}
