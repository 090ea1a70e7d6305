/*
 * Checks how JSON from the control plane becomes provider, session and stats records, whole
 * numbers and detail texts. The tests parse a small literal, pass it to a reader and look at the
 * result. A member that does not fit leaves its optional empty or, in the stats, a zero, while a
 * provider without a text id gives no record at all.
 */
#include <QtTest>

#include "controlplane/records.h"

// Records read whatever the control plane sends: wrong types read as absent, nothing throws.
class RecordsTest : public QObject {
    Q_OBJECT

  private slots:
    void provider_fields_of_the_wrong_type_read_as_absent() {
        const json element = json::parse(R"({"provider_id":"n1","online":"yes","city":7,
            "speed_mbps":"fast","current_users":2.9,"max_concurrent_users":null,
            "accepts_dedicated":1,"latency_ms":12.5})");
        const auto record = read_provider(element);
        QVERIFY(record);
        QCOMPARE(QString::fromStdString(record->provider_id), QString("n1"));
        // Text is not taken for true, nor is the number 1 in accepts_dedicated; the record still
        // stands because its id is a text.
        QVERIFY(!record->online);
        QVERIFY(!record->city);
        QVERIFY(!record->speed_mbps);
        // 2.9 is cut to 2, not rounded to 3.
        QCOMPARE(*record->current_users, whole_number(2));
        QVERIFY(!record->max_concurrent_users);
        QVERIFY(!record->accepts_dedicated);
        QCOMPARE(*record->latency_ms, 12.5);
    }

    void provider_without_text_id_is_refused() {
        QVERIFY(!read_provider(json::parse(R"({"provider_id":5})")));
        QVERIFY(!read_provider(json::parse(R"([1,2])")));
        QVERIFY(!read_provider(json::parse(R"("node")")));
    }

    void session_id_number_or_text() {
        QCOMPARE(
            QString::fromStdString(*read_session(json::parse(R"({"session_id":42})")).session_id),
            QString("42"));
        QCOMPARE(QString::fromStdString(
                     *read_session(json::parse(R"({"session_id":"s-9"})")).session_id),
                 QString("s-9"));
        QVERIFY(!read_session(json::parse(R"({"session_id":[1]})")).session_id);
        // A body that is not an object still gives a record, with an object in raw and no
        // wg_config.
        const SessionRecord from_array = read_session(json::parse("[1]"));
        QVERIFY(from_array.raw.is_object());
        QVERIFY(!from_array.wg_config);
    }

    void stats_default_to_zero() {
        // total_download has the wrong type and total_upload is missing: both end as 0, and
        // total_sessions is still read.
        const UsageStats stats =
            read_stats(json::parse(R"({"total_download":"x","total_sessions":3})"));
        QCOMPARE(stats.total_download, 0.0);
        QCOMPARE(stats.total_upload, 0.0);
        QCOMPARE(stats.total_sessions, whole_number(3));
    }

    void integers_keep_their_value_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zero") << "0"
                              << "0";
        QTest::newRow("largest signed") << "9223372036854775807"
                                        << "9223372036854775807";
        QTest::newRow("above signed") << "9223372036854775808"
                                      << "9223372036854775808";
        QTest::newRow("largest unsigned") << "18446744073709551615"
                                          << "18446744073709551615";
        QTest::newRow("smallest signed") << "-9223372036854775808"
                                         << "-9223372036854775808";
        QTest::newRow("fraction cut") << "-7.9"
                                      << "-7";
        // Cut toward zero, and shown without a minus sign.
        QTest::newRow("negative fraction to zero") << "-0.5"
                                                   << "0";
        // Above the signed range but below 2^64, about 1.84e19, so it still fits; 2e19 in the last
        // row does not.
        QTest::newRow("large fraction") << "1.5e19"
                                        << "15000000000000000000";
        // This is 2^64, one more than the largest that fits: it reads as absent and does not wrap
        // to 0.
        QTest::newRow("beyond unsigned") << "18446744073709551616"
                                         << "";
        QTest::newRow("beyond unsigned, fraction") << "2e19"
                                                   << "";
    }

    void integers_keep_their_value() {
        QFETCH(QString, number);
        QFETCH(QString, shown);
        const json body = json::parse(R"({"total_sessions":)" + number.toStdString() + "}");
        const auto read = json_integer(body, "total_sessions");
        // An absent number becomes an empty text, which matches the rows that expect "".
        QCOMPARE(read ? QString::fromStdString(decimal(*read)) : QString(), shown);
    }

    void detail_as_text() {
        QCOMPARE(QString::fromStdString(*detail_text(json::parse(R"({"detail":"Nope"})"))),
                 QString("Nope"));
        // A detail that is not text comes back as compact JSON, while null counts as no detail.
        QCOMPARE(QString::fromStdString(*detail_text(json::parse(R"({"detail":[{"msg":"x"}]})"))),
                 QString(R"([{"msg":"x"}])"));
        QVERIFY(!detail_text(json::parse(R"({"detail":null})")));
        QVERIFY(!detail_text(json::parse(R"("detail")")));
        QVERIFY(!parse_body("<html>"));
    }
};

QTEST_APPLESS_MAIN(RecordsTest)
#include "test_records.moc"
