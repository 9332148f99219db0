// Reading a table's layout from a DOM snapshot as its text streams past.
// A snapshot lists every node and layout box of the page in parallel
// arrays; for a 20,000-row table it is some 30 MB of JSON, which as a JSON
// value would take several times that. Only four arrays matter here (node
// names and parents, layout nodes and boxes) and the few entries of the
// string table that name table parts, so they are gathered as numbers.
#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pdf/table_pages.h"

namespace vell::pdf {

namespace {

using boost::system::error_code;

// The keys on the way to the arrays we keep.
enum class Field : std::uint8_t {
  Other,
  Result,
  Strings,
  Documents,
  Nodes,
  Layout,
  NodeName,
  ParentIndex,
  NodeIndex,
  Bounds,
};

constexpr std::array<std::pair<std::string_view, Field>, 9> kFields = {{
    {"result", Field::Result},
    {"strings", Field::Strings},
    {"documents", Field::Documents},
    {"nodes", Field::Nodes},
    {"layout", Field::Layout},
    {"nodeName", Field::NodeName},
    {"parentIndex", Field::ParentIndex},
    {"nodeIndex", Field::NodeIndex},
    {"bounds", Field::Bounds},
}};

// The element names we look for, as the string table spells them.
enum class Tag : std::uint8_t { Other, Table, Head, Body, Foot, Row, HeadCell };

constexpr std::array<std::pair<std::string_view, Tag>, 6> kTags = {{
    {"TABLE", Tag::Table},
    {"THEAD", Tag::Head},
    {"TBODY", Tag::Body},
    {"TFOOT", Tag::Foot},
    {"TR", Tag::Row},
    {"TH", Tag::HeadCell},
}};

// The longest key or name worth keeping; longer ones are none of ours.
constexpr std::size_t kLongestName = 16;

// Where a value lies, when it is one we keep.
enum class Slot : std::uint8_t {
  None,
  String,
  NodeName,
  ParentIndex,
  NodeIndex,
  Box,    // an entry of the bounds: an array of four numbers
  Bound,  // a number in such an entry
};

struct Gathered {
  std::vector<Tag> string_tags;              // by string index
  std::vector<std::int32_t> names;           // string index by node, -1 when none
  std::vector<std::int32_t> parents;         // node index by node, -1 when none
  std::vector<std::int32_t> box_nodes;       // node index by layout box
  std::vector<std::array<double, 4>> boxes;  // x, y, width, height
};

// The parser's handler: follows the path from the top of the document and
// keeps the values of the four arrays. Anything malformed on that path
// stops the parse.
class SnapshotHandler {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  Gathered gathered;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code& ec) {
    if (slot() != Slot::None) return refuse(ec);
    frames_.push_back({});
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    frames_.pop_back();
    return element_done();
  }
  bool on_array_begin(error_code& ec) {
    const Slot s = slot();
    if (s != Slot::None && s != Slot::Box) return refuse(ec);
    frames_.push_back({.array = true});
    if (s == Slot::Box) gathered.boxes.push_back({});
    return true;
  }
  bool on_array_end(std::size_t n, error_code& ec) {
    frames_.pop_back();
    if (slot() == Slot::Box && n != 4) return refuse(ec);
    return element_done();
  }
  bool on_key_part(std::string_view part, std::size_t, error_code&) {
    append_short(key_, part);
    return true;
  }
  bool on_key(std::string_view part, std::size_t, error_code&) {
    append_short(key_, part);
    Field field = Field::Other;
    for (const auto& [name, f] : kFields) {
      if (key_ == name) field = f;
    }
    frames_.back().key = field;
    key_.clear();
    return true;
  }
  bool on_string_part(std::string_view part, std::size_t, error_code&) {
    if (slot() == Slot::String) append_short(text_, part);
    return true;
  }
  bool on_string(std::string_view part, std::size_t, error_code& ec) {
    const Slot s = slot();
    if (s == Slot::String) {
      append_short(text_, part);
      Tag tag = Tag::Other;
      for (const auto& [name, t] : kTags) {
        if (text_ == name) tag = t;
      }
      gathered.string_tags.push_back(tag);
      text_.clear();
    } else if (s != Slot::None) {
      return refuse(ec);
    }
    return element_done();
  }
  bool on_number_part(std::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t v, std::string_view, error_code& ec) {
    return value(static_cast<double>(v), true, ec);
  }
  bool on_uint64(std::uint64_t v, std::string_view, error_code& ec) {
    return value(static_cast<double>(v), true, ec);
  }
  bool on_double(double v, std::string_view, error_code& ec) { return value(v, false, ec); }
  bool on_bool(bool, error_code& ec) { return value(std::nullopt, false, ec); }
  bool on_null(error_code& ec) { return value(std::nullopt, false, ec); }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }

