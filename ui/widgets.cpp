/*
 * Builds the basic widgets of the screens and keeps their looks in style sheets. Labels and
 * entries store their background, and entries their padding, as dynamic properties, so a later
 * recolour can rebuild the whole sheet from the widget alone. Most builders return a widget
 * without a parent, which the caller has to place in a layout or delete. The rest are helpers for
 * focus order, accessibility, event hooks and the controller's busy state.
 */
#include "ui/widgets.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

#include "base/debug_log.h"
#include "base/palette.h"
#include "connection/session_controller.h"
#include "ui/png_image.h"
#include "ui/push_button.h"
#include "ui/scaled_logo.h"

namespace {

// A style sheet declaration needs a value, so an empty colour is spelled out.
QString background(const QString& bg) {
    return bg.isEmpty() ? QStringLiteral("transparent") : bg;
}

// A disabled button: a filled one (accent, green, red, yellow) turns to input, text turns to dim
// (and dim text to border), so that a control that waits does not look ready.
std::pair<QString, QString> disabled_look(const ButtonStyle& style) {
    const Palette C;
    const QColor bg(style.bg);
    // An empty background makes an invalid QColor and counts as not filled, so such a button stays
    // transparent when disabled. One on bg or card keeps that colour too; any other background
    // turns to input.
    const bool filled = bg.isValid() && bg != C.color("bg") && bg != C.color("card");
    const QString fg = QColor(style.fg) == C.color("dim") ? C["border"] : C["dim"];
    return {fg, filled ? C["input"] : background(style.bg)};
}

QString label_style(const QString& fg, const QString& bg) {
    return QString("QLabel { color: %1; background: %2; }").arg(fg, background(bg));
}

QString entry_style(const QLineEdit* entry, const QString& fg) {
    // The 1 px border in the background's colour is there for focus to recolour without shifting
    // the text. It counts towards the vertical padding: a vpad of 4 gives 3 px of padding plus the
    // border, and a vpad of 0 stops at 0.
    return QString(
               "QLineEdit { color: %1; background: %2; border: 1px solid %2; padding: %3px 1px; "
               "lineedit-password-character: 9679; } QLineEdit:focus { border-color: %4; }")
        .arg(fg, entry->property("bg").toString())
        .arg(std::max(entry->property("vpad").toInt() - 1, 0))
        .arg(focus_colour());
}

class EventHook : public QObject {
  public:
    // As a child of the watched widget, the hook is deleted along with it.
    EventHook(QObject* parent, std::function<bool(QEvent*)> f)
        : QObject(parent), f_(std::move(f)) {}

  protected:
    bool eventFilter(QObject*, QEvent* event) override { return f_(event); }

  private:
    std::function<bool(QEvent*)> f_;
};

}  // namespace

QLabel* make_label(const QString& text, int point_size, bool bold, const QString& fg,
                   const QString& bg) {
    auto* label = new QLabel(text);
    label->setFont(ui_font(point_size, bold));
    // set_label reads this back, as the style sheet it builds has to name the background again.
    label->setProperty("bg", bg);
    label->setStyleSheet(label_style(fg, bg));
    return label;
}

QLabel* make_reason_label(const Palette& C) {
    QLabel* label = make_label({}, 8, false, C["dim"], C["bg"]);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setProperty("announce", true);
    return label;
}

