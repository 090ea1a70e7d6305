/*
 * Moves the connection between its states and clears what no longer fits the new one. Each
 * transition updates its own fields first and calls enter last, so a slot on stateChanged already
 * reads the matching failure, node and cause. Figures, warning and block have setters that signal
 * only a real change.
 */
#include "connection/connection_status.h"

void ConnectionStatus::enter(ConnectionState state) {
    state_ = state;
    emit stateChanged(state);
}

void ConnectionStatus::begin_connecting() {
    failure_.reset();
    cause_ = DisconnectCause::None;
    enter(ConnectionState::Connecting);
}

void ConnectionStatus::fail(ConnectionFailure failure) {
    failure_ = std::move(failure);
    node_.reset();
    cause_ = DisconnectCause::None;
    enter(ConnectionState::Failed);
}

void ConnectionStatus::come_up(ConnectedNode node) {
    failure_.reset();
    node_ = std::move(node);
    enter(ConnectionState::Connected);
}

void ConnectionStatus::lose() {
    failure_.reset();
    // state_ still holds the previous state here, so a slot on figuresChanged must not expect
    // ConnectionLost yet.
    set_figures(std::nullopt);
    enter(ConnectionState::ConnectionLost);
}

void ConnectionStatus::begin_disconnecting() {
    failure_.reset();
    enter(ConnectionState::Disconnecting);
}

void ConnectionStatus::go_down(DisconnectCause cause) {
    failure_.reset();
    node_.reset();
    cause_ = cause;
    set_figures(std::nullopt);
    set_warning(std::nullopt);
    enter(ConnectionState::Disconnected);
}

void ConnectionStatus::acknowledge_failure() {
    if (state_ != ConnectionState::Failed) return;
    go_down(DisconnectCause::None);
}

void ConnectionStatus::set_figures(std::optional<TunnelFigures> figures) {
    // Two empty optionals compare equal, so clearing figures that are already gone signals
    // nothing.
    if (figures_ == figures) return;
    figures_ = figures;
    emit figuresChanged();
}

void ConnectionStatus::set_warning(std::optional<SessionWarning> warning) {
    if (warning_ == warning) return;
    warning_ = warning;
    emit warningChanged();
}

void ConnectionStatus::set_blocking(bool blocking) {
    if (blocking_ == blocking) return;
    blocking_ = blocking;
    emit blockingChanged(blocking);
}
