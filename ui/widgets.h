#pragma once

#include <string>

#include <QString>

#include <functional>
#include <initializer_list>

#include "base/palette.h"

class QEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Small builders for the flat, palette-coloured widgets that every screen is made of. Colours
// are colour texts ("#0f172a"); an empty background is transparent.

QLabel* make_label(const QString& text, int point_size, bool bold, const QString& fg,
                   const QString& bg = {});
// The line under a status line that says why an attempt failed: small, dim, centred, wrapped
// rather than cut, and read out when it changes. Empty until there is a reason.
QLabel* make_reason_label(const Palette& C);
// Sets a label's text and text colour, keeping its background.
void set_label(QLabel* label, const QString& text, const QString& fg);
// Gives w the style sheet style unless it has it already.
void restyle(QWidget* w, const QString& style);

struct ButtonStyle {
    int point_size = 10;
    bool bold = false;
    QString fg;
    QString bg;
    QString pressed_bg;  // empty: same as bg
    bool hand = true;
    int vpad = 0;  // inner vertical padding
};
// A PushButton: Return presses it and it keeps the focus while disabled.
QPushButton* make_button(const QString& text, const ButtonStyle& style);
// Gives a button made by make_button another look. Disabled, a filled button turns to input and
// its text to dim.
void restyle_button(QPushButton* button, const ButtonStyle& style);
// The CONNECT/DISCONNECT button's look on a background colour.
ButtonStyle action_button_style(const QString& bg);

// A flat entry in text colour on input; password entries show each character as "●".
QLineEdit* make_entry(int point_size, int vpad, const QString& fg, const QString& bg,
                      bool password = false);
// Sets an entry's text colour, keeping the rest of its look.
void set_entry_colour(QLineEdit* entry, const QString& fg);

// The embedded image at resource, made for size x size, drawn from the one at large_resource at
// other device-pixel ratios; nullptr after writing "{error_prefix}{error}" to the log when it
// cannot be read.
QWidget* make_logo(const QString& resource, const QString& large_resource, int size,
                   const std::string& error_prefix);

// A plain container on a background colour.
QFrame* make_panel(const QString& bg);
// A 1 px high strip that takes the width its layout gives it.
QFrame* make_rule(const QString& colour);

// Calls f for each event that reaches w (its own and those propagated from its children);
// f returns true to consume the event.
void on_event(QWidget* w, std::function<bool(QEvent*)> f);

// The colour of the focus mark, a style sheet's colour text: text, which keeps at least 3 : 1
// against every surface a control sits on (bg, card, input, hover) and against the filled
// buttons' accent and red; on the green CREATE ACCOUNT it is the button's outline against bg.
QString focus_colour();
// Tab goes through the controls in this order.
void chain_focus(std::initializer_list<QWidget*> order);
// What a screen reader says for a control, and more where its text does not say enough.
void name_control(QWidget* w, const QString& name, const QString& description = {});

class SessionController;

// Disables the controls while controller runs an action, so that no click waits for a later
// screen; enables them again when it ends.
void follow_busy(SessionController& controller, std::initializer_list<QWidget*> controls);
