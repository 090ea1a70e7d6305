/*
 * Shows the exit nodes and turns mouse and keyboard input into signals, without changing the
 * selection itself. A click or movement key emits rowSelected; once the list's owner has stored
 * the selection, selectionChanged or reload leads to follow_selection, which mirrors it into Qt's
 * selection model. The hovered row is the view's own state, which the delegate reads while
 * painting. After the records are replaced, reload must be called before the view uses them again.
 */
#include "ui/provider_list_view.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

#include "connection/exit_node_list.h"
#include "ui/provider_delegate.h"
#include "ui/provider_list_model.h"
#include "ui/widgets.h"

namespace {

constexpr int LIST_HEIGHT = 180;

// Text typed as text: printable, not a blank, without Ctrl, Alt or Meta (AltGr, which some
// systems report as Ctrl+Alt, types text too).
bool typed_text(const QKeyEvent& event) {
    const QString text = event.text();
    if (text.isEmpty() || text.trimmed().isEmpty()) return false;
    for (const QChar c : text)
        if (!c.isPrint()) return false;
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Ctrl or Alt alone marks a shortcut, not text; both together are let through, as for AltGr.
    return held == Qt::NoModifier || held == (Qt::ControlModifier | Qt::AltModifier);
}

}  // namespace

ProviderListView::ProviderListView(const ExitNodeList& list, const Palette& palette,
                                   QWidget* parent)
    : QListView(parent), list_(list), C(palette) {
    // Model and delegate are children of the view and are deleted with it. Both reach into list,
    // which must outlive the view.
    model_ = new ProviderListModel(&list.filtered_providers(), this);
    delegate_ = new ProviderDelegate(
        C, [this] { return hovered_; }, [&list] { return list.selected_idx(); }, this);
    setModel(model_);
    setItemDelegate(delegate_);
    // Qt then measures one row and takes its height for all, so the delegate must give every row
    // the same height.
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The session's selection is mirrored into the view's, which the user cannot change: screen
    // readers read the selected state and follow the current row from there.
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The keys scroll to the row they select; a selection made otherwise keeps the position.
    setAutoScroll(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName("Exit nodes");
    setFrameShape(QFrame::NoFrame);
    setFixedHeight(LIST_HEIGHT);
    setStyleSheet(QString("QListView { background: %1; border: none; }").arg(C["card"]));
    // Without tracking, move events arrive only while a button is held, and the highlight would
    // not follow the pointer.
    viewport()->setMouseTracking(true);
    connect(&list, &ExitNodeList::selectionChanged, this, &ProviderListView::follow_selection);
}

QItemSelectionModel::SelectionFlags ProviderListView::selectionCommand(const QModelIndex&,
                                                                       const QEvent*) const {
    return QItemSelectionModel::NoUpdate;
}

void ProviderListView::follow_selection() {
    const std::optional<int> at = list_.selected_idx();
    // The selected position may lie beyond the rows now shown, for instance after a narrower
    // search; then no row is marked.
    if (!at || *at >= model_->rowCount()) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = model_->index(*at, 0);
    // Nothing has changed, so the selection model is left alone and no further change is
    // signalled.
    if (currentIndex() == index && selectionModel()->isSelected(index)) return;
    // The current row moves with the selection: with the focus in the list a screen reader
    // hears the row arrived at, and entering the list names the selected row.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void ProviderListView::reload() {
    // The order matters. The reset loses the scroll position, so it is read first; the layout is
    // done at once because setValue is limited to the bar's range, which is right again only after
    // the new rows are laid out.
    const int position = verticalScrollBar()->value();
    model_->reset();
    doItemsLayout();
    follow_selection();
    verticalScrollBar()->setValue(position);
    // The highlight is kept by row number and dropped when that row no longer exists.
    if (hovered_ >= model_->rowCount()) hovered_ = -1;
    viewport()->update();
}

int ProviderListView::row_at(const QPoint& pos) const {
    const QModelIndex index = indexAt(pos);
    return index.isValid() ? index.row() : -1;
}

void ProviderListView::set_hovered(int row) {
    // Move events come in quickly; within one row they cause no repaint.
    if (row == hovered_) return;
    hovered_ = row;
    if (row >= 0)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
    viewport()->update();
}

void ProviderListView::mouseMoveEvent(QMouseEvent* event) {
    set_hovered(row_at(event->position().toPoint()));
}

void ProviderListView::mousePressEvent(QMouseEvent* event) {
    const int row = row_at(event->position().toPoint());
    set_hovered(row);
    // The base class is not called, so Qt's own press handling stays out; the row becomes selected
    // only when the selection comes back through the list.
    if (event->button() == Qt::LeftButton && row >= 0) emit rowSelected(row);
}

void ProviderListView::mouseReleaseEvent(QMouseEvent* event) {
    // Taken without the base class, so the view does not emit its own clicked signal.
    event->accept();
}

void ProviderListView::mouseDoubleClickEvent(QMouseEvent* event) {
    const int row = row_at(event->position().toPoint());
    // Qt delivers a press before the double-click, so rowSelected has already been emitted for the
    // first click.
    if (event->button() == Qt::LeftButton && row >= 0) emit detailsRequested(row);
}

void ProviderListView::scroll_by_wheel(int delta) {
    const int units = -(delta / 120);
    QScrollBar* bar = verticalScrollBar();
    // One wheel notch, a delta of 120, gives -1 unit: with a viewport 180 px high, 18 px towards
    // the top.
    bar->setValue(bar->value() + units * (viewport()->height() / 10));
}

void ProviderListView::wheelEvent(QWheelEvent* event) {
    scroll_by_wheel(event->angleDelta().y());
    // The rows moved under a resting pointer: the highlight goes to the row now beneath it.
    set_hovered(row_at(event->position().toPoint()));
    // Accepted even at either end of the list, so the wheel does not pass on to the widget around
    // it.
    event->accept();
}

int ProviderListView::row_for_key(int key) const {
    const int count = model_->rowCount();
    if (count == 0) return -1;
    // At least 1, since the value is a divisor and the size hint is -1 when there is none.
    const int row_height = std::max(sizeHintForRow(0), 1);
    const int page = std::max(viewport()->height() / row_height, 1);
    // With no selection, at is -1: Up and Down both lead to row 0.
    const int at = list_.selected_idx().value_or(-1);
    switch (key) {
        case Qt::Key_Up:
            return std::max(at - 1, 0);
        case Qt::Key_Down:
            return std::min(at + 1, count - 1);
        case Qt::Key_PageUp:
            return std::max(at - page, 0);
        case Qt::Key_PageDown:
            // Without a selection the page is counted from row 0. With rows of 30 px in 180 px,
            // page is 6, so the key leads to row 6, or to the last row of a shorter list.
            return std::min(std::max(at, 0) + page, count - 1);
        case Qt::Key_Home:
            return 0;
        case Qt::Key_End:
            return count - 1;
        default:
            return -1;
    }
}

void ProviderListView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        const std::optional<int> at = list_.selected_idx();
        if (event->modifiers() & Qt::ShiftModifier) {
            // Details need a selected row; plain Return is reported even without one.
            if (at) emit detailsRequested(*at);
        } else {
            emit actionRequested();
        }
        return;
    }
    if (typed_text(*event)) {
        emit textTyped(event->text());
        return;
    }
    const int row = row_for_key(key);
    if (row < 0) {
        // Keys with no meaning here, such as Tab or Space, keep Qt's handling.
        QListView::keyPressEvent(event);
        return;
    }
    emit rowSelected(row);
    // Automatic scrolling is off, so the view is moved here, and only as far as needed to show the
    // row.
    scrollTo(model_->index(row, 0));
}

