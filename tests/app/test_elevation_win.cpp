// Administrator rights on Windows, against the system itself: the tunnel service's pipe, the
// administrator check and the "runas" relaunch through ShellExecuteEx. Wine always reports an
// administrator and starts a "runas" copy without a prompt, so the relaunch runs here with the
// administrator check answered no; the prompt itself needs a real Windows. The relaunched copy
// is this program, which writes the arguments it reads to a file and ends.
#include "app/elevation.h"

#include <windows.h>

#include <shlobj.h>
#include <tlhelp32.h>

#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "base/windows_command_line.h"
#include "tunnel/tunnel_service_client.h"

namespace {

const QString RECORD = "--record-arguments";

// How many running processes have this program's file name.
int copies_of_this_program() {
    const std::wstring name =
        QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower().toStdWString();
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int copies = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (bool more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (QString::fromWCharArray(entry.szExeFile).toLower().toStdWString() == name) ++copies;
    }
    CloseHandle(snapshot);
    return copies;
}

// The relaunched copy: its arguments after RECORD and the file, as the client reads them.
int record_arguments(const QStringList& arguments) {
    const QString path = arguments[2];
    QFile file(path + ".part");
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(QJsonDocument(QJsonArray::fromStringList(arguments.mid(3))).toJson());
    file.close();
    return QFile::rename(path + ".part", path) ? 0 : 1;
}

std::optional<QStringList> recorded(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QStringList out;
    for (const auto& value : QJsonDocument::fromJson(file.readAll()).array())
        out << value.toString();
    return out;
}

}  // namespace

class ElevationWinTest : public QObject {
    Q_OBJECT

  private slots:
    void administrator_goes_on_without_a_second_copy() {
        QVERIFY2(IsUserAnAdmin(), "Wine reports an administrator");
        QCOMPARE(copies_of_this_program(), 1);
        QVERIFY(run_as_admin({"kolra.exe", "--minimized"}));
        QThread::msleep(500);
        QCOMPARE(copies_of_this_program(), 1);
    }

    // No KolraTunnel service is installed in the test's prefix.
    void the_service_answers_on_its_pipe() {
        const std::string address =
            "\\\\.\\pipe\\kolra-elevation-test-" + std::to_string(GetCurrentProcessId());
        const auto system = system_elevation(address);
        QVERIFY(system);
        QCOMPARE(system->tunnel_service(), TunnelServicePresence::Absent);
        const std::wstring name(address.begin(), address.end());
        HANDLE pipe =
            CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
        QVERIFY(pipe != INVALID_HANDLE_VALUE);
        QCOMPARE(system->tunnel_service(), TunnelServicePresence::Answers);
        CloseHandle(pipe);
        QCOMPARE(system->tunnel_service(), TunnelServicePresence::Absent);
    }

    void the_elevated_copy_reads_each_argument_whole_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("plain") << "kolra://connect?token=t0k3n";
        QTest::newRow("blanks") << "kolra://connect?token=a b c";
        QTest::newRow("quotes that would add arguments")
            << "kolra://x\" --minimized \"C:\\evil.exe";
        QTest::newRow("backslashes before a quote") << "kolra://a\\\\\" b\\\"";
        QTest::newRow("backslashes at the end") << "kolra://a b\\\\";
        QTest::newRow("tab and line break") << "kolra://a\tb\r\nc";
        QTest::newRow("shell characters") << "kolra://%APPDATA%&calc|x^y<z>";
        QTest::newRow("UTF-8") << "kolra://connect?n=Zürich-東京";
    }

    // The decision with the real relaunch: a user without the service.
    void the_elevated_copy_reads_each_argument_whole() {
        QFETCH(QString, link);
        QTemporaryDir dir;
        const QString path = dir.filePath("arguments.json");
        auto system = system_elevation(tunnel_socket_path());
        QVERIFY(system);
        const auto relaunch = system->start_elevated_copy;
        const std::string recording = windows_arguments_line(
            {RECORD.toStdString(), QDir::toNativeSeparators(path).toStdString()});
        system->tunnel_service = [] { return TunnelServicePresence::Absent; };
        system->is_admin = [] { return false; };
        system->start_elevated_copy = [&](const std::string& parameters) {
            return relaunch(recording + " " + parameters);
        };
        const std::vector<std::string> arguments{"kolra.exe", link.toStdString(), "--minimized",
                                                 "kolra://second"};
        QCOMPARE(decide_elevation(arguments, *system), Elevation::Relaunched);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 20000);
        QCOMPARE(recorded(path).value_or(QStringList{"unreadable"}),
                 (QStringList{"--minimized", link}));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() >= 3 && arguments[1] == RECORD) return record_arguments(arguments);
    ElevationWinTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_elevation_win.moc"
