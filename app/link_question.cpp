/*
 * Weighs a parsed link against the held token and the tunnel state to choose one question, and
 * supplies that question's wording; neither function changes anything.
 */
#include "app/link_question.h"

LinkQuestion link_question(const ProtocolLink& link, const LinkSituation& now) {
    switch (link.kind) {
        case ProtocolLink::Kind::Connect:
            if (link.token && !now.token) return LinkQuestion::SignIn;
            // A link token that gets here implies a held one, since the line above has returned
            // otherwise, so now.token can be dereferenced. A link carrying the token already held
            // falls through to the connect check.
            if (link.token && *link.token != *now.token) return LinkQuestion::ReplaceAccount;
            return now.token && !now.connected ? LinkQuestion::ConnectNow : LinkQuestion::None;
        case ProtocolLink::Kind::Disconnect:
            return now.connected ? LinkQuestion::Disconnect : LinkQuestion::None;
        case ProtocolLink::Kind::Other:
            break;
    }
    return LinkQuestion::None;
}

const char* link_question_text(LinkQuestion question) {
    switch (question) {
        case LinkQuestion::SignIn:
            return "Sign in from a link?";
        case LinkQuestion::ReplaceAccount:
            return "Replace the signed-in account with the one from the link?";
        case LinkQuestion::ConnectNow:
            return "Connect now?";
        case LinkQuestion::Disconnect:
            return "Disconnect the VPN?";
        case LinkQuestion::None:
            break;
    }
    return "";
}
