/*
 * Pins the exact text and colour that known exit-node records and usage figures turn into, so a
 * change in rounding, cutting or defaults shows up as a failed row. Records start as JSON and pass
 * through read_provider, which puts absent and null fields under test together with the
 * formatting. Qt runs a slot once per row of the slot with the same name plus _data. The chart
 * tests start from lists of usage days instead, turn them into a series and check bar geometry,
 * labels, totals and averages.
 */
#include <QtTest>

#include "controlplane/records.h"
#include "ui/provider_formats.h"
#include "ui/stats_chart.h"

// Cell texts, colours and number formats of the exit-node list, details and usage figures.
class ProviderFormatsTest : public QObject {
    Q_OBJECT

    static ProviderRecord record(const char* json_text) {
        // The result is dereferenced unchecked, so the JSON must be a record that read_provider
        // accepts.
        return *read_provider(json::parse(json_text));
    }

    // A week as the control plane counts it, Monday 2026-12-14 to Sunday 2026-12-20.
    static std::vector<UsageDay> plane_week() {
        // Traffic is given in bytes with 2^30 to the gigabyte, the same unit the labels divide by:
        // 1.2 * gb comes back as "1.2GB".
        const double gb = 1073741824.0;
        // The totals and averages expected further down follow from these rows: download sums to
        // 19.1, upload to 8.6 and sessions to 46. All three peak on the sixth day.
        const double down[] = {1.2, 2.5, 1.8, 3.2, 2.1, 4.5, 3.8};
        const double up[] = {0.5, 1.2, 0.8, 1.5, 0.9, 2.1, 1.6};
        const double sessions[] = {3, 5, 4, 7, 6, 12, 9};
        std::vector<UsageDay> week;
        for (int i = 0; i < 7; ++i)
            week.push_back(
                {"2026-12-" + std::to_string(14 + i), down[i] * gb, up[i] * gb, sessions[i]});
        return week;
    }
    static ChartSeries series(const std::string& kind) { return chart_series(kind, plane_week()); }

  private slots:
    // The cell number is an index into the result of provider_cells: 0 online mark, 1 id, 2
    // location, 3 speeds, 4 latency, 5 users, 6 reputation, 7 dedicated.
    void cells_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<int>("cell");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");

