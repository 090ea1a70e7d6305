#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/https_exchange.h"
#include "connect_proxy.h"
#include "temp_env.h"
#include "test_control_plane.h"
#include "tls_fixture.h"

namespace {

struct Got {
    HttpsOutcome outcome;
    std::string body;
    long long announced = -2;
};

HttpsRequest to(const QString& url, const char* method = "GET") {
    HttpsRequest request;
    request.url = url.toStdString();
    request.method = method;
    return request;
}

Got exchange(HttpsRequest request, const QString& ca_pem) {
    request.ca_bundle = ca_pem.toStdString();
    Got got;
    got.outcome = https_exchange(request, {[&](long, long long announced) {
                                               got.announced = announced;
                                               return true;
                                           },
                                           [&](const char* data, size_t size) {
                                               got.body.append(data, size);
                                               return true;
                                           }});
    return got;
}

QString by_address(const QString& url) {
    return QString(url).replace("://localhost:", "://127.0.0.1:");
}

// An exit-node list of 2,000 short records: a body worth compressing.
const std::string& list_text() {
    static const std::string text = [] {
        std::string list = "[";
        for (int i = 0; i < 2000; ++i) {
            if (i) list += ",";
            list += "{\"provider_id\":\"node-" + std::to_string(i) + "\",\"online\":true}";
        }
        return list + "]";
    }();
    return text;
}

const char* text(const Got& got) {
    return got.outcome.error.c_str();
}

}  // namespace

