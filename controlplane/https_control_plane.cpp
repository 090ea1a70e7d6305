/*
 * Turns each control-plane call into one blocking request: a method takes its path from endpoint,
 * builds an ApiOptions with its own time-out and hands both to api_request or api_request_streamed
 * together with the constant config_. Login and registration, which have no token yet, go through
 * body_options; providers builds its options itself, and the remaining calls use bearer_options.
 * Replies are passed on unexamined, and an ApiError goes straight through to the caller.
 */
#include "controlplane/https_control_plane.h"

#include <QByteArray>

#include "controlplane/endpoints.h"

namespace {

// Each value bounds the connection attempt and each single wait for data, so a 5 s call can last
// longer while bytes keep coming, up to API_DEADLINE_S.
constexpr int LOGIN_TIMEOUT_S = 10;
constexpr int REGISTER_TIMEOUT_S = 15;
constexpr int PROVIDERS_TIMEOUT_S = 10;
constexpr int STATS_TIMEOUT_S = 5;
constexpr int HEARTBEAT_TIMEOUT_S = 10;
constexpr int SESSION_REQUEST_TIMEOUT_S = 15;
constexpr int QUICK_CONNECT_TIMEOUT_S = 15;
constexpr int END_SESSION_TIMEOUT_S = 5;
constexpr int END_ALL_SESSIONS_TIMEOUT_S = 5;

ApiOptions body_options(nlohmann::ordered_json body, int timeout_s) {
    ApiOptions options;
    options.json = std::move(body);
    options.timeout_s = timeout_s;
    return options;
}

// An id holding '/', '?' or '%' cannot reach another endpoint.
std::string path_segment(const std::string& id) {
    // The id "a/b?c" becomes "a%2Fb%3Fc", which stays one segment of the path.
    return QByteArray::fromStdString(id).toPercentEncoding().toStdString();
}

}  // namespace

ApiReply HttpsControlPlane::login(const std::string& user, const std::string& password) {
    return api_request(config_, "POST", endpoint::LOGIN,
                       body_options({{"username", user}, {"password", password}}, LOGIN_TIMEOUT_S));
}

ApiReply HttpsControlPlane::register_account(const std::string& user, const std::string& email,
                                             const std::string& password) {
    return api_request(config_, "POST", endpoint::REGISTER,
                       body_options({{"username", user}, {"email", email}, {"password", password}},
                                    REGISTER_TIMEOUT_S));
}

StreamedReply HttpsControlPlane::providers(const BodyReader& reader, const std::string& etag) {
    ApiOptions options{{}, {}, PROVIDERS_TIMEOUT_S};
    // Without an ETag the request is unconditional; fetch_providers likewise accepts a 304 only
    // when it passed one.
    if (!etag.empty()) options.headers.emplace_back("If-None-Match", etag);
    return api_request_streamed(config_, "GET", endpoint::PROVIDERS, reader, options);
}

ApiReply HttpsControlPlane::user_stats(const std::string& token) {
    return api_request(config_, "GET", endpoint::USER_STATS,
                       bearer_options(token, STATS_TIMEOUT_S));
}

ApiReply HttpsControlPlane::heartbeat(const std::string& token) {
    return api_request(config_, "POST", endpoint::HEARTBEAT,
                       bearer_options(token, HEARTBEAT_TIMEOUT_S));
}

ApiReply HttpsControlPlane::request_session(const std::string& token,
                                            const std::string& provider_id) {
    // A brace list made only of pairs that start with a string becomes a JSON object, here
    // {"provider_id":"...","duration_hours":1}.
    const nlohmann::ordered_json body = {{"provider_id", provider_id}, {"duration_hours", 1}};
    return api_request(config_, "POST", endpoint::SESSION_REQUEST,
                       bearer_options(token, SESSION_REQUEST_TIMEOUT_S, body));
}

ApiReply HttpsControlPlane::quick_connect(const std::string& token) {
    // The explicit object() sends {} as the body; leaving the argument out, as heartbeat does,
    // means no JSON body at all.
    return api_request(
        config_, "POST", endpoint::QUICK_CONNECT,
        bearer_options(token, QUICK_CONNECT_TIMEOUT_S, nlohmann::ordered_json::object()));
}

ApiReply HttpsControlPlane::end_session(const std::string& token, const std::string& session_id) {
    // Only the id is encoded, before the path is put together: encoding the finished path would
    // also turn its own slashes into %2F.
    return api_request(config_, "POST", endpoint::end_session(path_segment(session_id)),
                       bearer_options(token, END_SESSION_TIMEOUT_S));
}

void HttpsControlPlane::end_all_sessions(const std::string& token) {
    api_request(config_, "POST", endpoint::END_ALL_SESSIONS,
                bearer_options(token, END_ALL_SESSIONS_TIMEOUT_S));
}
