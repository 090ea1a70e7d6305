// The WireGuard installation on Windows with the real download, file hold, Authenticode check and
// installer run: test installers signed by osslsigncode (tools/win/sign-test-installers.sh) are
// served from a loopback HTTPS server, and only the one signed by the expected signer runs.
// Wine's WinVerifyTrust refuses unsigned and tampered files but accepts the self-signed chain.
#include "support/temp_env.h"
#include "tls_fixture.h"
#include "tunnel/install_download.h"
#include "tunnel/install_wireguard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>

namespace {

// Says yes and keeps the last warning's text.
struct YesDialogs : InstallDialogs {
    QString warning;
    void ask_yes_no(const std::string&, const std::string&,
                    std::function<void(bool)> answer) override {
        // Answers before returning, so the installation goes on inside this call and needs no
        // event loop.
        answer(true);
    }
    void inform(const std::string&, const std::string&, std::function<void()> closed) override {
        closed();
    }
    void warn(const std::string&, const std::string& text, std::function<void()> closed) override {
        warning = QString::fromStdString(text);
        closed();
    }
};

}  // namespace

class InstallerSignatureTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    TestCertificate tls_;
    std::unique_ptr<LoopbackServer> server_;
    // Guards served_, which the test writes on its own thread while the server's handler reads it
    // on another.
    std::mutex served_mutex_;
    QByteArray served_;
    // The hosts the installation asked for, noted before the download is turned to the loopback
    // server.
    QStringList requested_hosts_;

    QString record() const { return dir_.filePath("record.txt"); }
    QString download_dir() const { return dir_.filePath("download"); }

    InstallSteps steps() {
        // The record file stands for an installed WireGuard: it is absent at the start of each row
        // and appears once an installer has run.
        InstallSteps steps = system_install_steps({}, [this] { return QFile::exists(record()); });
        // Keeps the path of the wanted URL but fetches it from the loopback server. The wanted
        // host goes into requested_hosts_ first, since nothing later in the download would show
        // it.
        steps.download = [this](const std::string& url, const std::string& dest) {
            const QUrl wanted(QString::fromStdString(url));
            requested_hosts_ << wanted.host();
            download_file(server_->url(wanted.path()).toStdString(), dest,
                          tls_.ca_pem.toStdString());
        };
        // Drops the waits between steps, so that a row in which WireGuard never appears still ends
        // quickly.
        steps.sleep = [](int) {};
        steps.temp_dir = download_dir().toStdString();
        return steps;
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(QDir().mkpath(download_dir()));
        tls_ = make_test_certificate(dir_, "tls");
        server_ = std::make_unique<LoopbackServer>(tls_);
        // The route is added before start(), so no request can arrive ahead of it. It looks at
        // served_ on each request, which lets one server give every row its own file.
        server_->routes().Get("/windows-client/wireguard-installer.exe",
                              [this](const httplib::Request&, httplib::Response& res) {
                                  std::lock_guard lock(served_mutex_);
                                  res.set_content(served_.toStdString(),
                                                  "application/octet-stream");
                              });
        server_->start();
        // Set in the test's own environment because the installer, as a child process, inherits it
        // from there.
        qputenv("FAKE_TOOL_RECORD", record().toLocal8Bit());
        qputenv("FAKE_TOOL_MODE", "exit:0");
    }

    // Members are destroyed in reverse order, so served_ and its mutex would go before server_.
    // Stopping the server here ends its thread while both still exist.
    void cleanupTestCase() { server_.reset(); }

    void init() {
        // A record left by the row before would make WireGuard look present and would be taken for
        // a run of this row's installer.
        QFile::remove(record());
        requested_hosts_.clear();
    }

    void only_the_expected_signer_runs_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("warning");
        QTest::newRow("signed by the expected signer") << "signed.exe"
                                                       << "";
        QTest::newRow("unsigned") << "unsigned.exe"
                                  << "Could not install WireGuard: installer is not signed";
        QTest::newRow("tampered after signing")
            << "tampered.exe"
            << "Could not install WireGuard: installer signature is not valid";
        QTest::newRow("signed by another publisher")
            << "other-signer.exe"
            << "Could not install WireGuard: installer is signed by another publisher";
    }

    void only_the_expected_signer_runs() {
        QFETCH(QString, file);
        QFETCH(QString, warning);
        const QByteArray installer = read_file(KOLRA_BUILD_DIR "/signed-installers/" + file);
        // An absent or empty test installer has to stop the row here, or a refusal further on
        // could have the wrong cause.
        QVERIFY(!installer.isEmpty());
        {
            // The lock ends with this block. Held during the installation, it would block the
            // handler that the download is waiting for.
            std::lock_guard lock(served_mutex_);
            served_ = installer;
        }
        auto dialogs = std::make_shared<YesDialogs>();
        // Empty until the result callback is called, so a missing answer can be told from an
        // answer of false.
        std::optional<bool> installed;
        install_wireguard(
            steps(), dialogs,
            [](std::function<InstallOutcome()> work, std::function<void(InstallOutcome)> done) {
                // Does the work on the calling thread and reports at once, so the outcome is known
                // when install_wireguard returns.
                done(work());
            },
            [&](bool present) { installed = present; });
        QVERIFY(installed);
        const QString warned = dialogs->warning;
        // Comparing the whole list also proves that there was exactly one download.
        QCOMPARE(requested_hosts_, QStringList{QUrl("https://" WIREGUARD_DOWNLOAD_HOST).host()});
        // Only the text before the first blank line is compared; whatever advice follows it is
        // free to change.
        QCOMPARE(warned.section("\n\n", 0, 0), warning);
        QCOMPARE(*installed, warning.isEmpty());
        // One line means one run with the silent switch. A refused installer must leave no record
        // at all, which shows it was never started.
        QCOMPARE(read_file(record()),
                 warning.isEmpty() ? QByteArray("wireguard-installer.exe [/S]\n") : QByteArray());
    }
};

QTEST_GUILESS_MAIN(InstallerSignatureTest)
#include "test_installer_signature.moc"
