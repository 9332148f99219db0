// The batch request: many documents from one caller in one request, each one
// of the requests the single endpoints take, marked with the endpoint it
// would go to, printed as one merged PDF or an archive of PDFs.
//
// Its documents differ in kind, so it is not read like the other records
// (one fixed record per key): the body is parsed once and each document is
// decoded into the record of its kind, by the same rules as a single
// request's body. A failure names the document's index.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "records/document_request.h"
#include "records/table_request.h"

namespace vell::records {

// One document of a batch: its request, whose alternative is its kind.
using BatchDocumentRequest =
    std::variant<GenerateRequest, TableHTMLRequest, TableDataRequest, CSVDataRequest>;

// The "kind" texts, in the order of BatchDocumentRequest's alternatives.
inline constexpr std::string_view kBatchKinds[] = {"generate", "table/html", "table/data",
                                                   "table/csv"};

struct BatchDocument {
  std::string name;  // "name": the caller's file name for it; may be empty
  BatchDocumentRequest request;
};

enum class BatchOutput { Merge, Zip };

struct BatchRequest {
  std::vector<BatchDocument> documents;
  BatchOutput output = BatchOutput::Merge;
  // "pdf": finishing of the merged PDF, or of each archived document that
  // carries no "pdf" of its own.
  std::optional<PDFFinishing> pdf;
};

// The "kind" text of a document.
std::string_view kind_of(const BatchDocument& d);

// Decodes the first JSON value of `body`. Errors (all bad_input): a body
// that is no JSON object, "documents" missing, empty or longer than
// `max_documents` (too_large), an unknown "output", and per document
// "documents[i]: ..." for an unknown kind or a field of the wrong JSON kind.
Result<BatchRequest> decode_batch_request(std::string_view body, std::size_t max_documents);

// The checks and defaults of a document's own endpoint, so that a document
// of a batch is refused for what its endpoint would refuse: the message of
// the first failing check ("HTML content is required"), or "". Puts "en-US"
// in place of an empty locale where the endpoint does.
std::string_view check_document(BatchDocumentRequest& req);

}  // namespace vell::records
