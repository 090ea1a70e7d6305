#pragma once

#include <QString>
#include <QStringList>

class KLROClient;
class SingleInstance;

// The first argument after the program name that begins with "kolra://", or an empty text.
QString first_link_argument(const QStringList& arguments);

// Decides whether this start is the user's first; a later start offers its link (or, without
// one, a request to show the window) to the running client. True when this start is done and
// ends: it handed over, its first did not answer, or it cannot tell (it then touches nothing).
bool hand_over_to_running_client(SingleInstance& instance, const QStringList& arguments);

// A later start's link goes to _handle_protocol_uri, as a link on the command line does; a
// later start without a link brings the window to the front.
void follow_later_starts(SingleInstance& instance, KLROClient& client);
