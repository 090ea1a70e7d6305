#include "ui/provider_delegate.h"

#include <QFontMetrics>
#include <QPainter>

#include "ui/contrast.h"
#include "ui/provider_formats.h"
#include "ui/provider_list_model.h"

namespace {

struct CellLook {
    int point_size;
    bool bold;
    int chars;
    Qt::Alignment align;
};

constexpr std::array<CellLook, 8> CELL_LOOKS{{
    {10, false, 3, Qt::AlignHCenter},
    {9, true, 10, Qt::AlignLeft},
    {9, false, 20, Qt::AlignLeft},
    {8, true, 10, Qt::AlignHCenter},
    {9, false, 6, Qt::AlignHCenter},
    {9, false, 6, Qt::AlignHCenter},
    {9, true, 5, Qt::AlignHCenter},
    {7, false, 8, Qt::AlignHCenter},
}};

// On the selected row's accent a cell colour that does not keep text readable (the identifier
// in accent, the greens, greys and yellow) gives way to bg.
QColor text_colour(const Palette& C, ColourRole key, bool on_accent) {
    const QColor colour = C.color(key);
    if (!on_accent || contrast_ratio(colour, C.color("accent")) >= TEXT_CONTRAST) return colour;
    return C.color("bg");
}

}  // namespace

ProviderDelegate::ProviderDelegate(const Palette& palette, std::function<int()> hovered_row,
                                   std::function<std::optional<int>()> selected_row,
                                   QObject* parent)
    : QStyledItemDelegate(parent),
      C(palette),
      hovered_row_(std::move(hovered_row)),
      selected_row_(std::move(selected_row)) {
    for (size_t i = 0; i < CELL_LOOKS.size(); ++i) {
        const CellLook& look = CELL_LOOKS[i];
        QFont font = ui_font(look.point_size, look.bold);
        const int width = look.chars * QFontMetrics(font).averageCharWidth();
        cells_[i] = {font, width, look.align};
    }
    // The state cell's 3 px above and below set the row's height.
    row_height_ = QFontMetrics(cells_[0].font).height() + 6;
}

int ProviderDelegate::cell_at(int x) const {
    int left = 0;
    for (size_t i = 0; i < cells_.size(); ++i) {
        const int right = left + cells_[i].width + 2 * CELL_PAD;
        if (x >= left && x < right) return static_cast<int>(i);
        left = right;
    }
    return -1;
}

QString ProviderDelegate::cut_cell_text(const ProviderRecord& record, int cell) const {
    const QString shown = provider_cells(record)[static_cast<size_t>(cell)].text;
    const QString whole = uncut_cell_text(record, cell);
    const Cell& look = cells_[static_cast<size_t>(cell)];
    if (whole == shown && QFontMetrics(look.font).horizontalAdvance(shown) <= look.width) return {};
    return whole;
}

ColourRole ProviderDelegate::background_key(int row, int hovered, std::optional<int> selected) {
    if (row == hovered) return "hover";
    if (selected && *selected == row) return "accent";
    return "row";
}

void ProviderDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const auto* model = static_cast<const ProviderListModel*>(index.model());
    const int row = index.row();
    const ColourRole bg = background_key(row, hovered_row_(), selected_row_());
    const QRect rect = option.rect;
    const QRect body(rect.left(), rect.top(), rect.width(), row_height_);
    painter->save();
    painter->fillRect(body, C.color(bg));
    painter->fillRect(QRect(rect.left(), rect.top() + row_height_, rect.width(), 1),
                      C.color("line"));
    const auto texts = provider_cells(model->record(row));
    int x = rect.left();
    for (size_t i = 0; i < cells_.size(); ++i) {
        const Cell& cell = cells_[i];
        const QRect area(x + CELL_PAD, body.top(), cell.width, body.height());
        painter->setClipRect(area.intersected(body));
        painter->setFont(cell.font);
        painter->setPen(text_colour(C, texts[i].colour, bg == Role::accent));
        painter->drawText(area, static_cast<int>(cell.align | Qt::AlignVCenter), texts[i].text);
        x += cell.width + 2 * CELL_PAD;
    }
    painter->restore();
}

QSize ProviderDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Rows span the viewport's width.
    return QSize(1, row_height_ + 1);
}
