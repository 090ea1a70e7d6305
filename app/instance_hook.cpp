#include "app/instance_hook.h"

#include "app/klro_client.h"
#include "base/debug_log.h"
#include "desktop/single_instance.h"

QString first_link_argument(const QStringList& arguments) {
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
            log_debug("Kolra is already running; this start handed over to it");
            return true;
        case SingleInstance::Start::NoAnswer:
            log_error("Kolra is already running but did not answer; this start ends");
            return true;
        case SingleInstance::Start::Undecided:
            break;
    }
    log_error("Kolra cannot tell whether it is already running; this start ends");
    return true;
}

void follow_later_starts(SingleInstance& instance, KLROClient& client) {
    instance.on_message = [&client](const QString& link) {
        if (link.isEmpty()) {
            client._restore_window();
        } else {
            client._handle_protocol_uri(link.toStdString());
        }
    };
}
