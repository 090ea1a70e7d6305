/*
 * Gives the whole application one look: a proxy over Qt's Fusion style that paints check boxes
 * itself, then a palette, then a style sheet, all coloured from the Palette passed in.
 * apply_application_style is the way in and sets the three in that order, once for each
 * application object. From then on Qt calls drawPrimitive whenever a widget needs an indicator,
 * and only check boxes are taken out of Fusion's hands.
 */
#include "app/app_style.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolTip>

#include "base/palette.h"

namespace {

// A box in the palette's Base with a dim outline, ticked (or barred when partly on) in Text.
void draw_check_box(const QStyleOption& option, QPainter& painter, const QColor& outline) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so that antialiasing does
    // not smear it over two rows. A 16 by 16 rect at 0,0 gives a box from 0.5 to 15.5.
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(option.palette.base());
    painter.drawRoundedRect(box, 2, 2);
    // The mark keeps 3 pixels off the outline: in that 16-pixel example it spans 3.5 to 12.5, and
    // the tick turns at 3.5 + 9 * 0.4 = 7.1 across.
    const QRectF inner = box.adjusted(3, 3, -3, -3);
    painter.setPen(
        QPen(option.palette.text().color(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // With neither state set nothing more is drawn, and the box stays empty.
    if (option.state & QStyle::State_On) {
        QPainterPath tick;
        tick.moveTo(inner.left(), inner.center().y());
        tick.lineTo(inner.left() + inner.width() * 0.4, inner.bottom());
        tick.lineTo(inner.right(), inner.top());
        painter.drawPath(tick);
    } else if (option.state & QStyle::State_NoChange) {
        painter.drawLine(QPointF(inner.left(), inner.center().y()),
                         QPointF(inner.right(), inner.center().y()));
    }
    painter.restore();
}

class KolraStyle : public QProxyStyle {
  public:
    // The proxy takes ownership of the Fusion style. The outline is kept as a colour of its own,
    // so painting does not go back to the Palette.
    explicit KolraStyle(const Palette& C)
        : QProxyStyle(QStyleFactory::create("Fusion")), outline_(C.color("dim")) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // draw_check_box dereferences both pointers, so a call that lacks either goes to the base
        // style instead.
        if (element == PE_IndicatorCheckBox && option && painter) {
            draw_check_box(*option, *painter, outline_);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

  private:
    QColor outline_;
};

// Scroll bars: a dim handle on a card groove without arrows; tooltips text on card.
QString application_style_sheet(const Palette& C) {
    // Arguments fill the markers by position: %1 is card, %2 dim, %3 text and %4 border. A new
    // colour has to be added at the end of both.
    return QString(
               "QScrollBar:vertical { background: %1; width: 10px; margin: 0; border: none; }"
               "QScrollBar:horizontal { background: %1; height: 10px; margin: 0; border: none; }"
               "QScrollBar::handle { background: %2; border-radius: 3px; margin: 2px; }"
               "QScrollBar::handle:vertical { min-height: 24px; }"
               "QScrollBar::handle:horizontal { min-width: 24px; }"
               "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %3; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none;"
               " background: none; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
               "QToolTip { color: %3; background: %1; border: 1px solid %4; padding: 2px; }")
        .arg(C["card"], C["dim"], C["text"], C["border"]);
}

}  // namespace

void apply_application_style(const Palette& C) {
    // The mark sits on the application object, which must therefore exist before this call. A
    // second call with another Palette returns here.
    if (qApp->property("kolra_style").toBool()) return;
    qApp->setProperty("kolra_style", true);
    // QApplication takes ownership of the style.
    QApplication::setStyle(new KolraStyle(C));
    const QPalette palette = C.qt_palette();
    QApplication::setPalette(palette);
    // Tooltips keep a palette of their own, which the application's palette does not replace.
    QToolTip::setPalette(palette);
    qApp->setStyleSheet(application_style_sheet(C));
}
