#include <QtTest>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "desktop/single_instance.h"
#include "temp_env.h"

namespace {

using HandOver = SingleInstance::HandOver;

constexpr uid_t kNobody = 65534;

// Hands link over from another thread, as a later start would, while this thread's event loop
// lets the listening instance answer.
HandOver hand_over_from_elsewhere(const QString& name, const QString& link) {
    auto later = std::async(std::launch::async, [name, link] {
        SingleInstance start(name);
        return start.hand_over(link, 3000);
    });
    while (later.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return later.get();
}

sockaddr_un address_of(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), bytes.size());
    return address;
}

// A socket file that nothing listens on, as a client that was killed leaves behind.
void leave_stale_socket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = address_of(path);
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Starts body in a child process that has become user nobody.
pid_t start_as_nobody(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(99);
        }
        ::_exit(body());
    }
    return pid;
}

// The child's exit status; this thread's events go on meanwhile.
int exit_status(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// A folder that every user may write to, as the shared temporary directory is.
QString shared_folder(QTemporaryDir& dir) {
    ::chmod(QFile::encodeName(dir.path()).constData(), 01777);
    return dir.path();
}

// Listens on path as the child's user and counts the bytes that arrive within two seconds.
int foreign_listener(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = address_of(path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        return 97;
    }
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 2000) != 1) return 0;
    const int peer = ::accept(fd, nullptr, nullptr);
    char buffer[256];
    pollfd data{peer, POLLIN, 0};
    if (::poll(&data, 1, 1000) != 1) return 0;
    return static_cast<int>(::read(peer, buffer, sizeof buffer));
}

// Connects to path as the child's user and sends a link; 0 when the connection was refused.
int foreign_sender(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = address_of(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 0;
    const char link[] = "kolra://connect?token=theirs\n";
    return ::write(fd, link, sizeof link - 1) > 0 ? 1 : 2;
}

}  // namespace

// The local socket that joins the starts of one user's client.
class SingleInstanceTest : public QObject {
    Q_OBJECT

    TempEnv env_;

    QString socket_path() const { return env_.tmp() + "/kolra-test.socket"; }

  private slots:
    void init() { QFile::remove(socket_path()); }

    void later_start_hands_over_its_message_data() {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QStringList>("received");
        QTest::newRow("link") << "kolra://connect?token=a%20b"
                              << QStringList{"kolra://connect?token=a%20b"};
        QTest::newRow("no link: show the window") << "" << QStringList{""};
        QTest::newRow("not a kolra link") << "https://example.org/" << QStringList{};
    }

    void later_start_hands_over_its_message() {
        QFETCH(QString, sent);
        QFETCH(QStringList, received);
        SingleInstance first(socket_path());
        QStringList seen;
        first.on_message = [&](const QString& link) { seen << link; };
        QVERIFY(first.listen());

        QCOMPARE(hand_over_from_elsewhere(socket_path(), sent), HandOver::Taken);
        QTRY_COMPARE(seen, received);
    }

    void an_overlong_message_is_dropped() {
        SingleInstance first(socket_path());
        QStringList seen;
        first.on_message = [&](const QString& link) { seen << link; };
        QVERIFY(first.listen());
        const QString link = "kolra://connect?token=" + QString(20000, 'x');
        QCOMPARE(hand_over_from_elsewhere(socket_path(), link), HandOver::NoAnswer);
        QCOMPARE(hand_over_from_elsewhere(socket_path(), "kolra://disconnect"), HandOver::Taken);
        QTRY_COMPARE(seen, QStringList{"kolra://disconnect"});
    }

