/*
 * Sorts a link into its kind, a shortened text for the log and, for connect links, a token taken
 * from the query.
 */
#include "app/protocol_link.h"

#include <QByteArray>
#include <QUrl>

namespace {

// Plus signs become blanks before percent-decoding, so that an encoded plus survives: "a+b%2Bc"
// gives "a b+c".
std::string form_decode(std::string text) {
    for (char& c : text) {
        if (c == '+') c = ' ';
    }
    return QByteArray::fromPercentEncoding(QByteArray::fromStdString(text)).toStdString();
}

// link is form itself or form followed by a query: "kolra://connectX" and "kolra://connect/"
// are other links.
bool is_link_form(const std::string& link, const std::string& form) {
    return link == form || link.rfind(form + "?", 0) == 0;
}

}  // namespace

// Pairs are split before they are decoded, so "%26" inside a value does not end it. Pairs without
// "=" and empty values are passed over: "token=&x=1&token=ab" yields "ab".
std::optional<std::string> first_form_value(const std::string& query, const std::string& name) {
    size_t start = 0;
    while (start <= query.size()) {
        const size_t amp = query.find('&', start);
        const std::string pair =
            query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos) {
            const std::string value = form_decode(pair.substr(eq + 1));
            if (form_decode(pair.substr(0, eq)) == name && !value.empty()) return value;
        }
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return std::nullopt;
}

ProtocolLink parse_protocol_link(const std::string& link) {
    ProtocolLink parsed;
    // With none of these characters present, find_first_of gives npos and the whole link is kept.
    parsed.log_text = link.substr(0, link.find_first_of("?#&"));
    if (is_link_form(link, "kolra://connect")) {
        parsed.kind = ProtocolLink::Kind::Connect;
        if (link.find("token=") != std::string::npos) {
            const QUrl url(QString::fromStdString(link), QUrl::TolerantMode);
            // FullyEncoded leaves escapes such as "%26" and "%2B" in place until first_form_value
            // has split the pairs.
            parsed.token = first_form_value(url.query(QUrl::FullyEncoded).toStdString(), "token");
        }
    } else if (is_link_form(link, "kolra://disconnect")) {
        parsed.kind = ProtocolLink::Kind::Disconnect;
    }
    return parsed;
}
