#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <string>

#include "base/https_exchange.h"
#include "tls_fixture.h"

namespace {

struct Got {
    HttpsOutcome outcome;
    std::string body;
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
    got.outcome = https_exchange(request, {[](long, long long) { return true; },
                                           [&](const char* data, size_t size) {
                                               got.body.append(data, size);
                                               return true;
                                           }});
    return got;
}

QString by_address(const QString& url) {
    return QString(url).replace("://localhost:", "://127.0.0.1:");
}

}  // namespace

// The GnuTLS exchange against a real HTTPS server: what a redirect keeps of the request, and
// the peer's name checked against its certificate.
class HttpsExchangeTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        certificate_ = make_test_certificate(dir_, "loopback");
        server_ = std::make_unique<LoopbackServer>(certificate_);
        auto& routes = server_->routes();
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
        routes.Get("/other-host", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(by_address(server_->url("/echo")).toStdString(), 307);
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
        server_->start();
    }

    void cleanupTestCase() { server_.reset(); }

    void redirects_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("echoed");
        QTest::newRow("same host keeps Authorization") << "GET"
                                                       << "/same-host"
                                                       << "GET Bearer t 0";
        QTest::newRow("another host does not see it") << "GET"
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
        QVERIFY2(got.outcome.failure == HttpsFailure::None, got.outcome.error.c_str());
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
        const Got named = exchange(to(by_address(server_->url("/echo"))), certificate_.ca_pem);
        QCOMPARE(named.outcome.failure, HttpsFailure::None);
        const QString other = QString(by_address(server_->url("/echo")))
                                  .replace("://127.0.0.1:", "://[::ffff:127.0.0.1]:");
        const Got unnamed = exchange(to(other), certificate_.ca_pem);
        QVERIFY2(unnamed.outcome.failure == HttpsFailure::Untrusted, unnamed.outcome.error.c_str());
        QVERIFY(unnamed.body.empty());
    }

    // Without a bundle the system's roots are the anchors, and they do not know the test's
    // authority, the second time (from the roots already read) as the first.
    void system_roots_do_not_trust_a_private_authority() {
        for (int round = 0; round < 2; ++round) {
            const Got got = exchange(to(server_->url("/echo")), "");
            QVERIFY2(got.outcome.failure == HttpsFailure::Untrusted, got.outcome.error.c_str());
        }
    }

    // A peer that closes while the request is still being sent makes a failure, not a signal
    // that ends the process.
    void peer_gone_while_sending_is_a_failure() {
        LoopbackServer small(certificate_);
        // Answers before reading the body, so the connection closes with the body unread.
        small.routes().Post(
            "/echo", [](const httplib::Request&, httplib::Response& res,
                        const httplib::ContentReader&) { res.set_content("early", "text/plain"); });
        small.start();
        HttpsRequest request = to(small.url("/echo"), "POST");
        request.body.assign(32u << 20, 'x');
        // The test server ignores SIGPIPE for the whole process; the client does not.
        const auto server_handler = std::signal(SIGPIPE, SIG_DFL);
        const Got got = exchange(request, certificate_.ca_pem);
        std::signal(SIGPIPE, server_handler);
        QVERIFY2(got.outcome.failure == HttpsFailure::Unreachable, got.outcome.error.c_str());
    }

  private:
    QTemporaryDir dir_;
    TestCertificate certificate_;
    std::unique_ptr<LoopbackServer> server_;
};

QTEST_GUILESS_MAIN(HttpsExchangeTest)
#include "test_https_exchange.moc"
