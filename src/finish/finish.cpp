/*
 * Applies the finishing options to a printed PDF with qpdf, and counts pages. finish_pdf checks
 * the size budget and the passwords before qpdf parses anything, then changes the metadata in the
 * document it read and leaves compression, linearisation and encryption to the writer's settings.
 * The context in its Limits is checked between the steps and handed on to the writing.
 */
#include "finish/finish.h"

#include <algorithm>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QUtil.hh>

#include "core/version.h"
#include "finish/qpdf_io.h"
#include "finish/rectangles.h"
#include "finish/xmp.h"

namespace vell::finish {

namespace {

using detail::check;

constexpr std::string_view kFailed = "failed to finish pdf";

bool allows(const Encryption& e, Permission p) {
  return std::find(e.allowed.begin(), e.allowed.end(), p) != e.allowed.end();
}

// An owner password nobody knows: 32 random bytes, hex encoded (qpdf's
// random source is the operating system's).
std::string random_password() {
  // 64 hex characters come out, within the 127 bytes a password may have. The length is passed on
  // because a random byte may be zero.
  unsigned char bytes[32];
  QUtil::initializeWithRandomBytes(bytes, sizeof bytes);
  return QUtil::hex_encode(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string text_of(QPDFObjectHandle info, std::string_view key) {
  auto value = info.getKey(std::string(key));
  return value.isString() ? value.getUTF8Value() : std::string();
}

// The information dictionary with the caller's properties and our producer,
// and an XMP packet saying the same.
void write_metadata(QPDF& doc, const Metadata& m) {
  QPDFObjectHandle trailer = doc.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  // The trailer may have no information dictionary; a new one is made indirect, as the PDF format
  // requires of /Info.
  if (!info.isDictionary()) {
    info = doc.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
  }
  const std::pair<const char*, const std::string*> fields[] = {
      {"/Title", &m.title},       {"/Author", &m.author},   {"/Subject", &m.subject},
      {"/Keywords", &m.keywords}, {"/Creator", &m.creator},
  };
  for (const auto& [key, value] : fields) {
    if (!value->empty()) info.replaceKey(key, QPDFObjectHandle::newUnicodeString(*value));
  }
  info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString("vell " + std::string(kVersion)));

  // Read back from the dictionary, not from m: a title the caller left empty shows here as the one
  // the document already had, so both places agree. The dates come from the document alone.
  XmpProperties xmp{
      .title = text_of(info, "/Title"),
      .author = text_of(info, "/Author"),
      .subject = text_of(info, "/Subject"),
      .keywords = text_of(info, "/Keywords"),
      .creator = text_of(info, "/Creator"),
      .producer = text_of(info, "/Producer"),
      .creation_date = text_of(info, "/CreationDate"),
      .modification_date = text_of(info, "/ModDate"),
  };
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&doc, xmp_packet(xmp));
  QPDFObjectHandle dict = stream.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
  doc.getRoot().replaceKey("/Metadata", stream);
}

void encrypt(QPDFWriter& writer, const Encryption& e, const std::string& owner) {
  // High quality is tested first, so it implies Print: PrintHighQuality alone gives full, Print
  // alone gives low, neither gives none.
  const bool high = allows(e, Permission::PrintHighQuality);
  const qpdf_r3_print_e print = high                           ? qpdf_r3p_full
                                : allows(e, Permission::Print) ? qpdf_r3p_low
                                                               : qpdf_r3p_none;
  // The permissions are positional bools: two of them swapped would still compile and grant the
  // wrong right.
  writer.setR6EncryptionParameters(
      e.user_password.c_str(), owner.c_str(), allows(e, Permission::ExtractForAccessibility),
      allows(e, Permission::Copy), allows(e, Permission::Assemble), allows(e, Permission::Annotate),
      allows(e, Permission::FillForms), allows(e, Permission::Modify), print,
      /*encrypt_metadata_aes=*/true);
}

}  // namespace

Result<> check_password(std::string_view password) {
  // Bytes count, not characters: 64 two-byte letters make 128 and are refused.
  if (password.size() > kMaxPasswordBytes) {
    return fail("a password is longer than 127 bytes", ErrorKind::BadInput);
  }
  // encrypt() passes passwords as C strings, which would end at the NUL and leave a shorter
  // password than asked.
  if (password.find('\0') != std::string_view::npos) {
    return fail("a password holds a NUL character", ErrorKind::BadInput);
  }
  return {};
}

std::optional<Permission> permission_named(std::string_view name) {
  for (const auto& p : kPermissions) {
    if (p.name == name) return p.permission;
  }
  return std::nullopt;
}

Result<std::string> finish_pdf(std::string_view pdf, const Options& options, const Limits& limits) {
  if (auto r = detail::within_budget(pdf.size(), limits); !r) return fail(r.error());
  std::string owner;
  if (const auto& e = options.encryption) {
    for (const auto* password : {&e->user_password, &e->owner_password}) {
      if (auto r = check_password(*password); !r) return fail(r.error());
    }
    owner = e->owner_password.empty() ? random_password() : e->owner_password;
  }
  return detail::guarded(kFailed, [&] {
    check(limits.ctx);
    auto doc = detail::read_pdf(pdf, "printed pdf");
    write_metadata(*doc, options.metadata);
    if (options.compress) {
      for (auto& page : QPDFPageDocumentHelper(*doc).getAllPages()) {
        // The filter is only attached here; qpdf runs it when it writes the page's content. Each
        // page gets a filter object of its own.
        page.addContentTokenFilter(std::make_shared<detail::RectangleFilter>());
      }
    }
    check(limits.ctx);
    return detail::write_pdf(*doc, limits.ctx, [&](QPDFWriter& w) {
      if (options.compress) {
        w.setObjectStreamMode(qpdf_o_generate);
        w.setCompressStreams(true);
        // Without this qpdf copies streams that are already Flate-compressed as they are.
        w.setRecompressFlate(true);
      }
      if (options.linearize) w.setLinearization(true);
      if (options.encryption) encrypt(w, *options.encryption, owner);
    });
  });
}

Result<int> page_count(std::string_view pdf, const Limits& limits) {
  if (auto r = detail::within_budget(pdf.size(), limits); !r) return fail(r.error());
  return detail::guarded("failed to read pdf", [&] {
    check(limits.ctx);
    auto doc = detail::read_pdf(pdf, "printed pdf");
    // Counts through the page tree as qpdf reads it, so pages held in object streams count too.
    return static_cast<int>(QPDFPageDocumentHelper(*doc).getAllPages().size());
  });
}

}  // namespace vell::finish
