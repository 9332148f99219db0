// Merging PDFs: the pages of every input in order, one outline entry per
// input, and, when every input is tagged, one structure tree for the whole.
//
// qpdf copies an input's objects into the result the first time something
// refers to them and remembers what it copied, so each input is prepared
// (its own objects changed) before anything of it is copied, and its pages
// are copied before the objects that point at them.
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <set>
#include <utility>
#include <vector>

#include "finish/finish.h"
#include "finish/qpdf_io.h"

namespace vell::finish {

namespace {

using Handle = QPDFObjectHandle;
using detail::check;

// Bounds on walking an input's objects: direct objects nested deeper than
// this, or more outline items than this, are refused.
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxOutlineItems = 100000;

[[noreturn]] void refuse(std::string message) {
  throw detail::Stop{Error(std::move(message), ErrorKind::BadInput)};
}

// `v` of another document as an object of `out`: indirect objects through
// qpdf's copier (which keeps one copy of each), direct containers rebuilt.
Handle copy(QPDF& out, Handle v, int depth = 0) {
  if (depth > kMaxDepth) refuse("an object is nested too deeply");
  if (v.isIndirect()) return out.copyForeignObject(v);
  if (v.isArray()) {
    Handle a = Handle::newArray();
    for (auto& item : v.aitems()) a.appendItem(copy(out, item, depth + 1));
    return a;
  }
  if (v.isDictionary()) {
    Handle d = Handle::newDictionary();
    for (auto& [key, value] : v.ditems()) d.replaceKey(key, copy(out, value, depth + 1));
    return d;
  }
  // Even a direct number belongs to its document: made anew.
  if (v.isBool()) return Handle::newBool(v.getBoolValue());
  if (v.isInteger()) return Handle::newInteger(v.getIntValue());
  if (v.isReal()) return Handle::newReal(v.getRealValue());
  if (v.isName()) return Handle::newName(v.getName());
  if (v.isString()) return Handle::newString(v.getStringValue());
  return Handle::newNull();
}

bool is_tagged(QPDF& doc) {
  Handle root = doc.getRoot();
  Handle mark = root.getKey("/MarkInfo");
  return root.getKey("/StructTreeRoot").isDictionary() && mark.isDictionary() &&
         mark.getKey("/Marked").isBool() && mark.getKey("/Marked").getBoolValue();
}

// The items of a one-or-many entry (/K of a structure tree).
std::vector<Handle> items_of(Handle v) {
  if (v.isArray()) return v.getArrayAsVector();
  if (v.isDictionary()) return {v};
  return {};
}

// The top-level items of an outline: /First, then each /Next.
std::vector<Handle> outline_top(Handle outlines) {
  std::vector<Handle> items;
  std::set<QPDFObjGen> seen;
  if (!outlines.isDictionary()) return items;
  for (Handle item = outlines.getKey("/First"); item.isDictionary(); item = item.getKey("/Next")) {
    if (item.isIndirect() && !seen.insert(item.getObjGen()).second) break;
    if (items.size() == kMaxOutlineItems) refuse("the outline has too many items");
    items.push_back(item);
  }
  return items;
}

// Named destinations point into their own document's name table, which the
// result does not carry: each is replaced by the explicit destination (page
// and view) it names, before the input is copied.
class NamedDestinations {
 public:
  explicit NamedDestinations(QPDF& doc) : doc_(doc), root_(doc.getRoot()) {
    Handle names = root_.getKey("/Names");
    if (names.isDictionary() && names.getKey("/Dests").isDictionary()) {
      tree_.emplace(names.getKey("/Dests"), doc);
    }
  }

