// Account creation, sign-out and sign-in through the screens, against kolra-devplane.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "app/klro_client_testing.h"
#include "connection/session_controller.h"
#include "e2e_client.h"
#include "support/temp_env.h"
#include "ui/login_screen.h"
#include "ui/main_screen.h"
#include "ui/register_screen.h"

// One control plane serves all tests here, while each test makes its own client and its own user
// names, so accounts left by one test do not disturb the next.
class AccountEndToEndTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnv> temp_env_;
    // Keeps its data below temp_env_'s directory, so it has to be gone before temp_env_ is.
    std::unique_ptr<DevplaneProcess> plane_;

    // Tests each pointer before using it, so it can be polled while the screen is still being
    // built.
    static bool on_main_screen(KLROClient& c) {
        return c.main_screen() && c.main_screen()->main_st &&
               c.main_screen()->main_st->isVisible() && c.main_screen()->act_btn;
    }

  private slots:
    void initTestCase() {
        temp_env_ = std::make_unique<TempEnv>();
        plane_ = std::make_unique<DevplaneProcess>(temp_env_->root() + "/devplane");
        const QString failed = start_devplane_for_client(*plane_);
        // A failure in initTestCase makes Qt Test skip the test functions, so none runs without a
        // control plane.
        if (!failed.isEmpty()) QFAIL(qPrintable(failed));
    }

    void cleanupTestCase() {
        // Stops the plane while its data directory still exists.
        plane_.reset();
        temp_env_.reset();
    }

    void sign_up_shows_the_box_then_the_main_screen() {
        E2eClient e;
        KLROClient& c = *e.client;
        const QString user = QString::fromStdString(unique_user("ann"));
        QString title, text;
        sign_up(c, user, "pw-ann-1", &title, &text);
        // A QVERIFY that fails inside sign_up returns from sign_up only, so the test has to stop
        // itself.
        if (QTest::currentTestFailed()) return;
        QCOMPARE(title, QString("Success"));
        QCOMPARE(text, QString("Account created!"));
        QTRY_VERIFY(on_main_screen(c));
        QCOMPARE(c.username().value_or(""), user.toStdString());
        bool header_names_user = false;
        // Searches the visible labels by text, so the check does not depend on where the header
        // keeps its label.
        for (QLabel* l : c.root()->findChildren<QLabel*>())
            header_names_user |= l->isVisible() && l->text() == "👤 " + user;
        QVERIFY(header_names_user);
        // The token the control plane issued is accepted by it.
        QCOMPARE(plane_->call("GET", "/api/user/stats", e.token().toStdString()).status, 200);
        // The expected number comes from the plane's own list, not from the client that is being
        // tested.
        QCOMPARE(c.main_screen()->main_st->text(),
                 QString("%1 providers").arg(usable_nodes(*plane_)));
    }

    void a_taken_name_shows_the_control_planes_reason() {
        const std::string taken = unique_user("bob");
        // Takes the name directly at the plane, so the client below meets an account it did not
        // create.
        QVERIFY(!plane_->register_user(taken, "pw-bob-1").empty());
        // Sends the registration the client is about to make and keeps the refusal's text, so the
        // test does not fix the plane's wording.
        const std::string reason = plane_
                                       ->call("POST", "/api/auth/register", "",
                                              nlohmann::json{{"username", taken},
                                                             {"email", taken + "@example.org"},
                                                             {"password", "pw-bob-2"}}
                                                  .dump())
                                       .detail();
        // An empty reason would let the comparison below pass on a blank status line.
        QVERIFY(!reason.empty());

        E2eClient e;
        KLROClient& c = *e.client;
        QString title, text;
        sign_up(c, QString::fromStdString(taken), "pw-bob-2", &title, &text);
        if (QTest::currentTestFailed()) return;
        // The refusal leaves the user on the form, with no token and no main screen.
        QVERIFY(c.register_screen());
        QCOMPARE(c.register_screen()->reg_status->text(), QString::fromStdString(reason));
        QCOMPARE(text_colour(c.register_screen()->reg_status), c.C["red"]);
        QVERIFY(!c.token().has_value());
        QVERIFY(!c.main_screen());
    }

    void sign_out_then_sign_in_with_wrong_and_right_password() {
        E2eClient e;
        KLROClient& c = *e.client;
        const QString user = QString::fromStdString(unique_user("cleo"));
        QString title, text;
        sign_up(c, user, "pw-cleo-1", &title, &text);
        if (QTest::currentTestFailed()) return;
        QTRY_VERIFY(on_main_screen(c));
        // Kept to show at the end that signing in again issues a new token.
        const QString first_token = e.token();

        QPushButton* logout = visible_button(c, "Logout");
        QVERIFY(logout);
        QTest::mouseClick(logout, Qt::LeftButton);
        settle(session_of(c));
        QVERIFY(!c.token().has_value());
        QVERIFY(c.login_screen() && visible_button(c, "SIGN IN"));
        // Signing out leaves no user name behind in the form.
        QCOMPARE(c.login_screen()->e_user->text(), QString());

        sign_in(c, user, "not-the-password");
        if (QTest::currentTestFailed()) return;
        QCOMPARE(c.login_screen()->status->text(), QString("Invalid credentials"));
        QCOMPARE(text_colour(c.login_screen()->status), c.C["red"]);
        QVERIFY(!c.token().has_value());
        QVERIFY(!c.main_screen());
        // After a refusal the name stays, so only the password has to be typed again.
        QCOMPARE(c.login_screen()->e_user->text(), user);

        c.login_screen()->e_pass->clear();
        QTest::keyClicks(c.login_screen()->e_pass, "pw-cleo-1");
        // sign_in() would type the name a second time into the filled field, so the button is
        // pressed directly.
        QTest::mouseClick(visible_button(c, "SIGN IN"), Qt::LeftButton);
        settle(session_of(c));
        QTRY_VERIFY(on_main_screen(c));
        QVERIFY(c.token().has_value());
        // Proves that the session was really renewed and the token from before the logout was not
        // reused.
        QVERIFY(e.token() != first_token);
        QCOMPARE(plane_->call("GET", "/api/user/stats", e.token().toStdString()).status, 200);
    }
};

QTEST_MAIN(AccountEndToEndTest)
#include "test_e2e_account.moc"
