#include <QtTest>

#include "tunnel/tunnel_name_rule.h"

class TunnelNameRuleTest : public QObject {
    Q_OBJECT

  private slots:
    void validity_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << QByteArray("node-7") << true;
        QTest::newRow("every allowed char") << QByteArray("aZ0_=+.-") << true;
        QTest::newRow("fifteen chars") << QByteArray("abcdefghijklmno") << true;
        QTest::newRow("one char") << QByteArray("x") << true;
        QTest::newRow("three dots") << QByteArray("...") << true;
        QTest::newRow("sixteen chars") << QByteArray("abcdefghijklmnop") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("dot") << QByteArray(".") << false;
        QTest::newRow("dot dot") << QByteArray("..") << false;
        QTest::newRow("space") << QByteArray("node 7") << false;
        QTest::newRow("non-ascii") << QByteArray(
                                          "n\xc3\xb8"
                                          "de")
                                   << false;
        QTest::newRow("slash") << QByteArray("a/b") << false;
        QTest::newRow("colon") << QByteArray("a:b") << false;
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << false;
        QTest::newRow("uuid") << QByteArray("123e4567-e89b-12d3-a456-426614174000") << false;
    }
    void validity() {
        QFETCH(QByteArray, name);
        QFETCH(bool, valid);
        QCOMPARE(is_valid_tunnel_name(std::string_view(name.constData(), name.size())), valid);
    }

    void valid_ids_are_their_own_names() {
        QCOMPARE(tunnel_name_for("node-7"), std::string("node-7"));
        QCOMPARE(tunnel_name_for("abcdefghijklmno"), std::string("abcdefghijklmno"));
    }

    void other_ids_get_a_stable_derived_name_data() {
        QTest::addColumn<QByteArray>("id");
        // "k-" and the first 13 hex digits of the id's SHA-256 (sha256sum of the id's bytes).
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("uuid") << QByteArray("123e4567-e89b-12d3-a456-426614174000")
                              << QByteArray("k-") +
                                     sha_prefix("123e4567-e89b-12d3-a456-426614174000");
        QTest::newRow("non-ascii") << QByteArray(
                                          "n\xc3\xb8"
                                          "de")
                                   << QByteArray("k-") + sha_prefix(
                                                             "n\xc3\xb8"
                                                             "de");
        QTest::newRow("space") << QByteArray("node 7") << QByteArray("k-") + sha_prefix("node 7");
        QTest::newRow("empty") << QByteArray("") << QByteArray("k-e3b0c44298fc1");
        QTest::newRow("dot dot") << QByteArray("..") << QByteArray("k-") + sha_prefix("..");
    }
    void other_ids_get_a_stable_derived_name() {
        QFETCH(QByteArray, id);
        QFETCH(QByteArray, expected);
        const std::string name = tunnel_name_for(id.toStdString());
        QCOMPARE(QByteArray::fromStdString(name), expected);
        QVERIFY(is_valid_tunnel_name(name));
        QCOMPARE(name.size(), size_t(15));
    }

    void different_ids_get_different_names() {
        QVERIFY(tunnel_name_for("node 7") != tunnel_name_for("node 8"));
        QVERIFY(tunnel_name_for("a-very-long-provider-1") !=
                tunnel_name_for("a-very-long-provider-2"));
    }

  private:
    static QByteArray sha_prefix(const QByteArray& id) {
        return QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex().left(13);
    }
};

QTEST_APPLESS_MAIN(TunnelNameRuleTest)
#include "test_tunnel_name_rule.moc"