  void resolve_all() {
    for (auto& page : QPDFPageDocumentHelper(doc_).getAllPages()) {
      Handle annots = page.getObjectHandle().getKey("/Annots");
      if (!annots.isArray()) continue;
      for (auto& annot : annots.aitems()) resolve_in(annot);
    }
    // Every outline item, depth first, each visited once.
    std::vector<Handle> stack = outline_top(root_.getKey("/Outlines"));
    std::set<QPDFObjGen> seen;
    while (!stack.empty()) {
      Handle item = stack.back();
      stack.pop_back();
      if (item.isIndirect() && !seen.insert(item.getObjGen()).second) continue;
      if (seen.size() > kMaxOutlineItems) refuse("the outline has too many items");
      resolve_in(item);
      for (Handle child = item.getKey("/First"); child.isDictionary();
           child = child.getKey("/Next")) {
        if (child.isIndirect() && seen.contains(child.getObjGen())) break;
        stack.push_back(child);
        if (stack.size() > kMaxOutlineItems) refuse("the outline has too many items");
      }
    }
  }

 private:
  // An annotation or outline item: its /Dest, or the /D of its go-to action.
  void resolve_in(Handle holder) {
    if (!holder.isDictionary()) return;
    if (holder.hasKey("/Dest")) holder.replaceKey("/Dest", resolve(holder.getKey("/Dest")));
    Handle action = holder.getKey("/A");
    if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo")) {
      action.replaceKey("/D", resolve(action.getKey("/D")));
    }
  }

  Handle resolve(Handle dest) {
    Handle found = Handle::newNull();
    if (dest.isName()) {
      Handle dests = root_.getKey("/Dests");
      if (dests.isDictionary()) found = dests.getKey(dest.getName());
    } else if (dest.isString() && tree_) {
      tree_->findObject(dest.getUTF8Value(), found);
    } else {
      return dest;
    }
    if (found.isDictionary()) found = found.getKey("/D");
    // A name that names nothing leads nowhere, as it did before.
    return found.isArray() ? found : Handle::newNull();
  }

  QPDF& doc_;
  Handle root_;
  std::optional<QPDFNameTreeObjectHelper> tree_;
};

// One outline entry per input, each holding the input's own outline.
class OutlineBuilder {
 public:
  explicit OutlineBuilder(QPDF& out)
      : out_(out), outlines_(out.makeIndirectObject(Handle::parse("<< /Type /Outlines >>"))) {}

  // Detaches the input's top-level items from its outline root, so that
  // copying them does not copy the root.
  static void prepare(QPDF& doc) {
    for (auto& item : outline_top(doc.getRoot().getKey("/Outlines"))) {
      item.replaceKey("/Parent", Handle::newNull());
    }
  }

  void add(const std::string& title, Handle first_page, QPDF& doc) {
    Handle dest = Handle::newArray();
    dest.appendItem(first_page);
    dest.appendItem(Handle::newName("/XYZ"));
    for (int i = 0; i < 3; ++i) dest.appendItem(Handle::newNull());
    Handle entry = out_.makeIndirectObject(Handle::newDictionary());
    entry.replaceKey("/Title", Handle::newUnicodeString(title));
    entry.replaceKey("/Parent", outlines_);
    entry.replaceKey("/Dest", dest);

    std::vector<Handle> nested = outline_top(doc.getRoot().getKey("/Outlines"));
    if (!nested.empty()) {
      // Copying the first item copies the rest; copying each again finds
      // the copies made.
      for (auto& item : nested) copy(out_, item).replaceKey("/Parent", entry);
      entry.replaceKey("/First", copy(out_, nested.front()));
      entry.replaceKey("/Last", copy(out_, nested.back()));
      // Shown closed: the entry lists the input's top-level items.
      entry.replaceKey("/Count", Handle::newInteger(-static_cast<long long>(nested.size())));
    }
    if (entries_.empty()) {
      outlines_.replaceKey("/First", entry);
    } else {
      entries_.back().replaceKey("/Next", entry);
      entry.replaceKey("/Prev", entries_.back());
    }
    entries_.push_back(entry);
  }