        QTest::newRow("online") << R"({"provider_id":"a","online":true})" << 0 << "●"
                                << "green";
        // A record without an online field counts as offline.
        QTest::newRow("offline") << R"({"provider_id":"a"})" << 0 << "○"
                                 << "red";
        QTest::newRow("id cut to 9") << R"({"provider_id":"node-abc123xyz"})" << 1 << "NODE-ABC1"
                                     << "accent";
        // The city is cut to 14 characters and the country to 10, each on its own, before they are
        // joined with a comma.
        QTest::newRow("location cut")
            << R"({"provider_id":"a","city":"Johannesburg North","country":"United Kingdom"})" << 2
            << "Johannesburg N, United Kin"
            << "text";
        // Each emoji takes two UTF-16 units. The city has 15 characters in 18 units and keeps 14
        // characters, two emoji among them; a cut at 14 units would keep just one.
        QTest::newRow("cuts count characters, not UTF-16 units")
            << R"({"provider_id":"a","city":"ĀĀĀĀĀĀĀĀĀĀĀĀ😀😀😀","country":"😀😀😀😀😀😀😀😀😀😀😀"})" << 2
            << "ĀĀĀĀĀĀĀĀĀĀĀĀ😀😀, 😀😀😀😀😀😀😀😀😀😀"
            << "text";
        // Five ASCII characters and four emoji make nine characters but 13 UTF-16 units.
        QTest::newRow("id cut to 9 characters")
            << R"({"provider_id":"node-😀😀😀😀😀"})" << 1 << "NODE-😀😀😀😀"
            << "accent";
        QTest::newRow("location absent")
            << R"({"provider_id":"a","city":null})" << 2 << "Unknown, ??"
            << "text";
        QTest::newRow("speeds 950 and absent")
            << R"({"provider_id":"a","speed_mbps":950})" << 3 << "↓950 ↑0"
            << "green";
        // Both speeds end in a tie, 1.5 and 2.5, and ties go to the even digit, so both read 2G.
        // The next row's 3.5 goes up to 4 by the same rule.
        QTest::newRow("speeds 1500 and 2500")
            << R"({"provider_id":"a","speed_mbps":1500,"upload_mbps":2500})" << 3 << "↓2G ↑2G"
            << "green";
        // The unit is chosen before rounding: 999.5 is below 1000, so it stays in the smaller unit
        // and reads 1000, not 1G.
        QTest::newRow("speeds 3500 and 999.5")
            << R"({"provider_id":"a","speed_mbps":3500,"upload_mbps":999.5})" << 3 << "↓4G ↑1000"
            << "green";
        QTest::newRow("latency 49.6") << R"({"provider_id":"a","latency_ms":49.6})" << 4 << "50ms"
                                      << "green";
        // Text and colour part ways here: 99.5 is shown as 100ms, yet the colour comes from the
        // unrounded value and is still yellow. The next row, at exactly 100, has the same text but
        // is dim.
        QTest::newRow("latency 99.5") << R"({"provider_id":"a","latency_ms":99.5})" << 4 << "100ms"
                                      << "yellow";
        QTest::newRow("latency 100") << R"({"provider_id":"a","latency_ms":100})" << 4 << "100ms"
                                     << "dim";
        QTest::newRow("latency 2.5 to even")
            << R"({"provider_id":"a","latency_ms":2.5})" << 4 << "2ms"
            << "green";
        // Zero latency is treated as not measured and looks the same as an absent one.
        QTest::newRow("latency 0") << R"({"provider_id":"a","latency_ms":0})" << 4 << "-"
                                   << "dim";
        QTest::newRow("latency absent") << R"({"provider_id":"a"})" << 4 << "-"
                                        << "dim";
        QTest::newRow("users absent") << R"({"provider_id":"a"})" << 5 << "0/5"
                                      << "dim";
        QTest::newRow("users")
            << R"({"provider_id":"a","current_users":3,"max_concurrent_users":10})" << 5 << "3/10"
            << "dim";
        // The values are 2^64 - 1 and 2^63, the latter one more than a signed 64-bit integer
        // holds. Reading or printing them as signed, or through a double, would change the digits.
        QTest::newRow("users beyond signed 64 bits")
            << R"({"provider_id":"a","current_users":18446744073709551615,)"
               R"("max_concurrent_users":9223372036854775808})"
            << 5 << "18446744073709551615/9223372036854775808"
            << "dim";
        // As with latency, the colour follows the raw score: 89.5 reads 90% but is yellow, and
        // 69.5 in the next row reads 70% but is red.
        QTest::newRow("rep 89.5") << R"({"provider_id":"a","reputation_score":89.5})" << 6 << "90%"
                                  << "yellow";
        QTest::newRow("rep 69.5") << R"({"provider_id":"a","reputation_score":69.5})" << 6 << "70%"
                                  << "red";
        // A score of 0 means no score yet as far as the display goes, so it reads as a full 100%,
        // just like null.
        QTest::newRow("rep 0") << R"({"provider_id":"a","reputation_score":0})" << 6 << "100%"
                               << "green";
        QTest::newRow("rep null") << R"({"provider_id":"a","reputation_score":null})" << 6 << "100%"
                                  << "green";
        QTest::newRow("dedicated")
            << R"({"provider_id":"a","accepts_dedicated":true})" << 7 << "Dedicated"
            << "yellow";
        QTest::newRow("shared") << R"({"provider_id":"a"})" << 7 << ""
                                << "dim";
    }

    void cells() {
        QFETCH(QString, record);
        QFETCH(int, cell);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        // The fetched QString named record hides the helper of the same name, hence this->.
        const auto cells = provider_cells(this->record(record.toUtf8().constData()));
        QCOMPARE(cells[static_cast<size_t>(cell)].text, text);
        QCOMPARE(
            QString::fromStdString(std::string(cells[static_cast<size_t>(cell)].colour.name())),
            colour);
    }

    // The formatters run here, while the table is built, and each row carries the finished text;
    // number_formats only compares the two strings.
    void number_formats_data() {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short 950") << speed_short(950) << "950";
        QTest::newRow("short 1000") << speed_short(1000) << "1G";
        QTest::newRow("short 1234") << speed_short(1234) << "1G";
        QTest::newRow("short 999.4") << speed_short(999.4) << "999";
        QTest::newRow("short 999.5") << speed_short(999.5) << "1000";
        // The details view keeps two decimals from 1000 up, where the list's short form rounds
        // 1500 to 2G.
        QTest::newRow("details 1500") << details_speed(1500) << "1.50 Gbps";
        QTest::newRow("details 1000") << details_speed(1000) << "1.00 Gbps";
        QTest::newRow("details 950") << details_speed(950) << "950 Mbps";
        QTest::newRow("details 999.5") << details_speed(999.5) << "1000 Mbps";
        QTest::newRow("details 0") << details_speed(0) << "0 Mbps";
        // 12.25 is exact in binary, so this is a true tie and goes to the even digit, 12.2; 12.75
        // in the next row goes up to 12.8.
        QTest::newRow("latency 12.25") << details_latency(12.25) << "12.2 ms";
        QTest::newRow("latency 12.75") << details_latency(12.75) << "12.8 ms";
        QTest::newRow("latency 7") << details_latency(7) << "7.0 ms";
        QTest::newRow("latency 0") << details_latency(0) << "N/A";
        QTest::newRow("latency absent") << details_latency(std::nullopt) << "N/A";
        QTest::newRow("reputation 0") << details_reputation(0) << "100%";
        QTest::newRow("reputation 2.5") << details_reputation(2.5) << "2%";
        QTest::newRow("gb 0") << gigabytes(0) << "0.00 GB";
        QTest::newRow("gb 1.5") << gigabytes(1610612736) << "1.50 GB";
        QTest::newRow("gb 1") << gigabytes(1073741824) << "1.00 GB";
        QTest::newRow("gb 5") << gigabytes(5368709120) << "5.00 GB";
        // 0.125 is also exact in binary, so the tie gives 0.12 where rounding half up would give
        // 0.13.
        QTest::newRow("gb tie to even") << gigabytes(0.125 * 1073741824) << "0.12 GB";
    }

    void number_formats() {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    void details_location_defaults() {
        QCOMPARE(details_location(record(R"({"provider_id":"a","country":"FR"})")),
                 QString("Unknown, FR"));
        QCOMPARE(details_location(record(R"({"provider_id":"a","city":"Johannesburg North"})")),
                 QString("Johannesburg North, Unknown"));
    }

    void chart_geometry_at_440() {
        for (const char* kind : {"download", "upload", "sessions"}) {
            const auto bars = chart_bars(series(kind), 440);
            QCOMPARE(bars.size(), size_t(7));
            for (size_t i = 0; i < bars.size(); ++i) {
                // Bars start 57 apart and are 47 wide, which leaves a gap of 10; the seventh runs
                // from 372 to 419.
                QCOMPARE(bars[i].rect.left(), 30.0 + 57.0 * static_cast<double>(i));
                QCOMPARE(bars[i].rect.width(), 47.0);
                QCOMPARE(bars[i].rect.bottom(), 200.0);
                // The label offset of 23 is half the bar width of 47, rounded down.
                QCOMPARE(bars[i].value_at,
                         QPointF(bars[i].rect.left() + 23, bars[i].rect.top() - 10));
                QCOMPARE(bars[i].day_at, QPointF(bars[i].rect.left() + 23, 212));
            }
            // Heights are relative to the largest value of the series, so the peak is 150 tall
            // whether it stands for 4.5 GB or 12 sessions. With the base at 200 its top is at 50
            // and its label at 40.
            const auto highest = std::max_element(bars.begin(), bars.end(), [](auto& a, auto& b) {
                return a.rect.height() < b.rect.height();
            });
            QCOMPARE(highest->rect.height(), 150.0);
            QCOMPARE(highest->rect.top(), 50.0);
            QCOMPARE(highest->value_at.y(), 40.0);
        }
    }

    void chart_labels_and_summaries() {
        QStringList session_labels, download_labels, days;
        for (const auto& bar : chart_bars(series("sessions"), 440)) {
            session_labels << bar.value_text;
            days << bar.day;
        }
        for (const auto& bar : chart_bars(series("download"), 440))
            download_labels << bar.value_text;
        QCOMPARE(session_labels, (QStringList{"3", "5", "4", "7", "6", "12", "9"}));
        QCOMPARE(download_labels.first(), QString("1.2GB"));
        QCOMPARE(download_labels.last(), QString("3.8GB"));
        QCOMPARE(days, (QStringList{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));
        QCOMPARE(chart_total(series("download")), QString("Total: 19.1 GB"));
        // 19.1 / 7 is 2.73, shown with one decimal.
        QCOMPARE(chart_average(series("download")), QString("Avg: 2.7 GB/day"));
        QCOMPARE(chart_total(series("upload")), QString("Total: 8.6 GB"));
        QCOMPARE(chart_average(series("upload")), QString("Avg: 1.2 GB/day"));
        // Sessions have no unit, but the space before the unit stays, so the text ends in a blank.
        QCOMPARE(chart_total(series("sessions")), QString("Total: 46.0 "));
        QCOMPARE(chart_average(series("sessions")), QString("Avg: 6.6 /day"));
        QCOMPARE(series("sessions").title, QString("Sessions Statistics"));
    }

    // The plane's days as they come: fewer than seven fill the first slots, named by their
    // weekday; a week without any usage, or none at all, draws nothing.
    void chart_follows_the_planes_days() {
        // The two days straddle a year's end, so the weekday has to come from the full date.
        const std::vector<UsageDay> days = {{"2026-12-31", 0, 0, 1}, {"2027-01-01", 0, 0, 2}};
        const auto bars = chart_bars(chart_series("sessions", days), 440);
        QCOMPARE(bars.size(), size_t(2));
        QCOMPARE(bars[0].day, QString("Thu"));
        QCOMPARE(bars[1].day, QString("Fri"));
        QCOMPARE(bars[1].rect.height(), 150.0);
        // The average divides by the days given, 3 / 2 = 1.5, not by seven.
        QCOMPARE(chart_average(chart_series("sessions", days)), QString("Avg: 1.5 /day"));
        // The same days hold sessions but no traffic, so whether there is history is decided per
        // kind.
        QVERIFY(!has_history(chart_series("download", days)));
        QVERIFY(chart_bars(chart_series("download", days), 440).empty());
        QVERIFY(!has_history(chart_series("upload", {})));
    }
};

QTEST_MAIN(ProviderFormatsTest)
#include "test_provider_formats.moc"
