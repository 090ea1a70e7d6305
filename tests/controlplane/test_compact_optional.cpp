/*
 * Checks that CompactNumber and CompactWhole behave like the std::optional values they are built
 * from. Each _data function fills a table of values, one of them absent, and the test of the same
 * name runs once for each row. A row goes into the compact type and back, and presence, value,
 * fallback and equality must match the original.
 */
#include <QtTest>

#include <limits>

#include "controlplane/compact_optional.h"

// QTest columns and QFETCH carry values by metatype, so both optional types are declared before a
// table uses them.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<WholeNumber>)

// Record members held in the room of their value keep every value and every absence.
class CompactOptionalTest : public QObject {
    Q_OBJECT

  private slots:
    void numbers_data() {
        QTest::addColumn<std::optional<double>>("value");
        QTest::newRow("absent") << std::optional<double>();
        QTest::newRow("zero") << std::optional<double>(0.0);
        // -0.0 equals 0.0, so this row shows that the value counts as present, not that its sign
        // survives.
        QTest::newRow("negative zero") << std::optional<double>(-0.0);
        QTest::newRow("fraction") << std::optional<double>(-12.5);
        QTest::newRow("largest") << std::optional<double>(std::numeric_limits<double>::max());
        QTest::newRow("infinite") << std::optional<double>(std::numeric_limits<double>::infinity());
    }
    void numbers() {
        QFETCH(std::optional<double>, value);
        const CompactNumber held = value;
        QCOMPARE(held.has_value(), value.has_value());
        QCOMPARE(std::optional<double>(held), value);
        QCOMPARE(held.value_or(7), value.value_or(7));
        QVERIFY(held == CompactNumber(value));
        // Equal to an empty one exactly when the row is absent: a present value read as absent
        // would fail here.
        QCOMPARE(held == CompactNumber(), !value);
    }

    void whole_numbers_data() {
        QTest::addColumn<std::optional<WholeNumber>>("value");
        QTest::newRow("absent") << std::optional<WholeNumber>();
        QTest::newRow("zero") << std::optional<WholeNumber>(WholeNumber{});
        // Sign flag and magnitude: true with 2^63 is -9223372036854775808.
        QTest::newRow("most negative")
            << std::optional<WholeNumber>(WholeNumber{true, std::uint64_t(1) << 63});
        QTest::newRow("largest") << std::optional<WholeNumber>(
            WholeNumber{false, std::numeric_limits<std::uint64_t>::max()});
    }
    void whole_numbers() {
        QFETCH(std::optional<WholeNumber>, value);
        const CompactWhole held = value;
        QCOMPARE(held.has_value(), value.has_value());
        QVERIFY(std::optional<WholeNumber>(held) == value);
        QVERIFY(held.value_or(WholeNumber{false, 5}) == value.value_or(WholeNumber{false, 5}));
        QVERIFY(held == CompactWhole(value));
        QCOMPARE(held == CompactWhole(), !value);
    }
};

QTEST_GUILESS_MAIN(CompactOptionalTest)
#include "test_compact_optional.moc"
