#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controlplane/records.h"

// Reads the exit-node list straight from the reply text, one record at a time, without building
// the document first. Members are read as read_provider reads them: absent, null or of the wrong
// type reads as absent, the last of repeated keys counts, and an element without a text
// provider_id is left out. Only the records whose online is true and whose status is "active"
// are kept. A list that nests deeper than MAX_JSON_DEPTH stops the parse.
class ProviderListReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::vector<ProviderRecord> kept;
    size_t total = 0;                 // elements of the list
    bool not_array = false;           // the text is not a JSON array
    bool non_object_element = false;  // an element is not an object

    bool null() override;
    bool boolean(bool value) override;
    bool number_integer(number_integer_t value) override;
    bool number_unsigned(number_unsigned_t value) override;
    bool number_float(number_float_t value, const string_t& text) override;
    bool string(string_t& value) override;
    bool binary(binary_t& value) override;
    bool start_object(std::size_t elements) override;
    bool key(string_t& name) override;
    bool end_object() override;
    bool start_array(std::size_t elements) override;
    bool end_array() override;
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& failure) override;

  private:
    // One value: the scalar a member takes, or nothing for null, a container or a wrong type.
    struct Value {
        std::optional<std::string> text;
        std::optional<bool> truth;
        std::optional<double> number;
        std::optional<WholeNumber> whole;
    };
    bool take(const Value& value);
    void assign(const Value& value);
    bool open_container(bool is_object);
    SharedText shared(const std::optional<std::string>& text);

    int depth_ = 0;  // containers open: 1 inside the list, 2 inside an element
    ProviderRecord record_;
    bool has_id_ = false;
    bool active_ = false;  // the element's status is "active"
    std::string key_;
    TextPool texts_;  // the list's cities and countries, each held once
};