// The focus mark comes and goes with the focus.
void ProviderListView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    viewport()->update();
}

void ProviderListView::focusOutEvent(QFocusEvent* event) {
    QListView::focusOutEvent(event);
    viewport()->update();
}

bool ProviderListView::viewportEvent(QEvent* event) {
    // Leaving clears the highlight, but the event still goes on to the base class.
    if (event->type() == QEvent::Leave) set_hovered(-1);
    if (event->type() == QEvent::ToolTip) {
        show_cell_tooltip(static_cast<QHelpEvent*>(event));
        return true;
    }
    return QListView::viewportEvent(event);
}

void ProviderListView::show_cell_tooltip(QHelpEvent* event) {
    const int row = row_at(event->pos());
    const int cell = row >= 0 ? delegate_->cell_at(event->pos().x()) : -1;
    const QString text =
        cell >= 0 ? delegate_->cut_cell_text(model_->record(row), cell) : QString();
    // The cell shows its whole text, or there is none under the pointer: a tip still open from
    // another cell is closed.
    if (text.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(event->globalPos(), text, viewport());
}

QString ProviderListView::empty_text() const {
    // An empty list before any nodes are loaded says nothing, as no search has excluded anything.
    if (model_->rowCount() > 0 || list_.providers().empty()) return {};
    return QStringLiteral("No exit nodes match");
}

void ProviderListView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    // Created after the base class has finished, since only one painter may be active on the
    // viewport; frame and text thus lie over the rows.
    QPainter painter(viewport());
    if (hasFocus()) {
        painter.setPen(QColor(focus_colour()));
        // drawRect with a one-pixel pen covers one pixel more than the rectangle's size; without
        // the -1 the right and bottom edges would fall outside the viewport.
        painter.drawRect(viewport()->rect().adjusted(0, 0, -1, -1));
    }
    const QString text = empty_text();
    if (text.isEmpty()) return;
    painter.setFont(ui_font(9));
    painter.setPen(C.color("dim"));
    painter.drawText(viewport()->rect(), Qt::AlignCenter, text);
}
