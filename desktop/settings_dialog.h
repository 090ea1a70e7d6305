#pragma once

#include <QDialog>

#include <nlohmann/json.hpp>

#include <array>

#include "base/palette.h"
#include "desktop/setting_keys.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;

// The modal settings dialog over the main window: a box per setting, then Cancel and Save. Save
// writes the boxes into the settings, stores them in settings.json, applies the start at logon
// and reports the new settings with saved(); a file that cannot be written keeps the dialog
// open, saying why, and applies nothing. Cancel drops the changes. Deletes itself on close.
class SettingsDialog : public QDialog {
    Q_OBJECT

  public:
    SettingsDialog(QWidget& owner, const Palette& palette, const nlohmann::ordered_json& settings);

  signals:
    // After Save, once settings.json is written.
    void saved(const nlohmann::ordered_json& settings);

  protected:
    // Focus starts on the first box.
    void showEvent(QShowEvent* event) override;

  private:
    void add_boxes(QVBoxLayout* layout, const QPalette& palette);
    void add_buttons(QVBoxLayout* layout);
    void save();

    const Palette& C;
    nlohmann::ordered_json settings_;
    std::array<QCheckBox*, SETTINGS.size()> boxes_{};  // in the order of SETTINGS
    QLabel* failure_ = nullptr;                        // why the last Save failed
};
