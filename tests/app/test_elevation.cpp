// Whether a start asks for administrator rights, and what the elevated copy is given, against
// a stand-in system: the tunnel service's answer, the administrator check and the relaunch.
#include <QtTest>

#include <optional>
#include <string>
#include <vector>

#include "app/elevation.h"

// The data tables below keep these enums in columns, and QTest looks up a column's type through
// Qt's meta-type system, which this macro feeds. It has to stand outside any namespace and ahead
// of the first addColumn or QFETCH that names the type.
Q_DECLARE_METATYPE(TunnelServicePresence)
Q_DECLARE_METATYPE(ElevatedStart)
Q_DECLARE_METATYPE(Elevation)

namespace {

using Arguments = std::vector<std::string>;

// Records what the decision asked of it.
struct FakeSystem {
    // The defaults describe a plain user without the service whose relaunch succeeds, so a test
    // sets just the field it varies.
    TunnelServicePresence presence = TunnelServicePresence::Absent;
    bool admin = false;
    ElevatedStart start = ElevatedStart::Started;
    bool admin_asked = false;
    // Empty means no relaunch was asked for, while a held "" means one without parameters. The row
    // "none" rests on that difference.
    std::optional<std::string> started_with;

    // The callbacks hold a pointer to this fake, so it must stay in place for as long as the
    // returned system is used. They read the fields when called, not when system() runs.
    ElevationSystem system() {
        ElevationSystem out;
        out.tunnel_service = [this] { return presence; };
        out.is_admin = [this] {
            admin_asked = true;
            return admin;
        };
        out.start_elevated_copy = [this](const std::string& parameters) {
            started_with = parameters;
            return start;
        };
        return out;
    }
};

}  // namespace

class ElevationTest : public QObject {
    Q_OBJECT

  private slots:
    // Both values of admin appear for each presence, since the outcome may depend on the service
    // alone.
    void with_the_service_the_window_keeps_the_users_rights_data() {
        QTest::addColumn<TunnelServicePresence>("presence");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<Elevation>("expected");
        using P = TunnelServicePresence;
        QTest::newRow("answers, user") << P::Answers << false << Elevation::WithService;
        QTest::newRow("answers, administrator") << P::Answers << true << Elevation::WithService;
        QTest::newRow("installed but silent, user")
            << P::Installed << false << Elevation::ServiceSilent;
        QTest::newRow("installed but silent, administrator")
            << P::Installed << true << Elevation::ServiceSilent;
    }

    void with_the_service_the_window_keeps_the_users_rights() {
        QFETCH(TunnelServicePresence, presence);
        QFETCH(bool, admin);
        QFETCH(Elevation, expected);
        FakeSystem fake;
        fake.presence = presence;
        fake.admin = admin;
        const Arguments arguments{"kolra.exe", "--minimized", "kolra://connect?token=t"};
        QCOMPARE(decide_elevation(arguments, fake.system()), expected);
        // The service is looked at first. Once it is installed, even silent, neither the
        // administrator check nor a relaunch may follow.
        QVERIFY(!fake.admin_asked);
        QVERIFY(!fake.started_with);
    }

    void an_administrator_without_the_service_goes_on() {
        FakeSystem fake;
        fake.admin = true;
        QCOMPARE(decide_elevation({"kolra.exe", "--minimized"}, fake.system()),
                 Elevation::Administrator);
        QVERIFY(!fake.started_with);
    }

    void without_the_service_the_elevated_copy_gets_the_arguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("parameters");
        QTest::newRow("none") << QStringList{"kolra.exe"} << "";
        QTest::newRow("minimized, from the Run key")
            << QStringList{"kolra.exe", "--minimized"} << "--minimized";
        QTest::newRow("a link") << QStringList{"kolra.exe", "kolra://connect?token=t"}
                                << "kolra://connect?token=t";
        // The parameters are built in a fixed order and not copied in the order given, so
        // --minimized comes out ahead of the link.
        QTest::newRow("minimized first, whatever the order")
            << QStringList{"kolra.exe", "kolra://disconnect", "--minimized"}
            << "--minimized kolra://disconnect";
        // Two links and two --minimized go in, and one of each comes out; token=2 is dropped.
        QTest::newRow("only the first link, once")
            << QStringList{"kolra.exe", "kolra://connect?token=1", "--minimized",
                           "kolra://connect?token=2", "--minimized"}
            << "--minimized kolra://connect?token=1";
        // kolra:/x has a single slash and so does not count as a link. The relaunch still takes
        // place, with empty parameters.
        QTest::newRow("what the client does not read stays behind")
            << QStringList{"kolra.exe", "-platform", "offscreen", "--other", "kolra:/x"} << "";
        QTest::newRow("a link with blanks stays one argument")
            << QStringList{"kolra.exe", "kolra://connect?token=a b"}
            << "\"kolra://connect?token=a b\"";
        // Each quote inside the link becomes \" and the whole is wrapped in quotes, so the copy
        // reads one argument. The backslash before evil.exe stays single because no quote follows
        // it.
        QTest::newRow("a link that closes its quote and adds an argument")
            << QStringList{"kolra.exe", "kolra://x\" --minimized \"C:\\evil.exe"}
            << "\"kolra://x\\\" --minimized \\\"C:\\evil.exe\"";
        // The link ends in two backslashes. Before a quote Windows reads each pair as one, so they
        // are doubled to four and the closing quote still closes.
        QTest::newRow("a link whose backslashes would eat the closing quote")
            << QStringList{"kolra.exe", "kolra://x y\\\\", "--minimized"}
            << "--minimized \"kolra://x y\\\\\\\\\"";
        QTest::newRow("a link with a line break and a tab")
            << QStringList{"kolra.exe", "kolra://x\r\n--minimized\t"}
            << "\"kolra://x\r\n--minimized\t\"";
        // Without blanks or quotes the link goes through unchanged: the quoting serves argument
        // splitting, not a shell.
        QTest::newRow("a link with shell characters")
            << QStringList{"kolra.exe", "kolra://%APPDATA%&calc|x^y"}
            << "kolra://%APPDATA%&calc|x^y";
    }

    void without_the_service_the_elevated_copy_gets_the_arguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, parameters);
        FakeSystem fake;
        Arguments utf8;
        for (const QString& argument : arguments) utf8.push_back(argument.toStdString());
        QCOMPARE(decide_elevation(utf8, fake.system()), Elevation::Relaunched);
        QVERIFY(fake.admin_asked);
        // QVERIFY leaves the test on failure, so the optional is not dereferenced below while
        // empty.
        QVERIFY(fake.started_with);
        QCOMPARE(QString::fromStdString(*fake.started_with), parameters);
    }

    void how_the_relaunch_went_data() {
        QTest::addColumn<ElevatedStart>("start");
        QTest::addColumn<Elevation>("expected");
        QTest::newRow("started") << ElevatedStart::Started << Elevation::Relaunched;
        QTest::newRow("declined at the prompt") << ElevatedStart::Declined << Elevation::Declined;
        QTest::newRow("could not be asked") << ElevatedStart::Failed << Elevation::Failed;
    }

    // The fake's defaults, no service and no administrator, lead the decision to the relaunch,
    // whose answer alone then picks the result.
    void how_the_relaunch_went() {
        QFETCH(ElevatedStart, start);
        QFETCH(Elevation, expected);
        FakeSystem fake;
        fake.start = start;
        QCOMPARE(decide_elevation({"kolra.exe"}, fake.system()), expected);
    }
};

// No widget is used, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(ElevationTest)
#include "test_elevation.moc"
