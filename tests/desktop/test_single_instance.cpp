#include <QtTest>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <memory>

#include <QLockFile>

#include "desktop/single_instance.h"
#include "temp_env.h"

namespace {

using HandOver = SingleInstance::HandOver;
using Start = SingleInstance::Start;

constexpr uid_t kNobody = 65534;

// Hands link over from another thread, as a later start would, while this thread's event loop
// lets the listening instance answer.
HandOver hand_over_from_elsewhere(const QString& name, const QString& link) {
    auto later = std::async(std::launch::async, [name, link] {
        SingleInstance start(name + ".unused-lock", name);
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

// Decides a start of lock from another thread, as a later start would, while this thread's event
// loop lets the listening instance answer.
Start decide_from_elsewhere(const QString& lock, const QString& name, const QString& link,
                            int timeout_ms) {
    auto later = std::async(std::launch::async, [lock, name, link, timeout_ms] {
        SingleInstance start(lock, name);
        return start.decide(link, timeout_ms);
    });
    while (later.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return later.get();
}

// A socket file that nothing listens on, as a client that was killed leaves behind.
void leave_stale_socket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = address_of(path);
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// The lock taken by a process that then ends without letting it go, as a killed client does.
void leave_lock_of_an_ended_process(const QString& lock) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        QLockFile held(lock);
        ::_exit(held.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QVERIFY(QFileInfo::exists(lock));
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

// The lock that decides the first start of a user, and the local socket that joins the later
// starts to it.
class SingleInstanceTest : public QObject {
    Q_OBJECT

    TempEnv env_;

    QString lock_path() const { return env_.work() + "/test.lock"; }
    QString socket_path() const { return env_.work() + "/test.socket"; }

    // The first start: it holds the lock and listens.
    std::unique_ptr<SingleInstance> first_start() {
        auto first = std::make_unique<SingleInstance>(lock_path(), socket_path());
        if (first->decide("", 0) != Start::First || !first->listen()) return nullptr;
        return first;
    }

  private slots:
    void initTestCase() { QVERIFY(QDir().mkpath(env_.work())); }

    void init() {
        QFile::remove(socket_path());
        QFile::remove(lock_path());
    }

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
        auto first = first_start();
        QVERIFY(first);
        QStringList seen;
        first->on_message = [&](const QString& link) { seen << link; };

        QCOMPARE(decide_from_elsewhere(lock_path(), socket_path(), sent, 3000), Start::HandedOver);
        QTRY_COMPARE(seen, received);
    }

    void an_overlong_message_is_dropped() {
        auto first = first_start();
        QVERIFY(first);
        QStringList seen;
        first->on_message = [&](const QString& link) { seen << link; };
        const QString link = "kolra://connect?token=" + QString(20000, 'x');
        QCOMPARE(hand_over_from_elsewhere(socket_path(), link), HandOver::NoAnswer);
        QCOMPARE(hand_over_from_elsewhere(socket_path(), "kolra://disconnect"), HandOver::Taken);
        QTRY_COMPARE(seen, QStringList{"kolra://disconnect"});
    }

    void socket_is_for_its_user_only() {
        auto first = first_start();
        QVERIFY(first);
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(socket_path()).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_uid, ::getuid());
        QCOMPARE(st.st_mode & 077, 0u);
    }

    // The start that takes the lock is the first, even before it listens; a later one waits for
    // it to listen, and ends when it never does.
    void the_lock_decides_the_first_start() {
        SingleInstance first(lock_path(), socket_path());
        QCOMPARE(first.decide("", 3000), Start::First);
        QVERIFY(first.holds_lock());
        QElapsedTimer waited;
        waited.start();
        QCOMPARE(decide_from_elsewhere(lock_path(), socket_path(), "", 500), Start::NoAnswer);
        QVERIFY(waited.elapsed() >= 450);

        QStringList seen;
        first.on_message = [&](const QString& link) { seen << link; };
        QTimer::singleShot(300, [&first] { QVERIFY(first.listen()); });
        QCOMPARE(decide_from_elsewhere(lock_path(), socket_path(), "kolra://connect", 3000),
                 Start::HandedOver);
        QTRY_COMPARE(seen, QStringList{"kolra://connect"});
    }

    void a_lock_left_by_an_ended_start_is_taken_over() {
        leave_lock_of_an_ended_process(lock_path());
        leave_stale_socket(socket_path());
        SingleInstance start(lock_path(), socket_path());
        QCOMPARE(start.decide("", 1000), Start::First);
        QVERIFY(start.listen());
        QCOMPARE(hand_over_from_elsewhere(socket_path(), ""), HandOver::Taken);
    }

    // Whatever lies at the socket's path when the first start listens is left from before: a
    // file or a socket that another program listens on is replaced, and later starts reach the
    // first.
    void what_lies_at_the_socket_path_is_replaced_data() {
        QTest::addColumn<bool>("listening");
        QTest::newRow("a file") << false;
        QTest::newRow("a listening socket") << true;
    }
    void what_lies_at_the_socket_path_is_replaced() {
        QFETCH(bool, listening);
        const int planted = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (listening) {
            const sockaddr_un address = address_of(socket_path());
            QCOMPARE(::bind(planted, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                     0);
            QCOMPARE(::listen(planted, 4), 0);
        } else {
            QVERIFY(write_file(socket_path(), "mine"));
        }
        auto first = first_start();
        QVERIFY(first);
        QStringList seen;
        first->on_message = [&](const QString& link) { seen << link; };
        QCOMPARE(decide_from_elsewhere(lock_path(), socket_path(), "kolra://x", 3000),
                 Start::HandedOver);
        QTRY_COMPARE(seen, QStringList{"kolra://x"});
        if (listening) {
            pollfd untouched{planted, POLLIN, 0};
            QCOMPARE(::poll(&untouched, 1, 0), 0);
        }
        ::close(planted);
    }

    void only_the_holder_of_the_lock_listens() {
        auto first = first_start();
        QVERIFY(first);
        SingleInstance second(lock_path(), socket_path());
        QVERIFY(!second.listen());
        QCOMPARE(hand_over_from_elsewhere(socket_path(), ""), HandOver::Taken);
    }

    void the_socket_and_lock_go_with_their_instance() {
        QVERIFY(first_start());
        QVERIFY(!QFileInfo::exists(socket_path()));
        QVERIFY(!QFileInfo::exists(lock_path()));
        SingleInstance start(lock_path(), socket_path());
        QCOMPARE(start.hand_over("", 1000), HandOver::NoInstance);
        QCOMPARE(start.decide("", 1000), Start::First);
    }

    void the_lock_can_be_given_up() {
        SingleInstance first(lock_path(), socket_path());
        QCOMPARE(first.decide("", 0), Start::First);
        first.release();
        QVERIFY(!first.holds_lock());
        QCOMPARE(decide_from_elsewhere(lock_path(), socket_path(), "", 0), Start::First);
    }

    void a_lock_that_cannot_be_made_decides_nothing() {
        SingleInstance start(env_.root() + "/missing/test.lock", socket_path());
        QCOMPARE(start.decide("", 200), Start::Undecided);
    }

    void link_never_reaches_another_users_listener() {
        if (::getuid() != 0) QSKIP("needs root to act as another user");
        QTemporaryDir dir("/tmp/kolra-shared-XXXXXX");
        const QString path = shared_folder(dir) + "/kolra-0.socket";
        const pid_t listener = start_as_nobody([path] { return foreign_listener(path); });
        QTRY_VERIFY(QFileInfo::exists(path));
        SingleInstance start(lock_path(), path);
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
        SingleInstance first(lock_path(), path);
        QStringList seen;
        first.on_message = [&](const QString& link) { seen << link; };
        QCOMPARE(first.decide("", 0), Start::First);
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
