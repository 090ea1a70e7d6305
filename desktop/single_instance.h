#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One client per user. A lock file in the user's work directory decides which start is the first,
// whatever the environment of each start says; the first listens on a local socket (a Unix
// socket in the work directory, a named pipe on Windows) that only its user may open, and a later
// start hands its kolra:// link, or with none a request to show the window, to the first and ends.
// A message is one line of UTF-8: the link, or nothing.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    enum class Start {
        First,       // this start holds the lock
        HandedOver,  // this user's running client took the message
        NoAnswer,    // the lock is held, but its holder took nothing in time
        Undecided,   // the lock file cannot be made at all
    };
    enum class HandOver {
        Taken,       // this user's running client took the message
        NoInstance,  // nothing listens
        NoAnswer,    // this user's client is there but did not confirm in time
        Foreign,     // what listens there is not this user's: nothing was sent
    };

    // The lock "kolra-instance.lock" in the work directory, the socket instance_socket_name of it.
    SingleInstance();
    SingleInstance(QString lock_path, QString socket_name);
    ~SingleInstance() override;

    // Decides once, before the event loop runs. First when this start takes the lock, which it
    // keeps until release or its end; else it offers link to the start that holds the lock, again
    // and again until that one listens, for at most about timeout_ms (a lock whose holder has
    // ended is taken over meanwhile).
    Start decide(const QString& link, int timeout_ms = 3000);
    // Gives the lock up: the start hands over to an elevated copy of itself.
    void release();
    bool holds_lock() const;

    // One offer of the message to whatever listens on the socket; blocks at most about
    // timeout_ms.
    HandOver hand_over(const QString& link, int timeout_ms = 3000);
    // Listens for later starts once this start holds the lock; whatever lies at the socket's
    // path then is left from an earlier run and is replaced. False, with a log line, when the
    // socket cannot be made or the lock is not held.
    bool listen();
    QString socket_name() const { return name_; }

    // Runs on the listening thread for each message of a later start: a kolra:// link, or an
    // empty text for "show the window".
    std::function<void(const QString& link)> on_message;

  private:
    void take_connection();
    void read_message(QLocalSocket* socket);

    QString name_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};
