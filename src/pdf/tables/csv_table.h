// CSV text to a table request: the first record names the columns, every
// further record becomes one row of text values.
#pragma once

#include "core/error.h"
#include "records/table_request.h"

namespace vell::tables {

// Converts a CSV request into a data request. Columns are the request's own
// (each key must be a CSV header) or one per header, labelled through
// header_map. Locale, zone, header, footer, style, page and output_html are
// carried over unchanged; no defaults are put in here.
Result<records::TableDataRequest> transform_csv_to_table_request(
    const records::CSVDataRequest& request);

}  // namespace vell::tables
