#pragma once

#include "base/palette.h"

#include <QString>

#include <array>
#include <optional>

#include "controlplane/records.h"

// Texts and colours (palette keys) of the exit-node list, its details pop-up and the usage
// figures. Every rounding goes to the nearest value, exact ties to the even neighbour.

// v with exactly `decimals` decimals.
QString fixed(double v, int decimals);

// List speed: below 1000 the whole Mbit/s ("950"); from 1000 whole Gbit/s with "G" ("1G").
QString speed_short(double mbps);

struct ProviderCell {
    QString text;
    ColourRole colour;
};

// The eight cells of a row: state, identifier, location, speeds, ping, users, reputation, type.
std::array<ProviderCell, 8> provider_cells(const ProviderRecord& record);

// A cell's text before it is cut to its character count: the whole identifier (upper-cased) and
// the whole location; the other cells are never cut by characters.
QString uncut_cell_text(const ProviderRecord& record, int cell);

// What a screen reader says for a row: each cell's whole text after its column's name.
QString row_reading(const ProviderRecord& record);

ColourRole latency_colour(std::optional<double> latency_ms);
ColourRole score_colour(double score);

// Details pop-up values.
QString details_speed(double mbps);  // "950 Mbps", "1.50 Gbps"
QString details_location(const ProviderRecord& record);
QString details_latency(std::optional<double> latency_ms);  // "12.2 ms", "N/A"
QString details_reputation(std::optional<double> score);    // "100%"

// Bytes as gibibytes with two decimals: "1.50 GB".
QString gigabytes(double bytes);
