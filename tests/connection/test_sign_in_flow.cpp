/*
 * Drives sign-in and account creation through a SessionController against a test control plane,
 * and checks both the announced outcome and the state left in the controller. The table-driven
 * test routes one reply, runs one flow until the controller settles, and compares the result with
 * its row. The other test begins to quit while a delayed login reply is still due. Both use the
 * same plane, so each clears the recorded requests first, or the counts would include those of
 * earlier runs.
 */
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "client_test_env.h"
#include "connection/session_controller.h"
#include "recording_runner.h"
#include "settle.h"

// QSignalSpy stores signal arguments as QVariant, and this lets the outcome be taken out again
// with value<AuthOutcome>().
Q_DECLARE_METATYPE(AuthOutcome)

// Sign-in and account creation through the controller alone: the outcome comes back as a signal
// on the controller's thread, and only a granted reply changes who is signed in.
class SignInFlowTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;
    // Refers into env_, which is declared above it and is therefore constructed first.
    TestControlPlane& cp_ = env_.plane;

    static TunnelEnv recorded_tunnel() {
        TunnelEnv tunnel;
        tunnel.runner = std::make_shared<RecordingRunner>();
        tunnel.file_exists = [](const std::string&) { return false; };
        tunnel.temp_dir = QDir::tempPath().toStdString();
        return tunnel;
    }

    // Runs one flow to its end; returns what its signal carried.
    static std::optional<AuthOutcome> finish(SessionController& controller, bool account) {
        // The spy is attached before the flow starts, so even a signal sent at once is caught.
        QSignalSpy spy(&controller, account ? &SessionController::accountFinished
                                            : &SessionController::signInFinished);
        if (account) {
            controller.register_account("carol", "c@example.org", "pw");
        } else {
            controller.sign_in("carol", "pw");
        }
        // Either flow must hold the controller busy by the time its call returns; one that never
        // started gives no outcome, which the caller's QVERIFY reports.
        if (!controller.busy()) return std::nullopt;
        // Exactly one signal is accepted: a flow that announces nothing fails here, and so does
        // one that announces twice.
        if (!wait_until_settled(controller) || spy.size() != 1) return std::nullopt;
        return spy.at(0).at(0).value<AuthOutcome>();
    }

  private slots:
    void initTestCase() {
        QVERIFY(env_.log_open);
        qRegisterMetaType<AuthOutcome>();
    }

    // Four replies for each of the two flows make eight rows. The kind is kept as an int, so the
    // enum needs no registration of its own.
    void only_a_granted_reply_signs_in_data() {
        QTest::addColumn<bool>("account");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("signed_in");
        for (const bool account : {false, true}) {
            const char* flow = account ? "account: " : "sign-in: ";
            const int success = int(AuthOutcome::Kind::Success);
            QTest::addRow("%sgranted", flow)
                << account << 200 << R"({"token":"tok-9"})" << success << true;
            // A 200 without a token still counts as Success, yet nobody is signed in: the kind
            // alone does not tell whether a session exists.
            QTest::addRow("%sno token", flow) << account << 200 << "{}" << success << false;
            QTest::addRow("%srefused", flow) << account << 409 << R"({"detail":"Taken"})"
                                             << int(AuthOutcome::Kind::Refused) << false;
            QTest::addRow("%snot JSON", flow)
                << account << 502 << "<html>" << int(AuthOutcome::Kind::Unreadable) << false;
        }
    }

    void only_a_granted_reply_signs_in() {
        QFETCH(bool, account);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(int, kind);
        QFETCH(bool, signed_in);
        cp_.clear_requests();
        cp_.route("POST", account ? "/api/auth/register" : "/api/auth/login",
                  {status, body.toStdString()});
        // Routed for both flows, though only a granted sign-in should ask for it; the count at the
        // end tells them apart.
        cp_.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        SessionController controller(cp_.client());
        controller.set_tunnel({recorded_tunnel(), std::nullopt, {}});
        const auto outcome = finish(controller, account);
        QVERIFY(outcome);
        QCOMPARE(int(outcome->kind), kind);
        QCOMPARE(controller.signed_in(), signed_in);
        // A username is present exactly when someone is signed in, so a refused or unreadable
        // reply must leave none behind.
        QCOMPARE(controller.username().has_value(), signed_in);
        if (signed_in) QCOMPARE(*controller.username(), std::string("carol"));
        // Only a granted sign-in ends the account's earlier sessions.
        const bool ended = signed_in && !account;
        QCOMPARE(cp_.requests_to("POST", "/api/sessions/disconnect-all").size(),
                 size_t(ended ? 1 : 0));
    }

    // Quit while the reply is on its way: it is not applied and no outcome is announced.
    void a_reply_after_quit_began_is_dropped() {
        cp_.clear_requests();
        // The reply is held back for 500 ms, which leaves time to begin quitting between request
        // and reply.
        cp_.route("POST", "/api/auth/login", {200, R"({"token":"tok-late"})", 500});
        SessionController controller(cp_.client());
        controller.set_tunnel({recorded_tunnel(), std::nullopt, {}});
        QSignalSpy spy(&controller, &SessionController::signInFinished);
        controller.sign_in("carol", "pw");
        // Quit must not begin before the plane has the request, or there would be no late reply to
        // drop.
        QTRY_COMPARE(cp_.requests_to("POST", "/api/auth/login").size(), size_t(1));
        bool finished = false;
        controller.quit([&] { finished = true; });
        QTRY_VERIFY(finished);
        // The signal count is read only once the controller is idle, when a wrongly applied reply
        // would already have shown itself.
        QTRY_VERIFY(controller.idle());
        QCOMPARE(spy.size(), 0);
        QVERIFY(!controller.signed_in());
        QVERIFY(!controller.username());
    }
};

QTEST_GUILESS_MAIN(SignInFlowTest)
#include "test_sign_in_flow.moc"
