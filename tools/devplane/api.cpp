/*
 * Turns a parsed request into a reply, apart from any networking. handle() guards route(), which
 * picks a handler by path and method; handlers that act for a user call authenticate() first, then
 * check the input and pass the work to sessions_, while registration and login go to accounts_.
 * Refusals share one JSON shape with a "detail" text. The provider list differs from the other
 * replies: it is ready-made text shared with sessions_, not a body built for each request.
 */
#include "tools/devplane/api.h"

#include "tools/devplane/validation.h"

#include <cctype>
#include <cstdlib>
#include <exception>
#include <regex>
#include <string_view>

namespace {

constexpr std::size_t kMaxUsernameLength = 64;
constexpr int kMaxDurationHours = 24;

ApiResponse ok_reply(nlohmann::json body) {
    return {200, std::move(body), {}, {}};
}

// Returns what follows the scheme, less leading spaces: "Bearer  abc" gives "abc". A missing or
// different scheme gives "", which authenticate() treats as no credentials.
std::string bearer_token(const std::string& header) {
    static constexpr std::string_view scheme = "bearer ";
    // Also keeps the loop below from indexing past the end of a short header.
    if (header.size() <= scheme.size()) return "";
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        // The scheme is stored in lower case, so only the header's letter is converted. The cast
        // is needed because tolower is undefined for negative char values.
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i]) return "";
    }
    std::string token = header.substr(scheme.size());
    auto first = token.find_first_not_of(' ');
    return first == std::string::npos ? "" : token.substr(first);
}

std::optional<long long> session_number(const std::string& text) {
    // Any 18-digit number fits in a long long, whose maximum has 19 digits, so stoll below can't
    // overflow and throw. Signs and spaces fail the digit test.
    if (text.empty() || text.size() > 18) return std::nullopt;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return std::stoll(text);
}

// The entity tags of an If-None-Match field, compared weakly as the field asks ("*" is any).
bool etag_matches(const std::string& field, const std::string& etag) {
    // Weak comparison ignores the W/ mark, so W/"a" and "a" count as equal.
    const auto opaque = [](std::string_view tag) {
        if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
        return tag;
    };
    std::size_t start = 0;
    // Takes one comma-separated tag per round. With the field "x", W/"a" and the etag "a", the
    // second round drops the space and the W/ and matches.
    while (start < field.size()) {
        std::size_t comma = field.find(',', start);
        if (comma == std::string::npos) comma = field.size();
        std::string_view tag(field.data() + start, comma - start);
        while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
        while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
        if (tag == "*" || opaque(tag) == opaque(etag)) return true;
        // After the last tag this lies past the end of the field, which ends the loop.
        start = comma + 1;
    }
    return false;
}

// Whether Accept-Encoding names gzip without refusing it (q=0).
bool accepts_gzip(const std::string& field) {
    // Static, so the pattern is compiled once. The anchors on both sides require a whole list
    // item, so "x-gzip" doesn't match. Group 3 is the q value.
    static const std::regex gzip("(^|,)\\s*gzip\\s*(;\\s*q\\s*=\\s*([0-9.]+))?\\s*(,|$)",
                                 std::regex::icase);
    std::smatch match;
    if (!std::regex_search(field, match, gzip)) return false;
    // Without a q value gzip is accepted; "gzip;q=0.5" passes and "gzip;q=0" doesn't.
    return !match[3].matched || std::strtod(match[3].str().c_str(), nullptr) > 0;
}

// Callers handle granted themselves, so a 500 here would mean a call with an outcome that is no
// refusal.
ApiResponse refusal_for(Sessions::Outcome outcome) {
    switch (outcome) {
        case Sessions::Outcome::unknown_node:
            return error_reply(404, "Provider not found");
        case Sessions::Outcome::offline:
            return error_reply(409, "Provider is offline");
        case Sessions::Outcome::inactive:
            return error_reply(409, "Provider is not active");
        case Sessions::Outcome::full:
            return error_reply(409, "Provider is at capacity");
        case Sessions::Outcome::none_available:
            return error_reply(503, "No exit node is available right now");
        case Sessions::Outcome::granted:
            break;
    }
    return error_reply(500, "Internal server error");
}

}  // namespace

ApiResponse error_reply(int status, const std::string& detail) {
    return {status, {{"detail", detail}}, {}, {}};
}

DevPlane::DevPlane(std::vector<ExitNode> nodes, SessionConfig config, Clock clock)
    : sessions_(std::move(nodes), std::move(config), std::move(clock)) {}

