#include "records/table_request.h"

namespace vell::tables {

namespace {

// The override keys that replace a text field of the column.
constexpr struct {
  std::string_view key;
  std::optional<std::string> ColumnOverride::*override;
  std::string ColumnDefinition::*column;
} kTextOverrides[] = {
    {"format", &ColumnOverride::Format, &ColumnDefinition::Format},
    {"align", &ColumnOverride::Align, &ColumnDefinition::Align},
    {"width", &ColumnOverride::Width, &ColumnDefinition::Width},
    {"height", &ColumnOverride::Height, &ColumnDefinition::Height},
    {"foreground", &ColumnOverride::Foreground, &ColumnDefinition::Foreground},
    {"background", &ColumnOverride::Background, &ColumnDefinition::Background},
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
    o.ShowText = it->value().get_bool();
  }
  return o;
}

}  // namespace

std::optional<std::map<std::string, ColumnOverride>> ReadColumnsOverride(const Row& row) {
  auto it = row.find(std::string(kColumnsOverrideKey));
  if (it == row.end() || !it->second.is_object()) return std::nullopt;
  std::map<std::string, ColumnOverride> out;
  for (const auto& entry : it->second.get_object()) {
    if (!entry.value().is_object()) continue;
    out.insert_or_assign(std::string(entry.key()), read_override(entry.value().get_object()));
  }
  return out;
}

ColumnDefinition ApplyColumnOverride(ColumnDefinition column, const ColumnOverride& o) {
  for (const auto& t : kTextOverrides) {
    if (const auto& v = o.*t.override) column.*t.column = *v;
  }
  if (o.ShowText) column.ShowText = *o.ShowText;
  return column;
}

}  // namespace vell::tables
