#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include "base/debug_log.h"

// Reads what the process's debug log gained since the object was made.
class LogTail {
  public:
    LogTail() : start_(QFile(path()).size()) {}

    // The log is a text file; CR LF, the line end on Windows, is read as one line break.
    QString text() const {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly)) return {};
        file.seek(start_);
        return QString::fromUtf8(file.readAll()).replace("\r\n", "\n");
    }

    // The messages of the new lines, without their time stamps.
    QStringList messages() const {
        QStringList out;
        for (const QString& line : text().split('\n', Qt::SkipEmptyParts)) {
            out << line.section(' ', 2);
        }
        return out;
    }

  private:
    static QString path() { return QString::fromStdString(debug_log_path()); }
    qint64 start_;
};
