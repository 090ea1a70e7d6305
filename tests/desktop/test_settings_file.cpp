/*
 * Checks how settings are read, completed with defaults, turned into text and saved. The table
 * test takes each file through load_settings, dump_settings and save_settings, and compares the
 * result byte for byte. Further tests cover the truth of a value, saves that break off or have no
 * folder, and the default location. Each test that touches files makes its own temporary
 * environment, so no settings pass from one to the next.
 */
#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "base/paths.h"
#include "desktop/settings_file.h"
#include "desktop/settings_json.h"
#include "support/temp_env.h"

using nlohmann::ordered_json;

namespace {

// The exact text of a default file: fixed key order, two spaces of indent and no line break at the
// end.
const QByteArray kDefaultsLf =
    "{\n"
    "  \"auto_start\": false,\n"
    "  \"minimize_to_tray\": true,\n"
    "  \"auto_connect\": false,\n"
    "  \"kill_switch\": false\n"
    "}";

// Expects bare line feeds; text that already has CRLF would end up with a doubled carriage return.
QByteArray to_crlf(QByteArray text) {
    return text.replace("\n", "\r\n");
}

#ifndef _WIN32
// Hidden names are included, so that a temporary file starting with a dot is seen too.
QStringList dir_entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

#endif

QByteArray dumped(const ordered_json& j, bool crlf) {
    return QByteArray::fromStdString(dump_settings(j, crlf));
}

}  // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT

  private slots:
    void defaults_written_exactly() {
        QCOMPARE(dumped(default_settings(), false), kDefaultsLf);
        QCOMPARE(dumped(default_settings(), true), to_crlf(kDefaultsLf));
    }

    void file_read_and_written_back_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("expected");

        // The defaults without their closing line break and brace, so that a row can append a
        // comma and its extra members.
        const QByteArray head =
            "{\n  \"auto_start\": false,\n  \"minimize_to_tray\": true,\n"
            "  \"auto_connect\": false,\n  \"kill_switch\": false";
        QTest::newRow("missing") << false << QByteArray() << kDefaultsLf;
        QTest::newRow("empty") << true << QByteArray() << kDefaultsLf;
        // A text that breaks off is dropped whole: the kill_switch of true before the break is not
        // rescued.
        QTest::newRow("not json") << true << QByteArray("{\"kill_switch\": true,") << kDefaultsLf;
        // Only a top-level object counts; the one inside this array is not looked at.
        QTest::newRow("top-level array")
            << true << QByteArray("[{\"kill_switch\": true}]") << kDefaultsLf;
        QTest::newRow("top-level string") << true << QByteArray("\"x\"") << kDefaultsLf;
        QTest::newRow("only kill_switch")
            << true << QByteArray("{\"kill_switch\": true}")
            << QByteArray(
                   "{\n  \"auto_start\": false,\n  \"minimize_to_tray\": true,\n"
                   "  \"auto_connect\": false,\n  \"kill_switch\": true\n}");
        // Known keys are written in the order of the defaults, whatever their order in the file,
        // but their values stay as read: 1 and "yes" are not turned into booleans.
        QTest::newRow("known keys keep their places")
            << true
            << QByteArray("{\"kill_switch\": 1, \"auto_connect\": true, \"auto_start\": \"yes\"}")
            << QByteArray(
                   "{\n  \"auto_start\": \"yes\",\n  \"minimize_to_tray\": true,\n"
                   "  \"auto_connect\": true,\n  \"kill_switch\": 1\n}");
        // zeta stays ahead of alpha, which shows that extra members are not sorted.
        QTest::newRow("extra members after kill_switch in file order")
            << true << QByteArray("{\"zeta\": null, \"auto_start\": true, \"alpha\": \"a/b\"}")
            << QByteArray(
                   "{\n  \"auto_start\": true,\n  \"minimize_to_tray\": true,\n"
                   "  \"auto_connect\": false,\n  \"kill_switch\": false,\n"
                   "  \"zeta\": null,\n  \"alpha\": \"a/b\"\n}");
        QTest::newRow("non-ascii and control characters escaped")
            << true
            << QByteArray(
                   "{\"name\": \"Zo\xC3\xAB \xF0\x9F\x98\x80 \\u007f\\u0001\\\"\\\\\\b\\f\\n\\r\\t "
                   "\xE2\x80\x98\"}")
            << head +
                   ",\n  \"name\": \"Zo\\u00eb \\ud83d\\ude00 "
                   "\\u007f\\u0001\\\"\\\\\\b\\f\\n\\r\\t "
                   "\\u2018\"\n}";
        // The byte EB followed by a quote is not valid UTF-8, so the text is read with one
        // character per byte and EB becomes U+00EB.
        QTest::newRow("latin-1 bytes read one per character")
            << true << QByteArray("{\"name\": \"Zo\xEB\"}")
            << head + ",\n  \"name\": \"Zo\\u00eb\"\n}";
        QTest::newRow("byte-order mark")
            << true << QByteArray("\xEF\xBB\xBF{\"kill_switch\": false}") << kDefaultsLf;
        // Each level adds two spaces. Empty lists and objects stay on one line even inside a list
        // that is spread out.
        QTest::newRow("nested values one per line")
            << true << QByteArray("{\"n\": {\"list\": [1, [], {}, [true]], \"obj\": {}}}")
            << head +
                   ",\n  \"n\": {\n    \"list\": [\n      1,\n      [],\n      {},\n      [\n"
                   "        true\n      ]\n    ],\n    \"obj\": {}\n  }\n}";
        // 18446744073709551615 is the largest unsigned 64-bit integer. 1.0 keeps its fraction and
        // so stays a floating-point number, and exponents gain a sign and at least two digits, as
        // 1.5e-7 becomes 1.5e-07.
        QTest::newRow("numbers as read")
            << true
            << QByteArray(
                   "{\"i\": 42, \"neg\": -7, \"u\": 18446744073709551615, \"f\": 0.1, "
                   "\"one\": 1.0, \"third\": 0.3333333333333333, \"big\": 1e100, "
                   "\"small\": 1.5e-7, \"long\": 123456.789}")
            << head +
                   ",\n  \"i\": 42,\n  \"neg\": -7,\n  \"u\": 18446744073709551615,\n"
                   "  \"f\": 0.1,\n  \"one\": 1.0,\n  \"third\": 0.3333333333333333,\n"
                   "  \"big\": 1e+100,\n  \"small\": 1.5e-07,\n  \"long\": 123456.789\n}";
        // 18446744073709551616 is one past the unsigned 64-bit range, and such integers keep every
        // digit, in known keys, extra members and lists alike. A fraction or an exponent makes the
        // number a double instead, which is rounded to 1.2345678901234568e+29.
        QTest::newRow("integers beyond 64 bits keep their digits")
            << true
            << QByteArray(
                   "{\"auto_connect\": 123456789012345678901234567890, "
                   "\"neg\": -98765432109876543210987, \"list\": [18446744073709551616], "
                   "\"f\": 123456789012345678901234567890.0, \"e\": 1e30}")
            << QByteArray(
                   "{\n  \"auto_start\": false,\n  \"minimize_to_tray\": true,\n"
                   "  \"auto_connect\": 123456789012345678901234567890,\n"
                   "  \"kill_switch\": false,\n  \"neg\": -98765432109876543210987,\n"
                   "  \"list\": [\n    18446744073709551616\n  ],\n"
                   "  \"f\": 1.2345678901234568e+29,\n  \"e\": 1e+30\n}");
    }

    void file_read_and_written_back() {
        QFETCH(bool, present);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, expected);
        TempEnv env;
        const QString path = env.appdata() + "/settings.json";
        if (present) QVERIFY(write_file(path, file));

        const ordered_json settings = load_settings(path.toStdString());
        QCOMPARE(dumped(settings, false), expected);
        QCOMPARE(dumped(settings, true), to_crlf(expected));
        QVERIFY(save_settings(settings, path.toStdString()));
        // Dumping takes the line ending as an argument, but saving picks it by platform.
        QCOMPARE(read_file(path), IS_WINDOWS ? to_crlf(expected) : expected);
    }

    void escaped_line_breaks_stay_escaped_with_crlf() {
        ordered_json j = default_settings();
        j["note"] = "one\ntwo\r\n";
        const QByteArray text = dumped(j, true);
        // Line breaks inside a string are written as escapes, so switching to CRLF must change
        // only the breaks between members.
        QVERIFY(text.endsWith(",\r\n  \"note\": \"one\\ntwo\\r\\n\"\r\n}"));
        // Equal counts mean that no line feed stands without its carriage return.
        QCOMPARE(text.count('\n'), text.count("\r\n"));
    }

    void invalid_utf8_in_memory_does_not_throw() {
        ordered_json j = default_settings();
        // The literal is split because the hex escape would otherwise take the b as another digit.
        j["bad"] = std::string(
            "a\xFF"
            "b");
        // Cutting two characters removes the last line break and the closing brace. The byte FF,
        // which no UTF-8 text contains, comes out as U+FFFD.
        QCOMPARE(dumped(j, false), kDefaultsLf.chopped(2) + ",\n  \"bad\": \"a\\ufffdb\"\n}");
    }

    void truth_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("truth");
        // Null, false, zero in any spelling, and empty strings, lists and objects count as false.
        for (const char* v : {"null", "false", "0", "0.0", "-0.0", "\"\"", "[]", "{}"})
            QTest::newRow(v) << QByteArray(v) << false;
        // Content is not interpreted: the string "false" and a list holding only 0 are true
        // because they are not empty. An integer beyond 64 bits is true as well.
        for (const char* v :
             {"true", "1", "-1", "0.5", "18446744073709551615", "123456789012345678901234567890",
              "\"false\"", "\" \"", "[0]", "{\"a\":0}"})
            QTest::newRow(v) << QByteArray(v) << true;
    }

    void truth() {
        QFETCH(QByteArray, value);
        QFETCH(bool, truth);
        // Parsing accepts a bare value; it is loading that insists on an object.
        const auto parsed = parse_settings_json(value.toStdString());
        QVERIFY(parsed);
        QCOMPARE(setting_truth(*parsed), truth);
    }

