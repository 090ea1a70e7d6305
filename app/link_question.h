#pragma once

#include <optional>
#include <string>

#include "app/protocol_link.h"

// The question a kolra:// link puts to the user before anything of it happens, or None when the
// link asks for nothing in the client's state: a connect link without a token while signed out
// or connected, a disconnect link while not connected, any other link.
enum class LinkQuestion { None, SignIn, ReplaceAccount, ConnectNow, Disconnect };

// What a link is weighed against: the token held, if any, and whether a tunnel is up.
struct LinkSituation {
    std::optional<std::string> token;
    bool connected = false;
};

// A token while none is held asks to sign in, a token other than the one held asks to replace
// the account; the token already held counts as none.
LinkQuestion link_question(const ProtocolLink& link, const LinkSituation& now);

// The words of the question: "Sign in from a link?", "Replace the signed-in account with the
// one from the link?", "Connect now?", "Disconnect the VPN?".
const char* link_question_text(LinkQuestion question);
