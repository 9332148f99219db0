#include "api/openapi.h"

namespace vell::api {

void ServeOpenAPI(http::Response& w, http::Request&) {
  w.headers().set("Content-Type", "application/json");
  w.write_header(200);
  w.write(OpenAPIDocument());
}

}  // namespace vell::api
