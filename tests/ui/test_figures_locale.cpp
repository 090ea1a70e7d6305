// Figures under a German user's locale, whose numeric convention writes a decimal comma. The
// locale is compiled into a private directory with localedef, so the test needs no root and
// leaves the system as it was.

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <cstdlib>

#include "app/klro_client_testing.h"
#include "client_test_env.h"
#include "connection/session_controller.h"
#include "ui/main_screen.h"
#include "ui/provider_formats.h"
#include "ui/stats_chart.h"
#include "ui_fixture.h"

class FiguresLocaleTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;
    TestControlPlane& cp_ = env_.plane;

  private slots:
    void the_numeric_locale_is_german() {
        QCOMPARE(QString(std::localeconv()->decimal_point), QString(","));
    }

    void figures_use_a_point() {
        QCOMPARE(gigabytes(1610612736), QString("1.50 GB"));
        QCOMPARE(gigabytes(1e13), QString("9313.23 GB"));
        QCOMPARE(details_speed(1500), QString("1.50 Gbps"));
        QCOMPARE(details_latency(12.25), QString("12.2 ms"));
        QCOMPARE(details_latency(12.75), QString("12.8 ms"));
        QCOMPARE(fixed(2.5, 0), QString("2"));
        const std::vector<UsageDay> days = {{"2026-12-14", 1.2 * 1073741824.0, 0, 3},
                                            {"2026-12-15", 2.5 * 1073741824.0, 0, 4}};
        const ChartSeries download = chart_series("download", days);
        QCOMPARE(chart_bars(download, 440)[0].value_text, QString("1.2GB"));
        QCOMPARE(chart_total(download), QString("Total: 3.7 GB"));
        QCOMPARE(chart_average(chart_series("sessions", days)), QString("Avg: 3.5 /day"));
        ProviderRecord record;
        record.provider_id = "n1";
        record.current_users = WholeNumber{false, 18446744073709551615ULL};
        QCOMPARE(provider_cells(record)[5].text, QString("18446744073709551615/5"));
    }

    void usage_cards_and_details_use_a_point() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        cp_.route("GET", "/api/user/stats",
                  {200, R"({"total_download":1610612736,"total_upload":1e12,)"
                        R"("total_sessions":18446744073709551615})"});
        cp_.route("GET", "/api/providers",
                  {200, R"([{"provider_id":"n1","online":true,"status":"active",)"
                        R"("speed_mbps":2500,"latency_ms":7}])"});
        f.sign_in_as("alice");
        QCOMPARE((QStringList{c.main_screen()->dl_stat->text(), c.main_screen()->ul_stat->text(),
                              c.main_screen()->sess_stat->text()}),
                 (QStringList{"1.50 GB", "931.32 GB", "18446744073709551615"}));
        c.show_provider_details(0);
        QWidget* details = QApplication::activeModalWidget();
        QVERIFY(details);
        QVERIFY(label_named(details, "2.50 Gbps"));
        QVERIFY(label_named(details, "7.0 ms"));
        details->close();
    }
};

namespace {

// Compiles de_DE.UTF-8 into dir and makes it the locale that the process starts in.
bool use_german_locale(const QString& dir) {
    const QString target = dir + "/de_DE.UTF-8";
    // localedef ends with status 1 when it only warns; the compiled directory is what counts.
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + target.toStdString() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (!QFileInfo(target).isDir()) {
        qCritical("localedef ended with status %d and made no %s", status, qPrintable(target));
        return false;
    }
    qputenv("LOCPATH", QFile::encodeName(dir));
    qputenv("LC_ALL", "de_DE.UTF-8");
    return std::setlocale(LC_ALL, "") != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir locales;
    if (!locales.isValid() || !use_german_locale(locales.path())) {
        qCritical("cannot build the de_DE.UTF-8 locale with localedef");
        return 1;
    }
    // The application object sets the C library's locale from the environment, as it does for
    // a user whose desktop runs in German.
    QApplication app(argc, argv);
    FiguresLocaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_figures_locale.moc"
