/*
 * Feeds HTTP replies to the reader and compares its final state and what its two callbacks
 * received with a table of expected results. A helper cuts the text at given points and records
 * the status, announced length, location and body, so a test can repeat one reply with many cuts
 * and show that the result does not depend on how the bytes arrive. Two further tests cover the
 * location field and callbacks that refuse to go on.
 */
#include <QtTest>

#include <string>

#include "base/http_reply_reader.h"

namespace {

using State = HttpReplyReader::State;

// The initial -2 in announced means that no head was reported, unlike the reader's own -1 for a
// head without a usable length.
struct Read {
    State state = State::Head;
    long status = 0;
    long long announced = -2;
    std::string location;
    std::string body;
    int heads = 0;
    bool explained = true;  // a failure comes with its reason
};

// Reads text fed in the given pieces, then, when closed, the connection's end.
Read read(const std::string& text, const std::vector<size_t>& cuts, bool closed) {
    Read out;
    HttpReplyReader reader(
        [&](const HttpReplyReader::Head& head) {
            ++out.heads;
            out.status = head.status;
            out.announced = head.announced_size;
            out.location = head.location;
            return true;
        },
        [&](const char* data, size_t size) {
            out.body.append(data, size);
            return true;
        });
    size_t from = 0;
    for (size_t cut : cuts) {
        reader.feed(text.data() + from, cut - from);
        from = cut;
    }
    reader.feed(text.data() + from, text.size() - from);
    // Only finish() tells the reader that the connection ended. Without it a half-read body is
    // still waiting, not failed.
    out.state = closed ? reader.finish() : reader.state();
    out.explained = out.state != State::Failed || !reader.error().empty();
    return out;
}

// Each field brings its own line end, and the one added here makes the blank line that closes the
// head.
std::string head(const std::string& fields) {
    return "HTTP/1.1 200 OK\r\n" + fields + "\r\n";
}

}  // namespace

// Lets the state be a column of test data. It stands outside the unnamed namespace because the
// macro specialises a Qt template.
Q_DECLARE_METATYPE(HttpReplyReader::State)

// An HTTP/1.1 reply read from bytes split anywhere: framing, interim replies and malformed or
// hostile heads and chunks.
class HttpReplyReaderTest : public QObject {
    Q_OBJECT

  private slots:
    void replies_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<qlonglong>("announced");
        QTest::addColumn<QByteArray>("body");
        // The defaults describe a reply that failed before its head was reported, and status 0
        // marks such a row for replies().
        auto row = [](const char* name, const std::string& text, bool closed, State state,
                      int status = 0, qlonglong announced = -2, const char* body = "") {
            QTest::newRow(name) << QByteArray::fromStdString(text) << closed << state << status
                                << announced << QByteArray(body);
        };
        row("length", head("Content-Length: 5\r\n") + "hello", false, State::Done, 200, 5, "hello");
        row("bytes past the length are not body", head("Content-Length: 2\r\n") + "hello", false,
            State::Done, 200, 2, "he");
        // The chunks carry 5 and 6 bytes. The extension after the semicolon and the trailer field
        // are read past and do not reach the body.
        row("chunks, an extension and a trailer",
            head("Transfer-Encoding: chunked\r\n") +
                "5;x=1\r\nhello\r\n6\r\n world\r\n0\r\nT: 1\r\n\r\n",
            false, State::Done, 200, -1, "hello world");
        // The length of 99 is not even announced, and the coding's name is matched whatever its
        // case.
        row("chunks win over a length",
            head("Content-Length: 99\r\nTransfer-Encoding: Chunked\r\n") + "2\r\nok\r\n0\r\n\r\n",
            false, State::Done, 200, -1, "ok");
        // With neither a length nor chunks, the close itself ends the body, so here it means
        // success.
        row("until the connection closes", "HTTP/1.0 200 OK\r\n\r\nabc", true, State::Done, 200, -1,
            "abc");
        // Only the final head may reach the callback: the count of heads must be 1 and the status
        // 201.
        row("an interim reply is skipped",
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", false,
            State::Done, 201, 0);
        row("204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", false, State::Done, 204, -1);
        row("lines ending in LF alone", "HTTP/1.1 404 Not Found\nContent-Length: 2\n\nno", false,
            State::Done, 404, 2, "no");
        // The same bytes as in "closed inside the length" below, where the close turns waiting
        // into failure.
        row("a short read waits for more", head("Content-Length: 5\r\n") + "hel", false,
            State::Body, 200, 5, "hel");
        row("not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, State::Failed);
        row("no status digits", "HTTP/1.1 2x0 OK\r\n\r\n", false, State::Failed);
        row("two different lengths", head("Content-Length: 5\r\nContent-Length: 6\r\n"), false,
            State::Failed);
        row("negative length", head("Content-Length: -1\r\n"), false, State::Failed);
        row("hexadecimal length", head("Content-Length: 0x10\r\n"), false, State::Failed);
        // Greater than 9223372036854775807, the largest value a signed 64-bit length can hold.
        row("huge length", head("Content-Length: 9999999999999999999\r\n"), false, State::Failed);
        row("unknown coding", head("Transfer-Encoding: gzip, chunked\r\n"), false, State::Failed);
        row("folded field", head("Location: /a\r\n  /b\r\n"), false, State::Failed);
        row("field without a colon", head("Location /a\r\n"), false, State::Failed);
        row("space before the colon", head("Content-Length : 5\r\n") + "hello", false,
            State::Failed);
        row("bad chunk size", head("Transfer-Encoding: chunked\r\n") + "zz\r\n", false,
            State::Failed);
        // After "hel" a line end is due but "l" follows. The head and the three bytes were already
        // handed over, so they are still compared.
        row("chunk longer than its size", head("Transfer-Encoding: chunked\r\n") + "3\r\nhello\r\n",
            false, State::Failed, 200, -1, "hel");
        row("switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", false,
            State::Failed);
        row("closed before the head", "HTTP/1.1 200 OK\r\nContent-", true, State::Failed);
        row("closed inside the length", head("Content-Length: 5\r\n") + "hel", true, State::Failed,
            200, 5, "hel");
        row("closed inside the chunks", head("Transfer-Encoding: chunked\r\n") + "5\r\nhel", true,
            State::Failed, 200, -1, "hel");
        row("head too large", head("X: " + std::string(70 * 1024, 'a') + "\r\n"), false,
            State::Failed);
        // The head is complete before the chunk line fails, so the status is 200 and not the
        // default 0.
        row("chunk line too long",
            head("Transfer-Encoding: chunked\r\n") + "1;" + std::string(2000, 'a') + "\r\n", false,
            State::Failed, 200, -1);
    }

