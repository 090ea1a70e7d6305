/*
 * Checks the Qt tray icon through its real QMenu and QSystemTrayIcon. make_icon() builds a
 * five-entry menu whose callbacks read and change the test object's own fields, so a case alters a
 * field, makes the icon re-evaluate, and looks at the resulting actions. Outside Windows a further
 * case grabs the drawn notice and compares its pixels with the palette, using the contrast
 * helpers.
 */
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/app_style.h"
#include "base/palette.h"
#include "desktop/qt_tray_icon.h"

#ifndef _WIN32
#include "desktop/notice_balloon.h"
#endif

namespace {

// Reads the visibility stored in the actions and does not refresh it, so a test can see whether
// the icon has updated its menu.
QStringList visible_actions(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (action->isVisible()) texts << (action->isSeparator() ? "-" : action->text());
    }
    return texts;
}

#ifndef _WIN32
// Relative luminance as WCAG defines it: the sRGB channels are made linear, then weighted by how
// bright they look. Black gives 0 and white 1.
double luminance(const QColor& colour) {
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // Putting the lighter colour on top makes the order of arguments irrelevant. Equal colours
    // give 1; black and white give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
#endif

}  // namespace

class TestQtTrayIcon : public QObject {
    Q_OBJECT

    bool up = false;
    // The menu's callbacks read up and busy: up decides between Connect and Disconnect, busy makes
    // Connect unavailable.
    bool busy = false;
    int shows = 0;
    int connects = 0;

    std::unique_ptr<QtTrayIcon> make_icon() {
        QImage image(64, 64, QImage::Format_RGBA8888);
        image.fill(Qt::red);
        // The members of an entry are its text, whether it is enabled, and its visible, action and
        // availability functions; an empty entry is the separator. The lambdas hold this, which is
        // sound because the test object outlives the icons its cases make. Connect is at index 3
        // and Disconnect at 4.
        return std::make_unique<QtTrayIcon>(
            std::vector<TrayMenuEntry>{
                {"Kolra v" KOLRA_PROJECT_VERSION, false, {}, {}},
                {},
                {"Show Portal", true, {}, [this] { ++shows; }},
                {"Connect", true, [this] { return !up; }, [this] { ++connects; },
                 [this] { return !busy; }},
                {"Disconnect", true, [this] { return up; }, {}},
            },
            image, "Kolra - Disconnected");
    }

  private slots:
    // QtTest calls this before each case; the cases share one object, so counts and flags would
    // otherwise carry over.
    void init() {
        up = busy = false;
        shows = connects = 0;
    }

    void menu_holds_the_entries_in_order() {
        auto icon = make_icon();
        QCOMPARE(icon->tray()->contextMenu(), icon->menu());
        QCOMPARE(visible_actions(icon->menu()),
                 (QStringList{"Kolra v" KOLRA_PROJECT_VERSION, "-", "Show Portal", "Connect"}));
        // Hidden actions and separators are in this list too, so its indexes match those of the
        // entries.
        const QList<QAction*> actions = icon->menu()->actions();
        QVERIFY(!actions[0]->isEnabled());
        QVERIFY(actions[2]->isEnabled());
        QCOMPARE(icon->tray()->toolTip(), QString("Kolra - Disconnected"));
        QVERIFY(!icon->tray()->icon().isNull());
    }

    void refresh_and_opening_the_menu_evaluate_visibility() {
        auto icon = make_icon();
        up = true;
        // Changing the flag alone must not alter the menu; the texts change when visibility is
        // evaluated again.
        QCOMPARE(visible_actions(icon->menu()).last(), QString("Connect"));
        icon->refresh_menu();
        QCOMPARE(visible_actions(icon->menu()).last(), QString("Disconnect"));
        up = false;
        // Emitting the signal stands in for opening the menu, without a popup that would need
        // closing.
        emit icon->menu()->aboutToShow();
        QCOMPARE(visible_actions(icon->menu()).last(), QString("Connect"));
    }

    void refresh_and_opening_the_menu_evaluate_availability() {
        auto icon = make_icon();
        // The pointer is kept across both updates, so this case relies on the icon changing its
        // actions in place and not rebuilding them.
        QAction* connect = icon->menu()->actions()[3];
        QVERIFY(connect->isEnabled());
        busy = true;
        icon->refresh_menu();
        QVERIFY(!connect->isEnabled());
        busy = false;
        emit icon->menu()->aboutToShow();
        QVERIFY(connect->isEnabled());
        // An entry made disabled, with no availability function, must stay disabled after the
        // re-evaluation.
        QVERIFY(!icon->menu()->actions()[0]->isEnabled());
    }

