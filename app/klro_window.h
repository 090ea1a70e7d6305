#pragma once

#include <QWidget>

#include <functional>

class Palette;
class QScrollArea;
class QStackedLayout;
class Screen;

// The one top-level window: a stacked host that owns the screens. It shows one screen at a time
// at the size that screen declares, or within the screen's free area when that is smaller
// (at 200 % on a 1920x1080 display), scrolling the rest; a screen prepared in the background
// waits in it unseen. Its
// close request is handed to the client, and it says when it comes into view and goes out of it.
class KLROWindow : public QWidget {
    Q_OBJECT

  public:
    explicit KLROWindow(const Palette& C);

    // Makes screen the one shown, at its size; it joins the window if it has not yet.
    void show_screen(Screen* screen);
    // Adds screen unseen, with the window's background, for show_screen later.
    void add_hidden(Screen* screen);
    // Empties the window for the next screen: every screen goes, except keep.
    void clear(QWidget* keep = nullptr);
    // Shown and not minimised.
    bool in_view() const { return isVisible() && !isMinimized(); }

    std::function<void()> on_close_request;

  signals:
    void inViewChanged(bool in_view);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The display's free area, less the window's frame where it is known.
    QSize room() const;
    void fit();
    void keeping_focus(Screen* screen, const std::function<void()>& move);
    void style_page(QWidget* page) const;
    void tell_view();

    const Palette& C;
    QScrollArea* view_;
    QWidget* host_;
    QStackedLayout* pages_ = nullptr;
    QSize wanted_;
    bool follows_screen_ = false;
    bool told_in_view_ = false;
};
