/*
 * Checks what create_desktop_shortcut writes and starts, without touching the real desktop. The
 * first tests compare the PowerShell script text and its encoded bytes with expected values built
 * here. The others pass in a ShortcutEnv from fake_env, whose callbacks record each existence
 * query in exists_asked_ and each process start in started_. The script file itself is written to
 * a TempEnv folder, so the tests can read it back or see that it is absent.
 */
#include <QDir>
#include <QTest>

#include "base/paths.h"
#include "desktop/shortcut.h"
#include "support/temp_env.h"

namespace {

struct Call {
    std::string program;
    std::vector<std::string> args;
};

// Expected script text. Both arguments go in as they are, so callers pass complete PowerShell
// literals with their quotes; lines end in CRLF.
std::string script_for(const std::string& link, const std::string& exe) {
    return "$shell = New-Object -ComObject WScript.Shell\r\n"
           "$shortcut = $shell.CreateShortcut(" +
           link +
           ")\r\n"
           "$shortcut.TargetPath = " +
           exe +
           "\r\n"
           "$shortcut.Description = 'Kolra - Decentralized VPN'\r\n"
           "$shortcut.Save()\r\n";
}

}  // namespace

class TestShortcut : public QObject {
    Q_OBJECT

    std::vector<std::string> exists_asked_;
    std::vector<Call> started_;

    // The callbacks capture this and fill the members, so the returned environment must not
    // outlive the test object. The existence answer is the same for whatever path is asked.
    ShortcutEnv fake_env(const TempEnv& env, bool is_windows, bool link_exists) {
        ShortcutEnv e;
        e.is_windows = is_windows;
        // A UTF-8 letter, a space and an apostrophe in one home path send the link through both
        // quoting and encoding.
        e.home = "C:\\Users\\Zo\xC3\xAB O'Neil";
        e.temp_dir = env.tmp().toStdString();
        e.exe = "C:\\Program Files\\Kolra\\Kolra.exe";
        e.exists = [this, link_exists](const std::string& path) {
            exists_asked_.push_back(path);
            return link_exists;
        };
        e.start_detached = [this](const std::string& program,
                                  const std::vector<std::string>& args) {
            started_.push_back({program, args});
            return true;
        };
        return e;
    }

    QString script_path(const TempEnv& env) const { return env.tmp() + "/klro_mklink.ps1"; }

  private slots:
    // QtTest runs this before each test function and each data row. All of them share one object,
    // so calls recorded earlier would otherwise be counted again.
    void init() {
        exists_asked_.clear();
        started_.clear();
    }

    // Each row pairs a raw path with its single-quoted PowerShell literal. Inside it a quote is
    // doubled: O'Neil becomes O''Neil.
    void script_text_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("literal");
        QTest::newRow("plain") << "C:\\Users\\bob\\Desktop\\Kolra.lnk"
                               << "'C:\\Users\\bob\\Desktop\\Kolra.lnk'";
        QTest::newRow("spaces") << "C:\\Program Files\\Kolra\\Kolra.exe"
                                << "'C:\\Program Files\\Kolra\\Kolra.exe'";
        QTest::newRow("apostrophe") << "C:\\Users\\O'Neil\\x"
                                    << "'C:\\Users\\O''Neil\\x'";
        // PowerShell also accepts U+2018 to U+201B as single quotes, so one left undoubled would
        // end the literal early.
        QTest::newRow("typographic quotes")
            << QString::fromUtf8("a\u2018b\u2019c\u201Ad\u201Be")
            << QString::fromUtf8("'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'");
        // Double quotes, the dollar sign and the backtick have no special meaning in a
        // single-quoted literal and must come through unchanged.
        QTest::newRow("non-ascii and double quotes")
            << QString::fromUtf8("C:\\Users\\Zo\u00eb \"\u201C$x`")
            << QString::fromUtf8("'C:\\Users\\Zo\u00eb \"\u201C$x`'");
    }

    void script_text() {
        QFETCH(QString, path);
        QFETCH(QString, literal);
        const std::string p = path.toStdString();
        const std::string l = literal.toStdString();
        // The path under test is tried in both positions, as link and as target, since each is
        // quoted on its own.
        QCOMPARE(shortcut_script(p, "C:\\k.exe"), script_for(l, "'C:\\k.exe'"));
        QCOMPARE(shortcut_script("C:\\d\\Kolra.lnk", p), script_for("'C:\\d\\Kolra.lnk'", l));
    }

    void script_bytes_start_with_a_byte_order_mark() {
        // Windows PowerShell reads a script without a byte order mark in the system's code page,
        // which would garble the non-ASCII letter. The mark takes three bytes, so mid(3) leaves
        // the plain script.
        const QByteArray bytes = shortcut_script_bytes("C:\\Zo\xC3\xAB.lnk", "C:\\k.exe");
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF$shell = "));
        QCOMPARE(bytes.mid(3).toStdString(), shortcut_script("C:\\Zo\xC3\xAB.lnk", "C:\\k.exe"));
        QVERIFY(bytes.contains("('C:\\Zo\xC3\xAB.lnk')"));
    }

    void windows_writes_script_and_starts_powershell() {
        TempEnv env;
        // A script already lies at the path; comparing the whole file below shows that none of it
        // remains.
        QVERIFY(write_file(script_path(env), "stale script from an earlier run, longer than now"));
        create_desktop_shortcut(fake_env(env, true, false));

        const std::string link = "C:\\Users\\Zo\xC3\xAB O'Neil\\Desktop\\Kolra.lnk";
        QCOMPARE(exists_asked_, std::vector<std::string>{link});
        QCOMPARE(read_file(script_path(env)),
                 shortcut_script_bytes(link, "C:\\Program Files\\Kolra\\Kolra.exe"));
        QCOMPARE(started_.size(), size_t(1));
        QCOMPARE(started_[0].program, std::string("powershell"));
        const std::vector<std::string> args{
            "-ExecutionPolicy", "Bypass", "-WindowStyle",
            "Hidden",           "-File",  QDir::toNativeSeparators(script_path(env)).toStdString()};
        QCOMPARE(started_[0].args, args);
    }

    void existing_shortcut_means_nothing_to_do() {
        TempEnv env;
        create_desktop_shortcut(fake_env(env, true, true));
        // The link is looked up once, and finding it ends the work before the script is written.
        QCOMPARE(exists_asked_.size(), size_t(1));
        QVERIFY(started_.empty());
        QVERIFY(!QFile::exists(script_path(env)));
    }

    void unwritable_script_starts_nothing() {
        TempEnv env;
        ShortcutEnv e = fake_env(env, true, false);
        // The folder does not exist, so writing the script fails and PowerShell must not be
        // started on it.
        e.temp_dir = (env.root() + "/missing").toStdString();
        create_desktop_shortcut(e);
        QVERIFY(started_.empty());
    }

    void other_systems_do_nothing() {
        TempEnv env;
        create_desktop_shortcut(fake_env(env, false, false));
        // Not even the existence query is made: the platform check comes first.
        QVERIFY(exists_asked_.empty());
        QVERIFY(started_.empty());
        QVERIFY(QDir(env.tmp()).isEmpty());
    }

    void real_entry_point_writes_nothing_here() {
        if (IS_WINDOWS) QSKIP("creates a real shortcut on Windows");
        TempEnv env;
        // Without an argument the function uses the real environment, hence the skip on Windows
        // above.
        create_desktop_shortcut();
        QVERIFY(QDir(env.tmp()).isEmpty());
        QVERIFY(QDir(env.home()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestShortcut)
#include "test_shortcut.moc"