  void finish() {
    if (entries_.empty()) return;
    outlines_.replaceKey("/Last", entries_.back());
    outlines_.replaceKey("/Count", Handle::newInteger(static_cast<long long>(entries_.size())));
    Handle root = out_.getRoot();
    root.replaceKey("/Outlines", outlines_);
    root.replaceKey("/PageMode", Handle::newName("/UseOutlines"));
  }

 private:
  QPDF& out_;
  Handle outlines_;
  std::vector<Handle> entries_;
};

// One structure tree over the inputs' trees: their top-level elements in
// order under one root, and one parent tree whose keys are shifted by the
// keys the inputs before used (pages and annotations shifted alike).
class StructureJoin {
 public:
  explicit StructureJoin(QPDF& out)
      : out_(out),
        root_(out.makeIndirectObject(Handle::parse("<< /Type /StructTreeRoot >>"))),
        kids_(Handle::newArray()),
        role_map_(Handle::newDictionary()),
        class_map_(Handle::newDictionary()) {}

  // Detaches the input's top-level elements from its tree root.
  static void prepare(QPDF& doc) {
    Handle tree = doc.getRoot().getKey("/StructTreeRoot");
    for (auto& kid : items_of(tree.getKey("/K"))) {
      if (kid.isDictionary()) kid.replaceKey("/P", Handle::newNull());
    }
  }

  // After the input's pages were copied (`pages`, in the result).
  void add(QPDF& doc, const std::vector<Handle>& pages) {
    Handle root = doc.getRoot();
    Handle tree = root.getKey("/StructTreeRoot");
    const long long offset = next_key_;
    long long next = 0;
    if (tree.getKey("/ParentTree").isDictionary()) {
      QPDFNumberTreeObjectHelper parents(tree.getKey("/ParentTree"), doc);
      for (auto [key, value] : parents) {
        if (key < 0) refuse("a parent tree key is negative");
        nums_.emplace_back(offset + key, copy(out_, value));
        next = std::max(next, key + 1);
      }
    }
    if (Handle n = tree.getKey("/ParentTreeNextKey"); n.isInteger()) {
      next = std::max(next, n.getIntValue());
    }
    next_key_ = offset + next;

    auto shift = [&](Handle holder, const char* key) {
      if (Handle k = holder.getKey(key); k.isInteger()) {
        holder.replaceKey(key, Handle::newInteger(k.getIntValue() + offset));
      }
    };
    for (Handle page : pages) {
      shift(page, "/StructParents");
      if (Handle annots = page.getKey("/Annots"); annots.isArray()) {
        for (auto& annot : annots.aitems()) {
          if (annot.isDictionary()) shift(annot, "/StructParent");
        }
      }
    }

    // An input in another language than the first says so on its elements.
    Handle lang = copy(out_, root.getKey("/Lang"));
    if (!lang_.isInitialized()) lang_ = lang;
    const bool own_lang =
        lang.isString() && !(lang_.isString() && lang_.getUTF8Value() == lang.getUTF8Value());
    for (auto& kid : items_of(tree.getKey("/K"))) {
      Handle copied = copy(out_, kid);
      if (copied.isDictionary()) {
        copied.replaceKey("/P", root_);
        if (own_lang && !copied.hasKey("/Lang")) copied.replaceKey("/Lang", copy(out_, lang));
      }
      kids_.appendItem(copied);
    }
    merge_map(role_map_, tree.getKey("/RoleMap"));
    merge_map(class_map_, tree.getKey("/ClassMap"));
  }

  void finish() {
    Handle nums = Handle::newArray();
    for (auto& [key, value] : nums_) {
      nums.appendItem(Handle::newInteger(key));
      nums.appendItem(value);
    }
    Handle parent_tree = out_.makeIndirectObject(Handle::newDictionary());
    parent_tree.replaceKey("/Nums", nums);
    root_.replaceKey("/K", kids_);
    root_.replaceKey("/ParentTree", parent_tree);
    root_.replaceKey("/ParentTreeNextKey", Handle::newInteger(next_key_));
    if (!role_map_.getKeys().empty()) root_.replaceKey("/RoleMap", role_map_);
    if (!class_map_.getKeys().empty()) root_.replaceKey("/ClassMap", class_map_);
    Handle catalog = out_.getRoot();
    catalog.replaceKey("/StructTreeRoot", root_);
    catalog.replaceKey("/MarkInfo", Handle::parse("<< /Marked true >>"));
    if (lang_.isInitialized() && lang_.isString()) catalog.replaceKey("/Lang", lang_);
  }

