// The optional page-defaults file "pdf_defaults.json": paper sizes by format
// name, default margins and scale. A zero anywhere counts as not given.
// Created once at start-up and shared read-only by every render.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace vell::config {

inline constexpr std::string_view kPDFDefaultsFile = "pdf_defaults.json";

// Inches.
struct PageDim {
  double Width = 0;
  double Height = 0;
};

template <class F>
void json_fields(PageDim& r, F&& field) {
  field("width", r.Width);
  field("height", r.Height);
}

// Inches.
struct Margins {
  double Top = 0;
  double Bottom = 0;
  double Left = 0;
  double Right = 0;
};

template <class F>
void json_fields(Margins& r, F&& field) {
  field("top", r.Top);
  field("bottom", r.Bottom);
  field("left", r.Left);
  field("right", r.Right);
}

struct PDFDefaults {
  std::string DefaultFormat;              // for document requests naming no format
  std::map<std::string, PageDim> Formats;  // matched exactly, letter case included
  config::Margins Margins;
  bool PrintBackground = false;  // read, never applied: each request says its own
  double Scale = 0;
  bool Landscape = false;  // read, never applied: each request says its own
};

template <class F>
void json_fields(PDFDefaults& r, F&& field) {
  field("default_format", r.DefaultFormat);
  field("formats", r.Formats);
  field("margins", r.Margins);
  field("print_background", r.PrintBackground);
  field("scale", r.Scale);
  field("landscape", r.Landscape);
}

// Reads the file found by ResolveConfigPath(path). Errors: "failed to read
// defaults file: ..." and "failed to parse defaults: ..." (nothing partial).
Result<PDFDefaults> LoadPDFDefaults(std::string_view path);

}  // namespace vell::config
