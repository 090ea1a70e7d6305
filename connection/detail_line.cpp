/*
 * Joins parts so that a single one gets no bullet.
 */
#include "connection/connection_steps.h"

QString detail_line(const QStringList& parts) {
    return parts.join(QString(" %1 ").arg(QChar(0x2022)));
}