// Catches standard exceptions from the handlers, such as a failed password hashing, so that they
// become a 500 instead of reaching the caller. The exception's text is not passed on.
ApiResponse DevPlane::handle(const ApiRequest& request) {
    try {
        return route(request);
    } catch (const std::exception&) {
        return error_reply(500, "Internal server error");
    }
}

// The path is matched before the method: a known path with the wrong method gets 405 and an Allow
// header, an unknown path 404.
ApiResponse DevPlane::route(const ApiRequest& request) {
    using Handler = ApiResponse (DevPlane::*)(const ApiRequest&);
    struct Route {
        const char* method;
        const char* path;
        Handler handler;
    };
    static const Route routes[] = {
        {"POST", "/api/auth/register", &DevPlane::do_register},
        {"POST", "/api/auth/login", &DevPlane::do_login},
        {"GET", "/api/providers", &DevPlane::do_providers},
        {"POST", "/api/sessions/request", &DevPlane::do_request_session},
        {"POST", "/api/session/smart-connect", &DevPlane::do_smart_connect},
        {"POST", "/api/sessions/disconnect-all", &DevPlane::do_disconnect_all},
        {"POST", "/api/user/heartbeat", &DevPlane::do_heartbeat},
        {"GET", "/api/user/stats", &DevPlane::do_stats},
    };
    // The id is a single path segment, so this path can't be a fixed string in the table.
    // "/api/sessions/disconnect-all" doesn't match, as it lacks the final "/disconnect".
    static const std::regex disconnect_path("^/api/sessions/([^/]+)/disconnect$");

    // HEAD is routed as GET, so it gets the same status and headers.
    std::string method = request.method == "HEAD" ? "GET" : request.method;
    std::smatch match;
    if (std::regex_match(request.path, match, disconnect_path)) {
        if (method != "POST") {
            ApiResponse reply = error_reply(405, "Method Not Allowed");
            reply.headers["Allow"] = "POST";
            return reply;
        }
        return do_disconnect(request, match[1].str());
    }
    // The first row with the path decides. A second method for the same path would therefore need
    // more than another row, since the loop answers 405 before reaching it.
    for (const Route& r : routes) {
        if (request.path != r.path) continue;
        if (method == r.method) return (this->*r.handler)(request);
        ApiResponse reply = error_reply(405, "Method Not Allowed");
        reply.headers["Allow"] = r.method;
        return reply;
    }
    return error_reply(404, "Not Found");
}

// Returns the user, or nullopt with refusal filled in for the handler to return as it is. On
// success refusal is left alone.
std::optional<std::string> DevPlane::authenticate(const ApiRequest& request,
                                                  ApiResponse& refusal) const {
    std::string token = bearer_token(request.authorization);
    std::optional<std::string> user;
    if (token.empty()) {
        refusal = error_reply(401, "Not authenticated");
    } else if (!(user = accounts_.user_for_token(token))) {
        refusal = error_reply(401, "Invalid or expired token");
    }
    // Both refusals above need this header, which HTTP requires with a 401.
    if (!user) refusal.headers["WWW-Authenticate"] = "Bearer";
    return user;
}

ApiResponse DevPlane::do_register(const ApiRequest& request) {
    std::string detail;
    auto body = parse_object(request.body, false, &detail);
    if (!body) return error_reply(400, detail);
    std::string username, email, password;
    // Each pair ties a field name to the local it fills. Fields are checked in this order and the
    // first bad one is reported.
    for (auto [key, out] : {std::pair{"username", &username}, std::pair{"email", &email},
                            std::pair{"password", &password}}) {
        detail = text_field(*body, key, out);
        if (!detail.empty()) return error_reply(422, detail);
    }
    if (username.size() > kMaxUsernameLength) {
        return error_reply(422, "Field 'username' must be at most 64 characters");
    }
    if (!looks_like_email(email)) return error_reply(422, "Field 'email' is not a valid address");
    std::string token;
    // The token is filled in only when the account was created, so the name_taken case must return
    // before it is used.
    if (accounts_.register_user(username, email, password, &token) ==
        Accounts::RegisterResult::name_taken) {
        return error_reply(409, "Username already registered");
    }
    return ok_reply({{"token", token}, {"username", username}});
}

