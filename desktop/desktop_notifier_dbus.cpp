/*
 * Sends notifications as asynchronous D-Bus calls and handles each reply in a watcher's callback.
 * The id from a successful reply is kept in last_id_ and sent with the next call, which is how one
 * notification replaces another. The alive_ flag is shared with pending callbacks so that they can
 * tell whether the notifier still exists.
 */
#include "desktop/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
constexpr int DEFAULT_TIMEOUT = -1;  // the server's own

// Notify over the session bus, asynchronously. Each notification replaces the one before it,
// so that "Connection lost" gives way to "Re-connected".
class DbusNotifier : public DesktopNotifier {
  public:
    void notify(const QString& title, const QString& message,
                std::function<void()> fallback) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            fallback();
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, "Notify");
        // The order and types follow the service's Notify method: application name, id to replace,
        // icon, title, body, actions, hints, timeout. An id of 0 replaces nothing.
        call << QString("Kolra") << last_id_ << QString("kolra") << title << message
             << QStringList() << QVariantMap{{"desktop-entry", QString("kolra")}}
             << DEFAULT_TIMEOUT;
        // Has no parent, so it outlives the notifier if need be; the callback deletes it.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(
            watcher, &QDBusPendingCallWatcher::finished, watcher,
            [this, alive = alive_, fallback = std::move(fallback)](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                // Whoever asked may be gone by the time the service answers.
                if (!*alive) return;
                // A reply whose type is not uint also counts as an error and leads to the
                // fallback.
                const QDBusPendingReply<uint> reply = *done;
                if (reply.isError()) {
                    fallback();
                } else {
                    last_id_ = reply.value();
                }
            });
    }

    // Pending callbacks hold their own reference to the flag, so they can read it after this
    // object is gone and return before touching its members.
    ~DbusNotifier() override { *alive_ = false; }

  private:
    uint last_id_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<DesktopNotifier> make_desktop_notifier() {
    return std::make_unique<DbusNotifier>();
}
