#include "tunnel/sweeps.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>

#include "base/debug_log.h"
#include "base/private_dir.h"
#include "tunnel/kill_switch.h"
#include "tunnel/tunnel_name_rule.h"
#include "tunnel/tunnel_route.h"
#include "tunnel/wg_tools.h"

namespace {

constexpr int SWEEP_UNINSTALL_TIMEOUT_S = 15;
constexpr int EXIT_UNINSTALL_TIMEOUT_S = 10;
const std::vector<std::string> LEGACY_TUNNELS = {"klro", "wg_klro"};

// Runs one command whose failure to start or finish must not stop the steps after it.
template <typename Command>
void ignoring_tool_errors(Command command) {
    try {
        command();
    } catch (const ToolError&) {
    }
}

// The directory's entries ending in ".conf", in name order; empty when it is missing.
QStringList conf_entries(const QDir& dir) {
    if (!dir.exists()) return {};
    return dir.entryList(
        {"*.conf"},
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::CaseSensitive,
        QDir::Name);
}

QDir legacy_dir(const TunnelEnv& env) {
    return QDir(QString::fromStdString(legacy_config_dir(env)));
}

// Whether the client recorded the tunnel for this user: its configuration file in the user's own
// configuration directory, which stays while the tunnel is up.
bool recorded_for_this_user(const TunnelEnv& env, const std::string& name) {
    if (!is_valid_tunnel_name(name)) return false;
    const QDir temp(QString::fromStdString(env.temp_dir));
    const QString file = temp.filePath("qovn/" + QString::fromStdString(name) + ".conf");
    return is_own_regular_file(file.toStdString());
}

// The legacy tunnels go by name. Of the other tunnel services that sc lists, those of this user's
// record are left to sweep_stale_tunnels, which follows; every other one, another user's or one
// that Kolra did not make, is left alone and logged so.
void sweep_tunnel_services(const TunnelEnv& env) {
    for (const std::string& name : LEGACY_TUNNELS) {
        ignoring_tool_errors([&] {
            uninstall_tunnel_service(env, env.wireguard_exe, name, SWEEP_UNINSTALL_TIMEOUT_S);
        });
        ignoring_tool_errors([&] { stop_tunnel_service(env, name); });
    }
    ignoring_tool_errors([&] {
        for (const std::string& name : list_tunnel_services(env)) {
            const bool legacy = std::find(LEGACY_TUNNELS.begin(), LEGACY_TUNNELS.end(), name) !=
                                LEGACY_TUNNELS.end();
            if (legacy || recorded_for_this_user(env, name)) continue;
            log_debug("Tunnel service WireGuardTunnel$" + name +
                      " left alone: not one of this user's Kolra tunnels");
        }
    });
}

void uninstall_legacy_tunnels_logged(const TunnelEnv& env) {
    try {
        // The tunnel service removes the legacy tunnels at its start.
        if (tunnel_service_expected(env) || !env.file_exists(env.wireguard_exe)) return;
        for (const std::string& name : LEGACY_TUNNELS) {
            uninstall_tunnel_service(env, env.wireguard_exe, name, SWEEP_UNINSTALL_TIMEOUT_S);
            log_debug("Cleaned up stale tunnel: " + name);
        }
    } catch (const std::exception& e) {
        log_debug(std::string("Stale tunnel cleanup: ") + e.what());
    }
}

void delete_legacy_conf_files(const TunnelEnv& env) {
    try {
        const QDir dir = legacy_dir(env);
        for (const QString& entry : conf_entries(dir)) {
            if (!QFile::remove(dir.filePath(entry))) return;
        }
    } catch (...) {
    }
}

}  // namespace

std::string legacy_config_dir(const TunnelEnv& env) {
    return QDir(QString::fromStdString(env.temp_dir)).filePath("klro_wg").toStdString();
}

void force_cleanup_wireguard(const TunnelEnv& env) {
    try {
        if (!env.is_windows || !env.file_exists(env.wireguard_exe)) return;
        // Through the tunnel service this process has no rights over tunnel services; the
        // service sweeps what it made at its own start.
        if (!tunnel_service_expected(env)) sweep_tunnel_services(env);
        QDir dir = legacy_dir(env);
        if (dir.exists()) dir.removeRecursively();
        ignoring_tool_errors([&] { flush_dns_cache(env); });
    } catch (const std::exception& e) {
        log_debug(std::string("Startup WG cleanup error: ") + e.what());
    } catch (...) {
        log_debug("Startup WG cleanup error: unknown failure");
    }
}

void cleanup_stale_wireguard(const TunnelEnv& env) {
    if (!env.is_windows) return;
    uninstall_legacy_tunnels_logged(env);
    delete_legacy_conf_files(env);
}

void cleanup_stale_wireguard() {
    cleanup_stale_wireguard(process_tunnel_env());
}

void _emergency_wg_cleanup(const TunnelEnv& env) noexcept {
    try {
        if (env.is_windows) {
            if (tunnel_service_expected(env) || !env.file_exists(env.wireguard_exe)) return;
            for (const std::string& name : LEGACY_TUNNELS) {
                uninstall_tunnel_service(env, env.wireguard_exe, name, EXIT_UNINSTALL_TIMEOUT_S);
            }
            return;
        }
        const QDir dir = legacy_dir(env);
        if (!make_own_dir_private(dir.path().toStdString())) return;
        for (const QString& entry : conf_entries(dir)) {
            const std::string path = dir.filePath(entry).toStdString();
            if (is_own_regular_file(path)) run_wg_quick(env, "down", path);
        }
    } catch (...) {
    }
}

void _emergency_wg_cleanup() noexcept {
    try {
        _emergency_wg_cleanup(process_tunnel_env());
    } catch (...) {
    }
}

void sweep_stale_tunnels(const TunnelEnv& env, const std::optional<std::string>& wg_path,
                         const std::string& config_dir) {
    try {
        const QDir dir(QString::fromStdString(config_dir));
        if (!make_own_dir_private(config_dir)) return;
        for (const QString& entry : conf_entries(dir)) {
            const std::string path = dir.filePath(entry).toStdString();
            if (!is_own_regular_file(path)) continue;
            take_tunnel_down(env, wg_path, path);
            log_debug("Stale tunnel " + tunnel_name(path) + " removed");
        }
        // A write that was cut short leaves its private key in a file of its own.
        for (const QString& entry : dir.entryList({"*.conf.tmp-*"}, QDir::Files | QDir::Hidden)) {
            if (is_own_regular_file(dir.filePath(entry).toStdString()))
                QFile::remove(dir.filePath(entry));
        }
        if (!env.is_windows && !tunnel_service_expected(env) && wg_path &&
            !is_service_manager(*wg_path))
            sweep_kolra_tables(env);
    } catch (...) {
    }
}

void sweep_shared_temp_leftovers(const TunnelEnv& env, const std::optional<std::string>& wg_path) {
    if (env.is_windows) return;
    try {
        const QDir temp(QString::fromStdString(env.temp_dir));
        const std::string qovn = temp.filePath("qovn").toStdString();
        if (make_own_dir_private(qovn)) {
            sweep_stale_tunnels(env, wg_path, qovn);
            temp.rmdir("qovn");
        }
        for (const char* name : {"klro_debug.log", "klro_icon.ico", "klro_icon.png"}) {
            const QString path = temp.filePath(name);
            if (is_own_regular_file(path.toStdString())) QFile::remove(path);
        }
    } catch (...) {
    }
}
