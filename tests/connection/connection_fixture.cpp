#include "connection_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "base/palette.h"
#include "base/paths.h"
#include "connection/exit_node_list.h"
#include "controlplane/https_control_plane.h"
#include "tunnel/wg_tools.h"
#include "ui/login_screen.h"
#include "ui/main_screen.h"
#include "ui/widgets.h"

void Timeline::add(const QString& event) {
    std::lock_guard lock(mutex_);
    events_ << event;
}

// The copy is made under the lock, so a test can compare it while a request handler is still
// appending.
QStringList Timeline::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void Timeline::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

// The entry is written before the command runs, so a command that is held, fails or throws still
// appears at the place where it started.
ToolResult TimelineRunner::run(const std::string& program, const std::vector<std::string>& args,
                               int timeout_s) {
    RecordedCall call{program, args, timeout_s};
    timeline_.add("run " + QString::fromStdString(call.command_line()));
    return inner_->run(program, args, timeout_s);
}

// The label is read at the moment of the call, which shows the order of tray and card: "tray
// update [Connected]" during a disconnect means that the card had not changed yet. Without a main
// screen the entry is "tray update []".
void TimelineTray::refresh_menu() {
    const MainScreen* screen = client_ ? client_->main_screen() : nullptr;
    const QString label = screen && screen->st_lbl ? screen->st_lbl->text() : QString();
    timeline_.add("tray update [" + label + "]");
}

void TimelineTray::notify(const QString& message, const QString& title) {
    timeline_.add("notify " + message + " / " + title);
}

void TimelineTray::stop() {
    timeline_.add("tray stop");
}

ConnectionFixture::ConnectionFixture(ClientTestEnv& test_env, FixtureOptions options)
    : plane(test_env.plane) {
    plane.reset();
    ClientEnv env;
    env.planes = plane.config();
    env.clock = clock;
    env.tunnel.runner = std::make_shared<TimelineRunner>(runner, timeline);
    env.tunnel.is_windows = options.is_windows;
    // service_manager_present defaults to true, so it counts only together with is_windows;
    // otherwise WIREGUARD_EXE is found only if it is the wg_path itself.
    const bool exe_present = options.is_windows && options.service_manager_present;
    // The options are captured by value because the client keeps this function after the
    // constructor's arguments are gone. An empty wg_path equals no string, so with the default
    // options but no tool every path is reported as missing.
    env.tunnel.file_exists = [exe_present, tool = options.wg_path](const std::string& path) {
        return (exe_present && path == WIREGUARD_EXE) || path == tool;
    };
    env.tunnel.temp_dir = temp_dir();
    wireguard = FakeWireGuard::install(env.tunnel, clock);
    env.desktop_notifier = {};
    env.arguments = {"kolra"};
    env.tray_support = options.tray;
    // The tray gets a reference to the pointer client_seen_, not its present value, which is still
    // null here; it sees the client once the pointer is set below.
    env.tray_factory = [this](std::vector<TrayMenuEntry>, QImage, QString) {
        return std::make_unique<TimelineTray>(timeline, client_seen_);
    };
    // The hold is placed before the client exists, because the sweep belongs to the client's
    // start-up and could otherwise run past its first command.
    if (options.sweep_held) {
        const std::string first = options.is_windows
                                      ? std::string(WIREGUARD_EXE) + " /uninstalltunnelservice"
                                      : std::string("nft list tables");
        runner->hold(first, *options.sweep_held);
    }
    client = std::make_unique<KLROClient>(std::move(env));
    client_seen_ = client.get();
    if (!options.sweep_held) QTRY_VERIFY_WITH_TIMEOUT(!session().sweeping(), 30000);
    if (options.tray) client->_setup_tray();
    if (options.signed_in) sign_in();
    plane.clear_requests();
    // Marks where the test's own commands begin. With a held sweep, commands that the sweep runs
    // after its release fall behind this mark and are listed by commands() too.
    sweep_calls_ = runner->calls().size();
    timeline.clear();
}

// The client goes first, while the timeline and the plane it uses are still there. The plane
// outlives the fixture and its handlers capture this, so its routes must be dropped before the
// members are destroyed.
ConnectionFixture::~ConnectionFixture() {
    client.reset();
    client_seen_ = nullptr;
    plane.reset();
}

void ConnectionFixture::sign_in() {
    plane.route("POST", "/api/auth/login", {200, R"({"token":"tok-1"})"});
    plane.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
    plane.route("GET", "/api/providers", {200, "[]"});
    plane.route("GET", "/api/user/stats", {200, "{}"});
    client->login_screen()->e_user->setText("alice");
    client->login_screen()->e_pass->setText("secret");
    client->do_login();
    QTRY_VERIFY_WITH_TIMEOUT(client->main_screen(), 30000);
    // The list and the usage figures of the new main screen have arrived; while a held sweep
    // keeps the workers busy, the list.
    const auto arrived = [this] {
        if (session().sweeping()) return !session().list().loading();
        return session().idle();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!session().busy() && arrived(), 30000);
}

