#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/json_nesting.h"
#include "controlplane/provider_list.h"
#include "controlplane/provider_list_reader.h"

// Reads the exit-node list while its body arrives, so that the body is never held whole: the
// array is split into its elements as the bytes come, and each element is read as soon as it is
// complete, then dropped. What it reads and refuses is what ProviderListReader reads and refuses
// over the whole body.
class ProviderListParser {
  public:
    ProviderListParser();
    ~ProviderListParser();

    // Starts a body anew (each control plane tried sends its own); announced_size is the
    // body's size when announced, else -1.
    void begin(long long announced_size);
    // Reads the next bytes of the body; false once it is known not to be a readable list.
    bool take(const char* data, size_t size);
    // The list once the whole body has been taken, or why it cannot be read.
    ProviderLoad finish();

  private:
    enum class Place {
        BeforeList,
        BeforeElement,
        InElement,
        AfterElement,
        AfterList,
        NotList,
        Unreadable
    };

    size_t step(const char* data, size_t size);
    size_t step_between(char c);
    size_t scan_element(const char* data, size_t size);
    void end_element();

    std::unique_ptr<ProviderListReader> reader_;
    Place place_ = Place::BeforeList;
    bool first_ = true;    // no element yet: a ']' closes an empty list
    std::string element_;  // the element received so far, or the whole body when not a list
    JsonNesting nesting_;  // where in the element the last byte lies
};
