#pragma once

#include <QString>
#include <QStringList>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/klro_client.h"
#include "app/klro_client_testing.h"
#include "base/paths.h"
#include "connection/session_controller.h"
#include "support/client_test_env.h"
#include "support/fake_wireguard.h"
#include "support/held_reply.h"
#include "support/manual_clock.h"
#include "support/recording_runner.h"
#include "support/test_control_plane.h"
#include "tunnel/wg_tools.h"

class QLabel;

// A control plane that refuses connections: nothing listens on port 1 of loopback.
inline const std::string UNREACHABLE = "https://127.0.0.1:1";

// What the client did, in order: control-plane requests ("POST /api/..."), tool commands
// ("run wg-quick up ..."), tray updates ("tray update [st_lbl text]"), notifications
// ("notify VPN Connected / Kolra") and the tray's removal ("tray stop"). Written from the UI
// thread and the server thread.
class Timeline {
  public:
    void add(const QString& event);
    QStringList events() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    QStringList events_;
};

// Hands commands to a RecordingRunner and writes each command line to the timeline.
class TimelineRunner : public ToolRunner {
  public:
    TimelineRunner(std::shared_ptr<RecordingRunner> inner, Timeline& timeline)
        : inner_(std::move(inner)), timeline_(timeline) {}
    ToolResult run(const std::string& program, const std::vector<std::string>& args,
                   int timeout_s) override;

  private:
    std::shared_ptr<RecordingRunner> inner_;
    Timeline& timeline_;
};

// A tray icon that writes its updates (with the status card's label at that moment), its
// notifications and its removal to the timeline.
class TimelineTray : public TrayIcon {
  public:
    TimelineTray(Timeline& timeline, const KLROClient* const& client)
        : timeline_(timeline), client_(client) {}
    void set_image(const QImage&) override {}
    void set_title(const QString&) override {}
    void refresh_menu() override;
    void notify(const QString& message, const QString& title) override;
    void stop() override;

  private:
    Timeline& timeline_;
    const KLROClient* const& client_;
};

struct FixtureOptions {
    bool is_windows = false;
    // The tunnel tool found on the machine: wg-quick at WG_QUICK_PATH, the service manager at
    // WIREGUARD_EXE, or none.
    std::optional<std::string> wg_path = WG_QUICK_PATH;
    bool service_manager_present = true;  // WIREGUARD_EXE exists (Windows)
    bool signed_in = true;                // signed in as "alice" with the token "tok-1"
    bool tray = true;                     // a tray icon, which the timeline records
    // Without one, the fixture waits for the start-up sweep to end; with one, the sweep's
    // "nft list tables" (with is_windows, its uninstalls of the legacy tunnels) waits until it
    // is ready.
    std::optional<std::shared_future<void>> sweep_held = std::nullopt;
};

// One client on the test program's HTTPS control plane (its routes and requests forgotten) and a
// clock that the test moves, signed in through the sign-in screen to the main screen with a
// recording tray. The debug log, TMPDIR and the control plane come from the program's one
// ClientTestEnv.
class ConnectionFixture {
  public:
    explicit ConnectionFixture(ClientTestEnv& test_env, FixtureOptions options = {});
    ~ConnectionFixture();

    // A route whose requests are written to the timeline as "{method} {path}".
    void route(const std::string& method, const std::string& path, TestControlPlane::Reply reply);
    void route(const std::string& method, const std::string& path,
               TestControlPlane::Handler handler);
    // Loads these exit nodes (each online and active unless it says otherwise) into the list and
    // selects index when given; the requests recorded so far are forgotten.
    void show_providers(const std::vector<json>& records, std::optional<int> index);
    // A granted session on provider_id: session_id "s-1", tunnel ip 10.66.0.2.
    static json session_reply(const std::string& provider_id);
    // Routes a grant and the end-session call, selects one online provider and connects.
    void connect_manually(const std::string& provider_id = "node-7");

    // Runs the event loop until the action the client runs has come to its end.
    void settle() const;
    SessionController& session() const { return session_of(*client); }
    // Sends the client's later control-plane calls to base_url, trusting plane's CA.
    void point_at(const std::string& base_url) const;

    QString status() const;
    QString status_colour() const;  // the palette key of main_st's colour, or ""
    QLabel* status_line() const;    // main_st of the main screen, or nullptr
    QString colour_key(const QString& style) const;
    // Tool command lines run since construction (the start-up sweep's are left out).
    QStringList commands() const;

    TestControlPlane& plane;
    Timeline timeline;
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // The tunnels the tools bring up, read by "wg show" without reaching the timeline.
    std::shared_ptr<FakeWireGuard> wireguard;
    std::unique_ptr<KLROClient> client;

  private:
    void sign_in();

    const KLROClient* client_seen_ = nullptr;  // the trays read the client through it
    size_t sweep_calls_ = 0;
};

// Bearer tokens of the recorded requests to method path.
QStringList bearers(const TestControlPlane& plane, const std::string& method,
                    const std::string& path);
