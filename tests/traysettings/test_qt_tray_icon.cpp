#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <memory>

#include "desktop/qt_tray_icon.h"

namespace {

QStringList visible_actions(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (action->isVisible()) texts << (action->isSeparator() ? "-" : action->text());
    }
    return texts;
}

}  // namespace

class TestQtTrayIcon : public QObject {
    Q_OBJECT

    bool up = false;
    bool busy = false;
    int shows = 0;
    int connects = 0;

    std::unique_ptr<QtTrayIcon> make_icon() {
        QImage image(64, 64, QImage::Format_RGBA8888);
        image.fill(Qt::red);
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
    void init() {
        up = busy = false;
        shows = connects = 0;
    }

    void menu_holds_the_entries_in_order() {
        auto icon = make_icon();
        QCOMPARE(icon->tray()->contextMenu(), icon->menu());
        QCOMPARE(visible_actions(icon->menu()),
                 (QStringList{"Kolra v" KOLRA_PROJECT_VERSION, "-", "Show Portal", "Connect"}));
        const QList<QAction*> actions = icon->menu()->actions();
        QVERIFY(!actions[0]->isEnabled());
        QVERIFY(actions[2]->isEnabled());
        QCOMPARE(icon->tray()->toolTip(), QString("Kolra - Disconnected"));
        QVERIFY(!icon->tray()->icon().isNull());
    }

    void refresh_and_opening_the_menu_evaluate_visibility() {
        auto icon = make_icon();
        up = true;
        QCOMPARE(visible_actions(icon->menu()).last(), QString("Connect"));
        icon->refresh_menu();
        QCOMPARE(visible_actions(icon->menu()).last(), QString("Disconnect"));
        up = false;
        emit icon->menu()->aboutToShow();
        QCOMPARE(visible_actions(icon->menu()).last(), QString("Connect"));
    }

    void refresh_and_opening_the_menu_evaluate_availability() {
        auto icon = make_icon();
        QAction* connect = icon->menu()->actions()[3];
        QVERIFY(connect->isEnabled());
        busy = true;
        icon->refresh_menu();
        QVERIFY(!connect->isEnabled());
        busy = false;
        emit icon->menu()->aboutToShow();
        QVERIFY(connect->isEnabled());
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
        QCOMPARE(shows + connects, 0);
    }

    void title_and_image_can_be_replaced() {
        auto icon = make_icon();
        icon->set_title("Kolra - Connected");
        QCOMPARE(icon->tray()->toolTip(), QString("Kolra - Connected"));
        QImage teal(64, 64, QImage::Format_RGBA8888);
        teal.fill(QColor(0, 212, 170));
        icon->set_image(teal);
        const QImage shown = icon->tray()->icon().pixmap(64, 64).toImage();
        QCOMPARE(shown.pixelColor(32, 32), QColor(0, 212, 170));
    }
};

QTEST_MAIN(TestQtTrayIcon)
#include "test_qt_tray_icon.moc"
