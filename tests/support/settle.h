#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QtTest>

#include "connection/session_controller.h"

// Whether controller has no action in flight and no reply on its way.
inline bool settled(const SessionController& controller) {
    return controller.idle() && !controller.busy();
}

// Runs the event loop until settled(controller) or timeout_ms pass; returns settled(controller).
inline bool wait_until_settled(const SessionController& controller, int timeout_ms = 30000) {
    const QDeadlineTimer deadline(timeout_ms);
    while (!settled(controller) && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    return settled(controller);
}

// The same inside a Qt Test function: fails the test when the client does not settle.
inline void settle(const SessionController& controller) {
    QVERIFY(wait_until_settled(controller));
}
