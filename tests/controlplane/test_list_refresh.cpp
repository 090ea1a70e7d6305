#include <QtTest>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/debug_log.h"
#include "base/https_exchange.h"
#include "connection/exit_node_list.h"
#include "connection/session_controller.h"
#include "controlplane/https_control_plane.h"
#include "controlplane/provider_list.h"
#include "support/settle.h"
#include "temp_env.h"
#include "tls_fixture.h"

namespace {

// An exit-node list of count online, active nodes named after the version of the list.
std::string list_of(int version, int count) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back({{"provider_id", "v" + std::to_string(version) + "-" + std::to_string(i)},
                        {"online", true},
                        {"status", "active"}});
    }
    return list.dump();
}

// A list of about 34 MB of offline nodes: larger than the cap once decoded, small on the wire.
const std::string& oversized_list() {
    static const std::string text = [] {
        std::string list = "[";
        while (list.size() < MAX_REPLY_BYTES + (1u << 20)) {
            if (list.size() > 1) list += ',';
            list += "{\"provider_id\":\"n\",\"online\":false}";
        }
        return list + "]";
    }();
    return text;
}

}  // namespace

// The exit-node list kept fresh at little cost against a plane on loopback that keeps its
// connections and answers 304 while the list is unchanged: one TLS handshake for every refresh,
// the list kept as it is on a 304, and a list over the cap said to be so.
class ListRefreshTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(open_debug_log());
        certificate_ = make_test_certificate(dir_, "plane");
        server_ = std::make_unique<LoopbackServer>(certificate_);
        server_->routes().set_keep_alive_max_count(1000);
        server_->routes().set_keep_alive_timeout(60);
        server_->routes().Get(
            "/api/providers", [this](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(mutex_);
                asked_with_.push_back(req.get_header_value("If-None-Match"));
                if (oversized_) {
                    res.set_content(oversized_list(), "application/json");
                    return;
                }
                const std::string etag = "W/\"v" + std::to_string(version_) + "\"";
                res.set_header("ETag", etag);
                if (req.get_header_value("If-None-Match") == etag) {
                    res.status = 304;
                    return;
                }
                res.set_content(list_of(version_, 3), "application/json");
            });
        server_->start();
    }

    void cleanupTestCase() { server_.reset(); }

    void init() {
        close_kept_connections();
        std::lock_guard lock(mutex_);
        asked_with_.clear();
        version_ = 1;
        oversized_ = false;
    }

    void refreshes_reuse_one_connection_and_get_304() {
        HttpsControlPlane plane(config());
        const long handshakes = server_->tls_handshakes();
        const ProviderLoad first = fetch_providers(plane);
        QVERIFY2(first.failure.empty(), first.failure.c_str());
        QCOMPARE(first.kept.size(), size_t(3));
        QCOMPARE(first.etag, std::string("W/\"v1\""));
        for (int refresh = 0; refresh < 4; ++refresh) {
            const ProviderLoad again = fetch_providers(plane, first.etag);
            QVERIFY2(again.failure.empty(), again.failure.c_str());
            QVERIFY(again.unchanged);
            QVERIFY(again.kept.empty());
            QCOMPARE(again.etag, first.etag);
        }
        set_version(2);
        const ProviderLoad changed = fetch_providers(plane, first.etag);
        QVERIFY(!changed.unchanged);
        QCOMPARE(changed.kept.size(), size_t(3));
        QCOMPARE(changed.kept[0].provider_id, std::string("v2-0"));
        QCOMPARE(changed.etag, std::string("W/\"v2\""));
        QCOMPARE(server_->tls_handshakes() - handshakes, 1L);
        std::lock_guard lock(mutex_);
        QCOMPARE(asked_with_, (std::vector<std::string>{"", first.etag, first.etag, first.etag,
                                                        first.etag, first.etag}));
    }

    // The controller asks with the ETag of the list it holds; a 304 shows that list again.
    void controller_keeps_its_list_on_a_304() {
        SessionController controller(std::make_shared<HttpsControlPlane>(config()));
        ExitNodeList& list = controller.list();
        std::vector<size_t> shown;
        QObject::connect(&list, &ExitNodeList::loaded,
                         [&](ListLoad) { shown.push_back(list.filtered_providers().size()); });
        for (int load = 0; load < 2; ++load) {
            list.load(ListLoad::Shown);
            QVERIFY(wait_until_settled(controller));
        }
        QCOMPARE(shown, (std::vector<size_t>{3, 3}));
        QCOMPARE(list.providers()[0].provider_id, std::string("v1-0"));
        std::lock_guard lock(mutex_);
        QCOMPARE(asked_with_, (std::vector<std::string>{"", "W/\"v1\""}));
    }

    // The cap holds for the decoded list, however small it was on the wire.
    void list_over_the_cap_says_so() {
        set_oversized();
        SessionController controller(std::make_shared<HttpsControlPlane>(config()));
        std::string reason;
        QObject::connect(&controller.list(), &ExitNodeList::loadFailed,
                         [&](ListLoad, const std::string& why) { reason = why; });
        controller.list().load(ListLoad::Shown);
        QVERIFY(wait_until_settled(controller));
        QCOMPARE(reason, std::string("The exit-node list is too large to load."));
    }

  private:
    PlaneConfig config() const {
        return {{server_->url("").toStdString()}, certificate_.ca_pem.toStdString()};
    }
    void set_version(int version) {
        std::lock_guard lock(mutex_);
        version_ = version;
    }
    void set_oversized() {
        std::lock_guard lock(mutex_);
        oversized_ = true;
    }

    TempEnv env_;
    QTemporaryDir dir_;
    TestCertificate certificate_;
    std::unique_ptr<LoopbackServer> server_;
    std::mutex mutex_;
    int version_ = 1;
    bool oversized_ = false;
    std::vector<std::string> asked_with_;  // If-None-Match of each list request
};

QTEST_GUILESS_MAIN(ListRefreshTest)
#include "test_list_refresh.moc"
