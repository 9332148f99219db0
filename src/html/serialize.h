// HTML5 serialisation of the node tree of dom.h.
//
// Text escapes "&", "<", ">" and the no-break space; attribute values (always
// double-quoted) escape "&", the double quote and the no-break space. The text
// of raw-text elements (script, style, ...) is written as it is; void elements
// are written as "<br/>". A whole document keeps its doctype; a fragment is
// written as its top-level nodes, without the container.
#pragma once

#include <string>

#include "html/dom.h"

namespace vell::html {

std::string serialize(const Document& doc);

// Appends the node with its descendants.
void serialize_node(const Node& node, std::string& out);

// Appends the node's children, without the node itself.
void serialize_children(const Node& node, std::string& out);

}  // namespace vell::html
