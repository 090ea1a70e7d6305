/*
 * Serves a small CONNECT proxy from its own thread. The server accepts each client into a Tunnel,
 * which gathers the request head, connects to the target and from then on copies bytes both ways.
 * The sockets are made and used on the serving thread; the list of opened targets is also read by
 * others and so has a mutex.
 */
#include "connect_proxy.h"

#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

constexpr qsizetype MAX_HEAD = 8192;

// One client of the proxy: its request head, then the tunnel to its target.
class Tunnel : public QObject {
  public:
    // Lives as long as its connection, at most as long as server.
    Tunnel(QTcpSocket* client, ConnectProxy& proxy, QObject* server)
        : QObject(server), client_(client), proxy_(proxy) {
        // Moves the socket from the server to the tunnel, so that deleting the tunnel deletes it
        // too.
        client_->setParent(this);
        upstream_.setParent(this);
        connect(client_, &QTcpSocket::readyRead, this, &Tunnel::from_client);
        connect(client_, &QTcpSocket::disconnected, this, &Tunnel::close);
        connect(&upstream_, &QTcpSocket::connected, this, &Tunnel::opened);
        connect(&upstream_, &QTcpSocket::readyRead, this,
                [this] { client_->write(upstream_.readAll()); });
        connect(&upstream_, &QTcpSocket::disconnected, this, &Tunnel::close);
        connect(&upstream_, &QTcpSocket::errorOccurred, this, [this] {
            // Once the tunnel is open the client takes every byte as coming from the target, so a
            // status line may only be sent before that.
            if (!open_) answer("502 Bad Gateway");
            close();
        });
    }

  private:
    void from_client() {
        if (open_) {
            upstream_.write(client_->readAll());
            return;
        }
        // The head may arrive in pieces, so it is collected until the blank line that ends it.
        head_ += client_->readAll();
        const qsizetype end = head_.indexOf("\r\n\r\n");
        if (end < 0) {
            if (head_.size() > MAX_HEAD) close();
            return;
        }
        const QList<QByteArray> words = head_.left(head_.indexOf("\r\n")).split(' ');
        // For "CONNECT localhost:8443 HTTP/1.1" there are three words and the colon is at 9,
        // giving host "localhost" and port 8443. A missing colon (-1) or an empty host (0) is
        // refused below.
        const qsizetype colon = words.size() == 3 ? words[1].lastIndexOf(':') : -1;
        if (words.size() != 3 || words[0] != "CONNECT" || colon <= 0) {
            answer("405 Method Not Allowed");
            close();
            return;
        }
        target_ = QString::fromLatin1(words[1]);
        // What follows the blank line already belongs to the tunnel; it stays in head_ until
        // opened() passes it on.
        head_.remove(0, end + 4);
        upstream_.connectToHost(QString::fromLatin1(words[1].left(colon)),
                                static_cast<quint16>(words[1].mid(colon + 1).toUInt()));
    }

    void opened() {
        open_ = true;
        // Logged before the 200 goes out, so a client that has seen the reply finds its target in
        // tunnels().
        proxy_.log_tunnel(target_);
        answer("200 Connection established");
        if (!head_.isEmpty()) upstream_.write(head_);
    }

    void answer(const char* status) {
        client_->write(QByteArray("HTTP/1.1 ") + status + "\r\n\r\n");
        client_->flush();
    }

    void close() {
        client_->disconnectFromHost();
        upstream_.disconnectFromHost();
        // Deletion is deferred because this runs inside signals of the sockets the tunnel owns.
        // Disconnecting can lead back here, and a second deleteLater does no harm.
        deleteLater();
    }

    QTcpSocket* client_;
    QTcpSocket upstream_;
    ConnectProxy& proxy_;
    QByteArray head_;
    QString target_;
    bool open_ = false;
};

}  // namespace

ConnectProxy::ConnectProxy() {
    start();
    // Waits until run() has set port_, so url() is right as soon as the constructor returns.
    listening_.acquire();
}

ConnectProxy::~ConnectProxy() {
    quit();
    wait();
}

QString ConnectProxy::url() const {
    return QString("http://127.0.0.1:%1").arg(port_);
}

QStringList ConnectProxy::tunnels() const {
    QMutexLocker lock(&mutex_);
    return tunnels_;
}

void ConnectProxy::log_tunnel(const QString& target) {
    QMutexLocker lock(&mutex_);
    tunnels_ << target;
}

void ConnectProxy::run() {
    // Made here and not in the constructor, so that it belongs to the serving thread and its
    // signals are handled there.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    port_ = server.serverPort();
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
        // One signal can stand for several waiting connections, so all of them are taken.
        while (QTcpSocket* client = server.nextPendingConnection())
            new Tunnel(client, *this, &server);
    });
    listening_.release();
    exec();
}
