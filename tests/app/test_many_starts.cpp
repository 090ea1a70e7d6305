#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <vector>

#include "temp_env.h"
#include "test_accounts.h"

namespace {

constexpr int STARTS = 6;
const QString KOLRA = QStringLiteral(KOLRA_BUILD_DIR "/kolra");

using Processes = std::vector<std::unique_ptr<QProcess>>;

// The program on the offscreen platform with only environment set (and no control plane).
std::unique_ptr<QProcess> start_with(const QStringList& argv, const QStringList& environment) {
    auto kolra = std::make_unique<QProcess>();
    QProcessEnvironment env;
    for (const QString& entry : environment) {
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    }
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KOLRA_CONTROL_PLANES", "");
    env.insert("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
    kolra->setProcessEnvironment(env);
    kolra->start(argv.first(), argv.mid(1));
    return kolra;
}

int running(const Processes& starts) {
    int count = 0;
    for (const auto& start : starts) count += start->state() != QProcess::NotRunning ? 1 : 0;
    return count;
}

// Waits until all but one start have ended, each with status 0, and the one left runs on.
QString one_client_left(Processes& starts) {
    QDeadlineTimer deadline(20000);
    while (running(starts) > 1 && !deadline.hasExpired()) {
        for (auto& start : starts) start->waitForFinished(50);
    }
    QTest::qWait(1000);
    if (running(starts) != 1) return QString("%1 clients run").arg(running(starts));
    for (const auto& start : starts) {
        if (start->state() == QProcess::NotRunning &&
            (start->exitStatus() != QProcess::NormalExit || start->exitCode() != 0)) {
            return "a later start ended with status " + QString::number(start->exitCode());
        }
    }
    return {};
}

void end_all(Processes& starts) {
    for (auto& start : starts) {
        start->terminate();
        if (!start->waitForFinished(20000)) start->kill();
        start->waitForFinished(5000);
    }
}

sockaddr_un address_of(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), bytes.size());
    return address;
}

}  // namespace

// Many starts of one user's client at once, in whatever environment each has: one client runs.
class ManyStartsTest : public QObject {
    Q_OBJECT

    QStringList user_env(const TempEnv& env) const {
        return {"TMPDIR=" + env.tmp(), "HOME=" + env.home(), "APPDATA=" + env.appdata(),
                "XDG_RUNTIME_DIR=" + env.runtime()};
    }

  private slots:
    void simultaneous_starts_leave_one_client() {
        for (int round = 0; round < 3; ++round) {
            TempEnv env;
            Processes starts;
            for (int i = 0; i < STARTS; ++i) starts.push_back(start_with({KOLRA}, user_env(env)));
            const QString outcome = one_client_left(starts);
            end_all(starts);
            QVERIFY2(outcome.isEmpty(), qPrintable(QString("round %1: ").arg(round) + outcome));
        }
    }

    // A file at the instance socket's path and another user's listening socket under the name
    // that earlier versions used in the shared temporary directory change nothing: the first
    // start serves and a later one hands its link over.
    void planted_files_change_nothing() {
        if (::geteuid() != 0) QSKIP("needs root to plant a socket as another user");
        TempEnv env;
        QVERIFY(write_file(env.work() + "/kolra-instance.socket", "planted"));
        QString no_place;
        const QString place = TestAccounts::enterable_temp_dir(no_place);
        QVERIFY2(!place.isEmpty(), qPrintable(no_place));
        QTemporaryDir shared(place + "/kolra-shared-XXXXXX");
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        const QString legacy = shared.path() + "/kolra-" + QString::number(::getuid()) + ".socket";
        const pid_t planter = ::fork();
        if (planter == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const sockaddr_un address = address_of(legacy);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(fd, 16) != 0)
                ::_exit(98);
            ::pause();
            ::_exit(0);
        }
        QTRY_VERIFY(QFileInfo::exists(legacy));
        QStringList environment = user_env(env);
        environment.replaceInStrings(QRegularExpression("^TMPDIR=.*"), "TMPDIR=" + shared.path());
        Processes starts;
        starts.push_back(start_with({KOLRA}, environment));
        const QString log = env.work() + "/klro_debug.log";
        QFileInfo socket(env.work() + "/kolra-instance.socket");
        QTRY_VERIFY_WITH_TIMEOUT((socket.refresh(), socket.exists() && !socket.isFile()), 10000);
        starts.push_back(start_with({KOLRA, "kolra://disconnect"}, environment));
        QVERIFY(starts.back()->waitForFinished(10000));
        QCOMPARE(starts.back()->exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(read_file(log).contains("Protocol URI: kolra://disconnect\n"),
                                 5000);
        QCOMPARE(running(starts), 1);
        end_all(starts);
        ::kill(planter, SIGKILL);
        ::waitpid(planter, nullptr, 0);
    }

    // Starts with XDG_RUNTIME_DIR and starts without it find the user's runtime directory
    // alike, so one of them is the first and the others hand over to it.
    void starts_with_and_without_xdg_runtime_dir_meet() {
        if (::geteuid() != 0) QSKIP("needs root to make a test account and its runtime directory");
        QString no_place;
        const QString place = TestAccounts::enterable_temp_dir(no_place);
        QVERIFY2(!place.isEmpty(), qPrintable(no_place));
        QTemporaryDir work(place + "/kolra-starts-XXXXXX");
        QVERIFY(work.isValid() && TestAccounts::open_to_all(work.path()));
        TestAccounts accounts(work.path());
        const QString pid = QString::number(::getpid());
        const QString user = "kolras" + pid;
        QString made = accounts.make_group("kolrat" + pid);
        if (made.isEmpty()) made = accounts.make_user(user, false);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const QString runtime = "/run/user/" + QString::number(accounts.uid(user));
        QVERIFY2(!QFileInfo::exists(runtime), qPrintable(runtime + " exists already"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(TestAccounts::give(runtime, user,
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString copy = work.filePath("kolra");
        QVERIFY(QFile::copy(KOLRA, copy) && TestAccounts::open_to_all(copy));

        Processes starts;
        for (int i = 0; i < STARTS; ++i) {
            QStringList environment{"QT_QPA_PLATFORM=offscreen", "KOLRA_CONTROL_PLANES="};
            if (i % 2 == 0) environment << "XDG_RUNTIME_DIR=" + runtime;
            starts.push_back(start_with(accounts.as_user(user, false, environment, {copy}), {}));
        }
        const QString outcome = one_client_left(starts);
        end_all(starts);
        QDir(runtime).removeRecursively();
        QVERIFY2(outcome.isEmpty(), qPrintable(outcome));
    }
};

QTEST_GUILESS_MAIN(ManyStartsTest)
#include "test_many_starts.moc"
