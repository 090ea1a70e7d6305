/*
 * Makes a sign-in or an account creation fail in several ways and checks that the reason given to
 * the user and the one in the log agree. submit fills in either screen and returns its status
 * label; the tests then let the session settle and read the label, its tooltip, the line below and
 * the log. One table covers both screens, so they have to give the same reasons. The last test
 * checks that an old reason is gone as soon as a new attempt starts.
 */
#include <optional>

#include <QCheckBox>

#include "app/klro_client_testing.h"
#include "client_test_env.h"
#include "connection/session_controller.h"
#include "log_tail.h"
#include "ui/login_screen.h"
#include "ui/register_screen.h"
#include "ui_fixture.h"

// A failed sign-in or account creation keeps its status text; the text's tooltip says why, and
// for "Connection error" so does the line below it, and the log.
class SignInReasonTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;
    TestControlPlane& cp_ = env_.plane;

    // Fills the screen's fields and presses its button; returns the status label.
    static QLabel* submit(KLROClient& c, bool account, const QString& pass) {
        // Returns right after the click, before any reply is handled. Callers settle the session
        // to read the outcome, or read the label at once to see the waiting text.
        if (!account) {
            QTest::keyClicks(c.login_screen()->e_user, "bob");
            QTest::keyClicks(c.login_screen()->e_pass, pass);
            QTest::mouseClick(button_named(c.root(), "SIGN IN"), Qt::LeftButton);
            return c.login_screen()->status;
        }
        QTest::keyClicks(c.register_screen()->reg["user"], "bob");
        QTest::keyClicks(c.register_screen()->reg["email"], "b@example.org");
        QTest::keyClicks(c.register_screen()->reg["pass"], pass);
        c.register_screen()->terms->setChecked(true);
        QTest::mouseClick(button_named(c.root(), "CREATE ACCOUNT"), Qt::LeftButton);
        return c.register_screen()->reg_status;
    }

  private slots:
    void initTestCase() { QVERIFY(env_.log_open); }

    void reason_in_the_tooltip_data() {
        QTest::addColumn<bool>("account");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason");
        for (const bool account : {false, true}) {
            const char* screen = account ? "account: " : "sign-in: ";
            const QString path = account ? "register" : "login";
            // This reason is only the start of the tooltip and ends in a colon; the test requires
            // further detail after it.
            QTest::addRow("%sconnection refused", screen)
                << account << "refused"
                << "Connection error"
                << "The control plane could not be reached: ";
            QTest::addRow("%scertificate not trusted", screen)
                << account << "untrusted"
                << "Connection error"
                << "The control plane's certificate is not trusted.";
            QTest::addRow("%s4xx with detail", screen)
                << account << "4xx"
                << "Taken"
                << "The control plane refused the request (status 409).";
            // The status text speaks of a connection error because the body cannot be read, yet
            // the tooltip still names the status that came back.
            QTest::addRow("%sreply not readable", screen)
                << account << "unreadable"
                << "Connection error"
                << "The control plane refused the request (status 502).";
        }
    }
    void reason_in_the_tooltip() {
        QFETCH(bool, account);
        QFETCH(QString, failure);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        const std::string path = account ? "/api/auth/register" : "/api/auth/login";
        // Only the 4xx and unreadable rows get this reply. The other two point the client
        // elsewhere below, so the route has no part in their result.
        f.cp.route("POST", path,
                   failure == "unreadable" ? TestControlPlane::Reply{502, "<html>"}
                                           : TestControlPlane::Reply{409, R"({"detail":"Taken"})"});
        if (account) c.show_register();
        // Declared outside the branch so that the second control plane lives until the end of the
        // test; inside it, the server would be gone before the button is pressed.
        std::optional<TestControlPlane> untrusted;
        if (failure == "untrusted") {
            untrusted.emplace(true);
            f.point_at(untrusted->base_url());
        }
        if (failure == "refused") f.use_unreachable_control_plane();

        const LogTail log;
        QLabel* label = submit(c, account, "s3cret-pw");
        settle(session_of(c));
        QLabel* below = account ? c.register_screen()->reg_reason : c.login_screen()->status_reason;

        QCOMPARE(label->text(), status);
        const QString tip = label->toolTip();
        QVERIFY2(tip.startsWith(reason), qPrintable(tip));
        if (failure == "refused") QVERIFY2(tip.size() > reason.size(), qPrintable(tip));
        // Keeps the reason short enough for a tooltip, however long the detail after the colon is.
        QVERIFY(tip.size() <= 160);
        QVERIFY(!tip.contains("s3cret"));

        // Only a connection error fills the line below. For "Taken" the status text already tells
        // the user what is wrong, so the line stays empty and the tooltip alone has the reason.
        if (status == "Connection error") {
            QCOMPARE(below->text(), tip);
            QVERIFY(below->isVisible());
            // Wrapped whole, not cut.
            QTRY_VERIFY(below->height() >= below->heightForWidth(below->width()));
        } else {
            QCOMPARE(below->text(), QString());
        }
        // The log must hold the full tooltip text for all the rows, also where the line below
        // stays empty. For a 409 on sign-in it is "Sign-in failed: The control plane refused the
        // request (status 409)."
        const QString line = (account ? "Account creation failed: " : "Sign-in failed: ") + tip;
        QVERIFY2(log.messages().contains(line), qPrintable(log.text()));
        QVERIFY(!log.text().contains("s3cret"));
    }

    // A new attempt empties the tooltip.
    void a_new_attempt_clears_the_tooltip() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        f.cp.route("POST", "/api/auth/login", {401, R"({"detail":"Invalid credentials"})"});
        QLabel* label = submit(c, false, "pw");
        settle(session_of(c));
        // Makes sure there is a reason to clear; otherwise the empty tooltip checked below would
        // prove nothing.
        QVERIFY(!label->toolTip().isEmpty());
        c.login_screen()->e_user->clear();
        c.login_screen()->e_pass->clear();
        f.use_unreachable_control_plane();
        submit(c, false, "pw");
        // Read before settle, while the second attempt is still pending, so the empty texts come
        // from its start and not from its result.
        QCOMPARE(label->text(), QString("Signing in..."));
        QCOMPARE(label->toolTip(), QString());
        QCOMPARE(c.login_screen()->status_reason->text(), QString());
        settle(session_of(c));
        // The second failure brings its own reason and not the one from the earlier 401.
        QVERIFY(label->toolTip().startsWith("The control plane could not be reached: "));
    }
};

QTEST_MAIN(SignInReasonTest)
#include "test_sign_in_reasons.moc"
