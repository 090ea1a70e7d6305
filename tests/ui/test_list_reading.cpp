/*
 * Checks that the exit-node list can be found and read: search folding, the empty-result message,
 * tooltips on cut cells, eliding, and the details pop-up. Each test builds its own UiFixture on
 * the one control plane, serves a JSON node list, signs in so that the client loads it, then
 * inspects the filtered records, the delegate's answers or the painted pixels. The node route has
 * to be set before sign-in. Data slots feed the search and tooltip tests one row at a time.
 */
#include <QHelpEvent>
#include <QToolTip>

#include "app/klro_client_testing.h"
#include "base/search_fold.h"
#include "client_test_env.h"
#include "connection/session_controller.h"
#include "ui/main_screen.h"
#include "ui/provider_delegate.h"
#include "ui/provider_formats.h"
#include "ui/provider_list_view.h"
#include "ui_fixture.h"

// Reading the exit-node list: search without regard to case or diacritics, the word of an empty
// result, and the whole text of a cut cell on hover.
class ListReadingTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;
    // Declared after env_, because members are initialised in declaration order and this reference
    // binds to a part of env_.
    TestControlPlane& cp_ = env_.plane;

    // Online and active, so the client's load keeps the record instead of dropping it.
    static json node(const std::string& id, const std::string& city, const std::string& country) {
        return {{"provider_id", id},
                {"online", true},
                {"status", "active"},
                {"city", city},
                {"country", country}};
    }

    // The route comes first: signing in loads the list, and the tests read the rows straight
    // afterwards.
    static void open_main(UiFixture& f, const json& nodes) {
        f.cp.route("GET", "/api/providers", {200, nodes.dump()});
        f.sign_in_as("alice");
    }

    // Ids come in display order, so a comparison checks the order of the rows as well as their
    // presence.
    static QStringList shown_ids(const KLROClient& c) {
        QStringList ids;
        for (const auto& r : c.filtered_providers()) ids << QString::fromStdString(r.provider_id);
        return ids;
    }

    static void search(KLROClient& c, const QString& text) {
        // As typed or pasted; QTest types ASCII only.
        c.main_screen()->search_entry->setFocus();
        // With everything selected, the insert or the Backspace below replaces the previous search
        // instead of adding to it.
        c.main_screen()->search_entry->selectAll();
        if (text.isEmpty())
            QTest::keyClick(c.main_screen()->search_entry, Qt::Key_Backspace);
        else
            c.main_screen()->search_entry->insert(text);
    }

  private slots:
    // The found column holds provider ids, not cities, in the order the test serves the nodes.
    void search_ignores_case_and_diacritics_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("found");
        const QStringList both{"plain", "accented"};
        QTest::newRow("são") << "são" << both;
        QTest::newRow("sao") << "sao" << both;
        QTest::newRow("SÃO") << "SÃO" << both;
        // Here the tilde is a code point of its own after the a, so the string has four characters
        // where "são" has three; both must find the same rows.
        QTest::newRow("decomposed a and tilde") << QString("sa\u0303o") << both;
        QTest::newRow("PAULO with blanks") << "  PAULO " << both;
        QTest::newRow("country with umlaut") << "osterreich" << QStringList{"wien"};
        // The city "Straße" holds the typed text; the id of that node spells it with ss.
        QTest::newRow("eszett stays") << "straße" << QStringList{"strasse"};
        // These are the full-width forms of W, i, e and n, which match "Wien" only if the fold
        // turns them into plain letters.
        QTest::newRow("full-width letters")
            << QString("\uFF37\uFF49\uFF45\uFF4E") << QStringList{"wien"};
        // Text equal to the placeholder counts as no search, so all four nodes stay, even when it
        // is typed in lower case.
        QTest::newRow("placeholder in any case")
            << "city, state, zip..." << QStringList{"plain", "accented", "wien", "strasse"};
        QTest::newRow("no match") << "lima" << QStringList{};
    }

    void search_ignores_case_and_diacritics() {
        QFETCH(QString, typed);
        QFETCH(QStringList, found);
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        open_main(
            f, json::array(
                   {node("plain", "Sao Paulo", "Brazil"), node("accented", "São Paulo", "Brasil"),
                    node("wien", "Wien", "Österreich"), node("strasse", "Straße", "Deutschland")}));
        search(c, typed);
        QCOMPARE(shown_ids(c), found);
    }

    // In a QString this mark is a surrogate pair, so a fold that looked at single 16-bit units
    // would miss it. The expected "ab" also shows the lower-casing.
    void fold_removes_marks_beyond_the_basic_plane() {
        // U+1D165 is a combining mark outside the Basic Multilingual Plane.
        QCOMPARE(search_fold(QString("A") + QString::fromUcs4(U"\U0001D165") + "B"), QString("ab"));
    }

    // Walks through three states: rows present, all rows filtered out, and the search cleared
    // again. Only the middle one may give a text.
    void empty_result_says_so_in_dim() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        open_main(f, json::array({node("n1", "Lyon", "France")}));
        QCOMPARE(c.main_screen()->list_canvas->empty_text(), QString());
        search(c, "zzz");
        QCOMPARE(c.main_screen()->list_canvas->empty_text(), QString("No exit nodes match"));
        const QImage image = c.main_screen()->list_canvas->viewport()->grab().toImage();
        // The brightest pixel is the core of a glyph, drawn in dim.
        QColor brightest = image.pixelColor(0, 0);
        // Smoothed glyph edges blend into the background, so only the lightest pixel can be
        // compared with the palette colour exactly.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).lightness() > brightest.lightness())
                    brightest = image.pixelColor(x, y);
        QCOMPARE(brightest.name(), c.C["dim"]);
        search(c, "");
        QCOMPARE(c.main_screen()->list_canvas->empty_text(), QString());
    }

    void cut_cells_show_their_whole_text_data() {
        QTest::addColumn<int>("cell");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("identifier") << 1 << "NODE-ABC123XYZ";
        QTest::newRow("location") << 2 << "Johannesburg North, United Kingdom";
        // There is no column 10: the value stands for the location column of the second row,
        // "Lyon, France", which fits its cell.
        QTest::newRow("uncut location") << 10 << "";
        QTest::newRow("uncut users") << 5 << "";
    }

    // Sends the tooltip event by hand to a point inside the cell, so the test does not depend on
    // the hover delay.
    void cut_cells_show_their_whole_text() {
        QFETCH(int, cell);
        QFETCH(QString, tooltip);
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        open_main(f, json::array({node("node-abc123xyz", "Johannesburg North", "United Kingdom"),
                                  node("n2", "Lyon", "France")}));
        const int row = cell == 10 ? 1 : 0;
        const ProviderDelegate* delegate = c.main_screen()->list_canvas->provider_delegate();
        const int column = cell == 10 ? 2 : cell;
        int x = 0;
        // Adds up the cells to the left, each with padding on both sides. For column 2 that is the
        // widths of cells 0 and 1 plus four times CELL_PAD.
        for (int i = 0; i < column; ++i) x += delegate->cells()[i].width + 2 * CELL_PAD;
        // Rows repeat every row_height() + 1 pixels; the point lies 4 pixels below the top of its
        // row and 2 pixels past the left padding.
        const QPoint at(x + CELL_PAD + 2, row * (delegate->row_height() + 1) + 4);
        QWidget* viewport = c.main_screen()->list_canvas->viewport();
        QHelpEvent event(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
        // No visible tooltip is read as an empty string, which is what the uncut rows expect.
        QCOMPARE(QToolTip::isVisible() ? QToolTip::text() : QString(), tooltip);
        // The tooltip belongs to the application, not to the fixture, so it is dismissed before
        // the next data row.
        QToolTip::hideText();
    }

    // An identifier or a place too long for its cell ends in "…" after whole letters and fits;
    // a figure too long for its cell is drawn whole, smaller.
    void long_cells_are_elided_and_figures_shrink() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        json long_node = node("node-abc123xyz-par-01", "Johannesburg North", "United Kingdom");
        long_node["current_users"] = 12345;
        long_node["max_concurrent_users"] = 99999;
        open_main(f, json::array({long_node}));
        const ProviderDelegate* delegate = c.main_screen()->list_canvas->provider_delegate();
        // Guards the index below; the record is a reference into the client's list, so nothing may
        // reload the list while it is in use.
        QCOMPARE(c.filtered_providers().size(), size_t(1));
        const ProviderRecord& record = c.filtered_providers()[0];
        for (const int cell : {1, 2}) {
            const ProviderDelegate::Shown shown = delegate->shown_cell(record, cell);
            const QString whole = uncut_cell_text(record, cell);
            QVERIFY2(shown.text.endsWith(QChar(0x2026)), qPrintable(shown.text));
            // Dropping the ellipsis, a single character, must leave an exact beginning of the
            // whole text.
            QVERIFY(whole.startsWith(shown.text.chopped(1)));
            // Measured in the font the delegate returned, since that may differ from the widget's
            // own.
            QVERIFY(QFontMetrics(shown.font).horizontalAdvance(shown.text) <= shown.width);
        }
        const ProviderDelegate::Shown users = delegate->shown_cell(record, 5);
        QCOMPARE(users.text, QString("12345/99999"));
        QVERIFY(!users.cut);
        QVERIFY(QFontMetrics(users.font).horizontalAdvance(users.text) <= users.width);
        // A figure may spread into the padding on both sides, but not into the neighbouring cells.
        QVERIFY(users.width <= delegate->cells()[5].width + 2 * CELL_PAD);
        // A figure that was shrunk is not cut, so it gives no text for a tooltip.
        QCOMPARE(delegate->cut_cell_text(record, 5), QString());
    }

    // The details pop-up shows a long identifier and place whole: it widens, and a place
    // wraps at its blanks.
    void details_show_long_texts_whole() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        open_main(
            f, json::array({node("node-abcdefghijklmnop-01", "Johannesburg North Extension Seven",
                                 "United Kingdom of Great Britain and Northern Ireland")}));
        c.show_provider_details(0);
        QWidget* details = QApplication::activeModalWidget();
        // The pop-up is modal, yet show_provider_details() returns while it is open, so the test
        // can inspect it from here.
        QVERIFY(details);
        QTRY_VERIFY(details->isVisible());
        auto* heading = details->findChild<QLabel*>("details_heading");
        QVERIFY(heading);
        QVERIFY(heading->text().contains("NODE-ABCDEFGHIJKLMNOP-01"));
        for (QLabel* label : details->findChildren<QLabel*>()) {
            // Labels may sit in nested widgets, so each one is mapped to the pop-up's coordinates
            // before the bounds check.
            const QRect inside = QRect(label->mapTo(details, QPoint(0, 0)), label->size());
            QVERIFY2(details->rect().contains(inside), qPrintable(label->text()));
            // The height a wrapping label needs depends on the width it was given; a plain label
            // needs its size hint in both directions.
            const QSize needs = label->wordWrap()
                                    ? QSize(label->width(), label->heightForWidth(label->width()))
                                    : label->sizeHint();
            QVERIFY2(needs.width() <= label->width() && needs.height() <= label->height(),
                     qPrintable(label->text()));
        }
        details->close();
    }
};

// Creates the application and runs the private slots, one with a _data partner once per row. The
// moc file is included below because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(ListReadingTest)
#include "test_list_reading.moc"