    // Whole, in two pieces at every point and byte by byte: the same reading each time.
    void replies() {
        QFETCH(QByteArray, text);
        QFETCH(bool, closed);
        QFETCH(State, state);
        QFETCH(int, status);
        QFETCH(qlonglong, announced);
        QFETCH(QByteArray, body);
        const std::string whole = text.toStdString();
        // The first entry has no cuts and feeds everything at once. A text of four bytes adds {1},
        // {2}, {3} and then {1, 2, 3}.
        std::vector<std::vector<size_t>> splits{{}};
        // The work grows with the square of the length, so a long text is read only whole. Of the
        // rows above, this applies to the oversized head.
        if (whole.size() < 4096) {
            std::vector<size_t> bytes;
            for (size_t cut = 1; cut < whole.size(); ++cut) {
                splits.push_back({cut});
                bytes.push_back(cut);
            }
            splits.push_back(bytes);
        }
        for (const auto& cuts : splits) {
            const Read got = read(whole, cuts, closed);
            // Names the first cut when a state differs, with 0 for the uncut text. The byte by
            // byte run also shows 1.
            const QByteArray where = QByteArray::number(cuts.empty() ? 0 : qulonglong(cuts[0]));
            QVERIFY2(got.state == state, where);
            QVERIFY(got.explained);
            // No head was reported, so there is nothing more to compare. Rows that fail later give
            // a status and go on.
            if (state == State::Failed && status == 0) continue;
            QCOMPARE(got.heads, 1);
            QCOMPARE(got.status, long(status));
            QCOMPARE(got.announced, announced);
            QCOMPARE(QByteArray::fromStdString(got.body), body);
        }
    }

    // The field name is found in lower case, and the blanks around its value are removed.
    void location_is_kept() {
        const Read got = read(
            "HTTP/1.1 302 Found\r\nlocation:  /next?a=1 \r\nContent-Length: 0\r\n\r\n", {}, false);
        QCOMPARE(got.location, std::string("/next?a=1"));
    }

    void either_callback_stops_the_reading() {
        const std::string text = head("Content-Length: 4\r\n") + "body";
        HttpReplyReader at_head([](const auto&) { return false; },
                                [](const char*, size_t) { return true; });
        // The body is in the same piece, yet the refusal at the head ends the reading within this
        // call.
        QCOMPARE(at_head.feed(text.data(), text.size()), State::Stopped);
        std::string seen;
        HttpReplyReader at_body([](const auto&) { return true; },
                                [&](const char* data, size_t size) {
                                    seen.append(data, size);
                                    return false;
                                });
        // Leaves out the last two bytes, so the body callback gets "bo" and refuses.
        QCOMPARE(at_body.feed(text.data(), text.size() - 2), State::Stopped);
        // Once stopped, the reader stays stopped: if the remaining "dy" still reached the
        // callback, seen would grow beyond "bo".
        QCOMPARE(at_body.feed(text.data() + text.size() - 2, 2), State::Stopped);
        QCOMPARE(seen, std::string("bo"));
    }
};

QTEST_GUILESS_MAIN(HttpReplyReaderTest)
#include "test_http_reply_reader.moc"
