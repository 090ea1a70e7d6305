#include <QtTest>

#include "base/paths.h"
#include "temp_env.h"

// Where the client keeps its settings and temporary files.
class PathsTest : public QObject {
    Q_OBJECT

  private slots:
    void settings_dir_under_appdata() {
        TempEnv env;
        QCOMPARE(QString::fromStdString(settings_dir()), env.appdata() + "/Kolra");
        QCOMPARE(QString::fromStdString(settings_file()), env.appdata() + "/Kolra/settings.json");
    }

    void settings_dir_under_home_without_appdata() {
#ifdef _WIN32
        QSKIP("Windows always sets APPDATA, and its home folder comes from the user's profile");
#endif
        TempEnv env;
        env.set("APPDATA", std::nullopt);
        QCOMPARE(QString::fromStdString(settings_dir()), env.home() + "/Kolra");
    }

    void settings_dir_created_with_parents_and_existing_is_fine() {
        TempEnv env;
        env.set("APPDATA", (env.root() + "/a/b/c").toLocal8Bit());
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
