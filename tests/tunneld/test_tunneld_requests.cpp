#include <QtTest>

#include <QTemporaryDir>

#include <memory>
#include <variant>

#include "support/recording_runner.h"
#include "tunneld/request.h"
#include "tunneld/tunnel_table.h"

namespace {

const std::string CONFIG =
    "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
    "Address = 10.66.0.2/32\n";

QString refusal_of(const QString& line) {
    const auto parsed = parse_request(line.toStdString());
    const auto* refused = std::get_if<std::string>(&parsed);
    return refused ? QString::fromStdString(*refused) : QString();
}

}  // namespace

// The service's checks and its table of tunnels, in process and without root.
class TunneldRequestsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::shared_ptr<RecordingRunner> runner_;
    std::unique_ptr<TunnelTable> table_;

    std::string conf(const std::string& name) const {
        return dir_.path().toStdString() + "/" + name + ".conf";
    }

  private slots:
    void init() {
        runner_ = std::make_shared<RecordingRunner>();
        table_ = std::make_unique<TunnelTable>(fake_tunnel_env(runner_, false),
                                               dir_.path().toStdString());
    }

    void parses_each_request() {
        const auto up = parse_request(
            R"({"op":"up","name":"node-7","config":"[Interface]\nPrivateKey = k\n"})");
        QVERIFY(std::holds_alternative<Request>(up));
        QCOMPARE(std::get<Request>(up).name, std::string("node-7"));
        QVERIFY(std::get<Request>(up).op == Request::Op::Up);
        QVERIFY(std::holds_alternative<Request>(parse_request(R"({"op":"down","name":"x"})")));
        QVERIFY(std::holds_alternative<Request>(parse_request(R"({"op":"list"})")));
    }

    void refuses_bad_requests_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("not json") << "up x"
                                  << "not a JSON object";
        QTest::newRow("array") << "[1]"
                               << "not a JSON object";
        QTest::newRow("nested") << R"({"op":"list","x":[[[[1]]]]})"
                                << "not a JSON object";
        QTest::newRow("no op") << R"({"name":"x"})"
                               << "missing op";
        QTest::newRow("op not text") << R"({"op":1})"
                                     << "missing op";
        QTest::newRow("unknown op") << R"({"op":"exec"})"
                                    << "unknown op";
        QTest::newRow("extra field") << R"({"op":"list","name":"x"})"
                                     << "wrong fields for this request";
        QTest::newRow("name not text") << R"({"op":"down","name":7})"
                                       << "missing or bad name";
        QTest::newRow("up without config") << R"({"op":"up","name":"x","cfg":""})"
                                           << "missing or bad config";
        QTest::newRow("path as name") << R"({"op":"down","name":"../x"})"
                                      << "bad tunnel name";
        QTest::newRow("empty name") << R"({"op":"down","name":""})"
                                    << "bad tunnel name";
        QTest::newRow("hook")
            << R"({"op":"up","name":"x","config":"[Interface]\nPrivateKey = k\nPreUp = id\n"})"
            << "configuration refused: PreUp";
        QTest::newRow("no private key") << R"({"op":"up","name":"x","config":"[Interface]\n"})"
                                        << "configuration refused: missing PrivateKey";
    }
    void refuses_bad_requests() {
        QFETCH(QString, line);
        QFETCH(QString, refusal);
        QCOMPARE(refusal_of(line), refusal);
    }

    void only_the_owner_or_root_takes_a_tunnel_down() {
        const Caller owner{1000, 1, 1}, other{1001, 2, 2}, root{0, 3, 3};
        QCOMPARE(table_->up(owner, "node-7", CONFIG), std::nullopt);
        QCOMPARE(table_->up(other, "node-7", CONFIG),
                 std::optional<std::string>("tunnel node-7 is already up"));
        QCOMPARE(table_->down(other, "node-7"),
                 std::optional<std::string>("tunnel node-7 belongs to another user"));
        QCOMPARE(table_->list(other).size(), size_t(0));
        QCOMPARE(table_->list(root).size(), size_t(1));
        QCOMPARE(table_->down(root, "node-7"), std::nullopt);
        QCOMPARE(table_->down(owner, "node-7"), std::optional<std::string>("no tunnel node-7"));
        QCOMPARE(runner_->command_lines(),
                 (std::vector<std::string>{"wg-quick up " + conf("node-7"),
                                           "wg-quick down " + conf("node-7")}));
    }

    void a_closed_connection_takes_only_its_tunnels_down() {
        const Caller first{1000, 1, 1}, second{1000, 2, 2};
        QCOMPARE(table_->up(first, "node-a", CONFIG), std::nullopt);
        QCOMPARE(table_->up(second, "node-b", CONFIG), std::nullopt);
        QVERIFY(table_->holds_any(1));
        table_->drop_connection(1);
        QVERIFY(!table_->holds_any(1));
        QVERIFY(table_->holds_any(2));
        QCOMPARE(runner_->command_lines().back(), "wg-quick down " + conf("node-a"));
        QVERIFY(!QFile::exists(QString::fromStdString(conf("node-a"))));
        QVERIFY(QFile::exists(QString::fromStdString(conf("node-b"))));
    }

    void a_failed_up_leaves_nothing() {
        runner_->respond("wg-quick up", {1, "RTNETLINK answers: File exists\n"});
        const auto error = table_->up(Caller{1000, 1, 1}, "node-f", CONFIG);
        QCOMPARE(error, std::optional<std::string>(
                            "wg-quick up failed: RTNETLINK answers: File exists\n"));
        QCOMPARE(runner_->command_lines(),
                 (std::vector<std::string>{"wg-quick up " + conf("node-f"),
                                           "wg-quick down " + conf("node-f")}));
        QVERIFY(!QFile::exists(QString::fromStdString(conf("node-f"))));
        QCOMPARE(table_->list(Caller{0, 1, 1}).size(), size_t(0));
    }

    void refuses_the_name_of_an_existing_interface() {
        TunnelTable table(fake_tunnel_env(runner_, false, {"/sys/class/net/eth0"}),
                          dir_.path().toStdString());
        QCOMPARE(table.up(Caller{1000, 1, 1}, "eth0", CONFIG),
                 std::optional<std::string>("interface eth0 exists"));
        QVERIFY(runner_->calls().empty());
    }
};

QTEST_GUILESS_MAIN(TunneldRequestsTest)
#include "test_tunneld_requests.moc"
