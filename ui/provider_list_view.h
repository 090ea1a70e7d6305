#pragma once

#include <QListView>

#include "base/palette.h"

class ExitNodeList;
class QHelpEvent;
class ProviderDelegate;
class ProviderListModel;

// The exit-node list viewport: exactly 180 px high, a vertical scroll bar at the right, pixel
// scrolling, the rows shown of an exit-node list. Only visible rows are painted. The wheel
// scrolls by the screen's rule; the row under the pointer is highlighted and shows the hand
// cursor. With the focus an accent frame marks the list. What the user asks of a row leaves as
// signals.
class ProviderListView : public QListView {
    Q_OBJECT
  public:
    ProviderListView(const ExitNodeList& list, const Palette& palette, QWidget* parent = nullptr);

    ProviderListModel* provider_model() const { return model_; }
    ProviderDelegate* provider_delegate() const { return delegate_; }
    int hovered_row() const { return hovered_; }
    // Redraws every row from the session's list, keeping the scroll position.
    void reload();
    // The word the empty list area shows: "No exit nodes match" while nodes are loaded but none
    // is shown, else nothing.
    QString empty_text() const;
    // delta / 120, negated and cut towards zero, units of a tenth of the viewport's height; a
    // positive delta scrolls towards the top.
    void scroll_by_wheel(int delta);

  signals:
    // A click on a row, or a movement key that leads to it.
    void rowSelected(int row);
    // A double-click on a row, or Shift+Return on the selected one.
    void detailsRequested(int row);
    // Return: what the action button does.
    void actionRequested();
    // A printable key, meant for the search.
    void textTyped(const QString& text);

  protected:
    // Nothing the user does changes the view's own selection; it follows the session's.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Up, Down, Page Up, Page Down, Home and End select a row and keep it in view; a printable
    // key goes to the search.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void follow_selection();
    void show_cell_tooltip(QHelpEvent* event);
    int row_at(const QPoint& pos) const;
    // The row a movement key leads to from the selected one; -1 for other keys.
    int row_for_key(int key) const;
    void set_hovered(int row);

    const ExitNodeList& list_;
    const Palette& C;
    ProviderListModel* model_;
    ProviderDelegate* delegate_;
    int hovered_ = -1;
};
