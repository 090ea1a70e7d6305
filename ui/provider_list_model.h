#pragma once

#include <QAbstractListModel>

#include "controlplane/provider_rows.h"

// The displayed exit-node list as a model: one row per record of the client's
// filtered_providers, in display order. The records stay owned by the client.
class ProviderListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    ProviderListModel(const ProviderRows* records, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const ProviderRecord& record(int row) const { return (*records_)[static_cast<size_t>(row)]; }
    // Announces that the records were replaced.
    void reset();

  private:
    const ProviderRows* records_;
};
