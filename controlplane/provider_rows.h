#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "controlplane/records.h"

// Exit-node records in an order of their own. The records live once, shared by every ordering
// of them: a second order of the same list (the rows shown for a search) costs one position per
// row, and the records are freed with the last ordering that holds them.
class ProviderRows {
  public:
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ProviderRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = const ProviderRecord*;
        using reference = const ProviderRecord&;

        iterator() = default;
        iterator(const ProviderRows* rows, size_t row) : rows_(rows), row_(row) {}
        reference operator*() const { return (*rows_)[row_]; }
        pointer operator->() const { return &(*rows_)[row_]; }
        iterator& operator++() {
            ++row_;
            return *this;
        }
        iterator operator++(int) { return {rows_, row_++}; }
        bool operator==(const iterator& other) const = default;

      private:
        const ProviderRows* rows_ = nullptr;
        size_t row_ = 0;
    };

    ProviderRows() = default;
    // All of records, in their order.
    ProviderRows(std::vector<ProviderRecord> records);
    ProviderRows(std::initializer_list<ProviderRecord> records)
        : ProviderRows(std::vector<ProviderRecord>(records)) {}
    // The records of from at the given positions of from, in that order.
    ProviderRows(const ProviderRows& from, std::vector<std::uint32_t> positions);

    size_t size() const {
        if (!all_) return positions_.size();
        return records_ ? records_->size() : 0;
    }
    bool empty() const { return size() == 0; }
    const ProviderRecord& operator[](size_t row) const {
        return (*records_)[all_ ? row : positions_[row]];
    }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

  private:
    std::shared_ptr<const std::vector<ProviderRecord>> records_;  // null: no records
    bool all_ = true;                       // every record, in order; positions_ unused
    std::vector<std::uint32_t> positions_;  // into *records_
};
