/*
 * Gives JSON text at and beyond the nesting bound to three parsers, which must agree on whether it
 * can be read, and checks how an error body's detail is shortened for display.
 */
#include <QtTest>

#include "base/bounded_json.h"
#include "controlplane/records.h"

namespace {

// nested(2) gives "[[]]".
std::string nested(size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

// nested_objects(2) gives {"a":{"a":1}}, so the number inside adds no level.
std::string nested_objects(size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
}

}  // namespace

// JSON from outside nests at most 64 levels; deeper text reads as unreadable.
class BoundedJsonTest : public QObject {
    Q_OBJECT

  private slots:
    void depth_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("readable");
        auto row = [](const char* name, const std::string& text, bool readable) {
            QTest::newRow(name) << QByteArray::fromStdString(text) << readable;
        };
        row("64 arrays", nested(64), true);
        row("65 arrays", nested(65), false);
        row("64 objects", nested_objects(64), true);
        row("65 objects", nested_objects(65), false);
        row("100000 arrays", nested(100000), false);
        // One object around 64 arrays makes 65 levels: both kinds share one count.
        row("mixed past the bound", "{\"a\":" + nested(64) + "}", false);
        // The escaped quote does not end the string, so the three brackets after it are still text
        // and the real depth is 1.
        row("brackets inside strings do not count", "[\"" + nested(1000) + "\\\"[[[\"]", true);
        // The deepest point is 1 + 60 = 61 levels, although 121 arrays are opened in all.
        row("siblings do not add up", "[" + nested(60) + "," + nested(60) + "]", true);
        row("not JSON", "{", false);
    }
    void depth() {
        QFETCH(QByteArray, text);
        QFETCH(bool, readable);
        const std::string_view view(text.constData(), text.size());
        QCOMPARE(parse_bounded_json(view).has_value(), readable);
        QCOMPARE(parse_bounded_ordered_json(view).has_value(), readable);
        QCOMPARE(parse_body(text.toStdString()).has_value(), readable);
    }

    void detail_is_cut_to_300_characters() {
        // The two-byte letter is the 300th character but fills bytes 300 and 301, so a cut counted
        // in bytes would split it. The ellipsis comes on top of the 300.
        const std::string long_text =
            std::string(299, 'x') + "\xc3\xa9" + std::string(20000000, 'y');
        const json body = {{"detail", long_text}};
        QCOMPARE(QString::fromStdString(*detail_text(body)),
                 QString(299, 'x') + QString::fromUtf8("\xc3\xa9\xe2\x80\xa6"));
        const json exact = {{"detail", std::string(300, 'z')}};
        QCOMPARE(*detail_text(exact), std::string(300, 'z'));
        // A detail that is not a string is shown as JSON text, where the opening bracket and quote
        // use two of the 300 characters and leave 298.
        const json listed = {{"detail", json::array({std::string(400, 'q')})}};
        QCOMPARE(*detail_text(listed), "[\"" + std::string(298, 'q') + "\xe2\x80\xa6");
    }
};

QTEST_APPLESS_MAIN(BoundedJsonTest)
#include "test_bounded_json.moc"
