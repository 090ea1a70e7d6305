#include "ui/main_screen.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "connection/session_controller.h"
#include "ui/provider_model.h"
#include "ui/provider_view.h"
#include "ui/scaled_logo.h"
#include "ui/widgets.h"

namespace {

const QString PLACEHOLDER = QStringLiteral("City, State, ZIP...");

// A filter choice: text on bg; a round mark outlined in dim, filled with card and dotted in
// text once chosen.
QString radio_style(const Palette& C) {
    return QString(
               "QRadioButton { color: %1; background: %2; border: 1px solid %2; }"
               "QRadioButton:focus { border-color: %5; }"
               "QRadioButton::indicator { width: 9px; height: 9px; border-radius: 5px;"
               " border: 1px solid %3; background: %2; }"
               "QRadioButton::indicator:checked { background: qradialgradient(cx:0.5, cy:0.5,"
               " radius:0.5, fx:0.5, fy:0.5, stop:0 %1, stop:0.45 %1, stop:0.55 %4, stop:1 %4); }")
        .arg(C["text"], C["bg"], C["dim"], C["card"], focus_colour());
}

struct UsageCard {
    const char* name;  // what a screen reader says
    const char* caption;
    const char* initial;
    ColourRole colour;
    const char* kind;
};

struct ColumnTitle {
    const char* title;
    int chars;
    Qt::Alignment align;
};

constexpr ColumnTitle COLUMNS[] = {
    {"", 3, Qt::AlignHCenter},       {"Provider", 10, Qt::AlignLeft},
    {"Location", 20, Qt::AlignLeft}, {"Speed", 10, Qt::AlignHCenter},
    {"Ping", 6, Qt::AlignHCenter},   {"Users", 6, Qt::AlignHCenter},
    {"Rep", 5, Qt::AlignHCenter},    {"Type", 8, Qt::AlignHCenter},
};

// Space or Return on a focused card.
bool is_press_key(QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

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
    c.show_user_name();
    layout->addWidget(c.user_lbl);
    layout->addSpacing(8 + 4);
    auto* gear = make_button("⚙", {12, false, c.C["dim"], c.C["bg"], {}, true, 0});
    layout->addWidget(gear);
    layout->addSpacing(4);
    auto* logout = make_button("Logout", {8, false, c.C["dim"], c.C["bg"], {}, false, 0});
    layout->addWidget(logout);
    name_control(gear, "Settings", "Opens the settings");
    name_control(logout, "Logout", "Signs out");
    follow_busy(c.session(), {logout});
    QObject::connect(gear, &QPushButton::clicked, header, [&c] { emit c.settingsRequested(); });
    QObject::connect(logout, &QPushButton::clicked, header, [&c] { emit c.signOutRequested(); });
    return header;
}

QWidget* build_usage_cards(MainScreen& c) {
    const UsageCard cards[] = {
        {"Download", "📥 Download", "0 GB", "green", "download"},
        {"Upload", "📤 Upload", "0 GB", "accent", "upload"},
        {"Sessions", "🔗 Sessions", "0", "yellow", "sessions"},
    };
    QPointer<QLabel>* figures[] = {&c.dl_stat, &c.ul_stat, &c.sess_stat};
    auto* row = new QWidget;
    auto* layout = row_layout(row, 0, 0);
    layout->setSpacing(8);
    for (size_t i = 0; i < std::size(cards); ++i) {
        QFrame* card = make_panel(c.C["card"]);
        card->setCursor(Qt::PointingHandCursor);
        card->setFocusPolicy(Qt::TabFocus);
        card->setStyleSheet(
            card->styleSheet() +
            QString(" QFrame#panel:focus { border: 1px solid %1; }").arg(focus_colour()));
        name_control(card, cards[i].name,
                     QString("Total %1 of this account; opens its chart")
                         .arg(QString(cards[i].name).toLower()));
        // The caption and figure stand left-aligned in a block centred in the card.
        auto* centring = row_layout(card, 10, 8);
        auto* inner = new QVBoxLayout;
        inner->setSpacing(0);
        inner->addWidget(make_label(cards[i].caption, 8, false, c.C["dim"]));
        QLabel* figure = make_label(cards[i].initial, 12, true, c.C[cards[i].colour]);
        inner->addWidget(figure);
        centring->addStretch(1);
        centring->addLayout(inner);
        centring->addStretch(1);
        *figures[i] = figure;
        const std::string kind = cards[i].kind;
        on_event(card, [&c, kind](QEvent* event) {
            if (event->type() != QEvent::MouseButtonPress && !is_press_key(event)) return false;
            c.show_stats_chart(kind);
            return true;
        });
        layout->addWidget(card, 1);
    }
    return row;
}

QWidget* build_status_card(MainScreen& c) {
    QFrame* card = make_panel(c.C["card"]);
    auto* layout = row_layout(card, 12, 8);
    layout->addStretch(1);
    c.st_icon = make_label("○", 18, false, c.C["red"]);
    layout->addWidget(c.st_icon);
    layout->addSpacing(8);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(0);
    c.st_lbl = make_label("Disconnected", 11, true, c.C["red"]);
    c.st_info = make_label("Select a provider below", 8, false, c.C["dim"]);
    c.st_lbl->setProperty("announce", true);
    name_control(card, "Connection status", "The tunnel's state and the chosen exit node");
    stack->addWidget(c.st_lbl);
    stack->addWidget(c.st_info);
    layout->addLayout(stack);
    layout->addStretch(1);
    return card;
}

QWidget* build_search_bar(MainScreen& c) {
    const std::pair<const char*, const char*> filters[] = {
        {"All", "all"}, {"Online", "online"}, {"Fast", "fast"}, {"Dedicated", "dedicated"}};
    auto* bar = new QWidget;
    auto* layout = row_layout(bar, 0, 0);
    layout->addWidget(make_label("🔍", 10, false, c.C["dim"]));
    layout->addSpacing(5);
    c.search_entry = make_entry(9, 4, c.C["dim"], c.C["input"]);
    c.search_entry->setFixedWidth(22 * QFontMetrics(c.search_entry->font()).averageCharWidth() + 4);
    c.search_entry->setFocusPolicy(Qt::StrongFocus);
    name_control(c.search_entry, "Search exit nodes", "By city, state or ZIP");
    c.search_entry->setText(PLACEHOLDER);
    layout->addWidget(c.search_entry);
    layout->addSpacing(5);
    c.filter_var = "all";
    c.filter_group = new QButtonGroup(bar);
    for (const auto& [text, value] : filters) {
        auto* radio = new QRadioButton(text);
        radio->setFont(ui_font(8));
        radio->setFocusPolicy(Qt::StrongFocus);
        name_control(radio, text, "Shows these exit nodes");
        radio->setStyleSheet(radio_style(c.C));
        radio->setChecked(c.filter_var == value);
        c.filter_group->addButton(radio);
        layout->addSpacing(2);
        layout->addWidget(radio);
        layout->addSpacing(2);
        const QString mode = value;
        QObject::connect(radio, &QRadioButton::clicked, bar, [&c, mode] {
            c.filter_var = mode;
            c.apply_filter();
        });
    }
    layout->addStretch(1);
    auto* refresh = make_button("↻", {10, false, c.C["accent"], c.C["bg"], {}, false, 0});
    name_control(refresh, "Refresh", "Reloads the exit-node list");
    layout->addWidget(refresh);
    QObject::connect(refresh, &QPushButton::clicked, bar, [&c] { emit c.refreshRequested(); });
    QObject::connect(c.search_entry, &QLineEdit::textChanged, bar, [&c] { c.apply_filter(); });
    on_event(c.search_entry, [&c](QEvent* event) {
        if (event->type() == QEvent::FocusIn) c.on_search_focus_in();
        if (event->type() == QEvent::FocusOut) c.on_search_focus_out();
        return false;
    });
    return bar;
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
        title->setFixedWidth(column.chars * QFontMetrics(title->font()).averageCharWidth());
        title_row->addSpacing(5);
        title_row->addWidget(title);
        title_row->addSpacing(5);
    }
    title_row->addStretch(1);
    layout->addWidget(titles);
    layout->addWidget(make_rule(c.C["line"]));
    c.list_canvas = new ProviderListView(c);
    c.rows_model = c.list_canvas->provider_model();
    layout->addWidget(c.list_canvas);
    return table;
}

