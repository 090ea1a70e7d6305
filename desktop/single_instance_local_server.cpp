/*
 * Passes a later start's message to the running client over Qt's local sockets. The sending side,
 * hand_over, blocks while it connects, checks the peer, writes one line and waits for the answer.
 * The receiving side is driven by the event loop: listen sets up the server, take_connection
 * checks each peer, and read_message answers a complete line before passing its text to
 * on_message. The instance lock must be held before listen is called.
 */
#include "desktop/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include "base/debug_log.h"
#include "desktop/instance_message.h"
#include "desktop/local_peer.h"

namespace {

// Errors not listed, such as denied access, count as Foreign. decide stops offering only on Taken,
// so the other results all lead to another try until its deadline.
SingleInstance::HandOver connect_failure(QLocalSocket::LocalSocketError error) {
    switch (error) {
        case QLocalSocket::ServerNotFoundError:
        case QLocalSocket::ConnectionRefusedError:
            return SingleInstance::HandOver::NoInstance;
        case QLocalSocket::SocketTimeoutError:
            return SingleInstance::HandOver::NoAnswer;
        default:
            return SingleInstance::HandOver::Foreign;
    }
}

// Deletion is deferred because this can run inside one of the socket's own signals. The abort may
// trigger the deleteLater tied to disconnected as well; a second request does no harm.
void drop(QLocalSocket* socket) {
    socket->abort();
    socket->deleteLater();
}

bool wait_for_line(QLocalSocket& socket, int timeout_ms) {
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeout_ms)) return false;
    }
    return true;
}

}  // namespace

// Defined here because the header only declares QLockFile, and the unique_ptr needs the full type
// to destroy it.
SingleInstance::~SingleInstance() = default;

SingleInstance::HandOver SingleInstance::hand_over(const QString& link, int timeout_ms) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeout_ms)) return connect_failure(socket.error());
    if (!local_peer_is_this_user(socket.socketDescriptor(), true)) {
        socket.abort();
        log_error("The instance socket " + name_.toStdString() + " belongs to another user");
        return HandOver::Foreign;
    }
    socket.write(link.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeout_ms) || !wait_for_line(socket, timeout_ms)) {
        return HandOver::NoAnswer;
    }
    // readLine keeps the line feed, so kAck must itself be a complete line for this to match.
    return socket.readLine() == kAck ? HandOver::Taken : HandOver::NoAnswer;
}

bool SingleInstance::listen() {
    // Without the lock, the removal below could take the socket away from a running client.
    if (!holds_lock()) {
        log_error("Cannot listen on " + name_.toStdString() +
                  ": another start holds the instance lock");
        return false;
    }
    // This start holds the lock: a socket file at the name is left from an earlier run.
    QLocalServer::removeServer(name_);
    server_ = new QLocalServer(this);
    // The option takes effect only when set before listen.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        log_error("Cannot listen on " + name_.toStdString() + ": " +
                  server_->errorString().toStdString());
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::take_connection);
    return true;
}

void SingleInstance::take_connection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!local_peer_is_this_user(socket->socketDescriptor(), false)) {
            log_error("Refused a link from another user's process");
            drop(socket);
            continue;
        }
        // With the socket as context, the timer lapses if the socket is deleted first.
        QTimer::singleShot(kReadWindowMs, socket, [socket] { drop(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read_message(socket); });
        // Data may have arrived before readyRead was connected, and no further signal need come
        // for it.
        read_message(socket);
    }
}

void SingleInstance::read_message(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessage) drop(socket);
        return;
    }
    const QByteArray line = socket->readLine(kMaxMessage);
    // A line too long for the limit comes back without its line feed and is dropped.
    if (!line.endsWith('\n')) {
        drop(socket);
        return;
    }
    // Stops further readyRead calls, so one connection delivers at most one message. The
    // deleteLater connection has the socket as receiver and stays.
    disconnect(socket, nullptr, this, nullptr);
    // The answer goes out before the text is checked, so the sender's Taken means received, not
    // accepted.
    socket->write(kAck);
    socket->flush();
    socket->disconnectFromServer();
    const QString text = QString::fromUtf8(line.chopped(1));
    if (is_instance_message(text) && on_message) on_message(text);
}
