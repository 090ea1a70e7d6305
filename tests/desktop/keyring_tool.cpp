// Runs sign-in store steps in one process, each answered before the next begins, and prints
// one line per step:
//   remember USER TOKEN   "remembered yes" or "remembered no"
//   read                  "read USER TOKEN" or "read nothing"
//   forget                "forgot"
// An answer that comes inside the call prints "answered inside the call" and ends with 1.
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "base/debug_log.h"
#include "desktop/keyring_store.h"

namespace {

class Steps {
  public:
    Steps(QCoreApplication& app, QStringList steps) : app_(app), steps_(std::move(steps)) {}

    void next() {
        if (steps_.isEmpty()) return app_.quit();
        const QString step = steps_.takeFirst();
        auto returned = std::make_shared<bool>(false);
        auto answer = [this, returned](const QString& line) {
            say(*returned ? line : QString("answered inside the call"));
            if (!*returned) return app_.exit(1);
            QTimer::singleShot(0, [this] { next(); });
        };
        if (step == "remember" && steps_.size() >= 2) {
            const std::string user = steps_.takeFirst().toStdString();
            const std::string token = steps_.takeFirst().toStdString();
            store_.remember({user, token}, [answer](bool kept) {
                answer(kept ? "remembered yes" : "remembered no");
            });
        } else if (step == "read") {
            store_.read([answer](std::optional<RememberedSignIn> sign_in) {
                answer(sign_in
                           ? QString::fromStdString("read " + sign_in->user + " " + sign_in->token)
                           : QString("read nothing"));
            });
        } else if (step == "forget") {
            store_.forget([answer] { answer("forgot"); });
        } else {
            say("unknown step " + step);
            return app_.exit(2);
        }
        *returned = true;
    }

  private:
    static void say(const QString& line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    }

    QCoreApplication& app_;
    QStringList steps_;
    KeyringStore store_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    open_debug_log();
    Steps steps(app, app.arguments().mid(1));
    QTimer::singleShot(0, [&steps] { steps.next(); });
    return app.exec();
}
