#pragma once

#include "tools/devplane/nodes.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The exit-node list as GET /api/providers sends it: one JSON array text with its ETag, made once
// per change of the nodes and shared, unchanged, by every request that reads it.
class ProviderList {
  public:
    ProviderList(std::string json, std::string etag)
        : json_(std::move(json)), etag_(std::move(etag)) {}

    const std::string& json() const { return json_; }
    const std::string& etag() const { return etag_; }
    // The text compressed with gzip, made at the first request that accepts it.
    const std::string& gzip() const;

  private:
    std::string json_;
    std::string etag_;
    mutable std::once_flag gzip_once_;
    mutable std::string gzip_;
};

// Writes the list of a fixed set of nodes whose user counts change: the records' text is made
// once, with a gap for each count, so that a new list is a copy with the counts filled in.
class ProviderListWriter {
  public:
    explicit ProviderListWriter(const std::vector<ExitNode>& nodes);

    // The array of provider records, node i with users(i) current users.
    std::string write(const std::function<int(std::size_t)>& users) const;

  private:
    std::string text_;               // every record without its count, one after another
    std::vector<std::size_t> gaps_;  // where record i's count goes in text_
    std::vector<std::size_t> ends_;  // where record i ends in text_
};
