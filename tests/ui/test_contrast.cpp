/*
 * Paints parts of the client into images and measures the contrast between the pixels found there.
 * strongest() picks the ink out of an area, report() logs and returns its ratio to the background,
 * and the tests hold that against TEXT_CONTRAST or MARK_CONTRAST. Most tests build a UiFixture on
 * the shared control plane and bring up the screen they need before they grab it; the filter marks
 * are checked from palette colours alone.
 */
#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QToolTip>

#include "app/klro_client_testing.h"
#include "client_test_env.h"
#include "connection/session_controller.h"
#include "json_compare.h"
#include "ui/contrast.h"
#include "ui/login_screen.h"
#include "ui/main_screen.h"
#include "ui/provider_delegate.h"
#include "ui/provider_list_model.h"
#include "ui/provider_list_view.h"
#include "ui/register_screen.h"
#include "ui_fixture.h"

// Contrast ratios measured on what the client paints, with the palette's colours as reference:
// texts keep 4.5 : 1, the marks of controls 3 : 1. Each ratio goes to the test log.
class ContrastTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;
    // Refers into env_, which therefore has to be declared first.
    TestControlPlane& cp_ = env_.plane;
    const Palette C{};
    static constexpr int SCALE = 4;

    // Logs before the caller compares, so the measured value is in the log whether the check
    // passes or fails.
    static double report(const char* what, const QColor& a, const QColor& b) {
        const double ratio = contrast_ratio(a, b);
        qInfo("%s: %s on %s = %.2f : 1", what, qPrintable(a.name()), qPrintable(b.name()), ratio);
        return ratio;
    }

    // The pixel of area that stands out most against background.
    static QColor strongest(const QImage& image, const QRect& area, const QColor& background) {
        // Starting from background means that an area without any other colour returns background
        // itself, which callers use to recognise an empty cell. Blended glyph edges lie closer to
        // the background than the ink does, so they lose against a fully covered pixel.
        QColor best = background;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (contrast_ratio(image.pixelColor(x, y), background) >
                    contrast_ratio(best, background))
                    best = image.pixelColor(x, y);
        return best;
    }

    // Whether every pixel of area is a blend of background and ink (anti-aliased text in one
    // colour), within rounding.
    static bool only_blends(const QImage& image, const QRect& area, const QColor& background,
                            const QColor& ink) {
        // Treats colours as points in RGB space, where each blend of the two lies on the straight
        // line between them. ink must differ from background, or span has length zero and the
        // division below has no meaning.
        const QVector3D from(background.red(), background.green(), background.blue());
        const QVector3D span = QVector3D(ink.red(), ink.green(), ink.blue()) - from;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor p = image.pixelColor(x, y);
                const QVector3D offset = QVector3D(p.red(), p.green(), p.blue()) - from;
                // t is the share of ink in the pixel. From black to ink (200, 100, 0), the pixel
                // (100, 50, 0) gives 25000 / 50000 = 0.5 and lies on the line. The pixel (100,
                // 100, 0) gives 0.6, whose blend is (120, 60, 0), about 45 away, so it is another
                // colour.
                const float t = std::clamp(
                    QVector3D::dotProduct(offset, span) / span.lengthSquared(), 0.0f, 1.0f);
                if ((offset - t * span).length() > 3.0f) return false;
            }
        return true;
    }

    static json node(const std::string& id, json extra) {
        json record = {{"provider_id", id},
                       {"online", true},
                       {"status", "active"},
                       {"city", "Lyon"},
                       {"country", "France"}};
        // Values in extra replace the defaults of the same key. Latency and score have no default,
        // so a record lacks them unless the test gives them.
        for (auto& [key, value] : extra.items()) record[key] = value;
        return record;
    }

    static void open_main(UiFixture& f, const json& nodes) {
        // The answer must be in place before signing in, which leads to the main screen that shows
        // it.
        f.cp.route("GET", "/api/providers", {200, nodes.dump()});
        f.sign_in_as("alice");
    }

    QRect indicator(QCheckBox* box) {
        // The style works out the mark's place from the box's size and returns it in the box's own
        // coordinates, which are those of the grabbed image.
        QStyleOptionButton option;
        option.initFrom(box);
        return box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    }

  private slots:
    void every_text_of_a_selected_row_is_readable_on_accent_data() {
        QTest::addColumn<json>("record");
        // The records differ in which values they have and how high these are, so that cells with
        // differing colours, and cells without a value, are all painted on the accent.
        QTest::newRow("green ping, dedicated")
            << node("node-green", {{"latency_ms", 20}, {"accepts_dedicated", true}});
        QTest::newRow("yellow ping and score")
            << node("node-yellow", {{"latency_ms", 70}, {"reputation_score", 75}});
        QTest::newRow("red score, no ping") << node("node-red", {{"reputation_score", 10}});
    }

    void every_text_of_a_selected_row_is_readable_on_accent() {
#ifdef _WIN32
        QSKIP("Wine has no Segoe UI: the stand-in font's ping and score texts overrun cell 5");
#endif
        QFETCH(json, record);
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        open_main(f, json::array({record}));
        c.select_provider(0);
        // Painted at four times the size, so that even the 7 pt texts have pixels that their
        // glyphs cover whole and that show the ink itself rather than a blend.
        const ProviderDelegate* delegate = c.main_screen()->list_canvas->provider_delegate();
        const QModelIndex index = c.main_screen()->list_canvas->provider_model()->index(0);
        // Carries no selected state; the row is painted as selected because of select_provider(0)
        // above.
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, c.main_screen()->list_canvas->viewport()->width(),
                            delegate->row_height() + 1);
        QImage image(option.rect.size() * SCALE, QImage::Format_RGB32);
        // Set before the painter is made, so the delegate goes on painting in logical units while
        // each unit covers SCALE by SCALE pixels.
        image.setDevicePixelRatio(SCALE);
        QPainter painter(&image);
        delegate->paint(&painter, option, index);
        painter.end();
        const QColor accent = C.color("accent");
        // Left edge of the current cell in logical units; the image needs it times SCALE. If
        // CELL_PAD were 6 and the first cell 50 wide, x would become 62 and the second text would
        // start at 68, image column 272.
        int x = 0;
        for (size_t i = 0; i < delegate->cells().size(); ++i) {
            const int width = delegate->cells()[i].width;
            const QRect cell(SCALE * (x + CELL_PAD), 0, SCALE * width,
                             SCALE * delegate->row_height());
            x += width + 2 * CELL_PAD;
            const QColor ink = strongest(image, cell, accent);
            if (ink == accent) continue;  // an empty cell
            const QByteArray what = "selected row, cell " + QByteArray::number(int(i) + 1);
            QVERIFY2(report(what, ink, accent) >= TEXT_CONTRAST, what);
            // The ratio covers only the strongest colour of the cell. This catches a second,
            // weaker one beside it, which would not lie between accent and ink.
            QVERIFY2(only_blends(image, cell, accent, ink), what);
        }
    }

    void check_box_marks_stand_out() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        c.show_settings();
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        const auto boxes = dialog->findChildren<QCheckBox*>();
        // Fixes the number of boxes, so that an empty search cannot let the loop pass without
        // measuring anything.
        QVERIFY(boxes.size() == 4);
        for (QCheckBox* box : boxes) {
            for (const bool on : {false, true}) {
                box->setChecked(on);
                const QImage image = box->grab().toImage();
                const QRect mark = indicator(box);
                // Halfway down the left edge, away from the corners, where rounding would blend
                // the outline with the background.
                const QColor outline = image.pixelColor(mark.left(), mark.center().y());
                QVERIFY(report("check-box outline on bg", outline, C.color("bg")) >= MARK_CONTRAST);
                // Two pixels in from the corner is past the outline and still clear of the tick,
                // so the fill can be read in both states.
                const QColor fill = image.pixelColor(mark.left() + 2, mark.top() + 2);
                QCOMPARE(fill.name(), C["card"]);
                if (on) {
                    // Shrinking the mark by 2 on each side leaves the outline out, which could
                    // otherwise be taken for the tick.
                    const QColor tick = strongest(image, mark.adjusted(2, 2, -2, -2), fill);
                    QVERIFY(report("check-box tick on card", tick, fill) >= MARK_CONTRAST);
                }
            }
        }
        dialog->close();
        c.show_register();
        // This box lies on a card rather than on the window's background, so its outline is
        // measured against a different colour.
        const QImage image = c.register_screen()->terms->grab().toImage();
        const QRect mark = indicator(c.register_screen()->terms);
        QVERIFY(report("terms box outline on card",
                       image.pixelColor(mark.left(), mark.center().y()),
                       C.color("card")) >= MARK_CONTRAST);
    }

    void filter_marks_stand_out() {
        // Nothing is painted here: the check holds for the marks as long as they are drawn in
        // these pairs of colours.
        QVERIFY(report("filter mark outline (dim) on bg", C.color("dim"), C.color("bg")) >=
                MARK_CONTRAST);
        QVERIFY(report("filter mark dot (text) on card", C.color("text"), C.color("card")) >=
                MARK_CONTRAST);
    }

    void scroll_bar_follows_the_palette() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        json nodes = json::array();
        // Enough rows to overflow the list; otherwise there would be nothing to scroll and no
        // handle apart from the groove.
        for (int i = 0; i < 40; ++i) nodes.push_back(node("n" + std::to_string(i), {}));
        open_main(f, nodes);
        QScrollBar* bar = c.main_screen()->list_canvas->verticalScrollBar();
        const QImage image = bar->grab().toImage();
        // Filled in by hand because the scroll bar's own initStyleOption() is protected. The style
        // derives the handle's length and place from the range, the page step and the position.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        const QRect slider = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                          QStyle::SC_ScrollBarSlider, bar);
        // Near the bottom of the bar: the list has not been scrolled, so the handle is at the top
        // and this pixel shows the bare groove.
        const QColor groove = image.pixelColor(image.width() / 2, image.height() - 2);
        const QColor handle = image.pixelColor(slider.center());
        QCOMPARE(groove.name(), C["card"]);
        QVERIFY(report("scroll-bar handle on groove", handle, groove) >= MARK_CONTRAST);
    }

    void tooltips_menus_and_message_boxes_follow_the_palette_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("tooltip") << "tooltip";
        QTest::newRow("menu") << "menu";
        QTest::newRow("message box") << "message box";
    }

    void tooltips_menus_and_message_boxes_follow_the_palette() {
        QFETCH(QString, kind);
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        QImage image;
        if (kind == "tooltip") {
            QToolTip::showText(c.root()->mapToGlobal(QPoint(20, 20)), "Johannesburg North",
                               c.root());
            QWidget* tip = nullptr;
            // Qt's tooltip window is a private class without an accessor, so it is looked up by
            // class name among the top-level windows.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
            QVERIFY(tip);
            image = tip->grab().toImage();
            QToolTip::hideText();
        } else if (kind == "menu") {
            QMenu menu;
            menu.addAction("Kolra v2.0.0")->setEnabled(false);
            menu.addAction("Quick Connect");
            menu.addAction("Quit");
            // The menu is never shown, so its style and size, which showing would settle, have to
            // be applied before the grab. The message box below needs the same.
            menu.ensurePolished();
            menu.resize(menu.sizeHint());
            image = menu.grab().toImage();
        } else {
            // Without an icon, whose pixels strongest() could take for the text.
            QMessageBox box(QMessageBox::NoIcon, "WireGuard", "WireGuard is not installed.",
                            QMessageBox::Ok, c.root());
            box.ensurePolished();
            box.resize(box.sizeHint());
            image = box.grab().toImage();
        }
        const QColor background = image.pixelColor(4, 4);
        qInfo("%s background %s", qPrintable(kind), qPrintable(background.name()));
        // Contrast alone would also accept black text on a light system default; the limit on
        // luminance shows that the palette was applied.
        QVERIFY2(relative_luminance(background) <= relative_luminance(C.color("input")),
                 "a dark background");
        // Leaves out a border of 2 pixels, so that a frame line is not measured as text.
        const QColor ink = strongest(image, image.rect().adjusted(2, 2, -2, -2), background);
        QVERIFY(report(qPrintable(kind + " text"), ink, background) >= TEXT_CONTRAST);
    }
};

QTEST_MAIN(ContrastTest)
#include "test_contrast.moc"
