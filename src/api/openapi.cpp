/*
 * Answers with the built-in JSON document, setting the content type before the status goes out.
 */
#include "api/openapi.h"

namespace vell::api {

void serve_openapi(http::Response& w, http::Request&) {
  w.headers().set("Content-Type", "application/json");
  w.write_header(200);
  w.write(openapi_document());
}

}  // namespace vell::api
