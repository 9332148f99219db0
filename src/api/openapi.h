// The API reference (docs/openapi.yaml), served as JSON at GET /openapi.json
// so that clients can generate their code from the running service.
#pragma once

#include <string_view>

#include "http/message.h"

namespace vell::api {

// The document as compact JSON with a final line break; built into the
// program from docs/openapi.yaml.
std::string_view openapi_document();

// GET /openapi.json.
void serve_openapi(http::Response& w, http::Request& r);

}  // namespace vell::api
