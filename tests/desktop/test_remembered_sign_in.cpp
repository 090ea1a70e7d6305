/*
 * Checks that a sign-in survives being written as text and read back, then feeds the reader text
 * that it must accept or turn down. Refusal shows as an empty optional, so the second test asks
 * only whether a value came back.
 */
#include <QtTest>

#include "desktop/remembered_sign_in.h"

// The text of a remembered sign-in, written and read back, and text that other programs of the
// session could have left in the keyring in its place.
class RememberedSignInTest : public QObject {
    Q_OBJECT

  private slots:
    void written_text_reads_back() {
        // The quotes need escaping in JSON, and the other letters take more than one byte in
        // UTF-8.
        const RememberedSignIn sign_in{"Zoë \"z\" Müller", "tok-αβγ/+="};
        const auto back = read_remembered_sign_in(remembered_sign_in_text(sign_in));
        QVERIFY(back);
        QCOMPARE(QString::fromStdString(back->user), QString::fromStdString(sign_in.user));
        QCOMPARE(QString::fromStdString(back->token), QString::fromStdString(sign_in.token));
    }

    void foreign_text_is_not_used_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("used");
        QTest::newRow("good") << QByteArray(R"({"user":"alice","token":"t1"})") << true;
        // Unknown members do not spoil a text that has a usable user and token.
        QTest::newRow("extra members") << QByteArray(R"({"user":"a","token":"t","x":[1]})") << true;
        QTest::newRow("not JSON") << QByteArray("alice:t1") << false;
        QTest::newRow("an array") << QByteArray(R"(["alice","t1"])") << false;
        QTest::newRow("no user") << QByteArray(R"({"token":"t1"})") << false;
        QTest::newRow("empty token") << QByteArray(R"({"user":"alice","token":""})") << false;
        QTest::newRow("number token") << QByteArray(R"({"user":"alice","token":7})") << false;
        // In the raw string \r\n are JSON escapes, so the text itself is valid and the break
        // appears only once the token is decoded. The check has to look at the decoded value.
        QTest::newRow("line break in token")
            << QByteArray(R"({"user":"alice","token":"t1\r\nX-Other: 1"})") << false;
        QTest::newRow("NUL in token")
            << QByteArray(R"({"user":"alice","token":"t\u0000"})") << false;
        QTest::newRow("line break in user")
            << QByteArray(R"({"user":"alice\nSigned in as root","token":"t1"})") << false;
        // User and token are good here and the JSON is well formed; the 100 nested arrays in the
        // extra member are the only ground for refusal.
        QTest::newRow("nested too deep") << QByteArray(R"({"user":"a","token":"t","x":)") +
                                                QByteArray(100, '[') + QByteArray(100, ']') + "}"
                                         << false;
        // 70000 characters exceed 65536 bytes, while the JSON is otherwise in order.
        QTest::newRow("over 64 KiB")
            << QByteArray(R"({"user":"a","token":")") + QByteArray(70000, 'x') + "\"}" << false;
    }

    void foreign_text_is_not_used() {
        QFETCH(QByteArray, text);
        QFETCH(bool, used);
        QCOMPARE(read_remembered_sign_in(text.toStdString()).has_value(), used);
    }
};

QTEST_GUILESS_MAIN(RememberedSignInTest)
#include "test_remembered_sign_in.moc"
