/*
 * Builds the main page, shows it and keeps its provider list fresh. A page is begun in
 * start_main_screen, either ahead of time by prepare_main or on demand, and build_main_screen
 * finishes, places and wires it. From then on main_screen_ is how the other methods reach the
 * page, and most of them do nothing while there is none. A single chain of timed calls reloads the
 * list.
 */
#include "app/klro_client.h"
#include "ui/main_screen.h"
#include "ui/provider_view.h"

// The page has to be built before the loads: load_providers and load_user_stats both look at
// main_screen_, and without it the statistics would not be loaded at all.
void KLROClient::show_main() {
    MainScreen& screen = build_main_screen();
    selected_idx.reset();
    main_shown = true;
    screen.show();
    screen.list_canvas->setFocus(Qt::OtherFocusReason);
    load_providers();
    _auto_refresh();
    load_user_stats();
}

MainScreen& KLROClient::build_main_screen() {
    clear();
    // Takes the page prepared during sign-in if it still exists, or begins one now. The pointer is
    // then cleared, so a later prepare_main begins a new page instead of returning early.
    MainScreen* screen = prepared_main_ ? prepared_main_.data() : start_main_screen();
    prepared_main_.clear();
    root->setFixedSize(620, 580);
    // Needed on both paths, because start_main_screen only begins a page that is built in pieces.
    screen->finish_building();
    screen->show_user_name();
    place_page(screen);
    main_screen_ = screen;
    wire_main_screen(*screen);
    return *screen;
}

MainScreen* KLROClient::start_main_screen() {
    auto* screen = new MainScreen(session, C, root, MainScreen::InPieces{});
    style_page(screen);
    return screen;
}

// Repeated sign-in attempts reuse the page already prepared. Without a window there is no parent
// to build it on.
void KLROClient::prepare_main() {
    if (prepared_main_ || !root) return;
    prepared_main_ = start_main_screen();
    prepared_main_->build_in_turns();
}

// The page is both sender and context, so its connections go with it, and each new page must be
// wired once.
void KLROClient::wire_main_screen(MainScreen& screen) {
    QObject::connect(&screen, &MainScreen::actionRequested, &screen,
                     [this] { connect_selected(); });
    QObject::connect(&screen, &MainScreen::refreshRequested, &screen, [this] { load_providers(); });
    QObject::connect(&screen, &MainScreen::signOutRequested, &screen, [this] { logout(); });
    QObject::connect(&screen, &MainScreen::settingsRequested, &screen, [this] { show_settings(); });
}

MainScreen* KLROClient::main_screen() const {
    return main_screen_.data();
}

void KLROClient::load_user_stats() {
    if (main_screen_) main_screen_->load_user_stats();
}

void KLROClient::on_search_focus_in() {
    if (main_screen_) main_screen_->on_search_focus_in();
}

void KLROClient::on_search_focus_out() {
    if (main_screen_) main_screen_->on_search_focus_out();
}

void KLROClient::_auto_refresh() {
    // Each visit to the main page comes through here. The flag keeps a second sign-in from
    // starting a second chain, which would double the reloads.
    if (refresh_timer_running) return;
    refresh_timer_running = true;
    schedule_on_ui(refresh_period_ms, [this] { _do_refresh(); });
}

void KLROClient::_do_refresh() {
    // A tick while the list is still on its way waits for the next one.
    if (token.held() && main_shown && !session.list_loading()) load_providers();
    // Set again whether or not this tick loaded anything, so the chain lasts through a sign-out
    // and loads again once a token is held and the page is shown.
    schedule_on_ui(refresh_period_ms, [this] { _do_refresh(); });
}

void KLROClient::_on_list_mousewheel(int delta) {
    if (main_screen_) main_screen_->_on_list_mousewheel(delta);
}

void KLROClient::apply_filter() {
    if (main_screen_) main_screen_->apply_filter();
}

void KLROClient::show_provider_load(ProviderListUpdate& update) {
    if (main_screen_) main_screen_->show_provider_load(update);
}

QString KLROClient::current_search() const {
    return main_screen_ ? main_screen_->current_search() : QString();
}

void KLROClient::log_shown() {
    if (main_screen_) main_screen_->log_shown();
}

void KLROClient::load_providers() {
    load_providers_then({});
}

void KLROClient::load_providers_then(std::function<void()> then) {
    if (main_screen_) {
        main_screen_->load_providers(std::move(then));
    } else {
        // Without a page the session loads the list directly, so a flow that asked for a reload
        // still has its continuation passed on.
        session.load_providers({}, "all", std::move(then));
    }
}

void KLROClient::render_providers() {
    if (main_screen_) main_screen_->render_providers();
}

void KLROClient::select_provider(int index) {
    if (main_screen_) main_screen_->select_provider(index);
}

void KLROClient::show_stats_chart(const std::string& kind) {
    if (main_screen_) main_screen_->show_stats_chart(kind);
}

void KLROClient::show_provider_details(int index) {
    if (main_screen_) main_screen_->show_provider_details(index);
}

void KLROClient::set_main_status(const QString& text, ColourRole colour) {
    if (main_screen_) main_screen_->set_main_status(text, colour);
}

void KLROClient::show_main_failure(const QString& failure, const std::string& reason) {
    if (main_screen_) main_screen_->show_main_failure(failure, reason);
}
