/*
 * Runs download_file against two loopback servers in the same process, one with TLS and one with
 * plain HTTP, and compares the destination file with the body they serve. initTestCase builds the
 * directory, certificates and servers once for the tests to share, and init deletes the
 * destination before each test, so that no file is left over from the one before. Tests call the
 * client through download, or through download_error when they need the text of the thrown error.
 */
#include "tunnel/install_download.h"

#include "support/temp_env.h"
#include "tls_fixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include <stdexcept>

namespace {

// 100 000 bytes: twelve whole 8192-byte chunks and a remainder, every byte value present.
std::string installer_body() {
    std::string body(100000, '\0');
    // The i / 251 term breaks the 256-byte repeat of i * 7: byte 0 is 0, but byte 8192 is (57344 +
    // 32) % 256 = 32. A chunk lost, doubled or swapped therefore shows in the comparison.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return body;
}

}  // namespace

class InstallDownloadTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    TestCertificate trusted_;
    TestCertificate stranger_;
    std::unique_ptr<LoopbackServer> server_;
    std::unique_ptr<LoopbackServer> plain_;
    // The route handler runs on a server thread, so user_agent_ is written and read under this
    // lock.
    std::mutex agent_mutex_;
    std::string user_agent_;

    QString dest() const { return dir_.filePath("wireguard-installer.exe"); }

    void download(const QString& path, const QString& ca_bundle) {
        download_file(server_->url(path).toStdString(), dest().toStdString(),
                      ca_bundle.toStdString());
    }

    QString download_error(const QString& path, const QString& ca_bundle) {
        try {
            download(path, ca_bundle);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        // Stands for success, and failures() rejects it. Exceptions other than std::runtime_error
        // pass through to the test.
        return "no error";
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        trusted_ = make_test_certificate(dir_, "trusted");
        stranger_ = make_test_certificate(dir_, "stranger");
        server_ = std::make_unique<LoopbackServer>(trusted_);
        plain_ = std::make_unique<LoopbackServer>();
        // Serves the complete body, so that a client following the redirect from TLS to plain HTTP
        // would store a full file, which the last check in failures() would notice.
        plain_->routes().Get("/installer", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(installer_body(), "application/octet-stream");
        });
        auto& routes = server_->routes();
        routes.Get("/installer", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(agent_mutex_);
            user_agent_ = req.get_header_value("User-Agent");
            res.set_content(installer_body(), "application/octet-stream");
        });
        routes.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        routes.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/installer", 302);
        });
        routes.Get("/to-plain-http", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(plain_->url("/installer").toStdString(), 302);
        });
        server_->start();
        plain_->start();
    }

    void cleanupTestCase() {
        // The /to-plain-http handler dereferences plain_, so the server that owns this handler
        // goes first.
        server_.reset();
        plain_.reset();
    }

    void init() { QFile::remove(dest()); }

    void body_is_stored_byte_for_byte() {
        download("/installer", trusted_.ca_pem);
        QCOMPARE(read_file(dest()), QByteArray::fromStdString(installer_body()));
        std::lock_guard lock(agent_mutex_);
        QCOMPARE(user_agent_, std::string("Kolra-Windows/" KOLRA_PROJECT_VERSION));
    }

    void existing_file_is_replaced() {
        // Three times the size of the new body: without truncation, 200 000 bytes of x would
        // remain after it.
        QVERIFY(write_file(dest(), QByteArray(300000, 'x')));
        download("/installer", trusted_.ca_pem);
        QCOMPARE(read_file(dest()), QByteArray::fromStdString(installer_body()));
    }

    void redirect_is_followed() {
        download("/moved", trusted_.ca_pem);
        QCOMPARE(read_file(dest()), QByteArray::fromStdString(installer_body()));
    }

    void failures_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("trusted");
        // An empty error accepts any message, but the row still has to throw.
        QTest::addColumn<QString>("error");
        QTest::newRow("status 404") << "/missing" << true << "HTTP 404";
        QTest::newRow("untrusted certificate") << "/installer" << false << "";
        QTest::newRow("redirect to a serving plain http") << "/to-plain-http" << true << "";
    }

    void failures() {
        QFETCH(QString, path);
        QFETCH(bool, trusted);
        QFETCH(QString, error);
        // The server presents the same certificate in each row; what varies is the CA bundle the
        // client checks it against.
        const QString text = download_error(path, trusted ? trusted_.ca_pem : stranger_.ca_pem);
        QVERIFY2(text != "no error", qPrintable(path));
        if (!error.isEmpty()) QCOMPARE(text, error);
        QVERIFY(!read_file(dest()).contains("not here"));
        QVERIFY(read_file(dest()) != QByteArray::fromStdString(installer_body()));
    }
};

QTEST_GUILESS_MAIN(InstallDownloadTest)
#include "test_install_download.moc"
