/*
 * Decodes the JSON body of a batch into typed requests, and separately checks one decoded request
 * for its required content. decode_batch_request reads the output form, the optional pdf settings
 * and then the documents, where each "kind" text selects the variant alternative to decode into.
 * The first failure ends the decoding, so a caller gets a whole batch or one error. check_document
 * is not called on the way; it is a separate step that can also fill in a default locale.
 */
#include "records/batch_request.h"

#include <fmt/format.h>

#include <array>

namespace vell::records {

namespace {

// The member `name` of `o`: exact key first, then without regard to letter
// case, as every record reads its keys.
const json::Value* member(const json::Object& o, std::string_view name) {
  // With both "Kind" and "kind" present, a lookup of "kind" returns the exact one wherever it
  // stands; among other spellings the first wins.
  if (const auto* v = o.if_contains(name)) return v;
  for (const auto& m : o) {
    if (ascii::equal_fold(m.key(), name)) return &m.value();
  }
  return nullptr;
}

Result<std::string> text_member(const json::Object& o, std::string_view name) {
  const json::Value* v = member(o, name);
  // Missing, null and "" all read as empty, and the caller decides what that means: merge for the
  // output, an error for a kind, an empty name for a name.
  if (!v || v->is_null()) return std::string();
  if (!v->is_string()) {
    return fail(Error(fmt::format("\"{}\": expected string, got {}", name, json::kind_name(*v)),
                      ErrorKind::BadInput));
  }
  std::string out;
  json::append_valid_utf8(out, v->get_string());
  return out;
}

// Steps through the kinds by compile-time index until one matches. kBatchKinds must list its names
// in the order of the variant's alternatives, since the same index picks both; kind_of relies on
// that order too.
template <std::size_t I = 0>
Result<BatchDocumentRequest> decode_kind(std::string_view kind, const json::Value& v) {
  if constexpr (I == std::variant_size_v<BatchDocumentRequest>) {
    std::string shown;
    json::append_quoted(shown, kind);
    return fail(Error("unknown kind " + shown + R"( (expected "generate", "table/html", )"
                      R"("table/data" or "table/csv"))",
                      ErrorKind::BadInput));
  } else {
    if (kind != kBatchKinds[I]) return decode_kind<I + 1>(kind, v);
    BatchDocumentRequest out(std::in_place_index<I>);
    // The whole document object is decoded, so the request's fields sit beside "kind" and "name",
    // not nested under a key of their own.
    if (auto r = json::decode_value(v, std::get<I>(out)); !r) {
      return fail(Error(r.error().what(), ErrorKind::BadInput));
    }
    return out;
  }
}

// Keeps a kind the error already has and treats one without as bad input; index 2 gives
// "documents[2]: kind is required".
Error document_error(std::size_t index, const Error& e) {
  return Error(fmt::format("documents[{}]: {}", index, e.what()), e.kind_or(ErrorKind::BadInput));
}

}  // namespace

// An empty result means the request passed; otherwise it is the message, a string literal that
// outlives the request. Table HTML is the one kind whose empty locale is left as it is.
std::string_view check_document(BatchDocumentRequest& req) {
  struct Visit {
    std::string_view operator()(GenerateRequest& r) const {
      if (r.html.empty()) return "HTML content is required";
      if (r.locale.empty()) r.locale = "en-US";
      return "";
    }
    std::string_view operator()(TableHTMLRequest& r) const {
      return r.table_html.empty() ? "Table HTML content is required" : "";
    }
    std::string_view operator()(TableDataRequest& r) const {
      if (r.columns.empty()) return "Columns are required";
      if (r.rows.empty()) return "Rows are required";
      if (r.locale.empty()) r.locale = "en-US";
      return "";
    }
    std::string_view operator()(CSVDataRequest& r) const {
      if (r.csv.empty()) return "CSV content is required";
      if (r.locale.empty()) r.locale = "en-US";
      return "";
    }
  };
  return std::visit(Visit{}, req);
}

std::string_view kind_of(const BatchDocument& d) { return kBatchKinds[d.request.index()]; }

Result<BatchRequest> decode_batch_request(std::string_view body, std::size_t max_documents) {
  auto parsed = json::parse_first(body);
  if (!parsed) return fail(Error(parsed.error().what(), ErrorKind::BadInput));
  if (!parsed->is_object()) {
    return fail(Error(fmt::format("json: expected object, got {}", json::kind_name(*parsed)),
                      ErrorKind::BadInput));
  }
  const json::Object& o = parsed->get_object();
  BatchRequest out;

  auto output = text_member(o, "output");
  if (!output) return fail(output.error());
  if (*output == "merge" || output->empty()) {
    out.output = BatchOutput::Merge;
  } else if (*output == "zip") {
    out.output = BatchOutput::Zip;
  } else {
    return fail(Error(R"(output must be "merge" or "zip")", ErrorKind::BadInput));
  }

  // Without a "pdf" member, out.pdf keeps its initial state.
  if (const json::Value* pdf = member(o, "pdf")) {
    if (auto r = json::decode_value(*pdf, out.pdf); !r) {
      return fail(Error("pdf: " + r.error().what(), ErrorKind::BadInput));
    }
  }

  const json::Value* docs = member(o, "documents");
  if (!docs || docs->is_null()) return fail(Error("documents are required", ErrorKind::BadInput));
  if (!docs->is_array()) {
    return fail(Error(fmt::format("documents: expected array, got {}", json::kind_name(*docs)),
                      ErrorKind::BadInput));
  }
  const json::Array& list = docs->get_array();
  if (list.empty()) return fail(Error("documents are required", ErrorKind::BadInput));
  // Checked before any document is decoded: the count bounds the work.
  if (list.size() > max_documents) {
    return fail(Error(fmt::format("a batch holds at most {} documents, this one {}",
                                  max_documents, list.size()),
                      ErrorKind::TooLarge));
  }
  out.documents.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json::Value& v = list[i];
    if (!v.is_object()) {
      return fail(document_error(
          i, Error(fmt::format("expected object, got {}", json::kind_name(v)))));
    }
    auto kind = text_member(v.get_object(), "kind");
    if (!kind) return fail(document_error(i, kind.error()));
    if (kind->empty()) return fail(document_error(i, Error("kind is required")));
    auto name = text_member(v.get_object(), "name");
    if (!name) return fail(document_error(i, name.error()));
    auto request = decode_kind(*kind, v);
    if (!request) return fail(document_error(i, request.error()));
    out.documents.push_back({std::move(*name), std::move(*request)});
  }
  return out;
}

}  // namespace vell::records