 private:
  struct Frame {
    bool array = false;
    Field key = Field::Other;  // of the member being read, in an object
    std::size_t index = 0;     // of the element being read, in an array
  };

  static void append_short(std::string& to, std::string_view part) {
    to.append(part.substr(0, kLongestName + 1 - std::min(to.size(), kLongestName + 1)));
  }

  static bool refuse(error_code& ec) {
    ec = make_error_code(boost::system::errc::invalid_argument);
    return false;
  }

  // Where the value about to be read lies.
  Slot slot() const {
    std::size_t base = 0;  // the snapshot's object, inside a reply or alone
    if (!frames_.empty() && !frames_[0].array && frames_[0].key == Field::Result) base = 1;
    if (frames_.size() <= base) return Slot::None;
    const std::size_t depth = frames_.size() - base;
    const auto at = [&](std::size_t i) -> const Frame& { return frames_[base + i]; };
    if (at(0).array) return Slot::None;
    if (depth == 2 && at(0).key == Field::Strings && at(1).array) return Slot::String;
    if (depth < 5 || at(0).key != Field::Documents || !at(1).array || at(1).index != 0 ||
        at(2).array || at(3).array || !at(4).array) {
      return Slot::None;
    }
    const Field group = at(2).key;
    const Field field = at(3).key;
    if (depth == 5 && group == Field::Nodes && field == Field::NodeName) return Slot::NodeName;
    if (depth == 5 && group == Field::Nodes && field == Field::ParentIndex)
      return Slot::ParentIndex;
    if (depth == 5 && group == Field::Layout && field == Field::NodeIndex) return Slot::NodeIndex;
    if (group == Field::Layout && field == Field::Bounds) {
      if (depth == 5) return Slot::Box;
      if (depth == 6 && at(5).array) return Slot::Bound;
    }
    return Slot::None;
  }

  bool element_done() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return true;
  }

  static std::int32_t index_value(double v, bool integral) {
    if (!integral || v < 0 || v > std::numeric_limits<std::int32_t>::max()) return -1;
    return static_cast<std::int32_t>(v);
  }

  // The array a node or box index in slot `s` goes to; none for others.
  std::vector<std::int32_t>* indexes(Slot s) {
    switch (s) {
      case Slot::NodeName:
        return &gathered.names;
      case Slot::ParentIndex:
        return &gathered.parents;
      case Slot::NodeIndex:
        return &gathered.box_nodes;
      default:
        return nullptr;
    }
  }

  // A scalar: a number (`v`), or a bool or null (none). A value where an
  // index belongs that is none keeps its place as -1.
  bool value(std::optional<double> v, bool integral, error_code& ec) {
    const Slot s = slot();
    if (auto* to = indexes(s)) {
      to->push_back(v ? index_value(*v, integral) : -1);
    } else if (s == Slot::String) {
      gathered.string_tags.push_back(Tag::Other);
    } else if (s == Slot::Bound) {
      const std::size_t k = frames_.back().index;
      if (!v || !std::isfinite(*v) || gathered.boxes.empty() || k >= 4) return refuse(ec);
      gathered.boxes.back()[k] = *v;
    } else if (s != Slot::None) {
      return refuse(ec);
    }
    return element_done();
  }

  std::vector<Frame> frames_;
  std::string key_;
  std::string text_;
};