void ConnectionFixture::route(const std::string& method, const std::string& path,
                              TestControlPlane::Reply reply) {
    // The reply is captured by value, since the handler answers requests long after this call has
    // returned.
    route(method, path, [reply](const TestControlPlane::Request&) { return reply; });
}

void ConnectionFixture::route(const std::string& method, const std::string& path,
                              TestControlPlane::Handler handler) {
    // The request is noted before the handler is called, so one whose reply is held back already
    // shows in the timeline.
    plane.route(method, path, [this, handler](const TestControlPlane::Request& request) {
        timeline.add(QString::fromStdString(request.method + " " + request.path));
        return handler(request);
    });
}

// A given "online" value is kept, while "status" is set to "active" in every record:
// {"provider_id": "node-7"} is served with online true and status active. The selection waits for
// the load to end, because the index refers to the new list.
void ConnectionFixture::show_providers(const std::vector<json>& records, std::optional<int> index) {
    json list = json::array();
    for (json record : records) {
        if (!record.contains("online")) record["online"] = true;
        record["status"] = "active";
        list.push_back(record);
    }
    plane.route("GET", "/api/providers", {200, list.dump()});
    client->load_providers();
    QTRY_VERIFY_WITH_TIMEOUT(!session().list().loading(), 30000);
    if (index) client->select_provider(*index);
    plane.clear_requests();
}

json ConnectionFixture::session_reply(const std::string& provider_id) {
    return {{"session_id", "s-1"},
            {"provider_id", provider_id},
            {"client_tunnel_ip", "10.66.0.2"},
            {"wg_config",
             "[Interface]\nPrivateKey = c2MfqbQ7XNomuC4eEs0aSBSco0TrN4kfAP55RMHkTSL=\nAddress = "
             "10.66.0.2/32\n"}};
}

void ConnectionFixture::connect_manually(const std::string& provider_id) {
    show_providers({{{"provider_id", provider_id}, {"online", true}, {"city", "Berlin"}}}, 0);
    route("POST", "/api/sessions/request", {200, session_reply(provider_id).dump()});
    route("POST", "/api/sessions/s-1/disconnect", {200, "{}"});
    // Has to follow show_providers, which sets the same route. From here on a reload is written to
    // the timeline and brings an empty list.
    route("GET", "/api/providers", {200, "[]"});
    client->connect_selected();
    settle();
    // The usage fetch that follows the connect is over too, so that tests count only their own
    // requests.
    QTRY_VERIFY_WITH_TIMEOUT(session().idle(), 30000);
}

void ConnectionFixture::point_at(const std::string& base_url) const {
    session().set_plane(
        std::make_shared<HttpsControlPlane>(PlaneConfig{{base_url}, plane.ca_file()}));
}

// Waits for the running action only. Fetches beside it, such as the usage figures, may still be
// under way; a test that counts requests must also wait for session().idle().
void ConnectionFixture::settle() const {
    QTRY_VERIFY_WITH_TIMEOUT(!session().busy(), 30000);
}

QLabel* ConnectionFixture::status_line() const {
    const MainScreen* screen = client->main_screen();
    return screen ? screen->main_st.data() : nullptr;
}

QString ConnectionFixture::status() const {
    return status_line() ? status_line()->text() : QString();
}

// Returns the first role in this order whose colour occurs in the style sheet, so a style holding
// both the accent and the red colour gives "accent".
QString ConnectionFixture::colour_key(const QString& style) const {
    for (ColourRole role :
         {Role::accent, Role::green, Role::red, Role::yellow, Role::text, Role::dim}) {
        if (style.contains(client->C[role]))
            return QString::fromStdString(std::string(role.name()));
    }
    return {};
}

QString ConnectionFixture::status_colour() const {
    return status_line() ? colour_key(status_line()->styleSheet()) : QString();
}

QStringList ConnectionFixture::commands() const {
    QStringList out;
    const std::vector<std::string> lines = runner->command_lines();
    for (size_t i = sweep_calls_; i < lines.size(); ++i) out << QString::fromStdString(lines[i]);
    return out;
}

// Gives one entry per request, so comparing with a list of one checks the number of requests as
// well as the token. The entries keep the "Bearer " prefix.
QStringList bearers(const TestControlPlane& plane, const std::string& method,
                    const std::string& path) {
    QStringList out;
    for (const auto& request : plane.requests_to(method, path))
        out << QString::fromStdString(request.header("Authorization"));
    return out;
}
