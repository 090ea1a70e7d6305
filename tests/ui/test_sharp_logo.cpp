// At a scale factor of 2 the logos of the sign-in and main screens are drawn from the large
// image at twice their size, not blown up from the small images. Checked on a screenshot of
// the window.

#include <QApplication>
#include <QPainter>
#include <QtTest>

#include "client_test_env.h"
#include "ui/scaled_logo.h"
#include "ui_fixture.h"

namespace {

// The image scaled to size x size device pixels over a background, as a screen shows it.
QImage over(const QColor& background, const QString& resource, int size) {
    QImage out(size, size, QImage::Format_RGB32);
    out.fill(background);
    QPainter painter(&out);
    painter.drawImage(
        0, 0, QImage(resource).scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return out;
}

// Pixels that differ by more than 8 in some channel.
int differing(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) > 8 || std::abs(p.green() - q.green()) > 8 ||
                std::abs(p.blue() - q.blue()) > 8)
                ++count;
        }
    return count;
}

}  // namespace

class SharpLogoTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;
    TestControlPlane& cp_ = env_.plane;

  private slots:
    void logo_is_drawn_from_the_large_image_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("small");
        QTest::newRow("sign-in") << "sign-in" << 64 << ":/assets/klro_logo_64.png";
        QTest::newRow("main") << "main" << 32 << ":/assets/klro_logo_32.png";
    }

    void logo_is_drawn_from_the_large_image() {
        QFETCH(QString, screen);
        QFETCH(int, size);
        QFETCH(QString, small);
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        if (screen == "main") {
            cp_.route("GET", "/api/providers", {200, "[]"});
            f.sign_in_as("alice");
        }
        QApplication::processEvents();
        auto* logo = c.root()->findChild<ScaledLogo*>();
        QVERIFY(logo);
        QCOMPARE(logo->devicePixelRatioF(), 2.0);
        const QImage shot = c.root()->grab().toImage();
        QCOMPARE(shot.devicePixelRatio(), 2.0);
        const QPoint at = logo->mapTo(c.root(), QPoint(0, 0)) * 2;
        const QImage drawn = shot.copy(QRect(at, QSize(2 * size, 2 * size)));
        const QColor background = c.C.color("bg");
        const QImage sharp = over(background, ":/assets/klro_logo.png", 2 * size);
        const QImage blown_up =
            over(background, small, size)
                .scaled(2 * size, 2 * size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QCOMPARE(differing(drawn.convertToFormat(QImage::Format_RGB32), sharp), 0);
        QVERIFY(differing(blown_up, sharp) > 0);
    }
};

int main(int argc, char** argv) {
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    SharpLogoTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_sharp_logo.moc"
