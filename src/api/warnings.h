// Telling the caller what a render left out: the X-Render-Warnings header of
// a PDF reply, and the 422 reply of a strict request, whose body lists the
// warnings. Both say the same as the warning record in the log.
#pragma once

#include <string_view>

#include "core/json.h"
#include "core/log.h"
#include "core/warnings.h"
#include "http/message.h"

namespace vell::api {

inline constexpr std::string_view kRenderWarningsHeader = "X-Render-Warnings";

// The keys of a body that no field has, as warnings ("options.formt").
void add_unknown_keys(RenderWarnings& warnings, const json::UnknownKeys& unknown);

// The header "X-Render-Warnings: 2; blocked-url, unknown-key" and one warning
// record "Render left content out" with the list; nothing when there is none.
void note_warnings(http::Response& w, const RenderWarnings& warnings, const log::Logger& log);

// 422 with {"error":"Unprocessable Entity","message":"...","warnings":
// [{"code":"...","detail":"..."}, ...]}, the header and the record as above.
void respond_left_out(http::Response& w, const RenderWarnings& warnings, const log::Logger& log);

}  // namespace vell::api
