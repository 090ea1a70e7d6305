/*
 * Builds the main window's content from a table of pieces, either in one go or one piece per timer
 * turn, and then keeps it in step with the session. Each build function creates widgets and stores
 * pointers to them in the MainScreen's fields, which the show functions use later. Signals from
 * the list, the connection and the controller are connected only once the last piece stands. The
 * status line is shared by list loading and the connection, and status_from_list_ records which of
 * them wrote it last.
 */
#include "ui/main_screen.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "connection/connection_status.h"
#include "connection/exit_node_list.h"
#include "connection/session_controller.h"
#include "ui/connection_texts.h"
#include "ui/popups.h"
#include "ui/provider_list_model.h"
#include "ui/provider_list_view.h"
#include "ui/scaled_logo.h"
#include "ui/search_bar.h"
#include "ui/status_card.h"
#include "ui/usage_cards.h"
#include "ui/widgets.h"

namespace {

struct ColumnTitle {
    const char* title;
    // The width in average characters of the title's font, turned into pixels by build_table.
    int chars;
    Qt::Alignment align;
};

constexpr ColumnTitle COLUMNS[] = {
    {"", 3, Qt::AlignHCenter},       {"Provider", 10, Qt::AlignLeft},
    {"Location", 20, Qt::AlignLeft}, {"Speed", 10, Qt::AlignHCenter},
    {"Ping", 6, Qt::AlignHCenter},   {"Users", 6, Qt::AlignHCenter},
    {"Rep", 5, Qt::AlignHCenter},    {"Type", 8, Qt::AlignHCenter},
};

QHBoxLayout* row_layout(QWidget* parent, int h, int v) {
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(h, v, h, v);
    layout->setSpacing(0);
    return layout;
}

QWidget* build_header(MainScreen& c) {
    auto* header = new QWidget;
    auto* layout = row_layout(header, 0, 0);
    if (QWidget* logo = make_logo(":/assets/klro_logo_32.png", ":/assets/klro_logo.png", 32,
                                  "Small logo error: ")) {
        layout->addWidget(logo);
        layout->addSpacing(8);
    }
    layout->addWidget(make_label("Kolra", 14, true, c.C["text"]));
    layout->addStretch(1);
    layout->addSpacing(8);
    c.user_lbl = make_label("", 8, false, c.C["dim"]);
    // Works through c.user_lbl, so the label has to be assigned first. The connection below
    // repeats it at each change of sign-in, and its context is the label, so it ends when the
    // label is destroyed.
    c.show_user_name();
    QObject::connect(&c.session(), &SessionController::signedInChanged, c.user_lbl,
                     [&c] { c.show_user_name(); });
    layout->addWidget(c.user_lbl);
    layout->addSpacing(8 + 4);
    auto* gear = make_button("⚙", {12, false, c.C["dim"], c.C["bg"], {}, true, 0});
    layout->addWidget(gear);
    layout->addSpacing(4);
    auto* logout = make_button("Logout", {8, false, c.C["dim"], c.C["bg"], {}, false, 0});
    layout->addWidget(logout);
    name_control(gear, "Settings", "Opens the settings");
    name_control(logout, "Logout", "Signs out");
    // Only Logout is tied to the busy state; the settings stay reachable while an action runs.
    follow_busy(c.session(), {logout});
    QObject::connect(gear, &QPushButton::clicked, &c, &MainScreen::settingsRequested);
    QObject::connect(logout, &QPushButton::clicked, &c, &MainScreen::signOutRequested);
    return header;
}

QWidget* build_usage_cards(MainScreen& c) {
    c.usage_cards = new UsageCards(c.session().figures(), c.C);
    // These are second pointers to labels that belong to the cards, kept for direct access from
    // the screen. The status card and the search bar below are handled in the same way.
    c.dl_stat = c.usage_cards->dl_stat;
    c.ul_stat = c.usage_cards->ul_stat;
    c.sess_stat = c.usage_cards->sess_stat;
    QObject::connect(c.usage_cards, &UsageCards::chartRequested, &c, [&c](const std::string& kind) {
        open_stats_chart(c.C, c.window(), kind, c.session().figures());
    });
    return c.usage_cards;
}

// The status card, and under it the warning about the session, hidden while there is none.
QWidget* build_status_card(MainScreen& c) {
    auto* part = new QWidget;
    auto* layout = new QVBoxLayout(part);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    c.status_card = new StatusCard(c.session().connection(), c.C);
    c.st_icon = c.status_card->icon();
    c.st_lbl = c.status_card->label();
    c.st_info = c.status_card->info();
    layout->addWidget(c.status_card);
    c.st_warn = make_label("", 8, true, c.C["yellow"], c.C["bg"]);
    c.st_warn->setAlignment(Qt::AlignHCenter);
    c.st_warn->setWordWrap(true);
    c.st_warn->setProperty("announce", true);
    // Starts hidden and without text; show_warning fills in both text and colour before it makes
    // the label visible.
    c.st_warn->hide();
    layout->addWidget(c.st_warn);
    return part;
}

QWidget* build_search_bar(MainScreen& c) {
    c.search_bar = new SearchBar(c.session().list(), c.C);
    c.search_entry = c.search_bar->search_entry;
    c.filter_group = c.search_bar->filter_group;
    QObject::connect(c.search_bar, &SearchBar::refreshRequested, &c, &MainScreen::refreshRequested);
    return c.search_bar;
}

QWidget* build_list_header(MainScreen& c) {
    QFrame* bar = make_panel(c.C["card"]);
    auto* layout = row_layout(bar, 10, 6);
    layout->addSpacing(4);
    layout->addWidget(make_label("EXIT NODES", 9, true, c.C["text"]));
    layout->addSpacing(4 + 3);
    c.provider_count = make_label("0", 8, false, WHITE, c.C["accent"]);
    c.provider_count->setContentsMargins(6, 0, 6, 0);
    layout->addWidget(c.provider_count);
    layout->addStretch(1);
    return bar;
}

QWidget* build_table(MainScreen& c) {
    QFrame* table = make_panel(c.C["card"]);
    auto* layout = new QVBoxLayout(table);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QFrame* titles = make_panel(c.C["input"]);
    auto* title_row = row_layout(titles, 0, 0);
    for (const ColumnTitle& column : COLUMNS) {
        QLabel* title = make_label(column.title, 8, true, c.C["dim"]);
        title->setAlignment(column.align | Qt::AlignVCenter);
        // With an average character of 6 pixels, a column of 10 characters is 60 wide, and the
        // spacing on both sides makes it 70. The width is fixed so that a long title cannot push
        // the later columns along.
        title->setFixedWidth(column.chars * QFontMetrics(title->font()).averageCharWidth());
        title_row->addSpacing(5);
        title_row->addWidget(title);
        title_row->addSpacing(5);
    }
    title_row->addStretch(1);
    layout->addWidget(titles);
    layout->addWidget(make_rule(c.C["line"]));
    c.list_canvas = new ProviderListView(c.session().list(), c.C);
    c.rows_model = c.list_canvas->provider_model();
    layout->addWidget(c.list_canvas);
    return table;
}

QWidget* build_action_button(MainScreen& c) {
    // Text and colour have to match what button_look gives for an idle connection: show_button
    // restyles only when the text changes, so a different colour set here would stay until then.
    c.act_btn = make_button("CONNECT", action_button_style(c.C["accent"]));
    QObject::connect(c.act_btn, &QPushButton::clicked, &c, &MainScreen::actionRequested);
    return c.act_btn;
}

QWidget* build_status_line(MainScreen& c) {
    c.main_st = make_label("", 8, false, c.C["dim"], c.C["bg"]);
    c.main_st->setAlignment(Qt::AlignHCenter);
    c.main_st->setProperty("announce", true);
    return c.main_st;
}

// Draws text once off screen in the font and at the pixel ratio widget shows it in, so the
// fonts, shaping and glyph images (colour emoji are slow the first time) are ready for its paint.
void draw_text_once(const QWidget& widget, const QString& text) {
    if (text.isEmpty()) return;
    const QFontMetrics metrics(widget.font());
    const qreal ratio = widget.devicePixelRatioF();
    // The two extra pixels leave a margin of one on each side, which is why the text is drawn from
    // x = 1 with its baseline at 1 + ascent.
    const QSize size(metrics.horizontalAdvance(text) + 2, metrics.height() + 2);
    // The image is sized in device pixels: 100 x 20 at a ratio of 1.5 becomes 150 x 30. Setting
    // the ratio on it lets the painter go on working in the widget's own coordinates.
    QImage canvas((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // A painter on an image does not take over the widget's font, and glyphs prepared in another
    // font would be of no use to the real paint.
    painter.setFont(widget.font());
    painter.drawText(QPoint(1, 1 + metrics.ascent()), text);
}

// Draws widget, which has no children, once off screen at its size.
void draw_once(QWidget& widget) {
    // A widget without a size hint reports a negative size, from which no image could be made; one
    // pixel is the least that can be painted on.
    const QSize size = widget.sizeHint().expandedTo(QSize(1, 1));
    const qreal ratio = widget.devicePixelRatioF();
    QImage canvas((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    widget.render(&canvas);
}

// Polishes and measures part and draws its texts once, so that this turn pays for them and not
// the one that shows the screen.
void prepare_part(QWidget& part) {
    // Polishing comes first because it can change fonts and margins, and both the measuring and
    // the text drawing below depend on them.
    part.ensurePolished();
    // Called for the work it causes; the result is not needed.
    part.sizeHint();
    for (const QLabel* label : part.findChildren<QLabel*>()) draw_text_once(*label, label->text());
    for (const QAbstractButton* button : part.findChildren<QAbstractButton*>())
        draw_text_once(*button, button->text());
    // findChildren looks below part but not at part itself, and the action button is a piece of
    // its own. The status line is one too, but it has no text yet when it is built.
    if (const auto* button = qobject_cast<QAbstractButton*>(&part))
        draw_text_once(*button, button->text());
    for (const QLineEdit* entry : part.findChildren<QLineEdit*>())
        draw_text_once(*entry, entry->text());
    for (ScaledLogo* logo : part.findChildren<ScaledLogo*>()) logo->prepare();
    // The round marks are drawn from gradients that are slow to draw the first time.
    for (QRadioButton* radio : part.findChildren<QRadioButton*>()) draw_once(*radio);
}

// The screen's parts from top to bottom, each with the space above it.
struct Piece {
    // In pixels, and left out of the layout entirely when it is 0.
    int space_above;
    QWidget* (*build)(MainScreen&);
};

// The order here is the order on the screen. The build functions run one after another from the
// top, so a piece may rely on fields set by those before it but not on those of later ones.
constexpr Piece PIECES[] = {
    {0, build_header},         {8, build_usage_cards}, {8, build_status_card},
    {8, build_search_bar},     {5, build_list_header}, {0, build_table},
    {10, build_action_button}, {5, build_status_line},
};

}  // namespace

// Makes the whole screen before it returns, by way of the constructor below.
MainScreen::MainScreen(SessionController& session, const Palette& palette, QWidget* parent)
    : MainScreen(session, palette, parent, InPieces{}) {
    finish_building();
}

// Sets up only the empty layout. The caller then has to run build_in_turns, build_next_piece or
// finish_building; until the last piece is built, the screen does not follow the session.
MainScreen::MainScreen(SessionController& session, const Palette& palette, QWidget* parent,
                       InPieces)
    : Screen(parent), C(palette), session_(session), outer_(new QVBoxLayout(this)) {
    outer_->setContentsMargins(15, 10, 15, 10);
    outer_->setSpacing(0);
}

// Returns whether pieces are left to build. With eight pieces, the first seven calls return true,
// and the eighth builds the last one, connects the session and returns false. Further calls stop
// at the first line, so the connections are made once.
bool MainScreen::build_next_piece() {
    if (whole()) return false;
    // The count goes up before the piece is built, so the whole() check further down already
    // includes it.
    const Piece& piece = PIECES[pieces_built_++];
    if (piece.space_above > 0) outer_->addSpacing(piece.space_above);
    QWidget* part = piece.build(*this);
    outer_->addWidget(part);
    prepare_part(*part);
    if (!whole()) return true;
    outer_->addStretch(1);
    follow_session();
    return false;
}

bool MainScreen::whole() const {
    return pieces_built_ == static_cast<int>(std::size(PIECES));
}

void MainScreen::build_in_turns() {
    // A timer and not a posted call: posted calls run back to back, while timers let the rest
    // of the event loop (input, painting) in between.
    QTimer::singleShot(1, this, [this] {
        if (build_next_piece()) build_in_turns();
    });
}

void MainScreen::finish_building() {
    while (build_next_piece()) {
    }
}

// Runs after the last piece because the slots use act_btn, st_warn and list_canvas without
// checking them. Changes made while the screen was being built were not followed, so the three
// calls at the end bring the button, the rows and the warning up to date.
void MainScreen::follow_session() {
    const ExitNodeList& list = session_.list();
    connect(&list, &ExitNodeList::shownChanged, this, &MainScreen::show_rows);
    connect(&list, &ExitNodeList::selectionChanged, this, &MainScreen::show_rows);
    connect(&list, &ExitNodeList::loadStarted, this, [this] {
        set_main_status("Loading...", "dim");
        // Marks the line as the list's own, so the result of this load may replace "Loading..."
        // whichever kind of load it is.
        status_from_list_ = true;
    });
    connect(&list, &ExitNodeList::loaded, this, &MainScreen::show_list_loaded);
    connect(&list, &ExitNodeList::loadFailed, this, &MainScreen::show_list_failure);
    connect(&session_.connection(), &ConnectionStatus::stateChanged, this,
            &MainScreen::follow_connection);
    connect(&session_.connection(), &ConnectionStatus::warningChanged, this,
            &MainScreen::show_warning);
    connect(&session_, &SessionController::busyChanged, this, &MainScreen::show_button);
    connect(list_canvas, &ProviderListView::rowSelected, this,
            [this](int row) { session_.list().select(row); });
    connect(list_canvas, &ProviderListView::detailsRequested, this, &MainScreen::show_details);
    connect(list_canvas, &ProviderListView::textTyped, search_bar, &SearchBar::type_in);
    // An action from the list goes through the button, so it is refused in the same states and
    // takes the same path as a click.
    connect(list_canvas, &ProviderListView::actionRequested, this, [this] {
        if (act_btn->isEnabled()) act_btn->click();
    });
    show_button();
    show_rows();
    show_warning();
}

void MainScreen::show_user_name() {
    if (user_lbl)
        user_lbl->setText("👤 " + QString::fromStdString(session_.username().value_or("")));
}

void MainScreen::set_main_status(const QString& text, ColourRole colour) {
    // The checks allow for a call made before these pieces have been built. Each new text also
    // clears the reason left on the card by an earlier failure.
    if (main_st) set_label(main_st, text, C[colour]);
    if (status_card) status_card->clear_reason();
}

void MainScreen::show_main_failure(const QString& failure, const std::string& reason) {
    // Has to come first: set_main_status clears the card's reason and would wipe out the one shown
    // next.
    set_main_status(failure, "red");
    if (status_card) status_card->show_reason(QString::fromStdString(reason));
}

void MainScreen::follow_connection() {
    const ConnectionStatus& status = session_.connection();
    show_button();
    const std::optional<ColouredText> line = status_line_text(status);
    // A state without a line of its own leaves the text, the card's reason and the mark of who
    // wrote them untouched.
    if (!line) return;
    // The line now belongs to the connection: once it says "VPN active", a refresh that ends does
    // not replace it with a provider count.
    status_from_list_ = false;
    set_main_status(line->text, line->colour);
    // Comes after set_main_status, which has just cleared the reason.
    if (status.failure())
        status_card->show_reason(QString::fromStdString(status.failure()->reason));
}

void MainScreen::show_button() {
    const ConnectionStatus& status = session_.connection();
    const ColouredText look = button_look(status);
    // Restyling is skipped while the text stays the same. This works because button_look ties each
    // text to one colour: DISCONNECT to red and CONNECT to accent. A second colour for the same
    // text would not show up.
    if (act_btn->text() != look.text) {
        act_btn->setText(look.text);
        restyle_button(act_btn, action_button_style(C[look.colour]));
    }
    // Set on each call, even when the look is unchanged, because busyChanged leads here too.
    act_btn->setDisabled(session_.busy() || status.state() == ConnectionState::Connecting);
}

void MainScreen::show_warning() {
    const std::optional<ColouredText> warning = warning_text(session_.connection());
    if (warning) set_label(st_warn, warning->text, C[warning->colour]);
    // Without a warning only the visibility changes; the old text stays in the hidden label.
    st_warn->setVisible(warning.has_value());
}

void MainScreen::show_list_loaded(ListLoad kind) {
    // A refresh reports its result only while the line is still the list's. Other kinds of load
    // write it in any case, and show_list_failure keeps to the same rule.
    if (kind == ListLoad::Refresh && !status_from_list_) return;
    // Counts every provider in the list, while show_rows counts those that pass the filter: with
    // 40 loaded and 12 matching, the line says "40 providers" and the badge 12.
    set_main_status(QString("%1 providers").arg(session_.list().providers().size()), "green");
}

void MainScreen::show_list_failure(ListLoad kind, const std::string& reason) {
    if (kind == ListLoad::Refresh && !status_from_list_) return;
    show_main_failure("Load failed", reason);
}

void MainScreen::show_rows() {
    // Runs for a changed selection as well as for changed rows, since both signals are connected
    // to this method.
    list_canvas->reload();
    provider_count->setText(QString::number(session_.list().filtered_providers().size()));
}

void MainScreen::show_details(int row) {
    const ProviderRows& rows = session_.list().filtered_providers();
    // The row is an index into the filtered list as it is now, so one beyond its end is ignored.
    // The test for negative values comes before the cast to an unsigned type.
    if (row < 0 || static_cast<size_t>(row) >= rows.size()) return;
    open_provider_details(C, window(), rows[static_cast<size_t>(row)]);
}

QString MainScreen::filter_var() const {
    return session_.list().filter_mode();
}
