#pragma once

#include <QPointer>
#include <QString>

#include <string>

#include "base/palette.h"
#include "ui/screen.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class ProviderListModel;
class ProviderListView;
class SearchBar;
class SessionController;
class StatusCard;
class UsageCards;
enum class ListLoad;

// The main screen: the account's usage cards, the connection's status card, the exit-node
// search, filter and list, the action button and the status line. It reads the controller's
// state and follows its signals: the card and the button follow the connection's state, the
// list and its badge the rows shown, the status line the connection and the screen's own list
// loads (a timed refresh writes it only while it shows the list's status, so that what an action
// said stays until the next action). Buttons that leave the screen's reach leave as signals.
class MainScreen : public Screen {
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
    // The header's account name, as the controller has it now; it follows every sign-in.
    void show_user_name();

    QSize screen_size() const override { return {620, 580}; }
    SessionController& session() const { return session_; }

    // Sets main_st's text and colour; a failure reason still on the detail line gives way to
    // the detail the card had before it.
    void set_main_status(const QString& text, ColourRole colour);
    // main_st shows failure in red and the detail line says why, until the next status.
    void show_main_failure(const QString& failure, const std::string& reason);
    // Redraws every row from the rows shown, keeping the scroll position, and sets the badge.
    void show_rows();
    // The filter chosen: "all", "online", "fast" or "dedicated".
    QString filter_var() const;

    const Palette& C;
    QPointer<QLabel> user_lbl;
    QPointer<UsageCards> usage_cards;
    QPointer<QLabel> dl_stat, ul_stat, sess_stat;
    QPointer<StatusCard> status_card;
    QPointer<QLabel> st_icon, st_lbl, st_info;
    QPointer<QLabel> st_warn;  // the warning about the session under the card
    QPointer<SearchBar> search_bar;
    QPointer<QLineEdit> search_entry;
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
    void follow_connection();
    void show_button();
    void show_warning();
    void show_list_loaded(ListLoad kind);
    void show_list_failure(ListLoad kind, const std::string& reason);
    void show_details(int row);

    SessionController& session_;
    QVBoxLayout* outer_;
    int pieces_built_ = 0;
    bool status_from_list_ = true;  // main_st shows the list's own status (or nothing yet)
};
