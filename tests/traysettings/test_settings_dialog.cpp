/*
 * Drives the settings dialog with real mouse and key events and checks what it shows and what it
 * leaves behind. A typical case prepares the settings file or the login registration, starts a
 * client through the fixture, opens the dialog, turns boxes and leaves by some route. It then
 * compares the file on disk, the autostart entry and the client's settings in memory. Dialogs are
 * held in QPointer where a case must see them destroyed, which happens later in the event loop.
 */
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <memory>

#include "client_fixture.h"
#include "desktop/autostart_xdg.h"
#include "desktop/settings_file.h"

namespace {

// Builds the exact bytes expected of a saved file: members a and b give an opening brace, "  a,"
// and "  b" on lines of their own, and a closing brace with no newline after it.
QByteArray lines(const QStringList& members) {
    return ("{\n  " + members.join(",\n  ") + "\n}").toUtf8();
}

// What Save writes when nothing was changed. Files are compared byte by byte, so the order of
// members matters as well.
const QByteArray kDefaultFile = lines({"\"auto_start\": false", "\"minimize_to_tray\": true",
                                       "\"auto_connect\": false", "\"kill_switch\": false"});

QString autostart_path() {
    return QString::fromStdString(autostart_entry_path());
}

QList<bool> box_states(QDialog* dialog) {
    QList<bool> states;
    // The states follow box_texts(): login start, tray on close, auto-connect, kill switch. The
    // box is used without a null check, so the dialog must be the settings dialog.
    for (const QString& text : box_texts()) states << find_box(dialog, text)->isChecked();
    return states;
}

}  // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<ClientFixture> f_;

    // Opens a dialog with show_settings and waits until it can take clicks.
    QDialog* open(KLROClient& client) {
        // Comparing counts lets this work with dialogs already open: exactly one more must appear,
        // and being the newest it is last. Null tells the caller that this failed.
        const qsizetype before = open_dialogs(client).size();
        client.show_settings();
        const QList<QDialog*> dialogs = open_dialogs(client);
        if (dialogs.size() != before + 1) return nullptr;
        // Mouse events need a window that is really on screen.
        if (!QTest::qWaitForWindowExposed(dialogs.last())) return nullptr;
        return dialogs.last();
    }

    void click(QWidget* widget) {
        // By default a failed check in a helper records the failure and returns from the helper,
        // not from the case that called it.
        QVERIFY(widget);
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    void click_boxes(QDialog* dialog, const QStringList& texts) {
        for (const QString& text : texts) {
            QCheckBox* box = find_box(dialog, text);
            QVERIFY(box);
            const bool before = box->isChecked();
            click(box);
            // Catches a click that missed its box here, where it happened, and not later as a
            // puzzling difference in the saved file.
            QCOMPARE(box->isChecked(), !before);
        }
    }

    void register_autostart() {
        // A minimal entry, different from the one the client writes. The dialog must still count
        // it as registered, and Save must replace it with the full text.
        QVERIFY(write_file(autostart_path(), "[Desktop Entry]\nType=Application\n"));
    }

  private slots:
    // QtTest runs this before each data row and cleanup() after it, so no row sees another's files
    // or client.
    void init() { f_ = std::make_unique<ClientFixture>(); }
    // Members are destroyed in reverse order, so the client goes before the tray record and the
    // temporary environment it uses.
    void cleanup() { f_.reset(); }

    // The dialog of 380 x 340 is centred on the window. For the main screen x is 100 + (620 - 380)
    // / 2 = 220 and y is 50 + (580 - 340) / 2 = 170.
    void geometry_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPoint>("window_pos");
        QTest::addColumn<QPoint>("dialog_pos");
        QTest::newRow("main screen") << QSize(620, 580) << QPoint(100, 50) << QPoint(220, 170);
        QTest::newRow("sign-in screen") << QSize(400, 560) << QPoint(100, 50) << QPoint(110, 160);
        // Half of 401 - 380 is 10.5, taken as 10, so x is 7 + 10 = 17.
        QTest::newRow("odd sizes round down") << QSize(401, 561) << QPoint(7, 9) << QPoint(17, 119);
        // Here the offset is negative: half of 375 - 380 is -2.5 and must become -3, giving 297.
        // Integer division in C++ would cut it to -2 and give 298.
        QTest::newRow("narrower than the dialog")
            << QSize(375, 335) << QPoint(300, 300) << QPoint(297, 297);
    }

    void geometry() {
        QFETCH(QSize, window);
        QFETCH(QPoint, window_pos);
        QFETCH(QPoint, dialog_pos);
        KLROClient& client = f_->start();
        // The window gets its size and place before the dialog opens, since the dialog's position
        // is derived from them.
        client.root()->setFixedSize(window);
        client.root()->move(window_pos);
        QDialog* dialog = open(client);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Kolra - Settings"));
        QCOMPARE(dialog->size(), QSize(380, 340));
        // Equal limits mean that the user cannot resize the dialog.
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        QCOMPARE(dialog->pos(), dialog_pos);
        QVERIFY(dialog->isModal());
        QCOMPARE(QApplication::activeModalWidget(), dialog);
    }

    void contents_and_buttons() {
        KLROClient& client = f_->start();
        QDialog* dialog = open(client);
        QVERIFY(dialog);
        QStringList labels;
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            // isVisibleTo() leaves out labels that are hidden within the dialog.
            if (label->isVisibleTo(dialog)) labels << label->text();
        }
        QCOMPARE(labels,
                 (QStringList{QString::fromUtf8("\u2699 Settings"),
                              "On: while the VPN is on, re-connecting or lost, nothing\n"
                              "leaves this computer outside it. Disconnect lifts the block.",
                              "Kolra v" KOLRA_PROJECT_VERSION}));
        QCOMPARE(dialog->grab().toImage().pixelColor(3, 3), client.C.color("bg"));
        int previous_bottom = 0;
        for (const QString& text : box_texts()) {
            QCheckBox* box = find_box(dialog, text);
            QVERIFY(box);
            // Each box must begin below the bottom of the one before, which proves both the order
            // and the absence of overlap. The coordinates are relative to the parent widget.
            QVERIFY(box->y() > previous_bottom);
            QCOMPARE(box->palette().color(QPalette::Base), client.C.color("card"));
            QCOMPARE(box->palette().color(QPalette::WindowText), client.C.color("text"));
            previous_bottom = box->geometry().bottom();
        }
        QPushButton* cancel = find_button(dialog, "Cancel");
        QPushButton* save = find_button(dialog, "Save");
        QVERIFY(cancel && save);
        // mapTo() gives dialog coordinates even when the buttons sit inside nested widgets. The
        // right edge of Save must be at 380 - 25 = 355.
        QCOMPARE(save->mapTo(dialog, QPoint(save->width(), 0)).x(), 380 - 25);
        // The distance between the left edges is the width of Cancel plus the gap, so this fixes
        // the gap at 5 pixels with Cancel on the left.
        QCOMPARE(save->mapTo(dialog, QPoint(0, 0)).x() - cancel->mapTo(dialog, QPoint(0, 0)).x(),
                 cancel->width() + 5);
        QVERIFY(save->font().bold());
        QVERIFY(!cancel->font().bold());
    }

    void initial_states_data() {
        QTest::addColumn<QByteArray>("file");  // empty: no settings file
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QList<bool>>("states");
        QTest::newRow("first start")
            << QByteArray() << false << QList<bool>{false, true, false, false};
        QTest::newRow("registered at logon")
            << QByteArray() << true << QList<bool>{true, true, false, false};
        // The first box follows the registration on the system, so auto_start in the file does not
        // tick it. The absent auto_connect takes its default, false.
        QTest::newRow("file's auto_start is not the registration")
            << QByteArray(R"({"auto_start": true, "minimize_to_tray": false, "kill_switch": true})")
            << false << QList<bool>{false, false, false, true};
        // Values that are not booleans count by their truth: "yes" ticks its box, 0 and null do
        // not.
        QTest::newRow("values by their truth")
            << QByteArray(R"({"auto_connect": "yes", "minimize_to_tray": 0, "kill_switch": null})")
            << false << QList<bool>{false, false, true, false};
    }

    void initial_states() {
        QFETCH(QByteArray, file);
        QFETCH(bool, registered);
        QFETCH(QList<bool>, states);
        // File and registration are in place before start(), so the client meets them as it would
        // at launch.
        if (!file.isEmpty()) QVERIFY(write_file(f_->settings_path(), file));
        if (registered) register_autostart();
        KLROClient& client = f_->start();
        QDialog* dialog = open(client);
        QVERIFY(dialog);
        QCOMPARE(box_states(dialog), states);
    }

    void save_data() {
        QTest::addColumn<QByteArray>("file");  // empty: no settings file
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<bool>("registered_after");
        QTest::newRow("nothing changed")
            << QByteArray() << false << QStringList() << kDefaultFile << false;
        // With no file the tray box starts ticked, so turning the four boxes clears that one and
        // ticks the others.
        QTest::newRow("every box turned")
            << QByteArray() << false << box_texts()
            << lines({"\"auto_start\": true", "\"minimize_to_tray\": false",
                      "\"auto_connect\": true", "\"kill_switch\": true"})
            << true;
        // The registration ticks the first box at the start; the click clears it, and Save must
        // then delete the entry.
        QTest::newRow("registration removed")
            << QByteArray() << true << QStringList{box_texts()[0]} << kDefaultFile << false;
        QTest::newRow("registration kept")
            << QByteArray() << true << QStringList()
            << lines({"\"auto_start\": true", "\"minimize_to_tray\": true",
                      "\"auto_connect\": false", "\"kill_switch\": false"})
            << true;
        // Save turns 1 into true, takes auto_start from the unticked box and not from the file,
        // and keeps the unknown theme member after the four known ones.
        QTest::newRow("extra member and odd values")
            << QByteArray(R"({"theme": "dark", "kill_switch": 1, "auto_start": true})") << false
            << QStringList()
            << lines({"\"auto_start\": false", "\"minimize_to_tray\": true",
                      "\"auto_connect\": false", "\"kill_switch\": true", "\"theme\": \"dark\""})
            << false;
    }

    void save() {
        QFETCH(QByteArray, file);
        QFETCH(bool, registered);
        QFETCH(QStringList, clicks);
        QFETCH(QByteArray, saved);
        QFETCH(bool, registered_after);
        if (!file.isEmpty()) QVERIFY(write_file(f_->settings_path(), file));
        if (registered) register_autostart();
        KLROClient& client = f_->start();
        QPointer<QDialog> dialog = open(client);
        QVERIFY(dialog);
        click_boxes(dialog, clicks);
        click(find_button(dialog, "Save"));
        QCOMPARE(read_file(f_->settings_path()), saved);
        // The entry has to start the running program, which here is the test executable itself.
        const QByteArray entry = QByteArray::fromStdString(
            autostart_entry_text(QCoreApplication::applicationFilePath().toStdString()));
        QCOMPARE(read_file(autostart_path()), registered_after ? entry : QByteArray());
        // The settings in memory must give the same text as the file, so the two cannot have
        // drifted apart.
        QCOMPARE(QByteArray::fromStdString(dump_settings(client.settings(), false)), saved);
        QTRY_VERIFY(!dialog);

        QDialog* again = open(client);
        QVERIFY(again);
        // The first box is compared with the registration, the other three with the settings in
        // memory.
        QCOMPARE(
            box_states(again),
            (QList<bool>{registered_after, setting_truth(client.settings()["minimize_to_tray"]),
                         setting_truth(client.settings()["auto_connect"]),
                         setting_truth(client.settings()["kill_switch"])}));
    }

    // A settings file that cannot be written keeps the dialog open, saying why, and applies
    // nothing: what the user chose is not lost without a word.
    void a_save_that_fails_says_why_and_keeps_the_dialog() {
        KLROClient& client = f_->start();
        // A directory in the file's place makes the write fail even for a user whom file
        // permissions would not stop.
        QVERIFY(QDir().mkpath(f_->settings_path()));  // a directory where the file goes
        QPointer<QDialog> dialog = open(client);
        QVERIFY(dialog);
        click_boxes(dialog, {"Kill switch (block traffic when VPN disconnects)"});
        click(find_button(dialog, "Save"));
        // Gives a delayed deletion time to run; if Save had closed the dialog, the pointer would
        // be null by the next line.
        QTest::qWait(50);
        QVERIFY(dialog);
        auto* failure = dialog->findChild<QLabel*>("save_failure");
        QVERIFY(failure && failure->isVisibleTo(dialog));
        // The size check asks for a reason after the fixed words, whatever the system calls the
        // error.
        QVERIFY2(failure->text().startsWith("Settings could not be saved: ") &&
                     failure->text().size() > QString("Settings could not be saved: ").size(),
                 qPrintable(failure->text()));
        QVERIFY(client.settings() == default_settings());
        // With the obstacle gone, Save is pressed again in the same dialog. The kill switch must
        // still be ticked from before, so the retry needs no new input.
        QVERIFY(QDir(f_->settings_path()).removeRecursively());
        click(find_button(dialog, "Save"));
        QTRY_VERIFY(!dialog);
        QVERIFY(setting_truth(client.settings()["kill_switch"]));
    }

    void leaving_without_save_changes_nothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("title-bar close") << "close";
        QTest::newRow("Escape") << "escape";
    }

    void leaving_without_save_changes_nothing() {
        QFETCH(QString, how);
        KLROClient& client = f_->start();
        QPointer<QDialog> dialog = open(client);
        QVERIFY(dialog);
        click_boxes(dialog, box_texts());
        if (how == "cancel") click(find_button(dialog, "Cancel"));
        // close() returns false if the dialog refuses to close.
        if (how == "close") QVERIFY(dialog->close());
        if (how == "escape") QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!dialog);
        // No file existed at the start, so its absence shows that nothing was written.
        QVERIFY(!QFile::exists(f_->settings_path()));
        QVERIFY(!QFile::exists(autostart_path()));
        QVERIFY(client.settings() == default_settings());
        QDialog* again = open(client);
        QVERIFY(again);
        // The new dialog must show the defaults and not the boxes turned in the discarded one.
        QCOMPARE(box_states(again), (QList<bool>{false, true, false, false}));
    }

    void return_key_neither_saves_nor_closes_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }

    void return_key_neither_saves_nor_closes() {
        QFETCH(int, key);
        KLROClient& client = f_->start();
        QPointer<QDialog> dialog = open(client);
        QVERIFY(dialog);
        click_boxes(dialog, {box_texts()[3]});
        // QDialog normally passes Return and Enter on to a default button, so a key pressed on a
        // box could press Save or Cancel.
        QTest::keyClick(find_box(dialog, box_texts()[3]), Qt::Key(key));
        // Runs what the key press may have queued before the dialog is checked.
        QCoreApplication::processEvents();
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(find_box(dialog, box_texts()[3])->isChecked());
        QVERIFY(!QFile::exists(f_->settings_path()));
        // Save by mouse must still work after the key press, and must store the ticked box.
        click(find_button(dialog, "Save"));
        QVERIFY(read_file(f_->settings_path()).contains("\"kill_switch\": true"));
    }

    void second_dialog_from_the_tray_and_the_last_save_wins() {
        KLROClient& client = f_->start();
        // The tray icon may appear some time after start(), so its creation is awaited before the
        // menu entries are used.
        QTRY_COMPARE(f_->tray->created, 1);
        QPointer<QDialog> first = open(client);
        QVERIFY(first);
        // The entry's action is called directly, so the first dialog being modal does not block
        // it.
        QVERIFY(choose_entry(f_->tray->entries, "Settings"));
        QTRY_COMPARE(open_dialogs(client).size(), 2);
        QPointer<QDialog> second = open_dialogs(client).last();
        QVERIFY(QTest::qWaitForWindowExposed(second));
        QCOMPARE(QApplication::activeModalWidget(), second.data());

        click_boxes(second, {box_texts()[3]});
        click(find_button(second, "Save"));
        QTRY_VERIFY(!second);
        QVERIFY(read_file(f_->settings_path()).contains("\"kill_switch\": true"));

        click(find_button(first, "Save"));
        QTRY_VERIFY(!first);
        // The first dialog still holds the states it was opened with, kill switch off, and its
        // Save writes them over the second dialog's choice.
        QCOMPARE(read_file(f_->settings_path()), kDefaultFile);
    }

    void next_close_honours_the_saved_tray_choice_data() {
        QTest::addColumn<bool>("untick_tray_box");
        QTest::newRow("kept: close hides") << false;
        QTest::newRow("turned off: close quits") << true;
    }

    void next_close_honours_the_saved_tray_choice() {
        QFETCH(bool, untick_tray_box);
        KLROClient& client = f_->start();
        QTRY_COMPARE(f_->tray->created, 1);
        QPointer<QDialog> dialog = open(client);
        QVERIFY(dialog);
        // The tray box is ticked by default, so one click turns it off.
        if (untick_tray_box) click_boxes(dialog, {box_texts()[1]});
        click(find_button(dialog, "Save"));
        QTRY_VERIFY(!dialog);

        client.root()->close();
        if (untick_tray_box) {
            // Quitting destroys the main window, after which root() is null.
            QTRY_VERIFY(!client.root());
            QVERIFY(f_->tray->stopped);
            return;
        }
        QVERIFY(!client.root()->isVisible());
        bool turned = false;
        // Gives the event loop a turn before the checks, so that a quit set off by the close has a
        // chance to show itself.
        client.schedule_on_ui(0, [&] { turned = true; });
        QTRY_VERIFY(turned);
        QVERIFY(client.root());
        QVERIFY(!f_->tray->stopped);
    }

    void screen_switch_destroys_the_dialog_unsaved() {
        KLROClient& client = f_->start();
        QPointer<QDialog> dialog = open(client);
        QVERIFY(dialog);
        click_boxes(dialog, box_texts());
        // Clearing the screen must take the open dialog with it, and the turned boxes must reach
        // neither the settings file nor the autostart entry.
        client.clear();
        QTRY_VERIFY(!dialog);
        QVERIFY(!QFile::exists(f_->settings_path()));
        QVERIFY(!QFile::exists(autostart_path()));
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
