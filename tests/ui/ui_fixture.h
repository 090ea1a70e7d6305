#pragma once

#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <memory>
#include <string>

#include "app/klro_client.h"
#include "app/klro_client_testing.h"
#include "base/debug_log.h"
#include "base/paths.h"
#include "connection/session_controller.h"
#include "controlplane/https_control_plane.h"
#include "log_tail.h"
#include "manual_clock.h"
#include "settle.h"
#include "test_control_plane.h"
#include "ui/login_screen.h"

// One client on the offscreen platform, talking to a test control plane on loopback. The
// control plane is shared by the tests of one program (making its certificates is slow); each
// test sets the routes it relies on.
struct UiFixture {
    TestControlPlane& cp;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<KLROClient> client;

    // The client's timers wait on clock, which the test moves.
    explicit UiFixture(TestControlPlane& plane, ClientEnv env = {}) : cp(plane) {
        cp.clear_requests();
        env.planes = cp.config();
        env.clock = clock;
        client = std::make_unique<KLROClient>(std::move(env));
        QApplication::processEvents();
    }

    SessionController& session() const { return session_of(*client); }

    // Signs in as user through the sign-in screen, granted the token "tok", and waits for the
    // main screen with its list and figures.
    void sign_in_as(const QString& user) const {
        cp.route("POST", "/api/auth/login", {200, R"({"token":"tok"})"});
        cp.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        client->login_screen()->e_user->setText(user);
        client->login_screen()->e_pass->setText("pw");
        client->do_login();
        QTRY_VERIFY(client->main_screen());
        QVERIFY(wait_until_settled(session()));
    }

    // Sends the client's later calls to base_url, trusting the test control plane's CA.
    void point_at(const std::string& base_url) const {
        session_of(*client).set_plane(
            std::make_shared<HttpsControlPlane>(PlaneConfig{{base_url}, cp.ca_file()}));
    }

    // Points the client at a loopback port whose connections are refused at once: bound, then
    // closed. (A port held bound without listening makes connections wait for their time-out on
    // some kernels.)
    void use_unreachable_control_plane() const {
        point_at("https://localhost:" + std::to_string(unused_port()));
    }
};

// The text colour a widget is drawn with, as "#rrggbb".
inline QString fg(QWidget* w) {
    w->ensurePolished();
    return w->palette().color(w->foregroundRole()).name();
}

// Finds the visible button with the given text inside w.
inline QPushButton* button_named(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        if (b->text() == text && b->isVisible()) return b;
    }
    return nullptr;
}

// Finds the visible label with the given text inside w.
inline QLabel* label_named(QWidget* w, const QString& text) {
    for (QLabel* l : w->findChildren<QLabel*>()) {
        if (l->text() == text && l->isVisible()) return l;
    }
    return nullptr;
}

// Accepts the next modal box that opens and records its title and text.
inline void accept_next_modal(QString* title, QString* text, int tries = 200) {
    QTimer::singleShot(10, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            if (tries > 0) accept_next_modal(title, text, tries - 1);
            return;
        }
        *title = modal->windowTitle();
        if (auto* label = modal->findChild<QLabel*>("qt_msgbox_label")) *text = label->text();
        if (auto* box = qobject_cast<QDialog*>(modal)) box->accept();
    });
}