#ifndef _WIN32
    void save_replaces_the_file_instead_of_writing_into_it() {
        TempEnv env;
        const QString path = env.appdata() + "/settings.json";
        const QString old_link = env.root() + "/old_settings.json";
        QVERIFY(write_file(path, "OLD CONTENT"));
        // The hard link is a second name for the same file. Writing into that file would change
        // what both names show, while putting a new file in its place leaves the old content under
        // the link.
        QVERIFY(::link(QFile::encodeName(path), QFile::encodeName(old_link)) == 0);

        QVERIFY(save_settings(default_settings(), path.toStdString()));

        QCOMPARE(read_file(path), kDefaultsLf);
        QCOMPARE(read_file(old_link), QByteArray("OLD CONTENT"));
        // No temporary file may stay behind after a successful save.
        QCOMPARE(dir_entries(env.appdata()), QStringList{"settings.json"});
    }

    void broken_off_write_keeps_the_old_file() {
        TempEnv env;
        const QString path = env.appdata() + "/settings.json";
        const QByteArray old = to_crlf(kDefaultsLf);
        QVERIFY(write_file(path, old));
        ordered_json big = default_settings();
        // The padding alone exceeds the 1024-byte limit set below, so the write breaks off
        // partway.
        big["padding"] = std::string(4096, 'x');

        // Writes past 1 KiB fail with EFBIG, as on a full disk.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default this signal ends the process; while it is ignored, the write returns an error
        // instead.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Only the soft limit is lowered, since a process without privileges could not raise a
        // lowered hard limit again.
        small.rlim_cur = 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool saved_ok = save_settings(big, path.toStdString());
        // Limit and handler go back before the checks, because a failed check returns at once and
        // would leave the small limit in force for later tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);

        QVERIFY(!saved_ok);
        QCOMPARE(read_file(path), old);
        QCOMPARE(dir_entries(env.appdata()), QStringList{"settings.json"});
    }

