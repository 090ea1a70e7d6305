#pragma once

#include <QFrame>
#include <QRect>
#include <QString>

#include <chrono>

// The tray's notice where the desktop has no notification service to show one (Qt's own balloon
// there draws fixed cream colours under the client's light text): a small frameless window in
// the client's palette beside the tray icon, or in the screen's bottom-right corner when the
// icon's place is unknown. One at a time; it goes after SHOWN or at a click.
class NoticeBalloon : public QFrame {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds SHOWN{10000};

    // Shows title and message, in place of the notice shown before. anchor is the tray icon's
    // place on the screen, or an empty rectangle.
    static NoticeBalloon* show_notice(const QString& title, const QString& message,
                                      const QRect& anchor);

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    NoticeBalloon(const QString& title, const QString& message);
    void place(const QRect& anchor);
};
