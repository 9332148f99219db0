/*
 * Carries out what the command line asks for: printing the version, editing the image
 * replacements, making one PDF or making a batch. run picks the job and, for printing, loads the
 * config, opens a browser pool with it, and builds a generator on that pool and the templates.
 * Single prints go through generate, which fills the request type that suits the input and has
 * with_finishing merge in the PDF options; batches go through print_batch. Once the pool is open,
 * errors that end the run go through a Fatal, which closes the pool before the process exits.
 */
#include "cli/vellprint.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "cli/options.h"
#include "config/config.h"
#include "config/data_dirs.h"
#include "config/image_store.h"
#include "config/pdf_defaults.h"
#include "core/ascii.h"
#include "core/file.h"
#include "core/json.h"
#include "core/log.h"
#include "core/version.h"
#include "pdf/generator.h"

namespace vell::cli {

namespace {

// Both edit_images and run open the store under this one name, so replacements edited by one call
// are the ones a later print loads.
constexpr std::string_view kReplacementsFile = "image_replacements.json";

// The header and footer every option-built road shares.
void fill_header_footer(const Options& o, records::HeaderConfig& h, records::FooterConfig& f) {
  h.title = o.title;
  // Dates and page numbers have no switch on the command line; the options only set the date's
  // format and time zone.
  h.show_date = true;
  h.date_format = o.date_format;
  h.timezone = o.timezone;
  f.show_page_numbers = true;
  f.show_date = true;
  f.date_format = o.date_format;
  f.timezone = o.timezone;
}

// Settings both table requests take from the options; tables print striped and bordered.
template <class Request, class Style>
void fill_table_request(const Options& o, Request& req, Style& style) {
  // The style is passed beside the request because its member has a different name in each type:
  // table_style for CSV, table_options for an HTML table. It refers into req, so setting it here
  // changes the request itself.
  req.locale = o.locale;
  fill_header_footer(o, req.header, req.footer);
  req.header.subtitle = o.subtitle;
  req.header.author = o.author;
  req.page_format = o.format;
  req.tagged = o.tagged;
  style.striped = true;
  style.bordered = true;
  req.output_html = o.outhtml;
}

// A password from the first line of its file, else from the environment;
// empty when neither gives one.
Result<std::string> password_from(const std::string& file, const char* env) {
  // A named file decides alone: if its first line is empty the result is empty and the environment
  // is not asked. A file that cannot be read is an error, not a reason to fall back.
  if (!file.empty()) {
    auto text = read_file(file);
    if (!text) return fail(text.error());
    // Cutting at either CR or LF handles both line endings: "abc\r\n" gives "abc". With no line
    // break find_first_of returns npos and substr keeps the whole text.
    return text->substr(0, text->find_first_of("\r\n"));
  }
  // getenv gives null for an unset variable, and a std::string must not be built from null, so
  // that case becomes the empty string.
  const char* value = std::getenv(env);
  return std::string(value ? value : "");
}

// The finishing the options ask for, over `pdf` (a JSON file's own object):
// the options that are given replace the object's fields. Nothing given
// leaves `pdf` as it is.
Result<std::optional<records::PDFFinishing>> with_finishing(
    const Options& o, std::optional<records::PDFFinishing> pdf) {
  auto user = password_from(o.user_password_file, kUserPasswordEnv);
  if (!user) return fail(user.error());
  auto owner = password_from(o.owner_password_file, kOwnerPasswordEnv);
  if (!owner) return fail(owner.error());
  // Any one of the three turns encryption on, so -permissions alone is enough, without a password.
  const bool encrypt = !user->empty() || !owner->empty() || !o.permissions.empty();
  // An absent object stays absent here, rather than becoming an empty one that would count as a
  // request for finishing.
  if (!encrypt && o.author.empty() && o.subject.empty() && o.keywords.empty() && o.pages.empty() &&
      !o.compress && !o.linearize) {
    return pdf;
  }
  // f refers into the local pdf, created now if the file had none, so the edits below end up in
  // the value returned.
  records::PDFFinishing& f = pdf ? *pdf : pdf.emplace();
  for (auto [option, field] :
       {std::pair{&o.author, &f.metadata.author}, std::pair{&o.subject, &f.metadata.subject},
        std::pair{&o.keywords, &f.metadata.keywords}, std::pair{&o.pages, &f.pages}}) {
    if (!option->empty()) *field = *option;
  }
  // Combined with "or": an option can switch these on, but cannot switch off what the JSON file
  // asked for.
  f.compress = f.compress || o.compress;
  f.linearize = f.linearize || o.linearize;
  if (encrypt) {
    records::PDFEncryption& e = f.encrypt ? *f.encrypt : f.encrypt.emplace();
    if (!user->empty()) e.user_password = std::move(*user);
    if (!owner->empty()) e.owner_password = std::move(*owner);
    if (!o.permissions.empty()) {
      // emplace starts a new list, so names from the JSON file are replaced, not added to. With
      // "none" the list stays present but empty, which differs from having no list.
      auto& names = e.permissions.emplace();
      if (o.permissions != "none") {
        for (std::string_view rest = o.permissions; !rest.empty();) {
          auto comma = rest.find(',');
          std::string_view name = rest.substr(0, comma);
          while (name.starts_with(' ')) name.remove_prefix(1);
          while (name.ends_with(' ')) name.remove_suffix(1);
          // For "print, copy" the first comma is at 5, giving "print" and leaving " copy";
          // trimming then gives "copy", and npos ends the loop. A trailing comma adds no empty
          // name, since the rest is already empty, but "print,,copy" does add one between the two.
          names.emplace_back(name);
          rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
      }
    }
  }
  return pdf;
}

// Adds or removes one replacement and needs no browser. Each failure ends the process through a
// fatal record, so reaching the end means success. A store that fails to load is fatal here, while
// a print only warns and goes on without it.
int edit_images(const Options& o, const log::Logger& logger, bool add) {
  auto store = config::ImageStore::new_image_store(kReplacementsFile);
  if (!store) logger.fatal().err(store.error()).msg("Failed to load image replacements");
  if (add) {
    if (auto r = (*store)->add_image(o.add_image_url, o.add_image_file); !r) {
      logger.fatal().err(r.error()).msg("Failed to add image replacement");
    }
    logger.info().str("url", o.add_image_url).msg("Image replacement added successfully");
  } else {
    if (auto r = (*store)->remove_image(o.del_image_url); !r) {
      logger.fatal().err(r.error()).msg("Failed to remove image replacement");
    }
    logger.info().str("url", o.del_image_url).msg("Image replacement removed successfully");
  }
  return 0;
}

// Writes a fatal record and exits; in generate mode it closes the browser
// first, so no profile folder is left behind.
using Fatal = std::function<void(const Error&, std::string_view message)>;

// One of the four roads, chosen by the options; fatal on input errors.
Result<std::string> generate(const Options& o, const pdf::Generator& gen, const ContextPtr& ctx,
                             const Fatal& fatal) {
  // Shared by all the inputs. Each use of fatal in this function relies on it not returning: the
  // line after it dereferences the result that was just found to be empty.
  auto finishing = [&](std::optional<records::PDFFinishing> pdf) {
    auto finished = with_finishing(o, std::move(pdf));
    if (!finished) fatal(finished.error(), "Failed to read password file");
    return std::move(*finished);
  };
  // The order of the tests is the precedence: -csv wins over -json, and -json over -html.
  if (!o.csv.empty()) {
    auto text = read_file(o.csv);
    if (!text) fatal(text.error(), "Failed to read CSV file");
    records::CSVDataRequest req;
    req.csv = std::move(*text);
    req.delimiter = o.delimiter;
    fill_table_request(o, req, req.table_style);
    req.pdf = finishing(std::move(req.pdf));
    return gen.generate_csv_data_pdf(ctx, std::move(req));
  }
  if (!o.json.empty()) {
    auto text = read_file(o.json);
    if (!text) fatal(text.error(), "Failed to read JSON file");
    auto probe = json::parse(*text);
    if (!probe || !probe->is_object()) {
      Error e = probe ? Error("json: expected object, got " + std::string(json::kind_name(*probe)))
                      : probe.error();
      fatal(e, "Failed to probe JSON file");
    }
    // The top-level key "columns" alone tells table data from a general request. The parsed value
    // is reused for decoding, so the text is parsed once.
    if (probe->get_object().contains("columns")) {
      records::TableDataRequest req;
      if (auto r = json::decode_value(*probe, req); !r) {
        fatal(r.error(), "Failed to parse JSON table data");
      }
      // Set even when -outhtml is empty, so the path for the intermediate HTML is decided by the
      // command line and not by the JSON file.
      req.output_html = o.outhtml;
      req.tagged = req.tagged || o.tagged;
      req.pdf = finishing(std::move(req.pdf));
      return gen.generate_table_data_pdf(ctx, std::move(req));
    }
    records::GenerateRequest req;
    if (auto r = json::decode_value(*probe, req); !r) {
      fatal(r.error(), "Failed to parse JSON generate request");
    }
    req.output_html = o.outhtml;
    req.options.tagged = req.options.tagged || o.tagged;
    req.pdf = finishing(std::move(req.pdf));
    return gen.generate(ctx, std::move(req));
  }
  // Reached when neither -csv nor -json was given. run has already turned away a command line
  // without input and sent -batch elsewhere, so -html is set here.
  auto text = read_file(o.html);
  if (!text) fatal(text.error(), "Failed to read HTML file");
  if (o.table) {
    records::TableHTMLRequest req;
    req.table_html = std::move(*text);
    fill_table_request(o, req, req.table_options);
    req.pdf = finishing(std::move(req.pdf));
    return gen.generate_table_pdf(ctx, std::move(req));
  }
  records::GenerateRequest req;
  req.html = std::move(*text);
  req.locale = o.locale;
  fill_header_footer(o, req.header, req.footer);
  req.options.format = o.format;
  req.options.print_background = true;
  req.options.tagged = o.tagged;
  req.output_html = o.outhtml;
  req.pdf = finishing(std::move(req.pdf));
  return gen.generate(ctx, std::move(req));
}

// -batch: the file holds a batch request as the batch endpoint takes it;
// -out decides the output (".zip": an archive, else one merged PDF). The
// archive is written to a file beside -out as it is made and takes its name
// once complete, so a failure leaves no output.
Result<std::size_t> print_batch(const Options& o, const config::Config& cfg,
                                const pdf::Generator& gen, const ContextPtr& ctx) {
  // Of the options only -batch and -out are used; everything else about the documents comes from
  // the batch file. The result is the size of the output in bytes.
  auto text = read_file(o.batch);
  if (!text) return fail_wrap("failed to read batch file", text.error());
  // The limit is raised to at least 1 before the cast, because a negative int would turn into a
  // huge std::size_t.
  auto req = records::decode_batch_request(
      *text, static_cast<std::size_t>(std::max(cfg.batch_max_documents, 1)));
  if (!req) return fail_wrap("failed to parse batch file", req.error());
  // All documents are checked before the first is printed, so a bad one near the end costs no
  // rendering. The index in the message counts from 0.
  for (std::size_t i = 0; i < req->documents.size(); ++i) {
    if (auto problem = records::check_document(req->documents[i].request); !problem.empty()) {
      return fail(Error(fmt::format("documents[{}]: {}", i, problem), ErrorKind::BadInput));
    }
  }
  // Letter case is ignored, so "run.ZIP" also makes an archive. The choice replaces whatever
  // output the batch file named.
  const bool zip = ascii::to_lower(o.out).ends_with(".zip");
  req->output = zip ? records::BatchOutput::Zip : records::BatchOutput::Merge;
  if (!zip) {
    auto pdf = gen.generate_batch_pdf(ctx, std::move(*req));
    if (!pdf) return fail(pdf.error());
    if (auto w = write_file(o.out, *pdf); !w) return fail_wrap("failed to write output", w.error());
    return pdf->size();
  }
  // Being in the same directory as -out lets rename put the archive in place without copying it;
  // for "run.zip" the working file is "run.zip.part".
  const std::string part = o.out + ".part";
  std::FILE* file = std::fopen(part.c_str(), "wb");
  if (!file) return fail(fmt::format("failed to write output: open {}: {}", part, std::strerror(errno)));
  auto written = gen.generate_batch_zip(ctx, std::move(*req), [file](std::string_view b) -> Result<> {
    if (std::fwrite(b.data(), 1, b.size(), file) != b.size()) {
      return fail(fmt::format("write: {}", std::strerror(errno)));
    }
    return {};
  });
  // Closed on success and failure alike, before the rename or removal. The result counts because
  // fwrite buffers: a full disk may only show when the last bytes are flushed here.
  const bool closed = std::fclose(file) == 0;
  // The tests run left to right, so the rename is tried only for a complete, cleanly closed
  // archive. Otherwise the working file is removed, and an error from the generator is reported
  // ahead of one from closing or renaming.
  if (written && closed && std::rename(part.c_str(), o.out.c_str()) == 0) return written;
  std::remove(part.c_str());
  if (!written) return fail(written.error());
  return fail(fmt::format("failed to write output {}: {}", o.out, std::strerror(errno)));
}

}  // namespace

int run(int argc, char** argv) {
  OptionSet options;
  const Options o = options.parse_or_exit(argc, argv);
  if (o.version) {
    std::fputs(("vellprint version " + std::string(kVersion) + "\n").c_str(), stdout);
    return 0;
  }

  log::Logger logger(log::Format::Console);
  log::set_level(o.verbose ? log::Level::Debug : log::Level::Info);
  logger.info().str("version", kVersion).msg("PDF Generator CLI");

  // Image edits end the run, even if an input was given too, and adding goes before removing.
  // Adding needs both the URL and the file.
  if (!o.add_image_url.empty() && !o.add_image_file.empty()) return edit_images(o, logger, true);
  if (!o.del_image_url.empty()) return edit_images(o, logger, false);
  // Checked before the browser pool is created, so a call without input costs only the usage text
  // and exit code 1.
  if (o.html.empty() && o.json.empty() && o.csv.empty() && o.batch.empty()) {
    options.usage();
    return 1;
  }

  auto cfg = config::load_config();
  if (!cfg) logger.fatal().err(cfg.error()).msg("Failed to parse config");
  auto pool = engine::BrowserPool::new_browser_pool(1, cfg->chromium_path, logger);
  if (!pool) logger.fatal().err(pool.error()).msg("Failed to init browser pool");

  // Stays null if loading fails, and the generator is given that null pointer. The image store
  // below is treated the same way: neither is needed to print.
  std::shared_ptr<const config::PDFDefaults> defaults;
  if (auto d = config::load_pdf_defaults(config::kPDFDefaultsFile)) {
    defaults = std::make_shared<const config::PDFDefaults>(std::move(*d));
  } else {
    logger.warn().msg("Could not load pdf_defaults.json, using hardcoded defaults");
  }
  std::shared_ptr<config::ImageStore> store;
  if (auto s = config::ImageStore::new_image_store(kReplacementsFile)) {
    store = std::move(*s);
  } else {
    logger.warn().err(s.error()).msg("Failed to load image replacements, feature disabled");
  }
  // Captures the pool by reference, so it can exist only from here on; the earlier failures log
  // directly, as there is no pool to close yet.
  Fatal fatal = [&](const Error& e, std::string_view message) {
    (void)(*pool)->close();
    logger.fatal().err(e).msg(message);
  };
  // Left at their defaults, -templates and -assets are looked up: the
  // working directory first, then beside the installed program.
  auto templates_dir = config::find_templates_dir(
      o.templates == kTemplatesDefault ? "" : o.templates, "pass -templates DIR");
  if (!templates_dir) fatal(templates_dir.error(), "Failed to init template builder");
  auto templates = pdf::new_template_builder(
      *templates_dir, config::find_assets_dir(o.assets == kAssetsDefault ? "" : o.assets));
  if (!templates) fatal(templates.error(), "Failed to init template builder");
  auto gen = pdf::Generator::new_generator(
      *pool, std::make_shared<pdf::TemplateBuilder>(std::move(*templates)), defaults, store,
      logger);
  gen->set_output_budget({cfg->max_pdf_pages, cfg->max_pdf_size});

  // Tested before the single-print road, so -batch wins if -html, -json or -csv is given as well.
  // A configured time of 0 or less becomes one second.
  if (!o.batch.empty()) {
    // A batch has its own, longer time, as on the server.
    auto deadline = Context::with_timeout(Context::background(),
                                          std::chrono::seconds(std::max(cfg->batch_timeout, 1)));
    auto start = std::chrono::steady_clock::now();
    auto written = print_batch(o, *cfg, *gen, pdf::with_source(deadline, "CLI"));
    if (!written) fatal(written.error(), "Batch failed");
    logger.info()
        .str("file", o.out)
        .num("output_size_bytes", static_cast<std::int64_t>(*written))
        .dur("duration", std::chrono::steady_clock::now() - start)
        .msg("Batch written successfully");
    deadline->cancel();
    (void)(*pool)->close();
    return 0;
  }

  auto deadline = Context::with_timeout(Context::background(), std::chrono::seconds(30));
  auto ctx = pdf::with_source(deadline, "CLI");

  logger.info().msg("Generating PDF...");
  auto start = std::chrono::steady_clock::now();
  // The measured time covers reading the input and making the PDF, but not writing it to -out. For
  // a batch it includes the writing, which print_batch does itself.
  auto pdf = generate(o, *gen, ctx, fatal);
  auto duration = std::chrono::steady_clock::now() - start;
  if (!pdf) fatal(pdf.error(), "Generation failed");
  if (auto w = write_file(o.out, *pdf); !w) fatal(w.error(), "Failed to write output file");
  logger.info().str("file", o.out).dur("duration", duration).msg("PDF generated successfully");

  deadline->cancel();
  (void)(*pool)->close();
  return 0;
}

}  // namespace vell::cli
