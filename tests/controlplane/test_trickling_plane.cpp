#include <QElapsedTimer>
#include <QtTest>

#include "controlplane/api_request.h"
#include "test_control_plane.h"
#include "trickle.h"

// A control plane that keeps every request alive by sending a byte every 2 s: the request ends
// by its deadline.
class TricklingPlaneTest : public QObject {
    Q_OBJECT

  private slots:
    void request_ends_by_its_deadline() {
        TestControlPlane plane;
        plane.route("GET", "/api/user/stats", trickle());
        QElapsedTimer clock;
        clock.start();
        try {
            api_request(plane.config(), "GET", "/api/user/stats", bearer_options("t", 10));
            QFAIL("expected a failure");
        } catch (const ApiError& e) {
            QVERIFY2(e.kind == ApiFailure::TimedOut, e.what());
        }
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= API_DEADLINE_S * 1000 - 100 && took < (API_DEADLINE_S + 4) * 1000,
                 qPrintable(QString::number(took)));
    }
};

QTEST_GUILESS_MAIN(TricklingPlaneTest)
#include "test_trickling_plane.moc"