Error bad_snapshot(std::string_view what) {
  return Error(std::string("table layout: ").append(what));
}

struct Box {
  double y = 0;
  double width = 0;
  double height = 0;
  bool present = false;
};

// The table's layout from the gathered arrays.
Result<TableLayout> layout_of(const Gathered& g) {
  const std::size_t count = g.names.size();
  if (count == 0 || g.parents.size() != count || g.boxes.size() != g.box_nodes.size()) {
    return fail(bad_snapshot("no nodes or layout"));
  }
  std::vector<Box> boxes(count);
  for (std::size_t i = 0; i < g.box_nodes.size(); ++i) {
    const std::int32_t node = g.box_nodes[i];
    if (node < 0 || static_cast<std::size_t>(node) >= count || boxes[node].present) continue;
    const auto& b = g.boxes[i];
    if (b[2] < 0 || b[3] < 0) return fail(bad_snapshot("bad bounds"));
    boxes[node] = {b[1], b[2], b[3], true};
  }
  std::vector<Tag> tags(count, Tag::Other);
  std::vector<std::int32_t> parent(count, -1);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t s = g.names[i];
    if (s >= 0 && static_cast<std::size_t>(s) < g.string_tags.size()) tags[i] = g.string_tags[s];
    if (g.parents[i] >= 0 && static_cast<std::size_t>(g.parents[i]) < count) {
      parent[i] = g.parents[i];
    }
  }
  auto parent_tag = [&](std::size_t i) { return parent[i] < 0 ? Tag::Other : tags[parent[i]]; };

  TableLayout out;
  std::int64_t table = -1;
  std::int64_t head_row = -1;
  std::int64_t foot = -1;
  for (std::size_t i = 0; i < count; ++i) {
    switch (tags[i]) {
      case Tag::Table:
        if (table >= 0) return fail(bad_snapshot("more than one table"));
        table = static_cast<std::int64_t>(i);
        break;
      case Tag::Foot:
        if (foot < 0) foot = static_cast<std::int64_t>(i);
        break;
      case Tag::Row:
        if (!boxes[i].present) return fail(bad_snapshot("a row without layout"));
        if (parent_tag(i) == Tag::Head && head_row < 0) head_row = static_cast<std::int64_t>(i);
        if (parent_tag(i) == Tag::Body) {
          const Box& b = boxes[i];
          if (!out.rows.empty() && b.y < out.rows.back().top) {
            return fail(bad_snapshot("rows out of order"));
          }
          out.rows.push_back({b.y, b.y + b.height});
        }
        break;
      case Tag::HeadCell:
        if (head_row >= 0 && parent[i] == head_row) {
          if (!boxes[i].present) return fail(bad_snapshot("a head cell without layout"));
          out.column_widths.push_back(boxes[i].width);
        }
        break;
      default:
        break;
    }
  }
  if (table < 0 || !boxes[table].present) return fail(bad_snapshot("no table"));
  if (head_row < 0 || out.column_widths.empty()) return fail(bad_snapshot("no head row"));
  if (out.rows.empty()) return fail(bad_snapshot("no body rows"));
  out.table_top = boxes[table].y;
  out.body_top = out.rows.front().top;
  if (out.body_top < out.table_top) return fail(bad_snapshot("rows above the table"));
  if (foot >= 0) {
    if (!boxes[foot].present) return fail(bad_snapshot("a foot without layout"));
    const Box& b = boxes[foot];
    if (b.y < out.rows.back().top) return fail(bad_snapshot("the foot above the rows"));
    out.foot = TableLayout::Span{b.y, b.y + b.height};
  }
  return out;
}

}  // namespace

Result<TableLayout> read_table_layout(std::string_view snapshot) {
  boost::json::basic_parser<SnapshotHandler> parser(boost::json::parse_options{});
  error_code ec;
  const std::size_t used = parser.write_some(false, snapshot.data(), snapshot.size(), ec);
  if (ec || used != snapshot.size()) return fail(bad_snapshot("not a snapshot"));
  return layout_of(parser.handler().gathered);
}

}  // namespace vell::pdf