    void choosing_an_entry_runs_its_action() {
        auto icon = make_icon();
        icon->menu()->actions()[3]->trigger();
        QCOMPARE(connects, 1);
        QCOMPARE(shows, 0);
    }

    void activating_the_icon_does_nothing() {
        auto icon = make_icon();
        for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick,
                            QSystemTrayIcon::MiddleClick}) {
            emit icon->tray()->activated(reason);
        }
        // Both counters only grow, so a sum of zero proves that neither action ran.
        QCOMPARE(shows + connects, 0);
    }

    void title_and_image_can_be_replaced() {
        auto icon = make_icon();
        icon->set_title("Kolra - Connected");
        QCOMPARE(icon->tray()->toolTip(), QString("Kolra - Connected"));
        QImage teal(64, 64, QImage::Format_RGBA8888);
        teal.fill(QColor(0, 212, 170));
        icon->set_image(teal);
        // QIcon has no comparison, so the icon is drawn back to pixels and its centre is checked.
        const QImage shown = icon->tray()->icon().pixmap(64, 64).toImage();
        QCOMPARE(shown.pixelColor(32, 32), QColor(0, 212, 170));
    }

    // Without a notification service the icon's notice is drawn in the client's palette, under
    // the application's style sheet: card behind, the text colour on it, one notice at a time,
    // gone at a click.
    void the_notice_is_drawn_in_the_clients_palette() {
#ifdef _WIN32
        QSKIP("Windows shows the icon's balloon in the system's look");
#else
        const Palette C;
        // Applied before the notice exists, so the notice is created under the style sheet.
        apply_application_style(C);
        auto icon = make_icon();
        icon->notify("VPN Connected", "Kolra");
        icon->notify("VPN Disconnected", "Kolra");
        QList<NoticeBalloon*> notices;
        QTRY_VERIFY([&] {
            // QTRY_VERIFY runs this lambda repeatedly until it holds or times out, so the list
            // starts empty on each try.
            notices.clear();
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* notice = qobject_cast<NoticeBalloon*>(widget);
                    notice && notice->isVisible())
                    notices << notice;
            }
            return notices.size() == 1;
        }());
        NoticeBalloon* notice = notices.front();
        QStringList texts;
        for (QLabel* label : notice->findChildren<QLabel*>()) texts << label->text();
        // The title label comes before the message, the reverse of notify()'s arguments. Finding
        // the second message shows that the newer notice is the one that stays.
        QCOMPARE(texts, (QStringList{"Kolra", "VPN Disconnected"}));

        const QImage drawn = notice->grab().toImage();
        const QColor card = C.color("card");
        QCOMPARE(drawn.pixelColor(4, drawn.height() / 2), card);
        QCOMPARE(drawn.pixelColor(0, 0), C.color("border"));
        // 1 is the lowest contrast there is, so it is a valid start for the maximum.
        double best = 1;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 1; x + 1 < drawn.width(); ++x)
                best = std::max(best, contrast(drawn.pixelColor(x, y), card));
        }
        // Smoothed glyph edges blend text and card, so the strongest pixel comes nearest the text
        // colour. The 5 % slack allows for glyphs without a fully covered pixel: if the full
        // contrast were 12, 11.4 would pass.
        QVERIFY2(best >= 0.95 * contrast(C.color("text"), card), qPrintable(QString::number(best)));
        for (QLabel* label : notice->findChildren<QLabel*>()) {
            // The pixel scan needs just one good pixel in the whole notice; this checks the colour
            // of each label.
            QCOMPARE(label->palette().color(label->foregroundRole()), C.color("text"));
        }

        // QPointer turns null when its object is deleted, so the wait below asks for destruction
        // and not merely for hiding.
        QPointer<NoticeBalloon> clicked(notice);
        QTest::mouseClick(notice, Qt::LeftButton);
        QTRY_VERIFY(!clicked);
#endif
    }
};

QTEST_MAIN(TestQtTrayIcon)
#include "test_qt_tray_icon.moc"
