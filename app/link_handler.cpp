/*
 * Turns a link into a question to the user and acts on it only after a yes. handle() parses the
 * link and picks the question from the sign-in and connection state, ask() shows it without
 * blocking, and follow() carries out the answer once the controller has no action under way. One
 * question is open at a time, and open_ marks it.
 */
#include "app/link_handler.h"

#include <QMessageBox>

#include "app/klro_client.h"
#include "base/debug_log.h"
#include "connection/session_controller.h"

LinkHandler::LinkHandler(KLROClient& client, SessionController& session)
    : client_(client), session_(session) {}

void LinkHandler::handle(const std::string& link) {
    const ProtocolLink parsed = parse_protocol_link(link);
    log_debug("Protocol URI: " + parsed.log_text);
    if (parsed.kind == ProtocolLink::Kind::Other) {
        log_debug("Unknown link ignored: " + parsed.log_text);
        return;
    }
    if (session_.quitting()) return;
    if (open_) {
        log_debug("Link ignored: the question about another link is still open");
        return;
    }
    const LinkQuestion question = link_question(parsed, {session_.token(), client_.connected()});
    if (question != LinkQuestion::None && client_.root()) ask(parsed, question);
}

void LinkHandler::ask(const ProtocolLink& link, LinkQuestion question) {
    log_debug(std::string("Link question: ") + link_question_text(question));
    client_._restore_window();
    auto* box = new QMessageBox(QMessageBox::Question, "Kolra", link_question_text(question),
                                QMessageBox::Yes | QMessageBox::No, client_.root());
    // A key pressed without reading, Escape and the close button all refuse.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    // The box outlives this call, so the link and the question are copied into the lambda.
    QObject::connect(box, &QMessageBox::finished, box, [this, link, question](int button) {
        // The box is deleted only later, so open_ is cleared by hand to let the next link in.
        open_.clear();
        if (button != QMessageBox::Yes) {
            log_debug("Link refused");
            return;
        }
        session_.when_no_action([this, link, question] { follow(link, question); });
    });
    open_ = box;
    box->show();
    box->raise();
    box->activateWindow();
}

void LinkHandler::follow(const ProtocolLink& link, LinkQuestion question) {
    switch (question) {
        case LinkQuestion::SignIn:
        case LinkQuestion::ReplaceAccount:
            // Relies on link_question() giving these two questions only for a link that carries a
            // token.
            sign_in_from(*link.token);
            break;
        case LinkQuestion::ConnectNow:
            client_.schedule_on_ui(1000, [this] { client_._tray_smart_connect(); });
            break;
        case LinkQuestion::Disconnect:
            // Checked again, since the connection may have ended while the question was open.
            if (client_.connected()) client_.disconnect();
            break;
        case LinkQuestion::None:
            break;
    }
}

void LinkHandler::sign_in_from(const std::string& token) {
    // The main screen and the quick connect a second later wait for the controller's callback.
    session_.adopt_link_token(token, [this] {
        client_.show_main();
        client_.schedule_on_ui(1000, [this] { client_._tray_smart_connect(); });
    });
}
