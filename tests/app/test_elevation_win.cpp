// The administrator check on Windows. Wine always reports an administrator, so only that path
// runs here: the process goes on and starts no elevated copy of itself. The "runas" relaunch and
// its prompt need a real Windows without administrator rights.
#include "app/elevation.h"

#include <windows.h>

#include <shlobj.h>
#include <tlhelp32.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>
#include <QThread>

namespace {

// How many running processes have this program's file name.
int copies_of_this_program() {
    const std::wstring name =
        QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower().toStdWString();
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int copies = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (bool more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (QString::fromWCharArray(entry.szExeFile).toLower().toStdWString() == name) ++copies;
    }
    CloseHandle(snapshot);
    return copies;
}

}  // namespace

class ElevationTest : public QObject {
    Q_OBJECT

  private slots:
    void administrator_goes_on_without_a_second_copy() {
        QVERIFY2(IsUserAnAdmin(), "Wine reports an administrator");
        QCOMPARE(copies_of_this_program(), 1);
        QVERIFY(run_as_admin());
        QThread::msleep(500);
        QCOMPARE(copies_of_this_program(), 1);
    }
};

QTEST_GUILESS_MAIN(ElevationTest)
#include "test_elevation_win.moc"
