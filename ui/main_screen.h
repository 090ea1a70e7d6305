#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

#include "base/palette.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class ProviderListModel;
class ProviderListView;
class SessionController;
struct ProviderListUpdate;
struct UsageStats;

// The main screen: the account's usage cards, the connection's status card, the exit-node
// search, filter and list, the action button and the status line. It reads the list and the
// selection from the session controller and follows its list and usage signals; what the user
// asks for leaves it as signals.
class MainScreen : public QWidget {
    Q_OBJECT

  public:
    MainScreen(SessionController& session, const Palette& palette, QWidget* parent = nullptr);
    // An empty screen whose parts come one at a time, each polished as it comes, so that no
    // single turn of the event loop builds the whole screen.
    struct InPieces {};
    MainScreen(SessionController& session, const Palette& palette, QWidget* parent, InPieces);
    // Adds the next part; false once the screen is whole.
    bool build_next_piece();
    bool whole() const;
    // Builds the rest one part per turn of the event loop.
    void build_in_turns();
    void finish_building();
    // The header's account name, as the session has it now.
    void show_user_name();

    SessionController& session() const { return session_; }

    // --- status
    // Sets main_st's text and colour; a failure reason still on the detail line gives way to
    // the detail the card had before it.
    void set_main_status(const QString& text, ColourRole colour);
    // main_st shows failure in red and the detail line says why, until the next status.
    void show_main_failure(const QString& failure, const std::string& reason);
    // The status card, the action button and main_st of a tunnel that is up, or of none.
    void show_connected_state(const QString& detail);
    void show_disconnected_state();

    // --- exit-node list
    // "Loading...", then the list fetched for the search and filter of the moment; then runs
    // once it is shown (or failed).
    void load_providers(std::function<void()> then = {});
    void load_user_stats();
    void apply_filter();
    void render_providers();
    void select_provider(int index);
    // A fetched list on the screen: filtered and drawn, or "Load failed" and the log.
    void show_provider_load(ProviderListUpdate& update);
    // The search as typed, lower-cased; the placeholder counts as none.
    QString current_search() const;
    // Logs the filter, the search and how many rows are shown.
    void log_shown() const;
    void on_search_focus_in();
    void on_search_focus_out();
    void _on_list_mousewheel(int delta);

    // --- pop-ups
    void show_provider_details(int index);
    void show_stats_chart(const std::string& kind);

    const Palette& C;
    QPointer<QLabel> user_lbl;
    QPointer<QLabel> dl_stat, ul_stat, sess_stat;
    QPointer<QLabel> st_icon, st_lbl, st_info;
    QPointer<QLineEdit> search_entry;
    QString filter_var = "all";
    QPointer<QButtonGroup> filter_group;
    QPointer<QLabel> provider_count;
    QPointer<ProviderListView> list_canvas;
    QPointer<ProviderListModel> rows_model;
    QPointer<QPushButton> act_btn;
    QPointer<QLabel> main_st;

  signals:
    // The action button: connect to the selected exit node, or disconnect.
    void actionRequested();
    void refreshRequested();
    void signOutRequested();
    void settingsRequested();

  private:
    void follow_session();
    void show_load_failure(const std::string& failure, const std::string& step,
                           const std::string& reason);
    void show_stats(const UsageStats& stats);
    void set_card(const QString& icon, const QString& label, ColourRole colour,
                  const QString& info);
    void set_button(const QString& text, ColourRole background);

    SessionController& session_;
    QVBoxLayout* outer_;
    int pieces_built_ = 0;
    QString shown_reason_;          // the failure reason on st_info, or empty
    QString detail_before_reason_;  // what st_info showed before it
};
