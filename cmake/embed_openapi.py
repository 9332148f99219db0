#!/usr/bin/python3
"""Writes the API reference (docs/openapi.yaml) as compact JSON into a C++
source, so the server can answer GET /openapi.json from memory. Like every
JSON the service writes, "<", ">" and "&" inside strings become \\u003c,
\\u003e and \\u0026.

Usage: embed_openapi.py OPENAPI_YAML OUTPUT_CPP
"""
import json
import sys

import yaml

source, output = sys.argv[1:3]
with open(source, encoding="utf-8") as f:
    document = yaml.safe_load(f)
text = json.dumps(document, ensure_ascii=False, separators=(",", ":"))
text = text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026") + "\n"
delimiter = "vell_openapi"
assert ")" + delimiter + '"' not in text
with open(output, "w", encoding="utf-8") as f:
    f.write(f"""// Generated from {source.rsplit('/', 2)[-2]}/openapi.yaml at build time; not edited by hand.
#include "api/openapi.h"

namespace vell::api {{

std::string_view openapi_document() {{
  static constexpr std::string_view kDocument = R"{delimiter}({text}){delimiter}";
  return kDocument;
}}

}}  // namespace vell::api
""")
