#include "base/curl_transfer.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

// An ETag longer than this is not kept: it would only be sent back.
constexpr size_t MAX_ETAG_CHARS = 256;

// Certificate failures: the chain, its issuer, its key, its status or a purpose it lacks.
// Schannel's own verification (without a bundle) reports some of them as a failed handshake
// that names the certificate status.
bool is_untrusted(CURLcode code, const std::string& text) {
    if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
        code == CURLE_SSL_ISSUER_ERROR || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
        code == CURLE_SSL_INVALIDCERTSTATUS)
        return true;
    if (code != CURLE_SSL_CONNECT_ERROR) return false;
    for (const char* status :
         {"SEC_E_CERT_", "SEC_E_WRONG_PRINCIPAL", "SEC_E_UNTRUSTED_ROOT", "CERT_E_"}) {
        if (text.find(status) != std::string::npos) return true;
    }
    return false;
}

long info_long(CURL* curl, CURLINFO info) {
    long value = 0;
    curl_easy_getinfo(curl, info, &value);
    return value;
}

// The proxy was not reached when no tunnel came up over a connection made for this transfer:
// its name, its port, or its answer to CONNECT failed. A tunnel that was up (a CONNECT answered,
// or a connection kept from before) puts the failure on the control plane.
bool proxy_not_reached(CURLcode code, const TransferWatch& watch) {
    if (code == CURLE_COULDNT_RESOLVE_PROXY) return true;
    const bool early = code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT ||
                       code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR ||
                       code == CURLE_GOT_NOTHING || watch.expired;
    return early && watch.connected_anew && info_long(watch.curl, CURLINFO_HTTP_CONNECTCODE) == 0;
}

std::string etag_of(CURL* curl) {
    curl_header* field = nullptr;
    if (curl_easy_header(curl, "ETag", 0, CURLH_HEADER, -1, &field) != CURLHE_OK) return {};
    std::string etag = field->value;
    return etag.size() <= MAX_ETAG_CHARS ? etag : std::string();
}

}  // namespace

long reply_status(CURL* curl) {
    return info_long(curl, CURLINFO_RESPONSE_CODE);
}

bool names_environment_proxy(std::string_view text) {
    constexpr std::string_view lead = "Uses proxy env variable ";
    constexpr std::string_view equals = " == '";
    if (text.substr(0, lead.size()) != lead) return false;
    text.remove_prefix(lead.size());
    const size_t split = text.find(equals);
    if (split == std::string_view::npos) return false;
    std::string name(text.substr(0, split));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string_view value = text.substr(split + equals.size());
    return name != "no_proxy" && !value.empty() && value.front() != '\'';
}

HttpsOutcome transfer_outcome(CURLcode code, const TransferWatch& watch, const char* error) {
    if (code == CURLE_OK)
        return {HttpsFailure::None, reply_status(watch.curl), {}, etag_of(watch.curl)};
    if (watch.stopped) return {HttpsFailure::Stopped, 0, "stopped", {}};
    const std::string text = error[0] ? error : curl_easy_strerror(code);
    if (watch.proxied && proxy_not_reached(code, watch))
        return {HttpsFailure::ProxyUnreachable, 0, text, {}};
    if (watch.expired) {
        const auto wait = std::chrono::duration_cast<std::chrono::seconds>(watch.wait).count();
        return {
            HttpsFailure::TimedOut, 0, "Timed out: no data for " + std::to_string(wait) + " s", {}};
    }
    if (code == CURLE_OPERATION_TIMEDOUT) return {HttpsFailure::TimedOut, 0, text, {}};
    if (is_untrusted(code, text)) return {HttpsFailure::Untrusted, 0, text, {}};
    return {HttpsFailure::Unreachable, 0, text, {}};
}
