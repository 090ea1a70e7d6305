/*
 * Lets only one client stay: a later start hands its link to the running one and ends.
 * hand_over_to_running_client answers true when this start must end, and follow_later_starts sets
 * up the surviving client to act on what later starts send.
 */
#include "app/instance_hook.h"

#include <cstdio>
#include <string>

#include "app/klro_client.h"
#include "base/debug_log.h"
#include "desktop/single_instance.h"

namespace {

// Logged, and printed for whoever started this one from a terminal, who would otherwise see it
// end without a word.
void tell(const std::string& text) {
    log_debug(text);
    std::fputs((text + "\n").c_str(), stderr);
}

}  // namespace

QString first_link_argument(const QStringList& arguments) {
    // The first argument is the program itself. An empty result means no link.
    for (const QString& arg : arguments.mid(1)) {
        if (arg.startsWith("kolra://")) return arg;
    }
    return {};
}

bool hand_over_to_running_client(SingleInstance& instance, const QStringList& arguments) {
    switch (instance.decide(first_link_argument(arguments))) {
        case SingleInstance::Start::First:
            return false;
        case SingleInstance::Start::HandedOver:
            tell("Kolra is already running: handed over to it");
            return true;
        case SingleInstance::Start::NoAnswer:
            tell("Kolra is already running but did not answer: this start ends");
            return true;
        case SingleInstance::Start::Undecided:
            break;
    }
    // An undecided start ends as well; only First lets the program go on.
    log_error("Kolra cannot tell whether it is already running; this start ends");
    return true;
}

void follow_later_starts(SingleInstance& instance, KLROClient& client) {
    // The client is held by reference, so it must live as long as messages can arrive. An empty
    // message just brings the window back.
    instance.on_message = [&client](const QString& link) {
        if (link.isEmpty()) {
            client._restore_window();
        } else {
            client._handle_protocol_uri(link.toStdString());
        }
    };
}
