#include <QtTest>

#include "base/paths.h"
#include "temp_env.h"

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
        QCOMPARE(QString::fromStdString(settings_dir()), env.home() + "/.config/Kolra");
    }

    void settings_dir_created_with_parents_and_existing_is_fine() {
        TempEnv env;
        env.set("APPDATA", (env.root() + "/a/b/c").toLocal8Bit());
        env.set("XDG_CONFIG_HOME", (env.root() + "/a/b/c").toLocal8Bit());
        QVERIFY(create_settings_dir());
        QVERIFY(QFileInfo(env.root() + "/a/b/c/Kolra").isDir());
        QVERIFY(create_settings_dir());
    }

    void temp_dir_honours_tmpdir() {
        TempEnv env;
        QCOMPARE(QString::fromStdString(temp_dir()), env.tmp());
        QCOMPARE(QString::fromStdString(temp_path("klro_debug.log")),
                 env.tmp() + "/klro_debug.log");
    }

    void resource_path_is_beside_the_executable() {
        QCOMPARE(QString::fromStdString(resource_path("kolra.ico")),
                 QCoreApplication::applicationDirPath() + "/kolra.ico");
    }
};

QTEST_GUILESS_MAIN(PathsTest)
#include "test_paths.moc"
