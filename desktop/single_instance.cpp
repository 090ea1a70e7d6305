#include "desktop/single_instance.h"

#include "base/paths.h"
#include "desktop/local_peer.h"

QString SingleInstance::default_socket_name() {
    return QString::fromStdString(instance_socket_name(temp_dir()));
}
