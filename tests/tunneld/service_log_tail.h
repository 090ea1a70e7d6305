#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#ifdef _WIN32
#include "tunneld/service_log.h"
#else
#include <unistd.h>
#endif

// What the service's log gained while the object lived: on Windows the lines of the log file that
// the object opens (after their time stamps), elsewhere what went to standard error.
class ServiceLogTail {
  public:
    ServiceLogTail() {
        file_.open();
#ifdef _WIN32
        open_service_log(file_.fileName().toStdString(), false);
#else
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_.handle(), STDERR_FILENO);
#endif
    }
    ~ServiceLogTail() {
        restore();
    }
    ServiceLogTail(const ServiceLogTail&) = delete;
    ServiceLogTail& operator=(const ServiceLogTail&) = delete;

    QStringList messages() {
        restore();
        QFile read(file_.fileName());
        read.open(QIODevice::ReadOnly);
        QStringList out;
        for (const QString& line : QString::fromUtf8(read.readAll()).split('\n')) {
            if (line.isEmpty()) continue;
#ifdef _WIN32
            out << line.section(' ', 2);
#else
            out << line;
#endif
        }
        return out;
    }

  private:
    void restore() {
#ifndef _WIN32
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
#endif
    }

    QTemporaryFile file_;
    int saved_ = -1;
};
