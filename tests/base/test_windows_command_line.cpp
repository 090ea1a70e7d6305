// Windows command-line quoting, on every build: what a hostile kolra:// link becomes in the
// command line of a program that Kolra starts. The Windows build reads each line back with
// CommandLineToArgvW, as the started program does.
#include <QtTest>

#include <string>
#include <vector>

#include "base/windows_command_line.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

#ifdef _WIN32
// The arguments Windows reads back from line, the program's own first.
QStringList split_by_windows(const std::string& line) {
    int count = 0;
    // Held in a variable because the pointer from utf16() is valid only while the string lives.
    // The cast works because wchar_t has 16 bits on Windows.
    const QString text = QString::fromStdString(line);
    LPWSTR* parts = CommandLineToArgvW(reinterpret_cast<LPCWSTR>(text.utf16()), &count);
    QStringList out;
    for (int i = 0; i < count; ++i) out << QString::fromWCharArray(parts[i]);
    // One block holds the pointers and the strings they point to, so it is released only after the
    // arguments are copied out.
    LocalFree(parts);
    return out;
}
#endif

}  // namespace

// Compares quoted text with exact expected strings, first for single arguments from a table, then
// for joined arguments and for whole command lines. The expected strings are C++ literals, so each
// backslash or quote in them is escaped once more than in the real line.
class WindowsCommandLineTest : public QObject {
    Q_OBJECT

  private slots:
    void one_argument_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain link") << "kolra://connect?token=abc"
                                    << "kolra://connect?token=abc";
        // Without the pair of quotes an empty argument would vanish from the line and shift those
        // after it.
        QTest::newRow("empty") << ""
                               << "\"\"";
        QTest::newRow("blank") << "kolra://connect?token=a b"
                               << "\"kolra://connect?token=a b\"";
        QTest::newRow("tab") << "kolra://a\tb"
                             << "\"kolra://a\tb\"";
        QTest::newRow("line feed") << "kolra://a\nb"
                                   << "\"kolra://a\nb\"";
        QTest::newRow("vertical tab") << "kolra://a\vb"
                                      << "\"kolra://a\vb\"";
        // Each inner quote gets a backslash, so the blanks stay inside one argument and
        // --minimized does not become a switch.
        QTest::newRow("quotes that would end it and add an argument")
            << "kolra://x\" --minimized \"y"
            << "\"kolra://x\\\" --minimized \\\"y\"";
        QTest::newRow("lone quote") << "kolra://\""
                                    << "\"kolra://\\\"\"";
        // One backslash before a quote becomes three: two stand for the backslash itself and the
        // third escapes the quote.
        QTest::newRow("backslash escaping its quote") << "kolra://x\\\" --evil"
                                                      << "\"kolra://x\\\\\\\" --evil\"";
        // Two backslashes before a quote become five: 2 * 2 for themselves and one for the quote.
        QTest::newRow("backslashes before a quote") << "kolra://a\\\\\"b"
                                                    << "\"kolra://a\\\\\\\\\\\"b\"";
        // The closing quote follows the backslash directly, so the backslash is doubled; a single
        // one would make that quote part of the argument.
        QTest::newRow("trailing backslash that would escape the closing quote")
            << "kolra://a b\\"
            << "\"kolra://a b\\\\\"";
        // Backslashes are special only in front of a quote, so these two stay two although the
        // argument is quoted.
        QTest::newRow("backslashes elsewhere stay") << "kolra://a\\\\b c"
                                                    << "\"kolra://a\\\\b c\"";
        // No blank and no quote means no closing quote is added, and the backslash needs no
        // doubling.
        QTest::newRow("trailing backslash, unquoted") << "kolra://x\\"
                                                      << "kolra://x\\";
        QTest::newRow("shell characters mean nothing here") << "kolra://%PATH%&calc|more^<x>y"
                                                            << "kolra://%PATH%&calc|more^<x>y";
        QTest::newRow("UTF-8") << "kolra://connect?n=Zürich-東京"
                               << "kolra://connect?n=Zürich-東京";
    }

    void one_argument() {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        const std::string line = windows_quoted_argument(argument.toStdString());
        QCOMPARE(QString::fromStdString(line), quoted);
#ifdef _WIN32
        // The program name comes first because Windows parses the first item by other rules, in
        // which a backslash does not escape a quote. The parentheses keep the macro from splitting
        // the list at its comma.
        QCOMPARE(split_by_windows("kolra.exe " + line), (QStringList{"kolra.exe", argument}));
#endif
    }

    void arguments_joined() {
        // The second argument needs both rules at once, an escaped quote and a doubled final
        // backslash; the empty third one must still show up as a pair of quotes.
        const std::vector<std::string> arguments{"--minimized", "kolra://a\" b\\", ""};
        const std::string line = windows_arguments_line(arguments);
        QCOMPARE(QString::fromStdString(line), QString("--minimized \"kolra://a\\\" b\\\\\" \"\""));
        // No arguments give an empty line, unlike one empty argument.
        QCOMPARE(QString::fromStdString(windows_arguments_line({})), QString());
    }

    void program_and_arguments() {
        const std::string line =
            windows_command_line("C:\\Program Files\\Kolra\\kolra.exe", {"kolra://x\"y"});
        QCOMPARE(QString::fromStdString(line),
                 QString("\"C:\\Program Files\\Kolra\\kolra.exe\" \"kolra://x\\\"y\""));
        // With no arguments, no blank trails the program name.
        QCOMPARE(QString::fromStdString(windows_command_line("net", {})), QString("net"));
#ifdef _WIN32
        QCOMPARE(split_by_windows(line),
                 (QStringList{"C:\\Program Files\\Kolra\\kolra.exe", "kolra://x\"y"}));
#endif
    }
};

QTEST_GUILESS_MAIN(WindowsCommandLineTest)
#include "test_windows_command_line.moc"
