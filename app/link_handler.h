#pragma once

#include <QPointer>

#include <string>

#include "app/link_question.h"

class KLROClient;
class QMessageBox;
class SessionController;

// kolra:// links, from the command line or from a later start: each is logged without its
// query, and what it asks for happens only once the user has agreed in the window, which comes
// to the front to ask. No, Escape or closing the question leaves everything as it was and logs
// "Link refused". While one question is open, further links are logged and ignored, so that a
// link cannot take the place of the one the user is answering.
class LinkHandler {
  public:
    LinkHandler(KLROClient& client, SessionController& session);

    void handle(const std::string& link);

  private:
    void ask(const ProtocolLink& link, LinkQuestion question);
    // What the link asks for, once no user action runs.
    void follow(const ProtocolLink& link, LinkQuestion question);
    void sign_in_from(const std::string& token);

    KLROClient& client_;
    SessionController& session_;
    QPointer<QMessageBox> open_;
};
