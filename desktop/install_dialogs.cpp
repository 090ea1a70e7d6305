/*
 * Shows the installer's questions and messages through one helper, open_box; the three methods
 * differ in icon, buttons and how they translate the button pressed. Control returns to the caller
 * before the user has answered, so whatever depends on the answer belongs in the callback.
 */
#include "desktop/install_dialogs.h"

#include <QMessageBox>

namespace {

// Opens a modal box that deletes itself once closed and hands the button pressed to closed.
void open_box(QWidget* parent, QMessageBox::Icon icon, const std::string& title,
              const std::string& text, QMessageBox::StandardButtons buttons,
              std::function<void(int button)> closed) {
    auto* box = new QMessageBox(icon, QString::fromStdString(title), QString::fromStdString(text),
                                buttons, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    QObject::connect(box, &QMessageBox::finished, box,
                     [closed = std::move(closed)](int button) { closed(button); });
    // show() returns at once, where exec() would run a nested event loop until the box closes.
    box->show();
}

}  // namespace

void InstallDialogBoxes::ask_yes_no(const std::string& title, const std::string& text,
                                    std::function<void(bool yes)> answer) {
    // Any result other than Yes is passed on as false.
    open_box(parent_, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
             [answer = std::move(answer)](int button) { answer(button == QMessageBox::Yes); });
}

void InstallDialogBoxes::inform(const std::string& title, const std::string& text,
                                std::function<void()> closed) {
    // OK is the sole button, so its value carries nothing and is dropped.
    open_box(parent_, QMessageBox::Information, title, text, QMessageBox::Ok,
             [closed = std::move(closed)](int) { closed(); });
}

void InstallDialogBoxes::warn(const std::string& title, const std::string& text,
                              std::function<void()> closed) {
    open_box(parent_, QMessageBox::Warning, title, text, QMessageBox::Ok,
             [closed = std::move(closed)](int) { closed(); });
}
