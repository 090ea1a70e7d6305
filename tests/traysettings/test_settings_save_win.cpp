// Saving the settings dialog on Windows: settings.json is written with CR LF, and the
// start-at-logon value in the current user's Run key is written and removed again, read back with
// Wine's reg.exe.
#include <QDir>
#include <QProcess>
#include <QTest>

#include <memory>

#include "client_fixture.h"
#include "desktop/autostart.h"

namespace {

const char* RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Kolra value of the Run key as `reg query` prints it, or an empty text when there is none.
QString run_value() {
    QProcess reg;
    reg.start("reg", {"query", RUN_KEY, "/v", "Kolra"});
    if (!reg.waitForFinished(30000) || reg.exitCode() != 0) return {};
    for (const QString& line : QString::fromLocal8Bit(reg.readAllStandardOutput()).split('\n')) {
        const qsizetype type = line.indexOf("REG_SZ");
        if (line.trimmed().startsWith("Kolra") && type >= 0) {
            return line.mid(type + QString("REG_SZ").size()).trimmed();
        }
    }
    return {};
}

}  // namespace

class TestSettingsSaveWin : public QObject {
    Q_OBJECT

    std::unique_ptr<ClientFixture> f_;

    void save_with_start_at_logon(bool wanted) {
        KLROClient& client = *f_->client;
        client.show_settings();
        QDialog* dialog = open_dialogs(client).last();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCheckBox* box = find_box(dialog, box_texts()[0]);
        QVERIFY(box);
        if (box->isChecked() != wanted) QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(box->isChecked(), wanted);
        QTest::mouseClick(find_button(dialog, "Save"), Qt::LeftButton);
    }

  private slots:
    void init() {
        set_auto_start(false);
        f_ = std::make_unique<ClientFixture>();
        f_->start();
    }
    void cleanup() {
        f_.reset();
        set_auto_start(false);
    }

    void start_at_logon_goes_to_the_run_key_and_the_file_has_crlf() {
        QCOMPARE(run_value(), QString());
        save_with_start_at_logon(true);
        const QString exe = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        QCOMPARE(run_value().toLower(), ("\"" + exe + "\" --minimized").toLower());
        QCOMPARE(read_file(f_->settings_path()),
                 QByteArray("{\r\n  \"auto_start\": true,\r\n  \"minimize_to_tray\": true,\r\n"
                            "  \"auto_connect\": false,\r\n  \"kill_switch\": false\r\n}"));

        save_with_start_at_logon(false);
        QCOMPARE(run_value(), QString());
        QVERIFY(read_file(f_->settings_path()).startsWith("{\r\n  \"auto_start\": false,\r\n"));
    }
};

QTEST_MAIN(TestSettingsSaveWin)
#include "test_settings_save_win.moc"
