/*
 * Reads the per-cell column overrides a row carries and lays them over a column definition.
 * read_columns_override turns the row's reserved entry into a map by column key, and
 * apply_column_override then merges one of its values into a copy of the column. Both directions
 * walk kTextOverrides, which pairs each JSON key with its two members, while the boolean show_text
 * is handled separately.
 */
#include "records/table_request.h"

namespace vell::records {

namespace {

// The override keys that replace a text field of the column.
constexpr struct {
  std::string_view key;
  std::optional<std::string> ColumnOverride::*override;
  std::string ColumnDefinition::*column;
} kTextOverrides[] = {
    {"format", &ColumnOverride::format, &ColumnDefinition::format},
    {"align", &ColumnOverride::align, &ColumnDefinition::align},
    {"width", &ColumnOverride::width, &ColumnDefinition::width},
    {"height", &ColumnOverride::height, &ColumnDefinition::height},
    {"foreground", &ColumnOverride::foreground, &ColumnDefinition::foreground},
    {"background", &ColumnOverride::background, &ColumnDefinition::background},
};

ColumnOverride read_override(const json::Object& obj) {
  ColumnOverride o;
  for (const auto& t : kTextOverrides) {
    auto it = obj.find(t.key);
    if (it != obj.end() && it->value().is_string()) {
      o.*t.override = std::string(it->value().get_string());
    }
  }
  if (auto it = obj.find("show_text"); it != obj.end() && it->value().is_bool()) {
    o.show_text = it->value().get_bool();
  }
  return o;
}

}  // namespace

// A row with {"price": {"align": "right"}, "note": 5} yields one entry, "price", with only align
// set. An empty override object gives an empty map, not nullopt.
std::optional<std::map<std::string, ColumnOverride>> read_columns_override(const Row& row) {
  auto it = row.find(std::string(kColumnsOverrideKey));
  if (it == row.end() || !it->second.is_object()) return std::nullopt;
  std::map<std::string, ColumnOverride> out;
  for (const auto& entry : it->second.get_object()) {
    if (!entry.value().is_object()) continue;
    out.insert_or_assign(std::string(entry.key()), read_override(entry.value().get_object()));
  }
  return out;
}

ColumnDefinition apply_column_override(ColumnDefinition column, const ColumnOverride& o) {
  for (const auto& t : kTextOverrides) {
    // Tests presence, not content: an override given as "" still replaces the column's text with
    // an empty one.
    if (const auto& v = o.*t.override) column.*t.column = *v;
  }
  if (o.show_text) column.show_text = *o.show_text;
  return column;
}

}  // namespace vell::records
