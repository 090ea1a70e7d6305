/*
 * Builds a one-row bar that hands edits of the search field and clicks on the filter choices
 * straight to the exit-node list, while a refresh is only signalled to whoever listens. The
 * placeholder is real text in the field, not Qt's own placeholder feature, so the focus handlers
 * swap it in and out and textChanged reports those swaps too. The list and the palette are held by
 * reference and must outlive the bar.
 */
#include "ui/search_bar.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "connection/exit_node_list.h"
#include "ui/widgets.h"

namespace {

// A filter choice: text on bg; a round mark outlined in dim, filled with card and dotted in
// text once chosen.
QString radio_style(const Palette& C) {
    // The border has the background's colour until focus recolours it, so focusing a choice moves
    // nothing. The gradient keeps the dot solid to 0.45 of the radius and blends into the card
    // colour by 0.55, which smooths its edge.
    return QString(
               "QRadioButton { color: %1; background: %2; border: 1px solid %2; }"
               "QRadioButton:focus { border-color: %5; }"
               "QRadioButton::indicator { width: 9px; height: 9px; border-radius: 5px;"
               " border: 1px solid %3; background: %2; }"
               "QRadioButton::indicator:checked { background: qradialgradient(cx:0.5, cy:0.5,"
               " radius:0.5, fx:0.5, fy:0.5, stop:0 %1, stop:0.45 %1, stop:0.55 %4, stop:1 %4); }")
        .arg(C["text"], C["bg"], C["dim"], C["card"], focus_colour());
}

constexpr std::pair<const char*, const char*> FILTERS[] = {
    {"All", "all"}, {"Online", "online"}, {"Fast", "fast"}, {"Dedicated", "dedicated"}};

}  // namespace

const QString SearchBar::PLACEHOLDER = QStringLiteral("City, State, ZIP...");

SearchBar::SearchBar(ExitNodeList& list, const Palette& palette, QWidget* parent)
    : QWidget(parent), list_(list), C(palette) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(make_label("🔍", 10, false, C["dim"]));
    layout->addSpacing(5);
    search_entry = make_entry(9, 4, C["dim"], C["input"]);
    search_entry->setFixedWidth(22 * QFontMetrics(search_entry->font()).averageCharWidth() + 4);
    search_entry->setFocusPolicy(Qt::StrongFocus);
    name_control(search_entry, "Search exit nodes", "By city, country or exit node id");
    // Before the field follows its text: the placeholder going in runs no filter.
    search_entry->setText(PLACEHOLDER);
    layout->addWidget(search_entry);
    layout->addSpacing(5);
    add_filters(layout);
    layout->addStretch(1);
    auto* refresh = make_button("↻", {10, false, C["accent"], C["bg"], {}, false, 0});
    name_control(refresh, "Refresh", "Reloads the exit-node list");
    layout->addWidget(refresh);
    connect(refresh, &QPushButton::clicked, this, &SearchBar::refreshRequested);
    connect(search_entry, &QLineEdit::textChanged, this,
            [this](const QString& text) { list_.set_search(text); });
    // Returning false lets the field handle the focus event as well; consuming it would leave the
    // field without its cursor.
    on_event(search_entry, [this](QEvent* event) {
        if (event->type() == QEvent::FocusIn) focus_entered();
        if (event->type() == QEvent::FocusOut) focus_left();
        return false;
    });
}

void SearchBar::add_filters(QHBoxLayout* layout) {
    filter_group = new QButtonGroup(this);
    for (const auto& [text, value] : FILTERS) {
        auto* radio = new QRadioButton(text);
        radio->setFont(ui_font(8));
        radio->setFocusPolicy(Qt::StrongFocus);
        name_control(radio, text, "Shows these exit nodes");
        radio->setStyleSheet(radio_style(C));
        // Every build starts from all.
        radio->setChecked(QLatin1String(value) == QLatin1String("all"));
        // The group makes the choices exclusive but does not own them; the layout gives them the
        // bar as parent.
        filter_group->addButton(radio);
        layout->addSpacing(2);
        layout->addWidget(radio);
        layout->addSpacing(2);
        const QString mode = value;
        // The signal is clicked, not toggled, so the setChecked above sends no filter to the list,
        // and neither does the choice that loses its mark.
        connect(radio, &QRadioButton::clicked, this, [this, mode] { list_.set_filter(mode); });
    }
}

void SearchBar::focus_entered() {
    // Any other text is the user's own and stays. This also makes a second call harmless, as when
    // type_in has already emptied the field before the focus event arrives.
    if (search_entry->text() != PLACEHOLDER) return;
    search_entry->setText("");
    set_entry_colour(search_entry, C["text"]);
}

void SearchBar::type_in(const QString& text) {
    // The placeholder goes first: the focus comes only once the window is active.
    focus_entered();
    search_entry->setFocus(Qt::ShortcutFocusReason);
    // A line edit selects all its text when it gains focus for a shortcut reason. Moving to the
    // end without marking drops that selection, so the insert adds to an earlier search instead of
    // replacing it.
    search_entry->end(false);
    search_entry->insert(text);
}

void SearchBar::focus_left() {
    // A field with text keeps both its text and its colour, so a search stays in force after the
    // focus moves on.
    if (!search_entry->text().isEmpty()) return;
    search_entry->setText(PLACEHOLDER);
    set_entry_colour(search_entry, C["dim"]);
}
