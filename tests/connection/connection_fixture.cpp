#include "connection_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <chrono>

#include "base/palette.h"
#include "base/paths.h"
#include "controlplane/https_control_plane.h"
#include "tunnel/wg_tools.h"
#include "ui/main_screen.h"
#include "ui/widgets.h"

void Timeline::add(const QString& event) {
    std::lock_guard lock(mutex_);
    events_ << event;
}

QStringList Timeline::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void Timeline::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

ToolResult TimelineRunner::run(const std::string& program, const std::vector<std::string>& args,
                               int timeout_s) {
    RecordedCall call{program, args, timeout_s};
    timeline_.add("run " + QString::fromStdString(call.command_line()));
    return inner_->run(program, args, timeout_s);
}

void TimelineTray::refresh_menu() {
    const MainScreen* screen = client ? client->main_screen() : nullptr;
    const QString label = screen && screen->st_lbl ? screen->st_lbl->text() : QString();
    timeline_.add("tray update [" + label + "]");
}

void TimelineTray::notify(const QString& message, const QString& title) {
    timeline_.add("notify " + message + " / " + title);
}

ConnectionFixture::ConnectionFixture(ClientTestEnv& test_env, FixtureOptions options)
    : plane(test_env.plane) {
    plane.reset();
    ClientEnv env;
    env.planes = plane.config();
    env.tunnel.runner = std::make_shared<TimelineRunner>(runner, timeline);
    env.tunnel.is_windows = options.is_windows;
    const bool exe_present = options.is_windows && options.service_manager_present;
    env.tunnel.file_exists = [exe_present](const std::string& path) {
        return exe_present && path == WIREGUARD_EXE;
    };
    env.tunnel.temp_dir = temp_dir();
    env.arguments = {"kolra"};
    env.tray_support = false;
    client = std::make_unique<KLROClient>(std::move(env));
    client->wg_path = options.wg_path;
    // Beats 30 s apart as in use, in short steps so that a stop is seen at once.
    client->heartbeat_step_ms = 20;
    client->heartbeat_steps = 1500;
    client->token.set("tok-1");
    client->build_main_screen();
    tray.client = client.get();
    client->tray_icon = &tray;
    sweep_calls_ = runner->calls().size();
    timeline.clear();
}

ConnectionFixture::~ConnectionFixture() {
    client->tray_icon = nullptr;
    client.reset();
    plane.reset();
}

void ConnectionFixture::route(const std::string& method, const std::string& path,
                              TestControlPlane::Reply reply) {
    route(method, path, [reply](const TestControlPlane::Request&) { return reply; });
}

void ConnectionFixture::route(const std::string& method, const std::string& path,
                              TestControlPlane::Handler handler) {
    plane.route(method, path, [this, handler](const TestControlPlane::Request& request) {
        timeline.add(QString::fromStdString(request.method + " " + request.path));
        return handler(request);
    });
}

void ConnectionFixture::show_providers(const std::vector<json>& records, std::optional<int> index) {
    std::vector<ProviderRecord> shown;
    for (const json& record : records) {
        if (auto provider = read_provider(record)) shown.push_back(*provider);
    }
    client->filtered_providers = std::move(shown);
    client->selected_idx = index;
}

json ConnectionFixture::session_reply(const std::string& provider_id) {
    return {{"session_id", "s-1"},
            {"provider_id", provider_id},
            {"client_tunnel_ip", "10.66.0.2"},
            {"wg_config",
             "[Interface]\nPrivateKey = c2VjcmV0LWtleS1vZi1hLXRlc3QtY2xpZW50LTAwMDA=\nAddress = "
             "10.66.0.2/32\n"}};
}

void ConnectionFixture::connect_manually(const std::string& provider_id) {
    route("POST", "/api/sessions/request", {200, session_reply(provider_id).dump()});
    route("POST", "/api/sessions/s-1/disconnect", {200, "{}"});
    route("GET", "/api/providers", {200, "[]"});
    show_providers({{{"provider_id", provider_id}, {"online", true}, {"city", "Berlin"}}}, 0);
    client->connect_selected();
    settle();
}

void ConnectionFixture::point_at(const std::string& base_url) const {
    client->session.set_plane(
        std::make_shared<HttpsControlPlane>(PlaneConfig{{base_url}, plane.ca_file()}));
}

void ConnectionFixture::settle() const {
    QTRY_VERIFY_WITH_TIMEOUT(!client->session.busy(), 30000);
}

QLabel* ConnectionFixture::status_line() const {
    const MainScreen* screen = client->main_screen();
    return screen ? screen->main_st.data() : nullptr;
}

QString ConnectionFixture::status() const {
    return status_line() ? status_line()->text() : QString();
}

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

HeldReply::HeldReply()
    : gate_(std::make_shared<std::promise<void>>()), opened_(gate_->get_future().share()) {}

TestControlPlane::Handler HeldReply::handler(TestControlPlane::Reply reply) {
    return [opened = opened_, reply](const TestControlPlane::Request&) {
        opened.wait_for(std::chrono::seconds(10));
        return reply;
    };
}

QStringList bearers(const TestControlPlane& plane, const std::string& method,
                    const std::string& path) {
    QStringList out;
    for (const auto& request : plane.requests_to(method, path))
        out << QString::fromStdString(request.header("Authorization"));
    return out;
}