    void socket_is_for_its_user_only() {
        SingleInstance first(socket_path());
        QVERIFY(first.listen());
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(socket_path()).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_uid, ::getuid());
        QCOMPARE(st.st_mode & 077, 0u);
    }

    void nothing_listening_makes_this_start_the_first() {
        SingleInstance start(socket_path());
        QCOMPARE(start.hand_over("kolra://connect", 1000), HandOver::NoInstance);
        leave_stale_socket(socket_path());
        QCOMPARE(start.hand_over("kolra://connect", 1000), HandOver::NoInstance);
        QVERIFY(start.listen());
        QCOMPARE(hand_over_from_elsewhere(socket_path(), ""), HandOver::Taken);
    }

    // Only a socket of this user's that nothing listens on is replaced; whatever else lies at the
    // path stays untouched, and this start then has no instance socket.
    void a_file_planted_at_the_path_is_left_alone() {
        QFile planted(socket_path());
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write("mine");
        planted.close();
        SingleInstance start(socket_path());
        QVERIFY(!start.listen());
        QVERIFY(planted.open(QIODevice::ReadOnly));
        QCOMPARE(planted.readAll(), QByteArray("mine"));
    }

    // Two starts at once: the second cannot take the socket of the first, which goes on serving.
    void a_live_socket_is_not_taken_over() {
        SingleInstance first(socket_path());
        QStringList seen;
        first.on_message = [&](const QString& link) { seen << link; };
        QVERIFY(first.listen());
        SingleInstance second(socket_path());
        QVERIFY(!second.listen());
        QCOMPARE(hand_over_from_elsewhere(socket_path(), "kolra://connect"), HandOver::Taken);
        QTRY_COMPARE(seen, QStringList{"kolra://connect"});
    }

    void the_socket_goes_with_its_instance() {
        {
            SingleInstance first(socket_path());
            QVERIFY(first.listen());
            QVERIFY(QFileInfo::exists(socket_path()));
        }
        QVERIFY(!QFileInfo::exists(socket_path()));
        SingleInstance start(socket_path());
        QCOMPARE(start.hand_over("", 1000), HandOver::NoInstance);
    }

    void default_name_carries_the_uid_in_a_private_place() {
        const QString uid = QString::number(::getuid());
        const QString runtime = env_.root() + "/run";
        QVERIFY(QDir().mkpath(runtime));
        env_.set("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(SingleInstance::default_socket_name(), runtime + "/kolra-" + uid + ".socket");
        // A runtime directory that others may enter is not used.
        QFile::setPermissions(runtime, QFile::permissions(runtime) | QFile::ExeOther |
                                           QFile::ReadOther | QFile::WriteOther);
        QCOMPARE(SingleInstance::default_socket_name(), env_.tmp() + "/kolra-" + uid + ".socket");
        env_.set("XDG_RUNTIME_DIR", std::nullopt);
    }

    void link_never_reaches_another_users_listener() {
        if (::getuid() != 0) QSKIP("needs root to act as another user");
        QTemporaryDir dir("/tmp/kolra-shared-XXXXXX");
        const QString path = shared_folder(dir) + "/kolra-0.socket";
        const pid_t listener = start_as_nobody([path] { return foreign_listener(path); });
        QTRY_VERIFY(QFileInfo::exists(path));
        SingleInstance start(path);
        QCOMPARE(start.hand_over("kolra://connect?token=mine", 1000), HandOver::Foreign);
        QCOMPARE(exit_status(listener), 0);  // not one byte arrived
    }

    void link_from_another_user_is_never_accepted_data() {
        QTest::addColumn<bool>("socket_opened_to_all");
        QTest::newRow("socket for its user only") << false;
        QTest::newRow("socket opened to all by mistake") << true;
    }

    void link_from_another_user_is_never_accepted() {
        QFETCH(bool, socket_opened_to_all);
        if (::getuid() != 0) QSKIP("needs root to act as another user");
        QTemporaryDir dir("/tmp/kolra-shared-XXXXXX");
        const QString path = shared_folder(dir) + "/kolra-0.socket";
        SingleInstance first(path);
        QStringList seen;
        first.on_message = [&](const QString& link) { seen << link; };
        QVERIFY(first.listen());
        if (socket_opened_to_all) QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0777), 0);

        // Opened to all, the other user gets through to the socket; its write may still fail when
        // the first instance has already seen who it is and closed the connection.
        const int sent = exit_status(start_as_nobody([path] { return foreign_sender(path); }));
        QCOMPARE(sent != 0, socket_opened_to_all);
        QTest::qWait(300);
        QCOMPARE(seen, QStringList{});
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
