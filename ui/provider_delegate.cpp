/*
 * Paints the rows of the exit-node list and tells which cell lies at an x position and whether its
 * text was cut. The constructor turns the table of looks into fonts and pixel widths, and painting
 * and hit testing both step through these, so they agree on where a column lies. Both paint and
 * cut_cell_text go through fit, so a text is reported as cut exactly when it is drawn so.
 */
#include "ui/provider_delegate.h"

#include <QFontMetrics>
#include <QPainter>

#include "ui/contrast.h"
#include "ui/provider_formats.h"
#include "ui/provider_list_model.h"

namespace {

// The width is counted in average characters of the cell's own font: 10 characters of 6 px make 60
// px, padding not included.
struct CellLook {
    int point_size;
    bool bold;
    int chars;
    Qt::Alignment align;
};

// The order must match the cells of provider_cells, since paint uses one index for both, and
// elided_cell picks its two by position.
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

// The identifier and the place: the texts that are elided.
constexpr bool elided_cell(size_t cell) {
    return cell == 1 || cell == 2;
}

constexpr double SMALLEST_POINT_SIZE = 5;

// font, made smaller in half points until text fits width or the smallest size is reached.
QFont fitting_font(QFont font, const QString& text, int width) {
    // From 9 points the sizes tried are 8.5, 8 and so on down to 5. The text may still be too wide
    // then, so fit measures again.
    while (QFontMetrics(font).horizontalAdvance(text) > width &&
           font.pointSizeF() > SMALLEST_POINT_SIZE)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    return font;
}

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

// Takes x from the row's left edge. Each cell owns its padding on both sides and its left edge but
// not its right, so no pixel belongs to two cells; outside them all the result is -1.
int ProviderDelegate::cell_at(int x) const {
    int left = 0;
    for (size_t i = 0; i < cells_.size(); ++i) {
        const int right = left + cells_[i].width + 2 * CELL_PAD;
        if (x >= left && x < right) return static_cast<int>(i);
        left = right;
    }
    return -1;
}

ProviderDelegate::Shown ProviderDelegate::shown_cell(const ProviderRecord& record, int cell) const {
    // The cell must be a real index: a -1 from cell_at would turn into a huge one here.
    const auto index = static_cast<size_t>(cell);
    return fit(index, elided_cell(index) ? uncut_cell_text(record, cell)
                                         : provider_cells(record)[index].text);
}

ProviderDelegate::Shown ProviderDelegate::fit(size_t index, const QString& text) const {
    const Cell& look = cells_[index];
    if (elided_cell(index)) {
        const QString elided = QFontMetrics(look.font).elidedText(text, Qt::ElideRight, look.width);
        return {look.font, elided, look.width, elided != text};
    }
    QFont font = fitting_font(look.font, text, look.width);
    int width = look.width;
    if (QFontMetrics(font).horizontalAdvance(text) > width) {
        // Still too wide at the smallest size: the padding gives a few pixels more.
        width = look.width + 2 * CELL_PAD - 2;
        // Starts again from the full size, as the wider area may hold a larger font than the
        // smallest.
        font = fitting_font(look.font, text, width);
    }
    return {font, text, width, QFontMetrics(font).horizontalAdvance(text) > width};
}

QString ProviderDelegate::cut_cell_text(const ProviderRecord& record, int cell) const {
    if (!shown_cell(record, cell).cut) return {};
    return uncut_cell_text(record, cell);
}

ColourRole ProviderDelegate::background_key(int row, int hovered, std::optional<int> selected) {
    // Hover is tested first, so a selected row under the pointer shows the hover colour and its
    // texts keep their own colours.
    if (row == hovered) return "hover";
    if (selected && *selected == row) return "accent";
    return "row";
}

void ProviderDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // The cast is unchecked: the view must use a ProviderListModel directly, with no proxy model
    // between.
    const auto* model = static_cast<const ProviderListModel*>(index.model());
    const int row = index.row();
    const ColourRole bg = background_key(row, hovered_row_(), selected_row_());
    const QRect rect = option.rect;
    // Leaves out the row's last pixel, which holds the dividing line and is the 1 that sizeHint
    // adds.
    const QRect body(rect.left(), rect.top(), rect.width(), row_height_);
    painter->save();
    painter->fillRect(body, C.color(bg));
    painter->fillRect(QRect(rect.left(), rect.top() + row_height_, rect.width(), 1),
                      C.color("line"));
    const ProviderRecord& record = model->record(row);
    const auto texts = provider_cells(record);
    int x = rect.left();
    for (size_t i = 0; i < cells_.size(); ++i) {
        const Cell& cell = cells_[i];
        const Shown shown =
            fit(i, elided_cell(i) ? uncut_cell_text(record, static_cast<int>(i)) : texts[i].text);
        // A widened text grows evenly to both sides. With a CELL_PAD of 4, a cell of 36 px and a
        // text area of 42, it starts at x + 4 - 3 and leaves 1 px free at each end.
        const QRect area(x + CELL_PAD - (shown.width - cell.width) / 2, body.top(), shown.width,
                         body.height());
        // Keeps a text that is still too wide from running into the next cell.
        painter->setClipRect(area.intersected(body));
        painter->setFont(shown.font);
        painter->setPen(text_colour(C, texts[i].colour, bg == Role::accent));
        painter->drawText(area, static_cast<int>(cell.align | Qt::AlignVCenter), shown.text);
        // Steps by the cell's own width, not the widened one, or the later columns would shift
        // away from where cell_at expects them.
        x += cell.width + 2 * CELL_PAD;
    }
    painter->restore();
}

QSize ProviderDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Rows span the viewport's width.
    return QSize(1, row_height_ + 1);
}
