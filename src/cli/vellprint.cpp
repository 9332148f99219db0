#include "cli/vellprint.h"

#include <chrono>
#include <cstdio>
#include <functional>

#include "cli/options.h"
#include "config/config.h"
#include "config/data_dirs.h"
#include "config/image_store.h"
#include "config/pdf_defaults.h"
#include "core/file.h"
#include "core/json.h"
#include "core/log.h"
#include "core/version.h"
#include "pdf/generator.h"

namespace vell::cli {

namespace {

constexpr std::string_view kReplacementsFile = "image_replacements.json";

// The header and footer every option-built road shares.
void fillHeaderFooter(const Options& o, pdf::HeaderConfig& h, pdf::FooterConfig& f) {
  h.Title = o.title;
  h.ShowDate = true;
  h.DateFormat = o.date_format;
  h.Timezone = o.timezone;
  f.ShowPageNumbers = true;
  f.ShowDate = true;
  f.DateFormat = o.date_format;
  f.Timezone = o.timezone;
}

// Settings both table requests take from the options; tables print striped and bordered.
template <class Request, class Style>
void fillTableRequest(const Options& o, Request& req, Style& style) {
  req.Locale = o.locale;
  fillHeaderFooter(o, req.Header, req.Footer);
  req.Header.Subtitle = o.subtitle;
  req.Header.Author = o.author;
  req.PageFormat = o.format;
  req.Tagged = o.tagged;
  style.Striped = true;
  style.Bordered = true;
  req.OutputHTML = o.outhtml;
}

int editImages(const Options& o, const log::Logger& logger, bool add) {
  auto store = config::ImageStore::NewImageStore(kReplacementsFile);
  if (!store) logger.fatal().err(store.error()).msg("Failed to load image replacements");
  if (add) {
    if (auto r = (*store)->AddImage(o.add_image_url, o.add_image_file); !r) {
      logger.fatal().err(r.error()).msg("Failed to add image replacement");
    }
    logger.info().str("url", o.add_image_url).msg("Image replacement added successfully");
  } else {
    if (auto r = (*store)->RemoveImage(o.del_image_url); !r) {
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
  if (!o.csv.empty()) {
    auto text = read_file(o.csv);
    if (!text) fatal(text.error(), "Failed to read CSV file");
    tables::CSVDataRequest req;
    req.CSV = std::move(*text);
    req.Delimiter = o.delimiter;
    fillTableRequest(o, req, req.TableStyle);
    return gen.GenerateCSVDataPDF(ctx, std::move(req));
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
    if (probe->get_object().contains("columns")) {
      tables::TableDataRequest req;
      if (auto r = json::decode_value(*probe, req); !r) {
        fatal(r.error(), "Failed to parse JSON table data");
      }
      req.OutputHTML = o.outhtml;
      req.Tagged = req.Tagged || o.tagged;
      return gen.GenerateTableDataPDF(ctx, std::move(req));
    }
    pdf::GenerateRequest req;
    if (auto r = json::decode_value(*probe, req); !r) {
      fatal(r.error(), "Failed to parse JSON generate request");
    }
    req.OutputHTML = o.outhtml;
    req.Options.Tagged = req.Options.Tagged || o.tagged;
    return gen.Generate(ctx, std::move(req));
  }
  auto text = read_file(o.html);
  if (!text) fatal(text.error(), "Failed to read HTML file");
  if (o.table) {
    tables::TableHTMLRequest req;
    req.TableHTML = std::move(*text);
    fillTableRequest(o, req, req.TableOptions);
    return gen.GenerateTablePDF(ctx, std::move(req));
  }
  pdf::GenerateRequest req;
  req.HTML = std::move(*text);
  req.Locale = o.locale;
  fillHeaderFooter(o, req.Header, req.Footer);
  req.Options.Format = o.format;
  req.Options.PrintBackground = true;
  req.Options.Tagged = o.tagged;
  req.OutputHTML = o.outhtml;
  return gen.Generate(ctx, std::move(req));
}

}  // namespace

int run(int argc, char** argv) {
  OptionSet options;
  const Options o = options.parse_or_exit(argc, argv);
  if (o.version) {
    std::fputs(("vellprint version " + std::string(kVersion) + "\n").c_str(), stdout);
    return 0;
  }

  log::Logger logger(log::Format::console);
  log::set_level(o.verbose ? log::Level::debug : log::Level::info);
  logger.info().str("version", kVersion).msg("PDF Generator CLI");

  if (!o.add_image_url.empty() && !o.add_image_file.empty()) return editImages(o, logger, true);
  if (!o.del_image_url.empty()) return editImages(o, logger, false);
  if (o.html.empty() && o.json.empty() && o.csv.empty()) {
    options.usage();
    return 1;
  }

  auto cfg = config::LoadConfig();
  if (!cfg) logger.fatal().err(cfg.error()).msg("Failed to parse config");
  auto pool = pdf::BrowserPool::NewBrowserPool(1, cfg->ChromiumPath, logger);
  if (!pool) logger.fatal().err(pool.error()).msg("Failed to init browser pool");

  std::shared_ptr<const config::PDFDefaults> defaults;
  if (auto d = config::LoadPDFDefaults(config::kPDFDefaultsFile)) {
    defaults = std::make_shared<const config::PDFDefaults>(std::move(*d));
  } else {
    logger.warn().msg("Could not load pdf_defaults.json, using hardcoded defaults");
  }
  std::shared_ptr<config::ImageStore> store;
  if (auto s = config::ImageStore::NewImageStore(kReplacementsFile)) {
    store = std::move(*s);
  } else {
    logger.warn().err(s.error()).msg("Failed to load image replacements, feature disabled");
  }
  Fatal fatal = [&](const Error& e, std::string_view message) {
    (void)(*pool)->Close();
    logger.fatal().err(e).msg(message);
  };
  // Left at their defaults, -templates and -assets are looked up: the
  // working directory first, then beside the installed program.
  auto templates_dir = config::FindTemplatesDir(
      o.templates == kTemplatesDefault ? "" : o.templates, "pass -templates DIR");
  if (!templates_dir) fatal(templates_dir.error(), "Failed to init template builder");
  auto templates = pdf::NewTemplateBuilder(
      *templates_dir, config::FindAssetsDir(o.assets == kAssetsDefault ? "" : o.assets));
  if (!templates) fatal(templates.error(), "Failed to init template builder");
  auto gen = pdf::Generator::NewGenerator(
      *pool, std::make_shared<pdf::TemplateBuilder>(std::move(*templates)), defaults, store, logger);

  auto deadline = Context::with_timeout(Context::background(), std::chrono::seconds(30));
  auto ctx = pdf::WithSource(deadline, "CLI");

  logger.info().msg("Generating PDF...");
  auto start = std::chrono::steady_clock::now();
  auto pdf = generate(o, *gen, ctx, fatal);
  auto duration = std::chrono::steady_clock::now() - start;
  if (!pdf) fatal(pdf.error(), "Generation failed");
  if (auto w = write_file(o.out, *pdf); !w) fatal(w.error(), "Failed to write output file");
  logger.info().str("file", o.out).dur("duration", duration).msg("PDF generated successfully");

  deadline->cancel();
  (void)(*pool)->Close();
  return 0;
}

}  // namespace vell::cli