void set_label(QLabel* label, const QString& text, const QString& fg) {
    if (!label) return;
    // Compared before setText, after which the two would always match. A change of colour alone is
    // therefore not announced.
    const bool changed = label->text() != text;
    label->setText(text);
    if (changed && label->property("announce").toBool()) {
        QAccessibleEvent event(label, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    restyle(label, label_style(fg, label->property("bg").toString()));
}

void restyle(QWidget* w, const QString& style) {
    // Setting a style sheet polishes the widget and its layout again, even when it is the same.
    if (w->styleSheet() != style) w->setStyleSheet(style);
}

QPushButton* make_button(const QString& text, const ButtonStyle& style) {
    auto* button = new PushButton(text);
    button->setFlat(true);
    button->setFocusPolicy(Qt::StrongFocus);
    restyle_button(button, style);
    return button;
}

void restyle_button(QPushButton* button, const ButtonStyle& style) {
    button->setFont(ui_font(style.point_size, style.bold));
    // Without a pressed colour the button looks the same while held down.
    const QString pressed = style.pressed_bg.isEmpty() ? style.bg : style.pressed_bg;
    const auto [disabled_fg, disabled_bg] = disabled_look(style);
    // The transparent border holds the room that the focus colour fills, and vpad includes it: the
    // action button's 8 becomes 7 px of padding plus 1 of border. The chained arg calls fill the
    // lowest numbers left, so their order must follow %1 to %7.
    restyle(button,
            QString("QPushButton { color: %1; background: %2; border: 1px solid transparent; "
                    "padding: %3px 5px; } "
                    "QPushButton:pressed { background: %4; } "
                    "QPushButton:focus { border-color: %5; } "
                    "QPushButton:disabled { color: %6; background: %7; }")
                .arg(style.fg, background(style.bg))
                .arg(std::max(style.vpad - 1, 0))
                .arg(background(pressed), focus_colour(), disabled_fg, disabled_bg));
    button->setCursor(style.hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

ButtonStyle action_button_style(const QString& bg) {
    return {11, true, WHITE, bg, {}, true, 8};
}

QLineEdit* make_entry(int point_size, int vpad, const QString& fg, const QString& bg,
                      bool password) {
    auto* entry = new QLineEdit;
    entry->setFont(ui_font(point_size));
    entry->setFrame(false);
    // Both properties must be in place before entry_style runs, since it reads them from the
    // entry.
    entry->setProperty("bg", bg);
    entry->setProperty("vpad", vpad);
    if (password) entry->setEchoMode(QLineEdit::Password);
    entry->setStyleSheet(entry_style(entry, fg));
    return entry;
}

void set_entry_colour(QLineEdit* entry, const QString& fg) {
    if (entry) restyle(entry, entry_style(entry, fg));
}

QFrame* make_panel(const QString& bg) {
    auto* panel = new QFrame;
    panel->setObjectName("panel");
    // The object name limits the rule to the panel itself; labels and nested frames inside it keep
    // their own looks.
    panel->setStyleSheet(QString("QFrame#panel { background: %1; border: none; }").arg(bg));
    return panel;
}

QFrame* make_rule(const QString& colour) {
    auto* rule = new QFrame;
    rule->setFixedHeight(1);
    rule->setStyleSheet(QString("QFrame { background: %1; border: none; }").arg(colour));
    return rule;
}

QString focus_colour() {
    return Palette()["text"];
}

void chain_focus(std::initializer_list<QWidget*> order) {
    QWidget* previous = nullptr;
    for (QWidget* w : order) {
        // A null control is skipped and its neighbours are linked: a, null, c gives a then c.
        if (!w) continue;
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

void name_control(QWidget* w, const QString& name, const QString& description) {
    w->setAccessibleName(name);
    // An empty description leaves one set earlier untouched.
    if (!description.isEmpty()) w->setAccessibleDescription(description);
}

void on_event(QWidget* w, std::function<bool(QEvent*)> f) {
    // Qt runs the filter installed last first, so a later hook on the same widget can consume an
    // event before this one sees it. Whatever f captures must live as long as w.
    w->installEventFilter(new EventHook(w, std::move(f)));
}

QWidget* make_logo(const QString& resource, const QString& large_resource, int size,
                   const std::string& error_prefix) {
    QString error;
    const QImage image = read_png(resource, &error);
    // Callers have to allow for nullptr. The prefix is joined directly to the error, so it brings
    // its own separator.
    if (image.isNull()) {
        log_error(error_prefix + error.toStdString());
        return nullptr;
    }
    return new ScaledLogo(image, large_resource, size);
}

void follow_busy(SessionController& controller, std::initializer_list<QWidget*> controls) {
    for (QWidget* control : controls) {
        // The signal reports only later changes, so a control made during an action has to be
        // disabled here. Unlike in chain_focus, the controls must not be null.
        control->setDisabled(controller.busy());
        // With the control as receiver, the connection ends when the control is destroyed, so the
        // controller may outlive the screen.
        QObject::connect(&controller, &SessionController::busyChanged, control,
                         &QWidget::setDisabled);
    }
}
