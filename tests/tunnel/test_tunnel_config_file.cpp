#include <QtTest>

#include <sys/stat.h>

#include "support/skip_on_windows.h"
#include "support/temp_env.h"
#include "tunnel/wg_tools.h"

namespace {

// The permission bits of path, or -1 when it cannot be examined.
int mode_of(const QString& path) {
    struct stat info {};
    if (::stat(path.toLocal8Bit().constData(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

// Sets the process's file-creation mask for the lifetime of the object.
class Umask {
  public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

  private:
    mode_t saved_;
};

}  // namespace

class TunnelConfigFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::string config_dir() const { return dir_.path().toStdString(); }
    QStringList entries() const {
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

  private slots:
    void init() {
        for (const QString& entry : entries()) {
            QFileInfo info(QDir(dir_.path()).filePath(entry));
            if (info.isDir())
                QDir(info.filePath()).removeRecursively();
            else
                QFile::remove(info.filePath());
        }
    }

    void writes_content_unchanged_owner_only() {
        const Umask open_mask(0);
        const std::string content =
            "[Interface]\r\nPrivateKey = aGVsbG8=\nAddress = 10.0.0.2/32\n\xc3\xa9\t\x01 no "
            "newline";
        const std::string path = write_tunnel_config(config_dir(), "node-7", content);
        QCOMPARE(QDir::fromNativeSeparators(QString::fromStdString(path)),
                 dir_.filePath("node-7.conf"));
        QCOMPARE(read_file(QString::fromStdString(path)), QByteArray::fromStdString(content));
        QCOMPARE(entries(), QStringList{"node-7.conf"});
        SKIP_OWNER_ONLY_CHECK_ON_WINDOWS();
        QCOMPARE(mode_of(dir_.filePath("node-7.conf")), 0600);
    }

    void conf_inside_the_id_is_kept() {
        const std::string path = write_tunnel_config(config_dir(), "a.conf.b", "x");
        QCOMPARE(QFileInfo(QString::fromStdString(path)).fileName(), "a.conf.b.conf");
        QCOMPARE(QString::fromStdString(tunnel_name(path)), "a.b");
    }

    void replacing_a_file_keeps_it_owner_only() {
        const QString target = dir_.filePath("node-7.conf");
        QVERIFY(write_file(target, "old text that is longer than the new one"));
        QVERIFY(QFile::setPermissions(
            target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        write_tunnel_config(config_dir(), "node-7", "first");
        write_tunnel_config(config_dir(), "node-7", "second");
        QCOMPARE(read_file(target), QByteArray("second"));
        QCOMPARE(entries(), QStringList{"node-7.conf"});
        SKIP_OWNER_ONLY_CHECK_ON_WINDOWS();
        QCOMPARE(mode_of(target), 0600);
    }

    void refuses_ids_that_are_not_plain_names_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dots") << "...";
        QTest::newRow("slash") << "../evil";
        QTest::newRow("inner slash") << "a/b";
        QTest::newRow("backslash") << "..\\evil";
        QTest::newRow("colon") << "C:evil";
        QTest::newRow("nul") << QString(QChar(0)) + "x";
    }
    void refuses_ids_that_are_not_plain_names() {
        QFETCH(QString, id);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 write_tunnel_config(config_dir(), id.toStdString(), "secret"));
        QCOMPARE(entries(), QStringList{});
        QVERIFY(!QFile::exists(QFileInfo(dir_.path()).absolutePath() + "/evil.conf"));
    }

    void accepts_dots_inside_a_name() {
        const std::string path = write_tunnel_config(config_dir(), "..x", "y");
        QCOMPARE(QFileInfo(QString::fromStdString(path)).fileName(), "..x.conf");
    }

    void missing_directory_fails() {
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            write_tunnel_config(dir_.filePath("gone").toStdString(), "node-7", "secret"));
        QVERIFY(!QFile::exists(dir_.filePath("gone")));
    }

    void failed_replace_leaves_no_temporary_file() {
        QVERIFY(QDir(dir_.path()).mkdir("node-7.conf"));
        QVERIFY(write_file(dir_.filePath("node-7.conf/keep"), "k"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 write_tunnel_config(config_dir(), "node-7", "secret"));
        QCOMPARE(entries(), QStringList{"node-7.conf"});
    }
};

QTEST_GUILESS_MAIN(TunnelConfigFileTest)
#include "test_tunnel_config_file.moc"
