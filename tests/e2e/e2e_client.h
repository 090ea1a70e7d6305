#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <string>

#include "app/klro_client.h"
#include "devplane/devplane_process.h"
#include "support/fake_wireguard.h"
#include "support/manual_clock.h"
#include "support/recording_runner.h"
#include "support/settle.h"

class QLabel;
class QPushButton;
class QWidget;

// Starts plane (--port 0, its own data directory, plus extra) and points the control-plane list
// and CA bundle of clients made from now on at it, through the environment. Empty on success, else
// what went wrong.
QString start_devplane_for_client(DevplaneProcess& plane, const QStringList& extra = {});

// One real client on the offscreen platform, shown and active, whose tunnel tool is
// /usr/bin/wg-quick run through a RecordingRunner. Its timers wait on a clock the test moves:
// heartbeats go 30 s apart on it.
struct E2eClient {
    E2eClient();
    ~E2eClient();

    // The wg-quick command lines run so far ("wg-quick up /tmp/.../qovn/x.conf").
    QStringList wg_quick_calls() const;
    QString token() const;

    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeWireGuard> wireguard;
    std::unique_ptr<KLROClient> client;
};

// A user name no other test of this run uses.
std::string unique_user(const std::string& prefix);

// The text colour a widget is drawn with, as "#rrggbb".
QString text_colour(QWidget* w);
// The visible button with this text in the client's window, or nullptr.
QPushButton* visible_button(KLROClient& c, const QString& text);

// Screen actions, as a user does them. They fail the running test through QVERIFY; the caller
// returns when QTest::currentTestFailed().

// From the sign-in screen: CREATE ACCOUNT, the three fields, the terms box, CREATE ACCOUNT.
// The information box that follows is accepted; its title and text are returned.
void sign_up(KLROClient& c, const QString& user, const QString& password, QString* box_title,
             QString* box_text);
// Types into the sign-in screen's fields and presses SIGN IN.
void sign_in(KLROClient& c, const QString& user, const QString& password);
// Clicks into the search field and types text.
void search_for(KLROClient& c, const QString& text);
// Clicks row (a position in the displayed list).
void click_row(KLROClient& c, int row);

// Exit nodes of the control plane's own list that the client may use (online and active),
// whose city or country contains needle (any case; empty: all).
int usable_nodes(DevplaneProcess& plane, const QString& needle = {});
// The control plane's record of one node (null when absent).
nlohmann::json node_record(DevplaneProcess& plane, const std::string& provider_id);
