/*
 * Decodes the first JSON value of a request body into a GenerateRequest, passing on a decode
 * error.
 */
#include "records/document_request.h"

namespace vell::pdf {

Result<GenerateRequest> DecodeGenerateRequest(std::string_view body) {
  GenerateRequest req;
  if (auto r = json::decode_first(body, req); !r) return fail(r.error());
  return req;
}

}  // namespace vell::pdf
