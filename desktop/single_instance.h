#pragma once

#include <QObject>
#include <QString>

#include <functional>

#ifdef _WIN32
class QLocalServer;
class QLocalSocket;
#else
class QSocketNotifier;
#endif

// One client per user. The first start listens on a local socket that only its user may open; a
// later start of the same user hands its kolra:// link, or with none a request to show the
// window, to the first and ends. A message is one line of UTF-8: the link, or nothing.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    enum class HandOver {
        Taken,       // this user's running client took the message
        NoInstance,  // nothing listens: this start is the first
        NoAnswer,    // this user's client is there but did not confirm in time
        Foreign,     // what listens there is not this user's: nothing was sent
    };

    explicit SingleInstance(QString socket_name = default_socket_name());
    ~SingleInstance() override;

    // Blocks for at most about timeout_ms; called before the event loop runs.
    HandOver hand_over(const QString& link, int timeout_ms = 3000);
    // Listens for later starts. False, with a log line, when the socket cannot be made.
    bool listen();
    QString socket_name() const { return name_; }

    // Runs on the listening thread for each message of a later start: a kolra:// link, or an
    // empty text for "show the window".
    std::function<void(const QString& link)> on_message;

    static QString default_socket_name();

  private:
    QString name_;
#ifdef _WIN32
    void take_connection();
    void read_message(QLocalSocket* socket);

    QLocalServer* server_ = nullptr;
#else
    void take_connections();
    void close_listener();

    int listener_ = -1;
    QSocketNotifier* accepting_ = nullptr;
#endif
};
