/*
 * Builds the account form inside a scroll area and carries one registration at a time. The
 * constructor creates the widgets first, then links what needs them all: wheel filter, focus
 * order, busy state and signals. submit checks the input and hands it to the controller, whose
 * accountFinished signal brings the result to show_outcome. Both write to the same status and
 * reason labels, so a new attempt clears what the last one left.
 */
#include "ui/register_screen.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "connection/auth_reply.h"
#include "connection/session_controller.h"
#include "ui/widgets.h"

namespace {

struct FieldLook {
    const char* caption;
    const char* key;
    bool password;
    const char* name;  // what a screen reader says
};

// The order here is the order on the form. The constructor's focus chain names three entries by
// index, and submit looks the fields up by these keys, so a change here has to be made there too.
constexpr FieldLook FIELDS[] = {
    {"USERNAME *", "user", false, "Username"},
    {"EMAIL *", "email", false, "Email"},
    {"PASSWORD *", "pass", true, "Password"},
};

// Scrolls the area by whole units of a tenth of its visible height; a wheel turned away from
// the user (positive delta) scrolls towards the top.
void scroll_by_wheel(QScrollArea* area, int delta) {
    const int units = -(delta / 120);
    QScrollBar* bar = area->verticalScrollBar();
    // A delta of -120 gives 1 unit: in a viewport 500 px high, 50 px towards the bottom.
    bar->setValue(bar->value() + units * (area->viewport()->height() / 10));
}

}  // namespace

RegisterScreen::RegisterScreen(SessionController& controller, const Palette& palette,
                               QWidget* parent)
    : Screen(parent), controller_(controller), C(palette) {
    auto* page_layout = new QVBoxLayout(this);
    page_layout->setContentsMargins(0, 0, 0, 0);
    // Sets area_, which the rest of the constructor relies on; the layout makes the screen its
    // parent.
    page_layout->addWidget(build_area());

    QFrame* container = make_panel(C["bg"]);
    container->setFixedWidth(400);
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(35, 15, 35, 15);
    column->setSpacing(0);

    back_ = make_button("← Back", {9, false, C["accent"], C["bg"], {}, false, 0});
    column->addWidget(back_, 0, Qt::AlignLeft);
    column->addSpacing(5);
    column->addWidget(make_label("Create Account", 20, true, C["text"]));
    column->addSpacing(2 + 8);
    column->addWidget(build_card());
    column->addSpacing(8 + 6);
    reg_status = make_label("", 9, false, C["dim"], C["bg"]);
    reg_status->setAlignment(Qt::AlignHCenter);
    reg_status->setProperty("announce", true);
    column->addWidget(reg_status);
    reg_reason = make_reason_label(C);
    column->addWidget(reg_reason);
    column->addSpacing(6);

    show();
    // The area does not resize its content, so the container must have its full size when it is
    // handed over.
    container->adjustSize();
    area_->setWidget(container);

    // The wheel scrolls the view wherever the pointer is on the screen.
    installEventFilter(this);
    // Reaches only widgets that are already descendants of the screen, so it must come after
    // setWidget has brought the container in. A widget added later needs its own filter, or the
    // wheel over it would not be handled here.
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);

    // Every control has to exist by now; build_card has filled reg, terms and create_.
    chain_focus(
        {back_, reg[FIELDS[0].key], reg[FIELDS[1].key], reg[FIELDS[2].key], terms, create_});
    name_control(back_, "Back", "Back to sign-in");
    reg[FIELDS[0].key]->setFocus(Qt::OtherFocusReason);
    follow_busy(controller_, {back_, create_});
    connect(back_, &QPushButton::clicked, this, &RegisterScreen::backRequested);
    // Escape anywhere on the screen is Back, and like Back waits while a request runs.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Works with the focus on any widget of this screen, but not when it is elsewhere in the
    // window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (back_->isEnabled()) back_->click();
    });
    connect(create_, &QPushButton::clicked, this, &RegisterScreen::submit);
    connect(&controller_, &SessionController::accountFinished, this, &RegisterScreen::show_outcome);
}

