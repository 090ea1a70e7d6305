/*
 * Opens the debug log once in a temporary environment, then writes through the logging calls and
 * reads the whole file back. The test functions run in the order they are declared and share one
 * growing file, so the first looks at its start and later ones look at its end or filter by text.
 */
#include <QtTest>

#include <thread>
#include <vector>

#include "base/debug_log.h"
#include "temp_env.h"

// The debug log's place, line form and appending, as one process writes it.
class DebugLogTest : public QObject {
    Q_OBJECT

    TempEnv env_;
    // The log is a text file: its lines end in CR LF on Windows.
    inline static const QRegularExpression line_end{"\r?\n"};

    // Skipping empty parts drops the piece after the final line end, so last() is the last line
    // written. A message must have reached the file by the time its logging call returns.
    QStringList lines() {
        return QString::fromLocal8Bit(read_file(env_.work() + "/klro_debug.log"))
            .split(line_end, Qt::SkipEmptyParts);
    }

  private slots:
    void initTestCase() {
        // Written before the log is opened, so an open that truncated the file would be noticed.
        write_file(env_.work() + "/klro_debug.log", "left by an earlier run\n");
        QVERIFY(open_debug_log());
    }

    void earlier_content_is_kept_and_banner_follows() {
        const QStringList all = lines();
        // value() gives an empty string past the end, so a short log fails the comparison instead
        // of stopping the program.
        QCOMPARE(all.value(0), QString("left by an earlier run"));
        static const QRegularExpression banner(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} === KLRO CLIENT STARTED ===$)");
        QVERIFY2(banner.match(all.value(1)).hasMatch(), qPrintable(all.value(1)));
    }

    void message_lines_carry_time_and_blank() {
        log_debug("API response: 200");
        log_error("Load failed: first\nsecond");
        const QStringList all = lines();
        static const QRegularExpression stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (.*)$)");
        // The two calls make three lines, counted here from the end. The second line of a message
        // carries no time of its own.
        const auto debug = stamped.match(all.value(all.size() - 3));
        QVERIFY(debug.hasMatch());
        QCOMPARE(debug.captured(1), QString("API response: 200"));
        QCOMPARE(stamped.match(all.value(all.size() - 2)).captured(1),
                 QString("Load failed: first"));
        QCOMPARE(all.last(), QString("second"));
    }

    void qt_messages_land_in_the_log() {
        install_qt_message_handler();
        qWarning("a toolkit warning");
        // The handler serves the whole process, so Qt's default is put back before later messages
        // can reach the log.
        qInstallMessageHandler(nullptr);
        QVERIFY(lines().last().endsWith(" a toolkit warning"));
    }

    void threads_do_not_interleave_lines() {
        std::vector<std::thread> writers;
        for (int t = 0; t < 8; ++t) {
            writers.emplace_back([t] {
                for (int i = 0; i < 200; ++i) log_debug("thread " + std::to_string(t) + " line");
            });
        }
        for (auto& writer : writers) writer.join();
        // The time takes 23 characters: 10 for the date, a space and 12 for the time with
        // milliseconds.
        static const QRegularExpression whole(R"(^[\d\-: ,]{23} thread \d line$)");
        int count = 0;
        for (const QString& line : lines()) {
            if (!line.contains("thread ")) continue;
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
            ++count;
        }
        // 8 threads times 200 lines: a lost line shows here, a mixed one in the match above.
        QCOMPARE(count, 1600);
    }
};

QTEST_GUILESS_MAIN(DebugLogTest)
#include "test_debug_log.moc"
