// CSV text to a table request: the first record names the columns, every
// further record becomes one row of text values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "records/table_request.h"

namespace vell::tables {

// Converts a CSV request into a data request. Columns are the request's own
// (each key must be a CSV header) or one per header, labelled through
// header_map. Locale, zone, header, footer, style, page and output_html are
// carried over unchanged; no defaults are put in here.
//
// The rows it builds cost several times the text they come from, so their
// memory is counted while the text is read: past `max_bytes` it fails with
// "table exceeds N MiB" (kind too_large), before a table that would be
// refused has cost more than that.
Result<records::TableDataRequest> transform_csv_to_table_request(
    const records::CSVDataRequest& request, std::size_t max_bytes = SIZE_MAX);

// What one converted row costs in memory, estimated from below: the row,
// and per cell its entry with the key's and the value's text.
inline constexpr std::size_t kCSVRowCost = 64;
inline constexpr std::size_t kCSVCellCost = 96;

}  // namespace vell::tables