QScrollArea* RegisterScreen::build_area() {
    area_ = new QScrollArea;
    area_->setFrameShape(QFrame::NoFrame);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area is no stop for the Tab key; the focus goes only to the controls inside.
    area_->setFocusPolicy(Qt::NoFocus);
    // The content keeps its own size, which is why show_reason has to adjust it when the text
    // changes.
    area_->setWidgetResizable(false);
    // Selectors keep the background off the widgets inside the view.
    area_->setStyleSheet(
        QString("QScrollArea, QWidget#qt_scrollarea_viewport { background: %1; }").arg(C["bg"]));
    return area_;
}

QWidget* RegisterScreen::build_card() {
    QFrame* card = make_panel(C["card"]);
    auto* form = new QVBoxLayout(card);
    form->setContentsMargins(18, 15, 18, 15);
    form->setSpacing(0);
    for (const FieldLook& look : FIELDS) {
        form->addSpacing(5);
        form->addWidget(make_label(look.caption, 8, true, C["dim"]));
        form->addSpacing(1);
        QLineEdit* entry = make_entry(9, 5, C["text"], C["input"], look.password);
        name_control(entry, look.name, "Required");
        form->addWidget(entry);
        // Kept for reading the input and for the focus order; the form's layout puts the entry
        // under the card, which owns it.
        reg[look.key] = entry;
    }
    form->addSpacing(10);
    terms = new QCheckBox("I accept the Terms of Service");
    terms->setFont(ui_font(9));
    // The style fills the tick area with the palette's Base; a background in the style sheet
    // would replace it, so the box stays transparent over the card.
    QPalette tick_area = terms->palette();
    tick_area.setColor(QPalette::Base, C.color("input"));
    terms->setPalette(tick_area);
    // The border is there without the focus too, only transparent: gaining the focus changes its
    // colour and does not shift the box.
    terms->setStyleSheet(QString("QCheckBox { color: %1; border: 1px solid transparent; }"
                                 " QCheckBox:focus { border-color: %2; }")
                             .arg(C["text"], focus_colour()));
    form->addWidget(terms, 0, Qt::AlignLeft);
    form->addSpacing(8);
    create_ = make_button("CREATE ACCOUNT", {10, true, WHITE, C["green"], {}, true, 8});
    form->addWidget(create_);
    return card;
}

bool RegisterScreen::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        scroll_by_wheel(area_, static_cast<QWheelEvent*>(event)->angleDelta().y());
        // The event ends here. Passed on, it would reach the scroll area's own wheel handling and
        // scroll a second time.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QString RegisterScreen::field(const char* key) const {
    // Blanks at both ends are dropped, so submit treats an entry holding only blanks as empty.
    return reg.at(key)->text().trimmed();
}

void RegisterScreen::submit() {
    // Return in a field or a second click may come while a request runs; it must not start
    // another.
    if (controller_.busy()) return;
    const QString user = field("user"), email = field("email"), pass = field("pass");
    if (user.isEmpty() || email.isEmpty() || pass.isEmpty()) {
        set_label(reg_status, "Fill required fields (*)", C["red"]);
        return;
    }
    // Checked only once the fields are filled, so one message at a time is shown. Nothing is sent
    // until both checks pass.
    if (!terms->isChecked()) {
        set_label(reg_status, "Accept Terms of Service", C["red"]);
        return;
    }
    set_label(reg_status, "Creating account...", C["dim"]);
    // The former attempt's tooltip and reason are cleared before the request starts, so that they
    // cannot wipe out the text of its outcome.
    reg_status->setToolTip({});
    show_reason({});
    controller_.register_account(user, email, pass);
    emit accountRequested();
}

void RegisterScreen::show_outcome(const AuthOutcome& outcome) {
    // A success leaves the labels as they are; nothing on this screen changes for it.
    if (outcome.kind == AuthOutcome::Kind::Success) return;
    const bool refused = outcome.kind == AuthOutcome::Kind::Refused;
    // A refusal shows the detail that came with it; every other failure gets the same general
    // text.
    set_label(reg_status, refused ? outcome.detail : QString("Connection error"), C["red"]);
    reg_status->setToolTip(QString::fromStdString(outcome.reason));
    // The tooltip has the reason in both cases, but the line below the status shows it only when
    // the failure was not a refusal. After a refusal that line is emptied.
    show_reason(refused ? QString() : QString::fromStdString(outcome.reason));
}

void RegisterScreen::show_reason(const QString& reason) {
    set_label(reg_reason, reason, C["dim"]);
    // The column is sized once; a reason that wraps makes it taller.
    if (area_->widget()) area_->widget()->adjustSize();
}
