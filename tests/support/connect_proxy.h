#pragma once

#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>

// An HTTP proxy on a free loopback port that opens CONNECT tunnels, serving on a thread of its
// own until destroyed. It logs the target of each tunnel it opens ("localhost:8443"); a request
// other than CONNECT is answered 405, a target that cannot be reached 502.
class ConnectProxy : public QThread {
  public:
    ConnectProxy();
    ~ConnectProxy() override;

    QString url() const;  // http://127.0.0.1:PORT
    QStringList tunnels() const;

    // Called from the serving thread.
    void log_tunnel(const QString& target);

  protected:
    void run() override;

  private:
    QSemaphore listening_;
    int port_ = 0;
    mutable QMutex mutex_;
    QStringList tunnels_;
};
