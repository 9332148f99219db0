/*
 * Builds a Plan in one pass, copying metadata and flags, then parsing page ranges, then settling
 * encryption, and returns at the first bad field with an error that names it.
 */
#include "finish/plan.h"

#include "core/quote.h"

namespace vell::finish {

Result<Plan> plan_of(const records::PDFFinishing& pdf, const records::HeaderConfig& header) {
  Plan plan;
  const auto& m = pdf.metadata;
  plan.options.metadata = {
      .title = m.title.empty() ? header.title : m.title,
      .author = m.author.empty() ? header.author : m.author,
      .subject = m.subject,
      .keywords = m.keywords,
      .creator = m.creator,
  };
  plan.options.compress = pdf.compress;
  plan.options.linearize = pdf.linearize;
  // Empty text must not reach parse, which refuses it; plan.pages then stays unset.
  if (!pdf.pages.empty()) {
    auto pages = PageRanges::parse(pdf.pages);
    if (!pages) return fail_wrap("invalid \"pdf.pages\"", pages.error());
    plan.pages = std::move(*pages);
  }
  if (const auto& e = pdf.encrypt) {
    Encryption encryption;
    encryption.user_password = e->user_password;
    encryption.owner_password = e->owner_password;
    // No list at all grants every entry of kPermissions, while a list that is present but empty
    // grants none.
    if (!e->permissions) {
      for (const auto& p : kPermissions) encryption.allowed.push_back(p.permission);
    } else {
      for (const auto& name : *e->permissions) {
        auto p = permission_named(name);
        if (!p) {
          return fail("unknown permission " + quoted(name) + " in \"pdf.encrypt.permissions\"",
                      ErrorKind::BadInput);
        }
        encryption.allowed.push_back(*p);
      }
    }
    // Pointers spare a copy of the passwords; the second half of each pair completes the field
    // name in the error.
    for (auto [password, which] : {std::pair{&e->user_password, "user_password"},
                                   std::pair{&e->owner_password, "owner_password"}}) {
      if (auto r = check_password(*password); !r) {
        return fail_wrap(std::string("invalid \"pdf.encrypt.") + which + "\"", r.error());
      }
    }
    plan.options.encryption = std::move(encryption);
  }
  return plan;
}

}  // namespace vell::finish
