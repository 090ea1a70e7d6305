/*
 * Turns an exit-node record into display texts and palette keys, with no state kept between calls.
 * provider_cells builds a list row, with long texts cut by characters; uncut_cell_text gives the
 * same cell without that cut, and row_reading joins those full texts into one sentence. Numbers
 * get their decimals in fixed, so rounding and independence from the locale are settled in one
 * place.
 */
#include "ui/provider_formats.h"

#include <QStringList>

#include <charconv>

namespace {

// 0 and absent both count as the fallback.
double nonzero_or(std::optional<double> v, double fallback) {
    // With the fallback of 100 used for reputations, a score of 0 reads "100%" and is coloured as
    // 100.
    return v && *v != 0 ? *v : fallback;
}

QString text_or(const SharedText& v, const char* fallback) {
    return v ? v.text() : QString(fallback);
}

// The first n characters of a text; a character outside the Basic Multilingual Plane is never
// split.
QString first_chars(const QString& text, int n) {
    // end counts UTF-16 units while count counts characters. For "a😀b" and n = 2, end goes from 0
    // to 1 to 3, and the first three units are returned. A lone surrogate counts as one character.
    qsizetype end = 0;
    for (int count = 0; count < n && end < text.size(); ++count) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                          text.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

}  // namespace

QString fixed(double v, int decimals) {
    // to_chars writes as printf does in the "C" locale, whatever the user's numeric locale: a
    // point and no grouping, the exact binary value rounded to the nearest, ties to even.
    char buffer[512];
    // The largest double has 309 digits before the point, so the buffer has ample room for the few
    // decimals asked for here.
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    if (written.ec != std::errc()) return {};
    // to_chars writes no terminating zero; the length has to come from written.ptr.
    return QString::fromLatin1(buffer, written.ptr - buffer);
}

QString speed_short(double mbps) {
    // The limit is tested before rounding, and ties go to even: 1500 gives "2G", and so does 2500.
    if (mbps >= 1000) return fixed(mbps / 1000, 0) + "G";
    return fixed(mbps, 0);
}

ColourRole latency_colour(std::optional<double> latency_ms) {
    // Zero means no measurement and must be caught first, or it would pass the next test and turn
    // green.
    if (!latency_ms || *latency_ms == 0) return "dim";
    if (*latency_ms < 50) return "green";
    if (*latency_ms < 100) return "yellow";
    return "dim";
}

ColourRole score_colour(double score) {
    // The unrounded score is compared; both limits belong to the better colour.
    if (score >= 90) return "green";
    if (score >= 70) return "yellow";
    return "red";
}

std::array<ProviderCell, 8> provider_cells(const ProviderRecord& r) {
    const bool online = r.is_online();
    const bool dedicated = r.accepts_dedicated.value_or(false);
    const double score = nonzero_or(r.reputation_score, 100);
    const bool has_latency = r.latency_ms && *r.latency_ms != 0;
    // City and country are cut separately, so a long city never pushes out the country: at most 14
    // + 2 + 10 = 26 characters.
    const QString location = first_chars(text_or(r.city, "Unknown"), 14) + ", " +
                             first_chars(text_or(r.country, "??"), 10);
    const QString speeds =
        "↓" + speed_short(r.speed_mbps.value_or(0)) + " ↑" + speed_short(r.upload_mbps.value_or(0));
    const QString users =
        QString::fromStdString(decimal(r.current_users.value_or(WholeNumber{})) + "/" +
                               decimal(r.max_concurrent_users.value_or(WholeNumber{false, 5})));
    // The positions are fixed: uncut_cell_text and the names in row_reading refer to cells by
    // these indices.
    return {{
        {online ? "●" : "○", online ? Role::green : Role::red},
        {first_chars(QString::fromStdString(r.provider_id).toUpper(), 9), "accent"},
        {location, "text"},
        {speeds, "green"},
        {has_latency ? fixed(*r.latency_ms, 0) + "ms" : QString("-"), latency_colour(r.latency_ms)},
        {users, "dim"},
        {fixed(score, 0) + "%", score_colour(score)},
        {dedicated ? "Dedicated" : "", dedicated ? Role::yellow : Role::dim},
    }};
}

QString uncut_cell_text(const ProviderRecord& r, int cell) {
    if (cell == 1) return QString::fromStdString(r.provider_id).toUpper();
    if (cell == 2) return text_or(r.city, "Unknown") + ", " + text_or(r.country, "??");
    // cell must lie in 0 to 7; it is not checked.
    return provider_cells(r)[static_cast<size_t>(cell)].text;
}

QString row_reading(const ProviderRecord& r) {
    // The first two names are empty because state and identifier are spoken without one, the
    // identifier first.
    static const char* const names[] = {"",     "",      "Location", "Speed",
                                        "Ping", "Users", "Rep",      "Type"};
    QStringList parts{uncut_cell_text(r, 1), r.is_online() ? "online" : "offline"};
    // Both places are filled in one pass, so a "%1" or "%2" inside a record's text stays as it is.
    for (int cell = 2; cell < 8; ++cell)
        parts << QString("%1 %2").arg(names[cell], uncut_cell_text(r, cell));
    return parts.join(", ");
}

QString details_speed(double mbps) {
    if (mbps >= 1000) return fixed(mbps / 1000, 2) + " Gbps";
    return fixed(mbps, 0) + " Mbps";
}

QString details_location(const ProviderRecord& r) {
    return text_or(r.city, "Unknown") + ", " + text_or(r.country, "Unknown");
}

QString details_latency(std::optional<double> latency_ms) {
    if (!latency_ms || *latency_ms == 0) return "N/A";
    return fixed(*latency_ms, 1) + " ms";
}

QString details_reputation(std::optional<double> score) {
    return fixed(nonzero_or(score, 100), 0) + "%";
}

QString gigabytes(double bytes) {
    // The divisor is 2^30: 1610612736 bytes give "1.50 GB".
    return fixed(bytes / 1073741824.0, 2) + " GB";
}
