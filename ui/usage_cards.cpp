/*
 * Lays out three equally wide cards from the CARDS table and keeps a pointer to the figure label
 * in each. Mouse and key presses on a card become chartRequested with that card's kind, while the
 * changed signal of the usage figures rewrites the labels. The figures object is used only to
 * connect and is not kept, but the palette is held by reference and must outlive the cards.
 */
#include "ui/usage_cards.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "connection/usage_figures.h"
#include "ui/provider_formats.h"
#include "ui/widgets.h"

namespace {

struct UsageCard {
    const char* name;  // what a screen reader says
    const char* caption;
    const char* initial;
    ColourRole colour;
    // The same words that chart_series takes. It reads an unknown word as sessions, so a
    // misspelling here would raise no error.
    const char* kind;
};

constexpr UsageCard CARDS[] = {
    {"Download", "📥 Download", "0 GB", "green", "download"},
    {"Upload", "📤 Upload", "0 GB", "accent", "upload"},
    {"Sessions", "🔗 Sessions", "0", "yellow", "sessions"},
};

// Space or Return on a focused card.
bool is_press_key(QEvent* event) {
    // The cast below is valid only for key events, so the type has to be checked first.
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

}  // namespace

UsageCards::UsageCards(const UsageFigures& figures, const Palette& palette, QWidget* parent)
    : QWidget(parent), C(palette) {
    // In the order of CARDS: entry i receives the label of card i. Reordering one without the
    // other would put totals under the wrong caption.
    QPointer<QLabel>* shown[] = {&dl_stat, &ul_stat, &sess_stat};
    auto* layout = row_layout(this, 0, 0);
    layout->setSpacing(8);
    for (size_t i = 0; i < std::size(CARDS); ++i) {
        QFrame* card = make_panel(C["card"]);
        card->setCursor(Qt::PointingHandCursor);
        card->setFocusPolicy(Qt::TabFocus);
        // setStyleSheet replaces the whole sheet, so the panel's own rule is carried over in front
        // of the focus rule.
        card->setStyleSheet(
            card->styleSheet() +
            QString(" QFrame#panel:focus { border: 1px solid %1; }").arg(focus_colour()));
        name_control(card, CARDS[i].name,
                     QString("Total %1 of this account; opens its chart")
                         .arg(QString(CARDS[i].name).toLower()));
        // The caption and figure stand left-aligned in a block centred in the card.
        auto* centring = row_layout(card, 10, 8);
        auto* inner = new QVBoxLayout;
        inner->setSpacing(0);
        inner->addWidget(make_label(CARDS[i].caption, 8, false, C["dim"]));
        QLabel* figure = make_label(CARDS[i].initial, 12, true, C[CARDS[i].colour]);
        inner->addWidget(figure);
        centring->addStretch(1);
        centring->addLayout(inner);
        centring->addStretch(1);
        *shown[i] = figure;
        const std::string kind = CARDS[i].kind;
        // Labels ignore mouse presses, so a click on the caption or figure propagates to the card
        // and is caught here. The second press of a double click has an event type of its own, so
        // it asks for no second chart.
        on_event(card, [this, kind](QEvent* event) {
            if (event->type() != QEvent::MouseButtonPress && !is_press_key(event)) return false;
            emit chartRequested(kind);
            return true;
        });
        // Equal stretch keeps the cards at the same share of the row however long their figures
        // get.
        layout->addWidget(card, 1);
    }
    // Until the first signal the cards show the initial texts from the table.
    connect(&figures, &UsageFigures::changed, this, &UsageCards::show_stats);
}

void UsageCards::show_stats(const UsageStats& stats) {
    dl_stat->setText(gigabytes(stats.total_download));
    ul_stat->setText(gigabytes(stats.total_upload));
    sess_stat->setText(QString::fromStdString(decimal(stats.total_sessions)));
}