ApiResponse DevPlane::do_login(const ApiRequest& request) {
    std::string detail;
    auto body = parse_object(request.body, false, &detail);
    if (!body) return error_reply(400, detail);
    std::string username, password;
    for (auto [key, out] : {std::pair{"username", &username}, std::pair{"password", &password}}) {
        detail = text_field(*body, key, out);
        if (!detail.empty()) return error_reply(422, detail);
    }
    auto token = accounts_.login(username, password);
    // Doesn't say whether the name or the password was wrong.
    if (!token) return error_reply(401, "Invalid credentials");
    return ok_reply({{"token", *token}, {"username", username}});
}

// The list as it was made at its last change: 304 when the client holds it already, gzip when
// the client takes it.
ApiResponse DevPlane::do_providers(const ApiRequest& request) {
    // Holding the pointer keeps this list alive and consistent for the whole reply, even if
    // sessions_ moves on to a newer one. No token is asked for here.
    const std::shared_ptr<const ProviderList> list = sessions_.provider_list();
    // Vary tells caches to keep the gzip and plain forms apart. Both headers go out with a 304 as
    // well.
    ApiResponse reply{200, {}, {{"ETag", list->etag()}, {"Vary", "Accept-Encoding"}}, {}};
    if (etag_matches(request.if_none_match, list->etag())) {
        reply.status = 304;
        return reply;
    }
    const bool gzip = accepts_gzip(request.accept_encoding);
    if (gzip) reply.headers["Content-Encoding"] = "gzip";
    // Shares ownership of the whole list while pointing at one of its strings, so the text is not
    // copied and lives as long as the reply needs it.
    reply.text = std::shared_ptr<const std::string>(list, gzip ? &list->gzip() : &list->json());
    return reply;
}

ApiResponse DevPlane::do_request_session(const ApiRequest& request) {
    ApiResponse refusal;
    // Comes before the body is parsed, so a caller without a valid token gets 401 whatever it
    // sent.
    auto user = authenticate(request, refusal);
    if (!user) return refusal;
    std::string detail;
    auto body = parse_object(request.body, false, &detail);
    if (!body) return error_reply(400, detail);
    std::string provider_id;
    int hours = 1;
    detail = text_field(*body, "provider_id", &provider_id);
    // Skipped if provider_id was bad, so that its message isn't overwritten.
    if (detail.empty()) {
        detail = optional_int_field(*body, "duration_hours", 1, kMaxDurationHours, &hours);
    }
    if (!detail.empty()) return error_reply(422, detail);
    Sessions::Grant grant = sessions_.request(*user, provider_id, hours);
    if (grant.outcome != Sessions::Outcome::granted) return refusal_for(grant.outcome);
    return ok_reply(std::move(grant.record));
}

ApiResponse DevPlane::do_smart_connect(const ApiRequest& request) {
    ApiResponse refusal;
    auto user = authenticate(request, refusal);
    if (!user) return refusal;
    std::string detail;
    // The body only has to parse; nothing in it is used.
    if (!parse_object(request.body, true, &detail)) return error_reply(400, detail);
    Sessions::Grant grant = sessions_.smart_connect(*user);
    if (grant.outcome != Sessions::Outcome::granted) return refusal_for(grant.outcome);
    return ok_reply(std::move(grant.record));
}

ApiResponse DevPlane::do_disconnect(const ApiRequest& request, const std::string& session_id) {
    ApiResponse refusal;
    auto user = authenticate(request, refusal);
    if (!user) return refusal;
    auto id = session_number(session_id);
    // The test of id comes first, so an empty optional is never read. A malformed number and a
    // session that end() turns down get the same answer.
    if (!id || !sessions_.end(*user, *id)) return error_reply(404, "Session not found");
    return ok_reply({{"session_id", *id}, {"status", "disconnected"}});
}

ApiResponse DevPlane::do_disconnect_all(const ApiRequest& request) {
    ApiResponse refusal;
    auto user = authenticate(request, refusal);
    if (!user) return refusal;
    return ok_reply({{"disconnected", sessions_.end_all(*user)}});
}

ApiResponse DevPlane::do_heartbeat(const ApiRequest& request) {
    ApiResponse refusal;
    auto user = authenticate(request, refusal);
    if (!user) return refusal;
    // The token was valid here, so this 401 concerns the missing session. Unlike those from
    // authenticate(), it carries no WWW-Authenticate header.
    if (!sessions_.heartbeat(*user)) return error_reply(401, "No active session");
    return ok_reply({{"status", "ok"}});
}

ApiResponse DevPlane::do_stats(const ApiRequest& request) {
    ApiResponse refusal;
    auto user = authenticate(request, refusal);
    if (!user) return refusal;
    return ok_reply(sessions_.stats(*user));
}
