/*
 * Compares the paths that the client computes for settings, temporary files, its work directory
 * and resources with ones built from a TempEnv root. A test sets variables before it calls the
 * function under it, and takes the expected path from the same TempEnv. The choice of a work
 * directory gets its candidates in a WorkDirPlaces value, so a table can vary their names and
 * modes without touching the real runtime directory. Those tests depend on Unix modes and user ids
 * and are not built on Windows.
 */
#include <QtTest>

#include "base/paths.h"
#include "base/work_dir.h"
#include "temp_env.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Mode 0700.
const QFile::Permissions OWNER_ONLY = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// The mode is set in a second step because mkpath() creates directories subject to the umask. Only
// the last component gets it; mkpath() also succeeds on a directory that already exists.
bool make_dir(const QString& path, QFile::Permissions mode) {
    return QDir().mkpath(path) && QFile::setPermissions(path, mode);
}

}  // namespace
#endif

// Where the client keeps its settings and temporary files.
class PathsTest : public QObject {
    Q_OBJECT

  private slots:
    void settings_dir_where_the_platform_keeps_settings() {
        TempEnv env;
        // APPDATA on Windows, XDG_CONFIG_HOME elsewhere: TempEnv points both at appdata().
        QCOMPARE(QString::fromStdString(settings_dir()), env.appdata() + "/Kolra");
        QCOMPARE(QString::fromStdString(settings_file()), env.appdata() + "/Kolra/settings.json");
    }

    void settings_dir_in_dot_config_without_xdg_config_home() {
#ifdef _WIN32
        QSKIP("Windows keeps settings in APPDATA");
#endif
        TempEnv env;
        env.set("XDG_CONFIG_HOME", std::nullopt);
        QCOMPARE(QString::fromStdString(settings_dir()), env.home() + "/.config/Kolra");
        // APPDATA means nothing outside Windows.
        env.set("APPDATA", (env.root() + "/elsewhere").toLocal8Bit());
        // Same answer as before APPDATA was set, so the variable has no say here.
        QCOMPARE(QString::fromStdString(settings_dir()), env.home() + "/.config/Kolra");
    }

    void settings_dir_created_with_parents_and_existing_is_fine() {
        TempEnv env;
        // Both variables get the same value so that one test body serves Windows and the other
        // platforms. None of a, b or c exists yet.
        env.set("APPDATA", (env.root() + "/a/b/c").toLocal8Bit());
        env.set("XDG_CONFIG_HOME", (env.root() + "/a/b/c").toLocal8Bit());
        QVERIFY(create_settings_dir());
        QVERIFY(QFileInfo(env.root() + "/a/b/c/Kolra").isDir());
        // The directory is there now, and that must count as success too.
        QVERIFY(create_settings_dir());
    }

    void temp_dir_honours_tmpdir() {
        TempEnv env;
        QCOMPARE(QString::fromStdString(temp_dir()), env.tmp());
        QCOMPARE(QString::fromStdString(temp_path("klro_debug.log")),
                 env.tmp() + "/klro_debug.log");
    }

#ifndef _WIN32
    // The runtime directory is found whether or not XDG_RUNTIME_DIR names it; only a private
    // directory of the user serves, else the user's own name in the temporary directory.
    void work_dir_is_chosen_by_its_places_data() {
        QTest::addColumn<bool>("xdg_set");
        QTest::addColumn<bool>("run_user_private");
        QTest::addColumn<bool>("xdg_private");
        QTest::addColumn<QString>("expected");
        QTest::newRow("XDG_RUNTIME_DIR is the runtime directory")
            << true << true << true << "run/kolra";
        QTest::newRow("XDG_RUNTIME_DIR unset") << false << true << true << "run/kolra";
        QTest::newRow("XDG_RUNTIME_DIR elsewhere") << true << false << true << "xdg/kolra";
        QTest::newRow("no private runtime directory")
            << true << false << false << "tmp/kolra-" + QString::number(::getuid());
        // The xdg directory is private here, but no variable names it, so it must not be found and
        // the choice falls to the temporary directory.
        QTest::newRow("nothing set, nothing private")
            << false << false << true << "tmp/kolra-" + QString::number(::getuid());
    }
    void work_dir_is_chosen_by_its_places() {
        QFETCH(bool, xdg_set);
        QFETCH(bool, run_user_private);
        QFETCH(bool, xdg_private);
        QFETCH(QString, expected);
        TempEnv env;
        // Mode 0705: others may list and enter the directory, which is enough to make it not
        // private.
        const QFile::Permissions open = OWNER_ONLY | QFile::ReadOther | QFile::ExeOther;
        QVERIFY(make_dir(env.root() + "/run", run_user_private ? OWNER_ONLY : open));
        QVERIFY(make_dir(env.root() + "/xdg", xdg_private ? OWNER_ONLY : open));
        WorkDirPlaces places;
        // The variable names run when that is private and xdg otherwise. With xdg_set and a run
        // directory of mode 0705, for example, it holds root/xdg, and xdg_private then decides
        // between xdg/kolra and the fallback under tmp.
        places.runtime_env =
            xdg_set ? (env.root() + (run_user_private ? "/run" : "/xdg")).toStdString() : "";
        places.run_user = (env.root() + "/run").toStdString();
        places.temp = env.tmp().toStdString();
        places.uid = ::getuid();
        QCOMPARE(QString::fromStdString(choose_work_dir(places)), env.root() + "/" + expected);
    }

    void another_users_name_in_the_temporary_directory_is_passed_over() {
        if (::geteuid() != 0) QSKIP("needs root to make a directory of another user");
        TempEnv env;
        const QString taken = env.tmp() + "/kolra-" + QString::number(::getuid());
        // With mode 0700 the directory differs from an acceptable one only by its owner, so the
        // owner alone must rule it out.
        QVERIFY(make_dir(taken, OWNER_ONLY));
        QCOMPARE(::chown(QFile::encodeName(taken).constData(), 65534, 65534), 0);
        env.set("XDG_RUNTIME_DIR", std::nullopt);
        WorkDirPlaces places = system_work_dir_places();
        // This path does not exist, which leaves the temporary directory as the place to choose;
        // the taken name there gets the suffix -2.
        places.run_user = (env.root() + "/none").toStdString();
        QCOMPARE(QString::fromStdString(choose_work_dir(places)), taken + "-2");
    }

    void work_dir_is_made_private() {
        TempEnv env;
        const auto made = ensure_work_dir();
        QVERIFY(made);
        QCOMPARE(QString::fromStdString(*made), env.work());
        QCOMPARE(QString::fromStdString(work_path("klro_debug.log")),
                 env.work() + "/klro_debug.log");
        struct stat info {};
        // lstat() does not follow a symbolic link, so a link in the directory's place would show
        // its own mode. The mask drops the file type but keeps the setuid, setgid and sticky bits,
        // which must be clear as well.
        QCOMPARE(::lstat(made->c_str(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
    }
#endif

    void resource_path_is_beside_the_executable() {
        QCOMPARE(QString::fromStdString(resource_path("kolra.ico")),
                 QCoreApplication::applicationDirPath() + "/kolra.ico");
    }
};

// The macro creates a QCoreApplication, which applicationDirPath() needs.
QTEST_GUILESS_MAIN(PathsTest)
#include "test_paths.moc"
