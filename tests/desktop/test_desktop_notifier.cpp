#include <QtDBus>
#include <QtTest>

#include <memory>

#include "desktop/desktop_notifier.h"
#include "private_session.h"
#include "temp_env.h"

namespace {

// A notification service that records what it is asked to show, as a desktop's would.
class RecordingNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    struct Shown {
        QString app;
        uint replaces;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    QList<Shown> shown;

  public slots:
    uint Notify(const QString& app, uint replaces, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int) {
        shown.push_back({app, replaces, summary, body, hints});
        return replaces ? replaces : 40 + static_cast<uint>(shown.size());
    }
};

}  // namespace

// The desktop's notifications over a D-Bus session of the test's own: the notifier hands each
// one to org.freedesktop.Notifications without waiting, each replacing the one before, and
// falls back to the tray's balloon when no service answers.
class DesktopNotifierTest : public QObject {
    Q_OBJECT

    TempEnv env_;
    std::unique_ptr<PrivateSession> session_;
    QString address_;

  private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            QSKIP("dbus-daemon is not installed");
        session_ = std::make_unique<PrivateSession>(env_, false);
        QVERIFY(session_->started());
        // The notifier's session bus is this one.
        session_->join(env_);
        address_ = session_->address();
    }

    void cleanupTestCase() { session_.reset(); }

    // Without a service the balloon tells instead.
    void no_service_falls_back_to_the_balloon() {
        const auto notifier = make_desktop_notifier();
        QVERIFY(notifier);
        int fallbacks = 0;
        notifier->notify("Kolra", "VPN Connected", [&] { ++fallbacks; });
        QTRY_COMPARE(fallbacks, 1);
    }

    void the_service_shows_each_notice_in_place_of_the_last() {
        QDBusConnection service = QDBusConnection::connectToBus(address_, "notifications");
        RecordingNotifications recorder;
        QVERIFY(service.registerObject("/org/freedesktop/Notifications", &recorder,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.Notifications"));

        const auto notifier = make_desktop_notifier();
        int fallbacks = 0;
        notifier->notify("Kolra", "VPN Connection lost: re-connecting", [&] { ++fallbacks; });
        QTRY_COMPARE(recorder.shown.size(), 1);
        // The service's answer comes back before the next notice goes out.
        QTest::qWait(50);
        notifier->notify("Kolra", "VPN Re-connected", [&] { ++fallbacks; });
        QTRY_COMPARE(recorder.shown.size(), 2);
        QTest::qWait(50);
        QCOMPARE(fallbacks, 0);
        QCOMPARE(recorder.shown[0].app, QString("Kolra"));
        QCOMPARE(recorder.shown[0].summary, QString("Kolra"));
        QCOMPARE(recorder.shown[0].body, QString("VPN Connection lost: re-connecting"));
        QCOMPARE(recorder.shown[0].replaces, 0u);
        QCOMPARE(recorder.shown[0].hints.value("desktop-entry").toString(), QString("kolra"));
        QCOMPARE(recorder.shown[1].body, QString("VPN Re-connected"));
        QCOMPARE(recorder.shown[1].replaces, 41u);

        service.unregisterService("org.freedesktop.Notifications");
        QDBusConnection::disconnectFromBus("notifications");
    }
};

QTEST_GUILESS_MAIN(DesktopNotifierTest)
#include "test_desktop_notifier.moc"
