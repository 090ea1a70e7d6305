/*
 * Checks the XDG auto-start entry by switching it on and off and looking at the file and the debug
 * log that result. One temporary environment and one log serve the whole class. Before each test
 * the config folder is set again and the entry removed, so a test may point XDG_CONFIG_HOME
 * elsewhere without disturbing the next.
 */
#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <memory>

#include "base/debug_log.h"
#include "desktop/autostart.h"
#include "desktop/autostart_xdg.h"
#include "support/temp_env.h"

class TestAutostartXdg : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnv> env_;

    QString entry() const { return env_->root() + "/config/autostart/kolra.desktop"; }

    // The log is shared by all tests here, so only the difference between two calls means
    // anything.
    int log_lines() const {
        return static_cast<int>(read_file(QString::fromStdString(debug_log_path())).count('\n'));
    }

  private slots:
    void initTestCase() {
        env_ = std::make_unique<TempEnv>();
        QVERIFY(open_debug_log());
    }

    void init() {
        env_->set("XDG_CONFIG_HOME", (env_->root() + "/config").toLocal8Bit());
        QFile::remove(entry());
    }

    void exec_quoting_data() {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "/opt/kolra/kolra"
                               << "\"/opt/kolra/kolra\"";
        QTest::newRow("space and apostrophe") << "/home/O'Neil/my apps/kolra"
                                              << "\"/home/O'Neil/my apps/kolra\"";
        // Two layers of escaping apply: quoting puts a backslash before the quote, dollar and
        // backtick, and the string value then doubles that backslash. So a"b stands in the file as
        // a\\"b.
        QTest::newRow("quote dollar backtick") << "/a\"b$c`d"
                                               << "\"/a\\\\\"b\\\\$c\\\\`d\"";
        // One backslash becomes two by quoting and four by the string escape.
        QTest::newRow("backslash") << "/a\\b"
                                   << "\"/a\\\\\\\\b\"";
        // A single percent sign would begin a field code in an Exec line.
        QTest::newRow("percent") << "/100%/kolra"
                                 << "\"/100%%/kolra\"";
        // These two are escaped by the string layer only, so a single backslash stands in the
        // file.
        QTest::newRow("newline and tab") << "/a\nb\tc"
                                         << "\"/a\\nb\\tc\"";
        QTest::newRow("non-ascii") << QString::fromUtf8("/home/zo\u00eb/kolra")
                                   << QString::fromUtf8("\"/home/zo\u00eb/kolra\"");
    }

    void exec_quoting() {
        QFETCH(QString, arg);
        QFETCH(QString, quoted);
        QCOMPARE(QString::fromStdString(desktop_exec_quote(arg.toStdString())), quoted);
    }

    void enable_writes_the_entry() {
        QVERIFY(!get_auto_start());
        set_auto_start(true);
        QVERIFY(get_auto_start());
        // Exec names the running program, which here is the test binary itself.
        const QByteArray expected = "[Desktop Entry]\nType=Application\nName=Kolra\nExec=\"" +
                                    QCoreApplication::applicationFilePath().toUtf8() +
                                    "\" --minimized\nX-GNOME-Autostart-enabled=true\n";
        QCOMPARE(read_file(entry()), expected);
        // Enabling twice must rewrite the same text, not add to it.
        set_auto_start(true);
        QCOMPARE(read_file(entry()), expected);
        // A temporary file left beside the entry would raise the count.
        QCOMPARE(QDir(env_->root() + "/config/autostart").count(), 3u);  // ., .. and the entry
    }

    void disable_removes_the_entry() {
        // The entry counts as enabled, and is removed, even though its Exec line names a program
        // elsewhere.
        QVERIFY(write_file(entry(), "[Desktop Entry]\nExec=/elsewhere/kolra\n"));
        QVERIFY(get_auto_start());
        set_auto_start(false);
        QVERIFY(!QFile::exists(entry()));
        QVERIFY(!get_auto_start());
    }

    void disable_when_absent_is_quiet() {
        const int before = log_lines();
        set_auto_start(false);
        QVERIFY(!get_auto_start());
        QCOMPARE(log_lines(), before);
    }

    void default_location_is_under_home() {
        env_->set("XDG_CONFIG_HOME", QByteArray());
        QCOMPARE(QString::fromStdString(autostart_entry_path()),
                 env_->home() + "/.config/autostart/kolra.desktop");
    }

    void unwritable_place_logs_a_file_error() {
        QVERIFY(write_file(env_->root() + "/blocker", "a file where a folder should be"));
        // No folder can be made below a plain file, so this fails even for a user whom permissions
        // would not stop.
        env_->set("XDG_CONFIG_HOME", (env_->root() + "/blocker").toLocal8Bit());
        set_auto_start(true);
        QVERIFY(!get_auto_start());
        QVERIFY(read_file(QString::fromStdString(debug_log_path()))
                    .contains("Auto-start file error: "));
    }
};

QTEST_GUILESS_MAIN(TestAutostartXdg)
#include "test_autostart_xdg.moc"
