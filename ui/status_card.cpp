/*
 * Shows the connection's state as a glyph, a word and a detail line, with a line of figures below
 * while connected. card_look supplies the texts and colours, first in the constructor and then
 * whenever the status signals a change. A reason may take over the detail line for a time;
 * shown_reason_ records that, and the handlers consult or clear it so that the two uses of the
 * line do not overwrite each other blindly. Status and palette are held by reference and must
 * outlive the card.
 */
#include "ui/status_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "connection/connection_status.h"
#include "ui/connection_texts.h"
#include "ui/widgets.h"

StatusCard::StatusCard(const ConnectionStatus& status, const Palette& palette, QWidget* parent)
    : QFrame(parent), status_(status), C(palette) {
    setObjectName("panel");
    // QLabel is itself a QFrame, so without the object name in the selector this rule would reach
    // the labels inside the card too.
    setStyleSheet(QString("QFrame#panel { background: %1; border: none; }").arg(C["card"]));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(0);
    layout->addStretch(1);
    const CardLook look = card_look(status_);
    icon_ = make_label(look.icon, 18, false, C[look.colour]);
    layout->addWidget(icon_);
    layout->addSpacing(8);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(0);
    label_ = make_label(look.label, 11, true, C[look.colour]);
    info_ = make_label(look.info, 8, false, C["dim"]);
    // set_label looks for this mark and tells screen readers when the word changes.
    label_->setProperty("announce", true);
    name_control(this, "Connection status", "The tunnel's state and the chosen exit node");
    figures_ = make_label("", 8, false, C["dim"]);
    figures_->setObjectName("tunnel_figures");
    figures_->hide();
    stack->addWidget(label_);
    stack->addWidget(info_);
    stack->addWidget(figures_);
    layout->addLayout(stack);
    layout->addStretch(1);
    connect(&status_, &ConnectionStatus::stateChanged, this, &StatusCard::follow_state);
    connect(&status_, &ConnectionStatus::figuresChanged, this, &StatusCard::follow_figures);
    connect(&status_, &ConnectionStatus::blockingChanged, this, &StatusCard::follow_blocking);
}

void StatusCard::follow_state() {
    // The new state's detail replaces any reason for good: with the record empty, a later
    // clear_reason does nothing.
    shown_reason_.clear();
    const CardLook look = card_look(status_);
    set_label(icon_, look.icon, C[look.colour]);
    set_label(label_, look.label, C[look.colour]);
    info_->setText(look.info);
    follow_figures();
}

void StatusCard::follow_figures() {
    // Figures may be absent even while connected, so both are tested before the dereference.
    // follow_state calls this too, which hides the line as soon as the connection ends.
    const bool shown = status_.state() == ConnectionState::Connected && status_.figures();
    if (shown) figures_->setText(figures_line(*status_.figures()));
    figures_->setVisible(shown);
}

void StatusCard::follow_blocking() {
    // A standing reason outranks the blocking detail and is left in place.
    if (shown_reason_.isEmpty()) info_->setText(card_look(status_).info);
}

void StatusCard::show_reason(const QString& reason) {
    if (reason.isEmpty()) return;
    detail_before_reason_ = info_->text();
    shown_reason_ = reason;
    info_->setText(reason);
}

void StatusCard::clear_reason() {
    if (shown_reason_.isEmpty()) return;
    // If the line no longer holds the reason, something newer was written there and must not be
    // undone.
    if (info_->text() == shown_reason_) info_->setText(detail_before_reason_);
    shown_reason_.clear();
}
