#pragma once

#include <QPointer>
#include <QWidget>

#include "tunnel/install_wireguard.h"

// The installation's dialogs as message boxes, modal over the main window. Each opens and
// returns at once; the answer comes when the user closes the box. Called on the UI thread.
class InstallDialogBoxes : public InstallDialogs {
  public:
    explicit InstallDialogBoxes(QWidget* parent) : parent_(parent) {}

    void ask_yes_no(const std::string& title, const std::string& text,
                    std::function<void(bool yes)> answer) override;
    void inform(const std::string& title, const std::string& text,
                std::function<void()> closed) override;
    void warn(const std::string& title, const std::string& text,
              std::function<void()> closed) override;

  private:
    QPointer<QWidget> parent_;
};
