#pragma once

#include <QFont>
#include <QStyledItemDelegate>

#include <array>
#include <functional>
#include <optional>

#include "base/palette.h"
#include "controlplane/records.h"

// Paints one exit-node row: eight cells side by side, each with 5 px of padding on both sides
// and a width in characters of its own font, then a 1 px separator. The identifier and the
// place are elided with "…" where they do not fit; a figure is never cut: it is drawn smaller,
// into its cell's padding if need be. The background is hover under the pointer, accent when
// selected, else row.
class ProviderDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    struct Cell {
        QFont font;
        int width;  // pixels, padding excluded
        Qt::Alignment align;
    };

    ProviderDelegate(const Palette& palette, std::function<int()> hovered_row,
                     std::function<std::optional<int>()> selected_row, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Height of a row without its separator.
    int row_height() const { return row_height_; }
    const std::array<Cell, 8>& cells() const { return cells_; }
    // The cell at x (viewport coordinates), or -1 beside every cell.
    int cell_at(int x) const;
    // A cell as it is drawn: its font, its text and the width it takes, centred on the cell.
    struct Shown {
        QFont font;
        QString text;
        int width;
        bool cut;  // the text is elided, or does not fit even at the smallest size
    };
    Shown shown_cell(const ProviderRecord& record, int cell) const;
    // The whole text of a cell that is cut; empty for a cell that shows all of its text.
    QString cut_cell_text(const ProviderRecord& record, int cell) const;
    // Palette key of a row's background.
    static ColourRole background_key(int row, int hovered, std::optional<int> selected);

  private:
    // text (the whole text of an elided cell) as cell index draws it.
    Shown fit(size_t index, const QString& text) const;

    const Palette& C;
    std::function<int()> hovered_row_;
    std::function<std::optional<int>()> selected_row_;
    std::array<Cell, 8> cells_;
    int row_height_;
};

inline constexpr int CELL_PAD = 5;