#endif

    // Saving does not create the folder; it reports failure and leaves nothing behind.
    void save_into_missing_directory_fails_quietly() {
        TempEnv env;
        const QString path = env.root() + "/absent/settings.json";
        QVERIFY(!save_settings(default_settings(), path.toStdString()));
        QVERIFY(!QFile::exists(path));
    }

    void settings_file_round_trip() {
        TempEnv env;
        // The folder has to exist before saving, as a save does not make it.
        QVERIFY(create_settings_dir());
        ordered_json j = default_settings();
        j["kill_switch"] = true;
        j["extra"] = {{"k", 1.25}};
        // Without a path, saving and loading use the default place, which the next line checks.
        save_settings(j);
        QCOMPARE(QString::fromStdString(settings_file()), env.appdata() + "/Kolra/settings.json");
        QVERIFY(load_settings() == j);
    }

    void settings_of_an_earlier_version_in_home_are_read_and_saved_in_their_new_place() {
#ifdef _WIN32
        // The skip returns from the test, so nothing below runs on Windows.
        QSKIP("Windows keeps settings in APPDATA as before");
#endif
        TempEnv env;
        QVERIFY(write_file(env.home() + "/Kolra/settings.json", R"({"kill_switch": true})"));
        QVERIFY(create_settings_dir());
        // Only the old place under home was filled, so a kill_switch of true here can only come
        // from there.
        ordered_json settings = load_settings();
        QVERIFY(settings["kill_switch"] == true);
        settings["auto_connect"] = true;
        save_settings(settings);
        QVERIFY(load_settings() == settings);
        QCOMPARE(QString::fromStdString(settings_file()), env.appdata() + "/Kolra/settings.json");
        // The old folder must be gone, so that no second, outdated copy remains.
        QVERIFY(!QFileInfo::exists(env.home() + "/Kolra"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settings_file.moc"