// The libcurl exchange against real HTTPS servers on loopback: redirects, the peer's certificate,
// TLS versions, kept connections, compression, the deadline and proxies.
class HttpsExchangeTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            env_.set(name, std::nullopt);
        certificate_ = make_test_certificate(dir_, "loopback");
        server_ = std::make_unique<LoopbackServer>(certificate_);
        auto& routes = server_->routes();
        routes.set_keep_alive_max_count(1000);
        const auto echo = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + " " + req.get_header_value("Authorization") + " " +
                                std::to_string(req.body.size()),
                            "text/plain");
        };
        routes.Get("/echo", echo);
        routes.Post("/echo", echo);
        routes.Get("/same-host", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/echo", 307);
        });
        other_ = std::make_unique<LoopbackServer>(certificate_);
        other_->routes().Get("/echo", echo);
        other_->start();
        routes.Get("/other-host", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(other_->url("/echo").toStdString(), 307);
        });
        routes.Post("/see-other", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/echo", 303);
        });
        routes.Post("/temporary", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/echo", 307);
        });
        routes.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/loop", 302);
        });
        routes.Get("/list", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            accept_encoding_ = req.get_header_value("Accept-Encoding");
            res.set_header("ETag", "W/\"list-7\"");
            res.set_content(list_text(), "application/json");
        });
        server_->start();
    }

    void cleanupTestCase() {
        server_.reset();
        other_.reset();
    }

    void redirects_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("echoed");
        QTest::newRow("same host keeps Authorization") << "GET"
                                                       << "/same-host"
                                                       << "GET Bearer t 0";
        QTest::newRow("another server does not see it") << "GET"
                                                        << "/other-host"
                                                        << "GET  0";
        QTest::newRow("303 turns a POST into a GET") << "POST"
                                                     << "/see-other"
                                                     << "GET Bearer t 0";
        QTest::newRow("307 keeps the POST and its body") << "POST"
                                                         << "/temporary"
                                                         << "POST Bearer t 2";
    }
    void redirects() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, echoed);
        HttpsRequest request = to(server_->url(path), qPrintable(method));
        request.headers = {{"Authorization", "Bearer t"}};
        if (method == "POST") request.body = "{}";
        request.follow_redirects = true;
        const Got got = exchange(request, certificate_.ca_pem);
        QVERIFY2(got.outcome.failure == HttpsFailure::None, text(got));
        QCOMPARE(got.outcome.status, 200L);
        QCOMPARE(QString::fromStdString(got.body), echoed);
    }

    void endless_redirects_fail() {
        HttpsRequest request = to(server_->url("/loop"));
        request.follow_redirects = true;
        QCOMPARE(exchange(request, certificate_.ca_pem).outcome.failure, HttpsFailure::Unreachable);
    }

    // The certificate names localhost and 127.0.0.1; the same server reached as the IPv6 form
    // of 127.0.0.1 does not match it.
    void peer_must_be_named_in_its_certificate() {
#ifdef _WIN32
        QSKIP("Schannel matches only host names, not addresses, against a certificate");
#endif
        const Got named = exchange(to(by_address(server_->url("/echo"))), certificate_.ca_pem);
        QVERIFY2(named.outcome.failure == HttpsFailure::None, text(named));
        const QString other = QString(by_address(server_->url("/echo")))
                                  .replace("://127.0.0.1:", "://[::ffff:127.0.0.1]:");
        const Got unnamed = exchange(to(other), certificate_.ca_pem);
        QVERIFY2(unnamed.outcome.failure == HttpsFailure::Untrusted, text(unnamed));
        QVERIFY(unnamed.body.empty());
    }

    // Each certificate is issued by the bundle's own authority, or claims to be, and has one flaw.
    void flawed_certificates_are_untrusted_data() {
        QTest::addColumn<int>("flaw");
        QTest::newRow("unknown authority") << int(CertificateFlaw::UnknownAuthority);
        QTest::newRow("expired") << int(CertificateFlaw::Expired);
        QTest::newRow("client authentication only") << int(CertificateFlaw::ClientPurpose);
        QTest::newRow("certificate signing only") << int(CertificateFlaw::SigningOnlyUsage);
        QTest::newRow("outside the authority's name constraints")
            << int(CertificateFlaw::OutsideNameConstraints);
    }
    void flawed_certificates_are_untrusted() {
        QFETCH(int, flaw);
#ifdef _WIN32
        // With a bundle, libcurl's Schannel check builds the chain without asking for a usage;
        // Schannel's own check, which the system's store gets, does ask.
        if (flaw == int(CertificateFlaw::ClientPurpose))
            QSKIP("libcurl's Schannel check of a bundle's chain asks for no extended key usage");
        if (flaw == int(CertificateFlaw::SigningOnlyUsage))
            QSKIP(
                "Wine's Schannel fails this handshake with SEC_E_INTERNAL_ERROR, naming no "
                "certificate status");
#endif
        const TestCertificate flawed = make_test_certificate(dir_, QString("flaw-%1").arg(flaw),
                                                             static_cast<CertificateFlaw>(flaw));
        LoopbackServer server(flawed);
        server.routes().Get("/echo", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("reached", "text/plain");
        });
        server.start();
        const Got got = exchange(to(server.url("/echo")), flawed.ca_pem);
        QVERIFY2(got.outcome.failure == HttpsFailure::Untrusted, text(got));
        QVERIFY(got.body.empty());
    }

    // Without a bundle the system's roots are the anchors, and they do not know the test's
    // authority, the second time as the first.
    void system_roots_do_not_trust_a_private_authority() {
#ifdef _WIN32
        QSKIP("Wine's Schannel does not check a chain against the system's store itself");
#endif
        for (int round = 0; round < 2; ++round) {
            const Got got = exchange(to(server_->url("/echo")), "");
            QVERIFY2(got.outcome.failure == HttpsFailure::Untrusted, text(got));
        }
    }

    // A peer that offers nothing newer than TLS 1.1 is refused before anything is sent.
    void tls_1_1_is_refused() {
        LoopbackServer legacy(certificate_, TLS1_1_VERSION);
        std::atomic<int> hits = 0;
        legacy.routes().Get("/echo", [&hits](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content("reached", "text/plain");
        });
        legacy.start();
        const Got got = exchange(to(legacy.url("/echo")), certificate_.ca_pem);
        QVERIFY2(got.outcome.failure == HttpsFailure::Unreachable, text(got));
        QCOMPARE(hits.load(), 0);
    }

    // A peer that answers and closes while the request is still being sent ends the exchange
    // with its answer; no signal ends the process.
    void peer_gone_while_sending_ends_the_exchange() {
        LoopbackServer small(certificate_);
        // Answers before reading the body, so the connection closes with the body unread.
        small.routes().Post(
            "/echo", [](const httplib::Request&, httplib::Response& res,
                        const httplib::ContentReader&) { res.set_content("early", "text/plain"); });
        small.start();
        HttpsRequest request = to(small.url("/echo"), "POST");
        request.body.assign(32u << 20, 'x');
#ifdef SIGPIPE
        // The test server ignores SIGPIPE for the whole process; the client does not.
        const auto server_handler = std::signal(SIGPIPE, SIG_DFL);
#endif
        const Got got = exchange(request, certificate_.ca_pem);
#ifdef SIGPIPE
        std::signal(SIGPIPE, server_handler);
#endif
        QVERIFY2(got.outcome.failure == HttpsFailure::None, text(got));
        QCOMPARE(got.body, std::string("early"));
    }

    // Exchanges one after another share one connection and its handshake; once the kept
    // connections are closed the next one connects anew and resumes the TLS session.
    void connections_are_kept_between_exchanges() {
        close_kept_connections();
        const long before = server_->tls_handshakes();
        for (int i = 0; i < 5; ++i) {
            const Got got = exchange(to(server_->url("/echo")), certificate_.ca_pem);
            QVERIFY2(got.outcome.status == 200, text(got));
        }
        QCOMPARE(server_->tls_handshakes() - before, 1L);
        close_kept_connections();
        const long resumed = server_->tls_resumed();
        QCOMPARE(exchange(to(server_->url("/echo")), certificate_.ca_pem).outcome.status, 200L);
        QCOMPARE(server_->tls_handshakes() - before, 2L);
#ifndef _WIN32
        // Schannel keeps its own session cache, which Wine does not resume from.
        QCOMPARE(server_->tls_resumed() - resumed, 1L);
#else
        Q_UNUSED(resumed);
#endif
    }

    // Exchanges on several threads at once each get a connection; later ones reuse them.
    void threads_at_once_reuse_what_they_opened() {
        close_kept_connections();
        const long before = server_->tls_handshakes();
        constexpr int THREADS = 3;
        std::vector<std::thread> threads;
        std::atomic<int> answered = 0;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 10; ++i) {
                    if (exchange(to(server_->url("/echo")), certificate_.ca_pem).outcome.status ==
                        200)
                        ++answered;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        QCOMPARE(answered.load(), THREADS * 10);
        QVERIFY(server_->tls_handshakes() - before <= THREADS);
    }

    // The body reaches the sink decoded, without an announced size, and the ETag comes with the
    // outcome.
    void compressed_reply_reaches_the_sink_decoded() {
        const Got got = exchange(to(server_->url("/list")), certificate_.ca_pem);
        QVERIFY2(got.outcome.status == 200, text(got));
        QVERIFY(got.body == list_text());
        QCOMPARE(got.outcome.etag, std::string("W/\"list-7\""));
#ifndef _WIN32
        std::lock_guard lock(mutex_);
        QVERIFY2(QString::fromStdString(accept_encoding_).contains("gzip"),
                 accept_encoding_.c_str());
        QCOMPARE(got.announced, -1LL);
#endif
    }

    // A peer that sends a byte every half second never falls silent, yet the deadline ends the
    // exchange.
    void deadline_bounds_a_trickling_peer() {
        TestControlPlane plane;
        TestControlPlane::Reply reply{200, std::string(40, 'x')};
        reply.byte_gap_ms = 500;
        plane.route("GET", "/trickle", reply);
        HttpsRequest request = to(QString::fromStdString(plane.base_url() + "/trickle"));
        request.wait_s = 2;
        request.deadline_s = 3;
        QElapsedTimer clock;
        clock.start();
        const Got got = exchange(request, QString::fromStdString(plane.ca_file()));
        QVERIFY2(got.outcome.failure == HttpsFailure::TimedOut, text(got));
        QVERIFY2(clock.elapsed() >= 2900 && clock.elapsed() < 6000,
                 qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!got.body.empty() && got.body.size() < 40);
    }

    // https_proxy sends the exchange through the proxy's tunnel, unless no_proxy names the host.
    void proxy_from_the_environment_data() {
        QTest::addColumn<QByteArray>("no_proxy");
        QTest::addColumn<bool>("tunnelled");
        QTest::newRow("through the proxy") << QByteArray() << true;
        QTest::newRow("no_proxy names the host") << QByteArray("localhost") << false;
    }
    void proxy_from_the_environment() {
        QFETCH(QByteArray, no_proxy);
        QFETCH(bool, tunnelled);
        ConnectProxy proxy;
        TempEnv env;
        env.set("https_proxy", proxy.url().toUtf8());
        if (!no_proxy.isEmpty()) env.set("no_proxy", no_proxy);
        close_kept_connections();
        const Got got = exchange(to(server_->url("/echo")), certificate_.ca_pem);
        close_kept_connections();
        QVERIFY2(got.outcome.status == 200, text(got));
        const QStringList expected =
            tunnelled ? QStringList{server_->url("").mid(QString("https://").size())}
                      : QStringList{};
        QCOMPARE(proxy.tunnels(), expected);
    }

    // A proxy that cannot be reached is a failure of its own; a proxy that cannot reach the
    // control plane is the control plane's.
    void proxy_failures_data() {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<int>("failure");
        QTest::newRow("nothing listens at the proxy")
            << QString("http://127.0.0.1:%1").arg(unused_port())
            << int(HttpsFailure::ProxyUnreachable);
        QTest::newRow("the proxy's name is unknown")
            << "http://proxy.invalid:3128" << int(HttpsFailure::ProxyUnreachable);
        QTest::newRow("the proxy cannot reach the plane") << "" << int(HttpsFailure::Unreachable);
    }
    void proxy_failures() {
        QFETCH(QString, proxy);
        QFETCH(int, failure);
        ConnectProxy working;
        TempEnv env;
        env.set("https_proxy", (proxy.isEmpty() ? working.url() : proxy).toUtf8());
        close_kept_connections();
        const QString nowhere = QString("https://localhost:%1/echo").arg(unused_port());
        const Got got = exchange(to(nowhere), certificate_.ca_pem);
        QVERIFY2(int(got.outcome.failure) == failure, text(got));
    }

  private:
    TempEnv env_;
    QTemporaryDir dir_;
    TestCertificate certificate_;
    std::unique_ptr<LoopbackServer> server_;
    std::unique_ptr<LoopbackServer> other_;  // another server, where a redirect may point
    std::mutex mutex_;
    std::string accept_encoding_;  // as the last list request had it
};

QTEST_GUILESS_MAIN(HttpsExchangeTest)
#include "test_https_exchange.moc"
