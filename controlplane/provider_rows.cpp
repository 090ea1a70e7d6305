/*
 * Builds orderings that share one constant vector of records.
 */
#include "controlplane/provider_rows.h"

ProviderRows::ProviderRows(std::vector<ProviderRecord> records)
    : records_(std::make_shared<const std::vector<ProviderRecord>>(std::move(records))) {}

ProviderRows::ProviderRows(const ProviderRows& from, std::vector<std::uint32_t> positions)
    : records_(from.records_), all_(false), positions_(std::move(positions)) {
    if (from.all_) return;
    // Translates rows of from into indexes of the shared records: if from holds positions {7, 3,
    // 5}, row 2 becomes 5.
    for (std::uint32_t& position : positions_) position = from.positions_[position];
}
