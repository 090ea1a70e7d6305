/*
 * Feeds reply bodies to ProviderListParser and checks which records it keeps, which failure it
 * names and how it copes with a body in pieces. The usual order is begin, take for each piece,
 * then finish; read_provider_list wraps it, and the two tests that need the steps apart call the
 * parser themselves. The result is a ProviderLoad, where failure is empty on success, kept holds
 * the records that passed the filter and total counts the elements read.
 */
#include <QtTest>

#include "controlplane/provider_list_parser.h"

namespace {

QStringList ids(const ProviderLoad& load) {
    QStringList out;
    for (const ProviderRecord& r : load.kept) out << QString::fromStdString(r.provider_id);
    return out;
}

// The list read from a body arriving in these pieces.
ProviderLoad read_provider_list(const std::vector<std::string>& pieces) {
    ProviderListParser parser;
    // -1 cannot be a byte count, so these reads go without a body size, unlike those in
    // a_new_start_forgets_the_last_body.
    parser.begin(-1);
    // The result of take is not looked at: pieces after a refusal are still handed over, and
    // finish must still report the failure.
    for (const std::string& piece : pieces) parser.take(piece.data(), piece.size());
    return parser.finish();
}

// text in pieces of at most size bytes.
std::vector<std::string> cut(const std::string& text, size_t size) {
    // "abcde" with size 2 gives "ab", "cd", "e", and an empty text gives no piece. size must be
    // above 0, or at would never move on.
    std::vector<std::string> pieces;
    for (size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
    return pieces;
}

// nested(2) is "[[]]": depth counts the brackets open at the innermost point.
std::string nested(int depth) {
    return std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']');
}

}  // namespace

// The exit-node list read straight from the reply text.
class ProviderListTest : public QObject {
    Q_OBJECT