QWidget* build_action_button(MainScreen& c) {
    c.act_btn = make_button("CONNECT", action_button_style(c.C["accent"]));
    follow_busy(c.session(), {c.act_btn});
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
    const QSize size(metrics.horizontalAdvance(text) + 2, metrics.height() + 2);
    QImage canvas((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setFont(widget.font());
    painter.drawText(QPoint(1, 1 + metrics.ascent()), text);
}

// Draws widget, which has no children, once off screen at its size.
void draw_once(QWidget& widget) {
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
    part.ensurePolished();
    part.sizeHint();
    for (const QLabel* label : part.findChildren<QLabel*>()) draw_text_once(*label, label->text());
    for (const QAbstractButton* button : part.findChildren<QAbstractButton*>())
        draw_text_once(*button, button->text());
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
    int space_above;
    QWidget* (*build)(MainScreen&);
};

constexpr Piece PIECES[] = {
    {0, build_header},         {8, build_usage_cards}, {8, build_status_card},
    {8, build_search_bar},     {5, build_list_header}, {0, build_table},
    {10, build_action_button}, {5, build_status_line},
};

}  // namespace

MainScreen::MainScreen(SessionController& session, const Palette& palette, QWidget* parent)
    : MainScreen(session, palette, parent, InPieces{}) {
    finish_building();
}

MainScreen::MainScreen(SessionController& session, const Palette& palette, QWidget* parent,
                       InPieces)
    : QWidget(parent), C(palette), session_(session), outer_(new QVBoxLayout(this)) {
    outer_->setContentsMargins(15, 10, 15, 10);
    outer_->setSpacing(0);
}

bool MainScreen::build_next_piece() {
    if (whole()) return false;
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

void MainScreen::show_user_name() {
    if (user_lbl) user_lbl->setText("👤 " + QString::fromStdString(session_.username.value_or("")));
}

void MainScreen::on_search_focus_in() {
    if (!search_entry || search_entry->text() != PLACEHOLDER) return;
    search_entry->setText("");
    set_entry_colour(search_entry, C["text"]);
}

void MainScreen::on_search_focus_out() {
    if (!search_entry || !search_entry->text().isEmpty()) return;
    search_entry->setText(PLACEHOLDER);
    set_entry_colour(search_entry, C["dim"]);
}
