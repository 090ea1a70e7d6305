// The baseline of the start-up benchmark: a bare Qt Widgets window of the sign-in screen's size
// that reports its first painted frame like the client does under KOLRA_BENCH_REFRESH_MS.
//
//   kolra_bare_window [--load LIBRARY]... [--after-frame] [--texts]
//
// --load opens a shared library with its dependencies before the application object exists, as
// the dynamic linker would for a linked one; with --after-frame the libraries are opened once
// the first frame is painted instead, as a library opened at the first exchange would be. The
// start-up harness weighs libraries with them. --texts shows the sign-in screen's words in plain
// labels: what drawing any text at all costs.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/first_frame.h"

namespace {

void open_libraries(const std::vector<const char*>& libraries) {
    for (const char* library : libraries) {
        if (!dlopen(library, RTLD_LAZY | RTLD_GLOBAL)) std::fprintf(stderr, "%s\n", dlerror());
    }
}

void add_texts(QWidget& window) {
    auto* layout = new QVBoxLayout(&window);
    for (const char* text :
         {"Kolra", "Decentralized Privacy Network", "Sign In", "Enter your credentials", "USERNAME",
          "PASSWORD", "SIGN IN", "OR", "CREATE ACCOUNT", "v4.3"})
        layout->addWidget(new QLabel(text));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> libraries;
    bool after_frame = false;
    bool texts = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc) {
            libraries.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--after-frame") == 0) {
            after_frame = true;
        } else if (std::strcmp(argv[i], "--texts") == 0) {
            texts = true;
        }
    }
    if (!after_frame) open_libraries(libraries);
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Kolra bare window");
    window.setFixedSize(400, 560);
    if (texts) add_texts(window);
    // A zero-time timer started now would fire before the first paint; this runs after it. The
    // filter installed last runs first, so the frame is reported before the libraries load.
    if (after_frame) after_first_frame(&window, [&libraries] { open_libraries(libraries); });
    report_first_frame(&window);
    window.show();
    return QApplication::exec();
}
