/*
 * Checks that ProviderRows built from other rows and a list of indices reorders or narrows them
 * without copying records. Equal addresses prove the sharing; replacing the list proves that an
 * ordering keeps the records it points to.
 */
#include <QtTest>

#include "controlplane/provider_rows.h"

// Orderings of one list share its records.
class ProviderRowsTest : public QObject {
    Q_OBJECT

    static std::vector<ProviderRecord> records(std::initializer_list<const char*> ids) {
        std::vector<ProviderRecord> list;
        for (const char* id : ids) {
            ProviderRecord record;
            record.provider_id = id;
            list.push_back(record);
        }
        return list;
    }

    static QStringList ids(const ProviderRows& rows) {
        QStringList out;
        for (const ProviderRecord& r : rows) out << QString::fromStdString(r.provider_id);
        return out;
    }

  private slots:
    void an_ordering_points_into_the_list() {
        const ProviderRows all(records({"a", "b", "c"}));
        // Indices pick in the order given: 2, then 0, gives c, a.
        const ProviderRows shown(all, {2, 0});
        QCOMPARE(ids(all), (QStringList{"a", "b", "c"}));
        QCOMPARE(ids(shown), (QStringList{"c", "a"}));
        QCOMPARE(&shown[0], &all[2]);
        // The index counts in shown, not in all: shown[1] is a, which is all[0].
        const ProviderRows narrowed(shown, {1});
        QCOMPARE(&narrowed[0], &all[0]);
        QVERIFY(ProviderRows(all, {}).empty());
        QVERIFY(ProviderRows().empty());
        QVERIFY(ProviderRows(ProviderRows(), {}).empty());
    }

    void an_ordering_keeps_its_records_after_the_list_is_replaced() {
        ProviderRows all(records({"a", "b"}));
        const ProviderRows shown(all, {1});
        // Replaces the list that shown was built from; b must live on through shown.
        all = ProviderRows(records({"x"}));
        QCOMPARE(ids(shown), QStringList{"b"});
        QCOMPARE(ids(all), QStringList{"x"});
    }
};

QTEST_APPLESS_MAIN(ProviderRowsTest)
#include "test_provider_rows.moc"