 private:
  // The first input that maps a name decides it.
  void merge_map(Handle into, Handle from) {
    if (!from.isDictionary()) return;
    for (auto& [key, value] : from.ditems()) {
      if (!into.hasKey(key)) into.replaceKey(key, copy(out_, value));
    }
  }

  QPDF& out_;
  Handle root_;
  Handle kids_;
  Handle role_map_;
  Handle class_map_;
  Handle lang_;
  std::vector<std::pair<long long, Handle>> nums_;
  long long next_key_ = 0;
};

// Without a joined structure tree, the pages' keys into it point nowhere.
void drop_structure_keys(const std::vector<Handle>& pages) {
  for (Handle page : pages) {
    page.removeKey("/StructParents");
    if (Handle annots = page.getKey("/Annots"); annots.isArray()) {
      for (auto& annot : annots.aitems()) {
        if (annot.isDictionary()) annot.removeKey("/StructParent");
      }
    }
  }
}

}  // namespace

Result<std::string> merge_pdfs(std::span<const MergeInput> inputs, const Limits& limits) {
  if (inputs.empty()) return fail("there are no pdfs to merge", ErrorKind::BadInput);
  std::size_t total = 0;
  for (const auto& input : inputs) total += input.pdf.size();
  if (auto r = detail::within_budget(total, limits); !r) return fail(r.error());

  return detail::guarded("failed to merge pdfs", [&] {
    // The inputs stay open until the result is written: copied streams
    // read their data from them then.
    std::vector<std::unique_ptr<QPDF>> docs;
    bool tagged = true;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      check(limits.ctx);
      docs.push_back(detail::read_pdf(inputs[i].pdf, "pdf " + std::to_string(i + 1)));
      tagged = tagged && is_tagged(*docs.back());
    }

    auto out = detail::empty_pdf();
    QPDFPageDocumentHelper out_pages(*out);
    OutlineBuilder outline(*out);
    std::optional<StructureJoin> structure;
    if (tagged) structure.emplace(*out);

    for (std::size_t i = 0; i < docs.size(); ++i) {
      check(limits.ctx);
      QPDF& doc = *docs[i];
      NamedDestinations(doc).resolve_all();
      OutlineBuilder::prepare(doc);
      if (structure) StructureJoin::prepare(doc);

      // Pages first, their annotations after: a link to a later page would
      // otherwise point at a page not copied yet, which qpdf makes null.
      std::vector<Handle> copied, annots;
      for (auto& page : QPDFPageDocumentHelper(doc).getAllPages()) {
        Handle foreign = page.getObjectHandle();
        annots.push_back(foreign.getKey("/Annots"));
        foreign.removeKey("/Annots");
        out_pages.addPage(page, false);
        copied.push_back(out->getAllPages().back());
      }
      if (copied.empty()) refuse("pdf " + std::to_string(i + 1) + " has no pages");
      for (std::size_t p = 0; p < copied.size(); ++p) {
        if (annots[p].isArray()) copied[p].replaceKey("/Annots", copy(*out, annots[p]));
      }
      if (structure) {
        structure->add(doc, copied);
      } else {
        drop_structure_keys(copied);
      }
      outline.add(inputs[i].title, copied.front(), doc);
    }
    outline.finish();
    if (structure) structure->finish();
    return detail::write_pdf(*out, limits.ctx, [](QPDFWriter&) {});
  });
}

}  // namespace vell::finish
