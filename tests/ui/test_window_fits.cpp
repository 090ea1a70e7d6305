#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include "client_test_env.h"
#include "ui/main_screen.h"
#include "ui/register_screen.h"
#include "ui_fixture.h"

namespace {

// A 1920x1080 display at 200 % with a 48 px task bar, as the window sees it.
constexpr int SCREEN_WIDTH = 960;
constexpr int SCREEN_HEIGHT = 516;

QScrollArea* view_of(KLROClient& c) {
    return c.root()->findChild<QScrollArea*>("window_view");
}

}  // namespace

// On a display smaller than a screen's declared size, the window stays within the display and
// scrolls; the screen inside keeps its size, so nothing in it is squeezed or cut.
class WindowFitTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;
    TestControlPlane& cp_ = env_.plane;

    static void fits(KLROClient& c, QWidget* screen, QSize declared) {
        QTRY_VERIFY(c.root()->isVisible());
        QVERIFY(c.root()->width() <= SCREEN_WIDTH);
        QVERIFY(c.root()->height() <= SCREEN_HEIGHT);
        QCOMPARE(c.root()->width(), std::min(declared.width(), SCREEN_WIDTH));
        QTRY_COMPARE(screen->size(), declared);
        QScrollBar* bar = view_of(c)->verticalScrollBar();
        QVERIFY(bar->isVisible());
        bar->setValue(bar->maximum());
        // Scrolled to the end, the screen's bottom edge is in view.
        const QPoint bottom = screen->mapTo(c.root(), QPoint(0, declared.height() - 1));
        QVERIFY(c.root()->rect().contains(bottom));
    }

  private slots:
    void initTestCase() { QVERIFY(env_.log_open); }

    void sign_in_screen() {
        UiFixture f(cp_);
        fits(*f.client, f.client->login_screen(), {400, 560});
    }

    // The account screen scrolls itself: it takes the window's height, and its own view
    // scrolls down to CREATE ACCOUNT.
    void account_screen() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        c.show_register();
        QTRY_VERIFY(c.root()->isVisible());
        QVERIFY(c.root()->height() <= SCREEN_HEIGHT);
        QCOMPARE(c.root()->width(), 400);
        QTRY_COMPARE(c.register_screen()->height(), c.root()->height());
        auto* own = c.register_screen()->findChild<QScrollArea*>();
        QVERIFY(own);
        own->verticalScrollBar()->setValue(own->verticalScrollBar()->maximum());
        QPushButton* create = button_named(c.root(), "CREATE ACCOUNT");
        QVERIFY(create);
        const QRect shown(create->mapTo(c.root(), QPoint(0, 0)), create->size());
        QVERIFY(c.root()->rect().contains(shown));
    }

    void main_screen() {
        UiFixture f(cp_);
        f.cp.route("GET", "/api/providers", {200, "[]"});
        f.sign_in_as("bob");
        fits(*f.client, f.client->main_screen(), {620, 580});
    }

    // Tab to a control below the fold scrolls it into view.
    void tab_scrolls_to_the_focused_control() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        QTRY_VERIFY(c.root()->isVisible());
        c.root()->activateWindow();
        QPushButton* create = button_named(c.root(), "CREATE ACCOUNT");
        QVERIFY(create);
        for (int i = 0; i < 8 && !create->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(create->hasFocus());
        const QRect shown(create->mapTo(c.root(), QPoint(0, 0)), create->size());
        QVERIFY(c.root()->rect().contains(shown));
    }
};

int main(int argc, char** argv) {
    QTemporaryDir dir;
    // The platform's options are separated by colons, which a Windows path holds: the file is
    // named relative to the working directory.
    QDir::setCurrent(dir.path());
    write_file("screens.json",
               QString(R"({"screens":[{"name":"small","x":0,"y":0,"width":%1,)"
                       R"("height":%2,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                   .arg(SCREEN_WIDTH)
                   .arg(SCREEN_HEIGHT)
                   .toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screens.json");
    QApplication app(argc, argv);
    WindowFitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_fits.moc"
