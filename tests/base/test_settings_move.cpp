/*
 * Runs create_settings_dir() against prepared home and configuration folders, then checks which
 * files remain, what they contain and what was logged. The debug log is opened once for the
 * program, while init() gives each test fresh folders and points HOME and XDG_CONFIG_HOME at them.
 * A LogTail is made just before the call whose messages it is to check, so the order of those two
 * lines matters.
 */
#include <QtTest>

#include "base/debug_log.h"
#include "base/paths.h"
#include "log_tail.h"
#include "temp_env.h"

// A settings file that an earlier version left in ~/Kolra is brought over to ~/.config/Kolra
// at start, once, and never over a file that is already there.
class SettingsMoveTest : public QObject {
    Q_OBJECT

    // One temporary directory and debug log for the program; each test has a home and a
    // configuration folder of its own in it.
    TempEnv env_;
    // Set by init() before each test; the four path helpers below derive from it and mean nothing
    // earlier.
    QString case_dir_;

    QString home() const { return case_dir_ + "/home"; }
    QString config() const { return case_dir_ + "/config"; }
    QString old_file() const { return home() + "/Kolra/settings.json"; }
    QString new_file() const { return config() + "/Kolra/settings.json"; }

  private slots:
    void initTestCase() { QVERIFY(open_debug_log()); }

    void init() {
        // Static, so the number keeps rising across tests: case1, case2 and so on. init() runs for
        // each data row too, so the rows of one test do not share files.
        static int cases = 0;
        case_dir_ = env_.root() + "/case" + QString::number(++cases);
        // The configuration folder is left unmade, so create_settings_dir() has to create it.
        QVERIFY(QDir().mkpath(home()));
        env_.set("HOME", home().toLocal8Bit());
        // Set again for each test, which also undoes the value that
        // failed_move_keeps_the_old_file() leaves behind.
        env_.set("XDG_CONFIG_HOME", config().toLocal8Bit());
    }

    void old_file_moves_once_and_its_folder_goes() {
        QVERIFY(write_file(old_file(), R"({"kill_switch": true})"));
        LogTail log;
        QVERIFY(create_settings_dir());
        QCOMPARE(read_file(new_file()), R"({"kill_switch": true})");
        QVERIFY(!QFileInfo::exists(old_file()));
        QVERIFY(!QFileInfo::exists(home() + "/Kolra"));
        QCOMPARE(log.messages(),
                 QStringList{"Settings moved from " + old_file() + " to " + new_file()});

        // A second tail, so that the message of the first call does not count against the second
        // call, which must be silent.
        LogTail again;
        QVERIFY(create_settings_dir());
        QCOMPARE(read_file(new_file()), R"({"kill_switch": true})");
        QCOMPARE(again.messages(), QStringList{});
    }

    void old_folder_keeps_what_else_it_holds() {
        QVERIFY(write_file(old_file(), "{}"));
        QVERIFY(write_file(home() + "/Kolra/notes.txt", "mine"));
        QVERIFY(create_settings_dir());
        QCOMPARE(read_file(new_file()), "{}");
        // The settings file is gone from the old folder, but the folder stays because it is not
        // empty.
        QCOMPARE(QDir(home() + "/Kolra").entryList(QDir::Files), QStringList{"notes.txt"});
    }

    void file_in_place_is_never_replaced_data() {
        QTest::addColumn<bool>("link");
        QTest::newRow("a newer settings file") << false;
        QTest::newRow("a link to nowhere") << true;
    }

    void file_in_place_is_never_replaced() {
        QFETCH(bool, link);
        QVERIFY(write_file(old_file(), R"({"auto_connect": true})"));
        QVERIFY(QDir().mkpath(config() + "/Kolra"));
        const QString target = case_dir_ + "/nowhere.json";
        if (link) {
            // QFileInfo::exists() follows links and reports a dangling one as missing. A test for
            // a free place that relied on it alone would replace this link or write through it.
            QVERIFY(QFile::link(target, new_file()));
        } else {
            QVERIFY(write_file(new_file(), R"({"kill_switch": false})"));
        }
        LogTail log;
        QVERIFY(create_settings_dir());
        QCOMPARE(read_file(old_file()), R"({"auto_connect": true})");
        if (link) {
            QVERIFY(QFileInfo(new_file()).isSymLink());
            // Had the settings been written through the link, its target would exist now.
            QVERIFY(!QFileInfo::exists(target));
        } else {
            QCOMPARE(read_file(new_file()), R"({"kill_switch": false})");
        }
        QCOMPARE(log.messages(), QStringList{"Settings in " + old_file() +
                                             " are not read: " + new_file() + " is in use"});
    }

    void failed_move_keeps_the_old_file() {
        QVERIFY(write_file(old_file(), R"({"auto_connect": true})"));
        // The settings folder cannot be made under a plain file.
        QVERIFY(write_file(case_dir_ + "/blocker", ""));
        // A path below a plain file fails for root as well, which a directory without write
        // permission would not.
        env_.set("XDG_CONFIG_HOME", (case_dir_ + "/blocker").toLocal8Bit());
        LogTail log;
        QVERIFY(!create_settings_dir());
        QCOMPARE(read_file(old_file()), R"({"auto_connect": true})");
        const QStringList messages = log.messages();
        // Ends the test if there is no message, before messages[0] is read.
        QCOMPARE(messages.size(), 1);
        const QString head = "Settings not moved from " + old_file() + " to " + case_dir_ +
                             "/blocker/Kolra/settings.json: ";
        // The reason after the colon is not compared, as its wording may vary; it only must not be
        // empty.
        QVERIFY2(messages[0].startsWith(head) && messages[0].size() > head.size(),
                 qPrintable(messages[0]));
    }

    void nothing_to_move_logs_nothing() {
        QVERIFY(QDir().mkpath(home() + "/Kolra/settings.json"));  // a folder, not a file
        LogTail log;
        QVERIFY(create_settings_dir());
        // A folder with the settings file's name must be neither moved nor reported.
        QVERIFY(!QFileInfo::exists(new_file()));
        QVERIFY(QFileInfo(home() + "/Kolra/settings.json").isDir());
        QCOMPARE(log.messages(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(SettingsMoveTest)
#include "test_settings_move.moc"
