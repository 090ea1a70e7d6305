/*
 * Serves the records to the view without copying them: each call reads through the pointer, so the
 * records must outlive the model.
 */
#include "ui/provider_list_model.h"

#include "ui/provider_formats.h"

ProviderListModel::ProviderListModel(const ProviderRows* records, QObject* parent)
    : QAbstractListModel(parent), records_(records) {}

int ProviderListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(records_->size());
}

QVariant ProviderListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::AccessibleTextRole) return row_reading(record(index.row()));
    if (role != Qt::DisplayRole) return {};
    return QString::fromStdString(record(index.row()).provider_id);
}

void ProviderListModel::reset() {
    // The records are already replaced by now; views drop their old indexes.
    beginResetModel();
    endResetModel();
}
