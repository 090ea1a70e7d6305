#include <QApplication>

#include "app/debug_log.h"
#include "app/paths.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    open_debug_log();
    install_qt_message_handler();
    create_settings_dir();
    return 0;
}
