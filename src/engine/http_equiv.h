// Meta elements that act like HTTP headers (http-equiv) are switched off
// before a page gets its content. A refresh would navigate the page away
// from the document it was given between its load and its print, and the
// browser offers no reliable way to refuse a navigation to about:blank
// (request interception never sees it). The other pragmas do nothing a
// printed page needs: the content arrives decoded, and a policy only
// restricts what interception already refuses.
#pragma once

#include <string>
#include <string_view>

namespace vell::engine {

// Renames every http-equiv attribute of every meta start tag to
// "xttp-equiv", which the browser ignores; the text keeps its length and
// everything else. Returns whether anything changed. One pass over the
// text, no allocation.
bool disarm_http_equiv(std::string& html);

// Whether `html` holds a meta start tag with an http-equiv attribute, in
// which case disarm_http_equiv changes it.
bool has_http_equiv(std::string_view html);

}  // namespace vell::engine