  private slots:
    void failures_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("failure");
        QTest::newRow("html") << "<html>"
                              << "the reply body is not JSON";
        QTest::newRow("cut short") << R"([{"provider_id":"a"},)"
                                   << "the reply body is not JSON";
        QTest::newRow("trailing text") << "[] x"
                                       << "the reply body is not JSON";
        // The first byte already rules out an array, but broken JSON is the failure named; the
        // well-formed object further down gets the other one.
        QTest::newRow("object, broken later") << R"({"providers":[} )"
                                              << "the reply body is not JSON";
        QTest::newRow("too deep") << QString::fromStdString("[" + nested(70) + "]")
                                  << "the reply body is not JSON";
        // 65 open arrays are one level too many. Depth decides the failure here, although the
        // outer array's element is not an object either.
        QTest::newRow("one too deep")
            << QString::fromStdString(nested(65)) << "the reply body is not JSON";
        QTest::newRow("object") << R"({"providers":[]})"
                                << "the reply body is not a JSON array";
        QTest::newRow("text") << R"("nodes")"
                              << "the reply body is not a JSON array";
        QTest::newRow("numbers") << "[1,2]"
                                 << "an element is not an object";
        // Brackets and an escaped quote inside a text belong to the text. Counting them would make
        // this list of two texts look broken.
        QTest::newRow("texts with brackets") << "[ \"]\" , \"\\\"[\" ]"
                                             << "an element is not an object";
        QTest::newRow("empty") << ""
                               << "the reply body is not JSON";
        QTest::newRow("comma after the last element") << R"([{"provider_id":"a"},])"
                                                      << "the reply body is not JSON";
        QTest::newRow("comma first") << R"([,{"provider_id":"a"}])"
                                     << "the reply body is not JSON";
        QTest::newRow("two commas") << R"([{},,{}])"
                                    << "the reply body is not JSON";
        QTest::newRow("elements without a comma") << R"([{} {}])"
                                                  << "the reply body is not JSON";
        QTest::newRow("unclosed text") << "[{\"provider_id\":\"a}]"
                                       << "the reply body is not JSON";
        // 1 is not an object either, but the wrong closing bracket makes the whole body
        // unreadable, and that failure wins.
        QTest::newRow("closed by a brace") << R"([1})"
                                           << "the reply body is not JSON";
        // The first element would be kept on its own; the array after it fails the whole list, and
        // kept must then be empty.
        QTest::newRow("array among objects")
            << R"([{"provider_id":"a","online":true,"status":"active"},[]])"
            << "an element is not an object";
    }
    void failures() {
        QFETCH(QString, body);
        QFETCH(QString, failure);
        const ProviderLoad load = read_provider_list({body.toStdString()});
        QCOMPARE(QString::fromStdString(load.failure), failure);
        QCOMPARE(QString::fromStdString(load.failed_step), QString("reading the provider list"));
        QVERIFY(load.kept.empty());
    }

    // The list, the element and the 62 arrays under x make 1 + 1 + 62 = 64 levels, which still
    // reads; the failures table refuses 65. The parser passes over x, yet its depth counts.
    void deepest_list_allowed_reads() {
        const std::string element =
            R"({"provider_id":"a","online":true,"status":"active","x":)" + nested(62) + "}";
        const ProviderLoad load = read_provider_list({"[" + element + "]"});
        QVERIFY(load.failure.empty());
        QCOMPARE(ids(load), QStringList{"a"});
    }

    // A piece may end anywhere: inside a key, a text, an escape or a number.
    void pieces_read_as_the_whole_text() {
        const std::string text = R"([{"provider_id":"a\u0022b","online":true,"status":"active",)"
                                 R"("city":"Krak\u00f3w","speed_mbps":12.5e1},)"
                                 R"({"provider_id":"c","online":true,"status":"active"}])";
        const QStringList whole = ids(read_provider_list({text}));
        QCOMPARE(whole, (QStringList{"a\"b", "c"}));
        // Size s makes its first cut after byte s, so together the sizes put a break at every
        // position inside the text.
        for (size_t size = 1; size <= text.size(); ++size) {
            const ProviderLoad load = read_provider_list(cut(text, size));
            QVERIFY(load.failure.empty());
            QCOMPARE(ids(load), whole);
            QCOMPARE(load.kept[0].city.text(), QString("Kraków"));
            // 12.5e1 is 125; a number cut into "12." and "5e1" must still read as one.
            QCOMPARE(*load.kept[0].speed_mbps, 125.0);
        }
        // An empty piece changes nothing, and a list without elements is a success, not a failure.
        QVERIFY(read_provider_list({"[", "", "]"}).failure.empty());
        QVERIFY(read_provider_list({" \r\n[ \t", "]\n"}).failure.empty());
    }

    // Each control plane tried sends its own body: a new start forgets what came before.
    void a_new_start_forgets_the_last_body() {
        ProviderListParser parser;
        // Leaves the parser inside a key of an open object, after one whole record. If any of that
        // outlived begin, the good body would be misread or x would show up.
        const std::string broken =
            std::string(R"([{"provider_id":"x","online":true,"status":"active"},{)") + "\"pro";
        const std::string good = R"([{"provider_id":"a","online":true,"status":"active"}])";
        parser.begin(static_cast<long long>(broken.size()));
        parser.take(broken.data(), broken.size());
        parser.begin(static_cast<long long>(good.size()));
        QVERIFY(parser.take(good.data(), good.size()));
        const ProviderLoad load = parser.finish();
        QVERIFY(load.failure.empty());
        QCOMPARE(ids(load), QStringList{"a"});
        // Would be 2 if the whole record of the dropped body were still counted.
        QCOMPARE(load.total, size_t(1));
    }

    // Once the body cannot be a list, the parser says so at once, so the transfer can stop.
    void unreadable_body_is_refused_early() {
        // No begin here: a fresh parser takes bytes straight away.
        ProviderListParser parser;
        const std::string start = R"([{"provider_id":"a"}] trailing)";
        // Only whitespace may follow the closing bracket, so take returns false for this piece,
        // and finish still names the reason.
        QVERIFY(!parser.take(start.data(), start.size()));
        QCOMPARE(parser.finish().failure, std::string("the reply body is not JSON"));
    }

    // Five of the seven elements drop out: offline, paused, a number as id, no id, and online as
    // text instead of true. None of them fails the list, and total still counts them.
    void keeps_online_active_records_with_a_text_id() {
        const ProviderLoad load = read_provider_list({R"([
            {"provider_id":"a","online":true,"status":"active"},
            {"provider_id":"off","online":false,"status":"active"},
            {"provider_id":"idle","online":true,"status":"paused"},
            {"provider_id":7,"online":true,"status":"active"},
            {"online":true,"status":"active"},
            {"provider_id":"b","online":"yes","status":"active"},
            {"provider_id":"c","online":true,"status":"active","extra":{"deep":[1,{"x":2}]}}
        ])"});
        QVERIFY(load.failure.empty());
        QCOMPARE(load.total, size_t(7));
        QCOMPARE(ids(load), (QStringList{"a", "c"}));
    }

    void members_read_as_the_document_reader_does() {
        // city comes twice and the last one wins. The fraction, the largest unsigned 64-bit
        // number, the null and the wrong types are places where two readers could differ.
        const std::string element = R"({"provider_id":"n","online":true,"status":"active",
            "city":"Lyon","city":"Paris","country":5,"speed_mbps":100,"upload_mbps":2.5,
            "latency_ms":null,"current_users":3.9,"max_concurrent_users":18446744073709551615,
            "reputation_score":{"v":1},"accepts_dedicated":true})";
        const ProviderLoad load = read_provider_list({"[" + element + "]"});
        QCOMPARE(load.kept.size(), size_t(1));
        const ProviderRecord& got = load.kept[0];
        // read_provider on the parsed document is the yardstick, so a change to one way of reading
        // has to be made in the other too.
        const ProviderRecord want = *read_provider(*parse_body(element));
        QCOMPARE(got.city, want.city);
        // Pins the value as well, since two readers wrong in the same way would still agree; the
        // last check on reputation_score does the same.
        QCOMPARE(got.city, std::optional<std::string>("Paris"));
        QCOMPARE(got.country, want.country);
        QCOMPARE(got.speed_mbps, want.speed_mbps);
        QCOMPARE(got.upload_mbps, want.upload_mbps);
        QCOMPARE(got.latency_ms, want.latency_ms);
        QVERIFY(got.current_users == want.current_users);
        QVERIFY(got.max_concurrent_users == want.max_concurrent_users);
        QCOMPARE(got.reputation_score, want.reputation_score);
        QCOMPARE(got.accepts_dedicated, want.accepts_dedicated);
        QVERIFY(!got.reputation_score);
    }

    void records_share_their_texts_and_folds() {
        const ProviderLoad load = read_provider_list({R"([
            {"provider_id":"a","online":true,"status":"active","city":"São Paulo","country":"BR"},
            {"provider_id":"b","online":true,"status":"active","city":"São Paulo","country":"Brazil"},
            {"provider_id":"c","online":true,"status":"active","city":"","country":"Brazil"},
            {"provider_id":"d","online":true,"status":"active"}
        ])"});
        QCOMPARE(load.kept.size(), size_t(4));
        const ProviderRecord& a = load.kept[0];
        const ProviderRecord& b = load.kept[1];
        const ProviderRecord& c = load.kept[2];
        // Addresses are compared, not values: equal texts in one list must be held once. "BR" and
        // "Brazil" are different texts, so a and b do not share a country.
        QCOMPARE(&*a.city, &*b.city);
        QCOMPARE(&*b.country, &*c.country);
        QVERIFY(&*a.country != &*b.country);
        QCOMPARE(a.city.text(), QString("São Paulo"));
        // fold drops accents and case for this name, while text keeps the spelling received.
        QCOMPARE(a.city.fold(), QString("sao paulo"));
        QCOMPARE(b.country.fold(), QString("brazil"));
        // An empty text is present and stays apart from a missing member, as in d.
        QVERIFY(c.city);
        QCOMPARE(c.city.text(), QString(""));
        QVERIFY(!load.kept[3].city);
        QVERIFY(!load.kept[3].country);
    }
};

QTEST_APPLESS_MAIN(ProviderListTest)
#include "test_provider_list.moc"
