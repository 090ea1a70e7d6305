/*
 * Checks that a reply belonging to a signed-out user cannot reach the next one. The plane blocks
 * the first list request on a future while the test signs alice out and bob in through the real
 * widgets; bob's own request is answered at once. Only then is the old reply let go, and the test
 * looks at what the client shows and at the order of recorded calls. The list call blocks
 * whichever thread makes it, so the plane's shared state is guarded by a mutex and an atomic.
 */
#include <QtTest>

#include <atomic>
#include <future>
#include <mutex>

#include "app/klro_client_testing.h"
#include "client_test_env.h"
#include "connection/session_controller.h"
#include "ui_fixture.h"

namespace {

json node(const std::string& id) {
    return {{"provider_id", id}, {"online", true}, {"status", "active"}, {"city", "Lyon"}};
}

// A control plane inside the test process: it records each call with its token, grants any
// user the token "tok-{user}", and holds the first exit-node list it is asked for until
// release().
class HeldListPlane : public ControlPlane {
  public:
    ApiReply login(const std::string& user, const std::string&) override {
        // The user name is part of the token, so the recorded calls tell on whose behalf each was
        // made.
        record("login " + user);
        return {200, json{{"token", "tok-" + user}}.dump()};
    }
    ApiReply register_account(const std::string& user, const std::string&,
                              const std::string&) override {
        record("register " + user);
        return {409, R"({"detail":"Taken"})"};
    }
    StreamedReply providers(const BodyReader& reader, const std::string&) override {
        // Counting comes before the wait, which lets the test see through list_calls() that the
        // held request has arrived.
        const int call = ++list_calls_;
        record("providers");
        // The mutex is not held here, since record() has already returned; otherwise calls from
        // other threads would stall until release().
        if (call == 1) opened_.wait();
        const std::string body =
            json::array({node(call == 1 ? "first-list" : "later-list")}).dump();
        // The reader is told the length before it gets the bytes. The body travels through the
        // reader, so the returned reply carries just the status.
        reader.start(static_cast<long long>(body.size()));
        reader.take(body.data(), body.size());
        return {200, {}};
    }
    ApiReply user_stats(const std::string& token) override {
        record("user_stats " + token);
        return {200, R"({"total_sessions":3})"};
    }
    ApiReply heartbeat(const std::string& token) override { return answered("heartbeat", token); }
    ApiReply request_session(const std::string& token, const std::string&) override {
        return answered("request_session", token);
    }
    ApiReply quick_connect(const std::string& token) override {
        return answered("quick_connect", token);
    }
    ApiReply end_session(const std::string& token, const std::string&) override {
        return answered("end_session", token);
    }
    void end_all_sessions(const std::string& token) override {
        answered("end_all_sessions", token);
    }

    // May be called once per plane: setting a promise a second time throws.
    void release() { gate_.set_value(); }
    int list_calls() const { return list_calls_; }
    QStringList calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    ApiReply answered(const std::string& call, const std::string& token) {
        record(call + " " + token);
        return {503, R"({"detail":"Not here"})"};
    }
    void record(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_ << QString::fromStdString(call);
    }

    std::promise<void> gate_;
    // Initialised from gate_, so it must stay declared after it.
    std::shared_future<void> opened_ = gate_.get_future().share();
    std::atomic<int> list_calls_{0};
    mutable std::mutex mutex_;
    QStringList calls_;
};

}  // namespace

// The client talks to whatever control plane it is handed: here one that keeps a reply back
// until the user has signed out and in again as someone else.
class ReplacedPlaneTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;

    // The waits run the event loop until the screens have been swapped. A failed check returns
    // from this helper only, not from the test that called it.
    static void sign_in_as(KLROClient& c, const QString& user) {
        QTRY_VERIFY(c.login_screen());
        QTest::keyClicks(c.login_screen()->e_user, user);
        QTest::keyClicks(c.login_screen()->e_pass, "pw");
        QTest::mouseClick(button_named(c.root(), "SIGN IN"), Qt::LeftButton);
        QTRY_VERIFY(c.main_screen());
    }

    static QStringList shown_ids(const KLROClient& c) {
        QStringList ids;
        for (const auto& r : c.filtered_providers()) ids << QString::fromStdString(r.provider_id);
        return ids;
    }

  private slots:
    void initTestCase() { QVERIFY(env_.log_open); }

    void a_list_asked_for_before_sign_out_is_not_shown_to_the_next_user() {
        auto plane = std::make_shared<HeldListPlane>();
        ClientEnv client_env;
        // The test keeps its own share of the plane so it can release the list and read the calls
        // while the client uses it.
        client_env.control_plane = plane;
        KLROClient c(client_env);
        c.root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.root()));

        sign_in_as(c, "alice");
        // Makes sure the held request is alice's. Without this wait, signing out early could leave
        // bob's request as the first one, and the test would block the wrong list.
        QTRY_COMPARE(plane->list_calls(), 1);
        QTest::mouseClick(button_named(c.root(), "Logout"), Qt::LeftButton);
        QTRY_VERIFY(!c.main_screen());
        sign_in_as(c, "bob");
        // Bob's list has to arrive while alice's request is still blocked.
        QTRY_COMPARE(shown_ids(c), QStringList{"later-list"});

        plane->release();
        // Lets the late reply run its course; checking before that would pass without having
        // tested anything.
        settle(session_of(c));
        QCOMPARE(shown_ids(c), QStringList{"later-list"});
        // The unfiltered list is checked too: the late node must be neither added nor swapped in.
        QCOMPARE(c.providers().size(), size_t(1));
        QCOMPARE(c.username().value_or(""), std::string("bob"));
        const QStringList calls = plane->calls();
        QCOMPARE(calls.count("end_all_sessions tok-alice"), 2);  // after sign-in and at sign-out
        // Alice's last clean-up call must come before bob's login. Were that login missing,
        // indexOf would give -1 and the check would fail as well.
        QVERIFY2(calls.lastIndexOf("end_all_sessions tok-alice") < calls.indexOf("login bob"),
                 qPrintable(calls.join(" | ")));
        QVERIFY(calls.contains("user_stats tok-bob"));
    }
};

QTEST_MAIN(ReplacedPlaneTest)
#include "test_replaced_plane.moc"
