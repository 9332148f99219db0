// Table documents printed by the real chromium-headless-shell, read back with
// poppler; failures that happen before a browser is needed are checked too.
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "core/request_id.h"
#include "pdf/fixtures/left_out.h"
#include "pdf/generator.h"
#include "pdf/table_pages.h"
#include "support/pdf.h"
#include "support/process.h"

namespace vell::pdf {
namespace {

using namespace std::chrono_literals;
using testsupport::pdf_info;
using testsupport::pdf_text;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// One browser for the whole test program, closed when it ends.
class Browsers : public ::testing::Environment {
 public:
  static std::shared_ptr<engine::BrowserPool> pool;
  void TearDown() override {
    if (pool) (void)pool->close();
    pool.reset();
  }
};
std::shared_ptr<engine::BrowserPool> Browsers::pool;
const auto* const kBrowsers = ::testing::AddGlobalTestEnvironment(new Browsers);

std::shared_ptr<engine::BrowserPool> shared_pool() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto p = engine::BrowserPool::new_browser_pool(1, "", log::Logger());
    ASSERT_TRUE(p) << p.error().what();
    Browsers::pool = *p;
  });
  return Browsers::pool;
}

class TableDocuments : public ::testing::Test {
 protected:
  void SetUp() override { generator_ = make_generator(VELL_SOURCE_DIR "/templates"); }

  std::shared_ptr<Generator> make_generator(const std::string& templates) {
    auto builder = new_template_builder(templates, (dir_ / "assets").string());
    EXPECT_TRUE(builder) << builder.error().what();
    if (!builder) return nullptr;
    auto logger = log::Logger(log::Format::Console, [this](std::string_view line) {
      std::lock_guard<std::mutex> g(mu_);
      logs_ += line;
    });
    return Generator::new_generator(shared_pool(), std::make_shared<TemplateBuilder>(*builder),
                                    nullptr, nullptr, logger);
  }

  static ContextPtr ctx() { return Context::with_timeout(Context::background(), 120s); }

  std::string logs() {
    std::lock_guard<std::mutex> g(mu_);
    return logs_;
  }

  TempDir dir_;
  std::shared_ptr<Generator> generator_;
  std::mutex mu_;
  std::string logs_;
};

records::TableDataRequest data_request(std::string_view json) {
  records::TableDataRequest r;
  auto ok = json::decode_first(json, r);
  EXPECT_TRUE(ok) << json;
  return r;
}

// The codes that zxing reads on the first page, rendered in grey at 300 dpi,
// as "format:text".
std::set<std::string> decoded_codes(const std::string& pdf) {
  TempDir dir;
  write_file(dir / "doc.pdf", pdf);
  auto r = testsupport::run({"pdftoppm", "-r", "300", "-gray", "-f", "1", "-l", "1", "-singlefile",
                             (dir / "doc.pdf").string(), (dir / "page").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream pgm(read_file(dir / "page.pgm"));
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  pgm >> magic >> width >> height >> maxval;
  pgm.get();  // the single white space before the pixels
  std::string pixels(static_cast<std::size_t>(width) * height, '\0');
  pgm.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  EXPECT_EQ(magic, "P5");

  std::set<std::string> out;
  ZXing::ImageView image(reinterpret_cast<const std::uint8_t*>(pixels.data()), width, height,
                         ZXing::ImageFormat::Lum);
  for (const auto& code : ZXing::ReadBarcodes(image)) {
    out.insert(std::string(ZXing::ToString(code.format())) + ":" + code.text());
  }
  return out;
}

// Text of a PDF with runs of spaces folded, so column layout does not matter.
std::string words(const std::string& pdf) {
  std::string out;
  for (char c : pdf_text(pdf)) {
    bool space = c == ' ' || c == '\n' || c == '\f';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

TEST_F(TableDocuments, DataTableInGerman) {
  auto req = data_request(R"({
    "columns": [{"key": "name", "label": "Artikel"},
                {"key": "amount", "label": "Betrag", "align": "right", "format": "currency"},
                {"key": "rate", "label": "Satz", "format": "percentage"},
                {"key": "day", "label": "Datum", "format": "date"}],
    "rows": [{"name": "Tee & Kaffee", "amount": 1234.5, "rate": 0.125, "day": "2024-03-09"}],
    "footer": {"show_page_numbers": true},
    "locale": "de-DE", "table_style": {"striped": true, "header_color": "#eee"}})");
  auto pdf = generator_->generate_table_data_pdf(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  auto text = words(*pdf);
  for (const char* want :
       {"Artikel", "Tee & Kaffee", "1234,50 €", "12,50 %", "09.03.2024", "Seite 1 von 1"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << " in: " << text;
  }
  auto info = pdf_info(*pdf);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pages, 1);
  EXPECT_NEAR(info->width_pt, 595, 2);  // A4 portrait
  EXPECT_NEAR(info->height_pt, 842, 2);
}

// Money as each market writes it, read back from the printed page. CLDR's
// no-break spaces are compared as spaces.
TEST_F(TableDocuments, CurrenciesAsEachLocaleWritesThem) {
  struct Case {
    const char* locale;
    const char* currency;
    bool grouping;
    std::vector<std::string> want;  // the amount 1234567.5 and the percentage 0.125
  };
  const Case cases[] = {
      {"en-US", "USD", true, {"$1,234,567.50", "12.50%"}},
      {"en-GB", "GBP", true, {"£1,234,567.50"}},
      // The percentage has no grouping: the built-in Swiss form.
      {"de-CH", "CHF", true, {"CHF 1\u2019234\u2019567.50", "12.50 %"}},
      {"ja-JP", "JPY", false, {"\uFFE51234568"}},
      {"en-IN", "INR", true, {"₹12,34,567.50"}},
      // Arabic-Indic digits; the pound's letters come back in visual order.
      {"ar-EG", "EGP", true,
       {"\u0661\u066C\u0662\u0663\u0664\u066C\u0665\u0666\u0667\u066B\u0665\u0660"}},
      {"fr-FR", "EUR", true, {"1 234 567,50 €", "12,50 %"}},
  };
  for (const auto& c : cases) {
    auto req = data_request(fmt::format(R"({{
      "columns": [{{"key": "amount", "label": "Amount", "format": "currency",
                   "grouping": {}}},
                  {{"key": "rate", "label": "Rate", "format": "percentage"}}],
      "rows": [{{"amount": 1234567.5, "rate": 0.125}}],
      "locale": "{}", "currency": "{}"}})",
                                        c.grouping, c.locale, c.currency));
    auto pdf = generator_->generate_table_data_pdf(ctx(), req);
    ASSERT_TRUE(pdf) << c.locale << ": " << pdf.error().what();
    const std::string printed = words(*pdf);
    std::string text;
    for (std::string_view rest = printed; !rest.empty();) {
      bool nbsp = rest.starts_with("\u00A0") || rest.starts_with("\u202F");
      text += nbsp ? " " : rest.substr(0, 1);
      rest.remove_prefix(nbsp ? std::string_view("\u00A0").size() : 1);
    }
    for (const auto& want : c.want) {
      EXPECT_NE(text.find(want), std::string::npos) << c.locale << ": " << want << " in: " << text;
    }
  }
}

TEST_F(TableDocuments, NoLocaleFormatsCellsWithFallbacksButThePageInEnglish) {
  auto req = data_request(R"({
    "columns": [{"key": "amount", "label": "Amount", "format": "currency"},
                {"key": "day", "label": "Day", "format": "date"}],
    "rows": [{"amount": 1234.5, "day": "2024-03-09"}],
    "footer": {"show_page_numbers": true}})");
  req.output_html = (dir_ / "page.html").string();
  auto pdf = generator_->generate_table_data_pdf(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  auto text = words(*pdf);
  for (const char* want : {"1234.50 EUR", "2024-03-09", "Page 1 of 1"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << " in: " << text;
  }
  auto page = read_file(dir_ / "page.html");
  EXPECT_NE(page.find("lang=\"en-US\""), std::string::npos);
  EXPECT_NE(page.find("size: A4 portrait;"), std::string::npos);
}

TEST_F(TableDocuments, BarcodeAndQRCellsBecomeDrawings) {
  auto req = data_request(R"({
    "columns": [{"key": "code", "label": "Code", "format": "barcode"},
                {"key": "qr", "label": "QR", "format": "qrcode"}],
    "rows": [{"code": "ABC-123", "qr": "https://example.com/x"}],
    "locale": "en-US"})");
  req.output_html = (dir_ / "page.html").string();
  auto pdf = generator_->generate_table_data_pdf(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  auto page = read_file(dir_ / "page.html");
  EXPECT_EQ(page.find("<bar-code"), std::string::npos);
  EXPECT_EQ(page.find("<qr-code"), std::string::npos);
  std::size_t drawings = 0;
  for (auto at = page.find("<svg viewBox="); at != std::string::npos;
       at = page.find("<svg viewBox=", at + 1)) {
    ++drawings;
  }
  EXPECT_EQ(drawings, 2u);
  // The codes are drawn as vector drawings (no text for the QR code's data),
  // and they read back.
  EXPECT_EQ(words(*pdf).find("example.com"), std::string::npos);
  EXPECT_EQ(decoded_codes(*pdf),
            (std::set<std::string>{"Code128:ABC-123", "QRCode:https://example.com/x"}));
}

// Footer rows hold totals: printed once, after the last row, not at the foot
// of every page where they would read as page totals.
TEST_F(TableDocuments, FooterRowsPrintOnceAfterTheLastRow) {
  std::string rows;
  for (int i = 1; i <= 120; ++i) {
    rows += (i > 1 ? "," : "") + fmt::format(R"({{"name": "Zeile {}", "amount": {}}})", i, i);
  }
  auto req = data_request(R"({
    "columns": [{"key": "name", "label": "Posten"},
                {"key": "amount", "label": "Betrag", "align": "right", "format": "currency"}],
    "rows": [)" + rows + R"(],
    "footer_rows": [{"name": "Summe", "amount": 7260}],
    "locale": "de-DE"})");
  auto pdf = generator_->generate_table_data_pdf(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  auto info = pdf_info(*pdf);
  ASSERT_TRUE(info);
  ASSERT_GE(info->pages, 3);
  auto all = testsupport::pdf_words(*pdf);
  int totals = 0;
  for (const auto& w : all) totals += w.text == "Summe";
  EXPECT_EQ(totals, 1);
  auto total = testsupport::find_word(all, "Summe");
  auto last = testsupport::find_word(all, "120");
  ASSERT_TRUE(total && last);
  EXPECT_EQ(total->page, info->pages);
  EXPECT_EQ(last->page, info->pages);
  EXPECT_GT(total->y_min, last->y_max);
}

// A striped table with amounts and barcodes, read back from the PDF: the
// amounts line up digit under digit, each code sits on its column's side
// under its head and at the top of its row like the text beside it, and the
// stripes show through around the bars (no white patch); the code still
// reads. (One code: zxing's reader asserts on some pages with several.)
TEST_F(TableDocuments, FiguresAndCodesSitInTheirColumnsAndRows) {
  auto req = data_request(R"({
    "columns": [{"key": "name", "label": "Posten"},
                {"key": "amount", "label": "Betrag", "align": "right", "format": "currency"},
                {"key": "sku", "label": "Artikel", "format": "barcode", "width": "4.5cm",
                 "height": "1cm"}],
    "rows": [{"name": "Eins", "amount": 1111.11, "sku": "AB-1"},
             {"name": "Zwei", "amount": 8888.88}],
    "locale": "de-DE", "table_style": {"striped": true}})");
  auto pdf = generator_->generate_table_data_pdf(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  auto all = testsupport::pdf_words(*pdf);
  auto word = [&](const char* text) {
    auto w = testsupport::find_word(all, text);
    EXPECT_TRUE(w) << text;
    return w.value_or(testsupport::PdfWord{});
  };
  // Tabular figures without kerning: "1111,11" as wide as "8888,88".
  EXPECT_NEAR(word("1111,11").x_min, word("8888,88").x_min, 0.05);

  constexpr int kDpi = 144;
  constexpr double kPx = kDpi / 72.0;
  auto raster = testsupport::pdf_raster(*pdf, 1, kDpi);
  ASSERT_TRUE(raster);
  auto pixel = [&](int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(raster->rgb.data()) +
                    (static_cast<std::size_t>(y) * raster->width + x) * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const auto head = word("Artikel");
  const auto first = word("Eins");  // a striped row
  const auto left = static_cast<int>(word("Posten").x_min * kPx);
  const int right = raster->width - left;
  // The bars of the first row: dark pixels right of the code column's head.
  int bars_left = raster->width, bars_right = 0, bars_top = raster->height;
  const int row_top = static_cast<int>((first.y_min - 6) * kPx);
  const int row_bottom = static_cast<int>((first.y_min + 1.2 * 72 / 2.54) * kPx);
  for (int y = row_top; y < row_bottom; ++y) {
    for (int x = static_cast<int>((head.x_min - 4) * kPx); x < right; ++x) {
      if (pixel(x, y)[0] < 80) {
        bars_left = std::min(bars_left, x);
        bars_right = std::max(bars_right, x);
        bars_top = std::min(bars_top, y);
      }
    }
  }
  ASSERT_LT(bars_left, bars_right);
  // On the head's side: the code starts at the head's left edge, its bars
  // after the quiet zone (ten modules, some 15% of the symbol).
  EXPECT_LT(bars_left / kPx - head.x_min, 0.25 * (bars_right - bars_left) / kPx);
  EXPECT_GE(bars_left / kPx, head.x_min - 1);
  // At the top of the row, like the text beside it.
  EXPECT_NEAR(bars_top / kPx, first.y_min, 2.5);
  // Around the bars the stripe, not white.
  int white = 0;
  for (int y = static_cast<int>(first.y_min * kPx); y < static_cast<int>(first.y_max * kPx); ++y) {
    for (int x = left + 4; x < right - 4; ++x) {
      auto p = pixel(x, y);
      white += p[0] >= 252 && p[1] >= 252 && p[2] >= 252;
    }
  }
  EXPECT_EQ(white, 0) << "white pixels on a striped row";
  EXPECT_EQ(decoded_codes(*pdf), (std::set<std::string>{"Code128:AB-1"}));
}

// Light lines where two cells meet, in the bands of a page drawn by
// pdftoppm whose ground is `ground` (a head coloured with "header_color", a
// striped row): columns of pixels lighter than the ground all the way down a
// band, by more than three levels a channel (fainter lines pass unseen, and
// antialiasing leaves some beside an isolated cell). Returns the x of each.
std::vector<int> light_columns(const testsupport::Raster& r, std::array<int, 3> ground) {
  auto at = [&](int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(r.rgb.data()) +
                    (static_cast<std::size_t>(y) * r.width + x) * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  auto on_ground = [&](int x, int y) {
    auto p = at(x, y);
    for (int c = 0; c < 3; ++c) {
      if (std::abs(p[c] - ground[c]) > 3) return false;
    }
    return true;
  };
  auto lighter = [&](int x, int y) {
    auto p = at(x, y);
    return p[0] + p[1] + p[2] > ground[0] + ground[1] + ground[2] + 9;
  };
  // A band: rows of which a third or more is ground (text and codes cover
  // the rest), at least four in a row.
  std::vector<std::pair<int, int>> bands;
  int top = -1;
  for (int y = 0; y <= r.height; ++y) {
    int n = 0;
    for (int x = 0; y < r.height && x < r.width; ++x) n += on_ground(x, y);
    bool in_band = y < r.height && 3 * n >= r.width;
    if (in_band && top < 0) top = y;
    if (!in_band && top >= 0) {
      if (y - top >= 4) bands.emplace_back(top, y);
      top = -1;
    }
  }
  std::vector<int> light;
  for (auto [top, bottom] : bands) {
    // Within the table's edges, the band's first and last rows left out
    // (their edges are antialiased against the rules).
    const int mid = (top + bottom) / 2;
    int left = 0, right = r.width - 1;
    while (left < right && !on_ground(left, mid)) ++left;
    while (right > left && !on_ground(right, mid)) --right;
    for (int x = left + 1; x < right; ++x) {
      bool all = true;
      for (int y = top + 1; all && y < bottom - 1; ++y) all = lighter(x, y);
      if (all) light.push_back(x);
    }
  }
  return light;
}

// The sales report's first rows: a coloured head, striped rows and a column
// of codes in colours, which blend onto their rows. Each cell's background
// is a shape of its own, and the edges between them must not show, as they
// did when the codes' blend put the whole page in one transparency group.
TEST_F(TableDocuments, StripesAndHeadsPrintWithoutSeams) {
  auto req = data_request(R"({
    "columns": [{"key": "date", "label": "Date", "format": "date", "width": "12%"},
                {"key": "order", "label": "Order", "width": "11%"},
                {"key": "customer", "label": "Customer"},
                {"key": "region", "label": "Region", "width": "9%"},
                {"key": "amount", "label": "Amount", "format": "currency", "align": "right",
                 "width": "14%"},
                {"key": "margin", "label": "Margin", "format": "percentage", "align": "right",
                 "width": "9%"},
                {"key": "sku", "label": "SKU", "format": "barcode", "width": "4.2cm",
                 "height": "0.9cm", "show_text": true, "foreground": "#1d1f21"}],
    "rows": [
      {"date": "2024-01-02", "order": "SO-24000", "customer": "Wide World Importers",
       "region": "South", "amount": 1786.22, "margin": 0.278, "sku": "SKU-307554"},
      {"date": "2024-01-02", "order": "SO-24007", "customer": "Fabrikam Inc.",
       "region": "West", "amount": 9329.32, "margin": 0.265, "sku": "SKU-409825"},
      {"date": "2024-01-02", "order": "SO-24014", "customer": "Adventure Works",
       "region": "North", "amount": 4498.14, "margin": 0.1232, "sku": "SKU-440198"},
      {"date": "2024-01-03", "order": "SO-24021", "customer": "Fabrikam Inc.",
       "region": "South", "amount": 5122.37, "margin": 0.3174, "sku": "SKU-277238"}],
    "locale": "en-US",
    "table_style": {"striped": true, "compact": true, "header_color": "#1f4e79",
                    "header_text_color": "#ffffff"}})");
  auto pdf = generator_->generate_table_data_pdf(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  struct Ground {
    const char* name;
    std::array<int, 3> rgb;
  } grounds[] = {{"head", {0x1f, 0x4e, 0x79}}, {"stripe", {0xf2, 0xf4, 0xf6}}};
  for (int dpi : {100, 150, 200}) {
    auto raster = testsupport::pdf_raster(*pdf, 1, dpi);
    ASSERT_TRUE(raster) << dpi;
    for (const auto& g : grounds) {
      auto light = light_columns(*raster, g.rgb);
      EXPECT_TRUE(light.empty()) << g.name << " at " << dpi << " dpi: " << light.size()
                                 << " light columns, the first at x=" << light.front();
    }
  }
}

// Black-on-white codes, and SVG images on rows without a ground, print as
// they are: blending them would only add a transparency group per code to
// the PDF. An SVG image on a striped row blends, within its cell.
TEST_F(TableDocuments, CodesBlendOnlyOntoAGround) {
  auto data = data_request(R"({
    "columns": [{"key": "name", "label": "Item"},
                {"key": "sku", "label": "SKU", "format": "barcode"},
                {"key": "qr", "label": "Link", "format": "qrcode"}],
    "rows": [{"name": "One", "sku": "AB-1", "qr": "https://example.com/1"},
             {"name": "Two", "sku": "AB-2", "qr": "https://example.com/2"}],
    "locale": "en-US", "table_style": {"striped": true, "bordered": true}})");
  auto codes = generator_->generate_table_data_pdf(ctx(), data);
  ASSERT_TRUE(codes) << codes.error().what();
  EXPECT_EQ(codes->find("/Transparency"), std::string::npos) << "black-on-white codes";

  // A half-black square on a white ground.
  constexpr std::string_view kSvgImage =
      "<img width=\"40\" height=\"40\" src=\"data:image/svg+xml;base64,"
      "PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHZpZXdCb3g9IjAgMCAxMCAxMCI+PHJlY3Qgd2"
      "lkdGg9IjEwIiBoZWlnaHQ9IjEwIiBmaWxsPSIjZmZmIi8+PHJlY3Qgd2lkdGg9IjUiIGhlaWdodD0iMTAiLz48L3N2"
      "Zz4=\">";
  for (bool striped : {false, true}) {
    records::TableHTMLRequest html;
    html.table_html = "<table><tr><td>" + std::string(kSvgImage) + "</td></tr></table>";
    html.table_options.striped = striped;
    auto image = generator_->generate_table_pdf(ctx(), html);
    ASSERT_TRUE(image) << image.error().what();
    EXPECT_EQ(image->find("/Transparency") != std::string::npos, striped)
        << "an SVG image, striped: " << striped;
  }
}

TEST_F(TableDocuments, CSVWithSemicolonsAndAHeaderMap) {
  records::CSVDataRequest req;
  req.csv = "sku;qty\nA-1;3\nB-2;4\n";
  req.delimiter = ";";
  req.header_map = {{"sku", "Article"}};
  req.locale = "en-US";
  req.page_format = "Letter";
  req.landscape = true;
  req.output_html = (dir_ / "page.html").string();
  auto pdf = generator_->generate_csv_data_pdf(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  auto text = words(*pdf);
  for (const char* want : {"Article", "qty", "A-1", "B-2"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << " in: " << text;
  }
  EXPECT_NE(read_file(dir_ / "page.html").find("size: Letter landscape;"), std::string::npos);
  auto info = pdf_info(*pdf);
  ASSERT_TRUE(info);
  EXPECT_NEAR(info->width_pt, 792, 2);  // Letter landscape
  EXPECT_NEAR(info->height_pt, 612, 2);
}

TEST_F(TableDocuments, TenThousandCSVRowsMakeManyPages) {
  std::string csv = "id,name,amount\n";
  for (int i = 0; i < 10000; ++i) {
    csv += std::to_string(i) + ",Item " + std::to_string(i) + "," + std::to_string(i) + ".5\n";
  }
  records::CSVDataRequest req;
  req.csv = csv;
  req.locale = "en-US";
  req.columns = data_request(R"({"columns": [{"key": "id", "label": "ID"},
      {"key": "name", "label": "Name"},
      {"key": "amount", "label": "Amount", "format": "number", "align": "right"}]})")
                    .columns;
  auto pdf = generator_->generate_csv_data_pdf(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  auto info = pdf_info(*pdf);
  ASSERT_TRUE(info);
  EXPECT_GT(info->pages, 100);
  EXPECT_NE(words(*pdf).find("9999 Item 9999 9999.50"), std::string::npos);
}

// Prints a table request's page whole and a page at a time (from
// `min_rows` rows on) and returns both PDFs, and how many tables the cut
// page holds.
struct WholeAndCut {
  std::string whole;
  std::string cut;
  int tables = 0;
};

// A long table printed a page at a time reads page for page as the one
// table does: the same rows under the heads on every page, the totals once
// after the last row. Rows of one line and of several, wrapping at the
// table's width, striped and bordered, here and at the row count from
// which tables are cut.
TEST_F(TableDocuments, LongTablePrintedAPageAtATimeReadsAsOneTable) {
  auto print_both = [&](records::TableDataRequest req, std::size_t min_rows) {
    WholeAndCut out;
    req.output_html = (dir_ / "page.html").string();
    EXPECT_TRUE(generator_->generate_table_data_pdf(ctx(), req));
    const std::string page = read_file(dir_ / "page.html");
    records::PDFOptions options;
    options.format = "A4";
    options.print_background = true;
    options.prefer_css_page_size = true;
    auto quiet = log::Logger(log::Format::Console, [](std::string_view) {});
    auto paged = paged_table_pass(page, options, nullptr, quiet, min_rows);
    EXPECT_TRUE(paged);
    if (!paged) return out;
    std::string cut_page;
    paged->pass.replan = [replan = paged->pass.replan, &cut_page] {
      auto html = replan();
      if (html) cut_page = *html;
      return html;
    };
    auto loan = shared_pool()->get(ctx());
    EXPECT_TRUE(loan);
    if (!loan) return out;
    // Whole, as the page prints when the pass gives up; cut, as it prints
    // when the pass succeeds.
    auto whole =
        engine::generate_with_browser(ctx(), **loan, *paged->page, options, "<span></span>",
                                      "<span></span>", engine::RenderEnv{});
    engine::RenderEnv env;
    env.layout_pass = &paged->pass;
    auto cut = engine::generate_with_browser(ctx(), **loan, *paged->page, options, "<span></span>",
                                             "<span></span>", env);
    EXPECT_TRUE(whole && cut);
    if (!whole || !cut) return out;
    out.whole = *whole;
    out.cut = *cut;
    for (auto at = cut_page.find("<colgroup>"); at != std::string::npos;
         at = cut_page.find("<colgroup>", at + 1)) {
      ++out.tables;
    }
    return out;
  };
  // Rows of `rows` items; some names wrap, to as many lines as `lines`
  // gives them. The words vary from row to row, so that some lines end
  // within a fraction of a pixel of their column's edge, where a table
  // laid out a little narrower or wider wraps them differently.
  auto request = [](int rows, int (*lines)(int), const char* style) {
    static constexpr std::array<std::string_view, 8> kWords = {
        "mit", "einer", "Beschreibung", "die", "in", "dieser", "Spalte", "umbricht"};
    std::uint32_t seed = 7;
    std::string body;
    for (int i = 1; i <= rows; ++i) {
      std::string name = fmt::format("Posten {}", i);
      for (int w = 0; w < (lines(i) - 1) * 8; ++w) {
        seed = seed * 1664525u + 1013904223u;
        name += ' ';
        name += kWords[(seed >> 16) % kWords.size()];
      }
      body += (i > 1 ? "," : "") +
              fmt::format(R"({{"sku": "NW-{:05}", "name": "{}", "amount": {}}})", i, name, i);
    }
    return data_request(R"({
      "columns": [{"key": "sku", "label": "SKU"}, {"key": "name", "label": "Posten"},
                  {"key": "amount", "label": "Betrag", "align": "right", "format": "currency"}],
      "rows": [)" + body +
                        R"(],
      "footer_rows": [{"name": "Summe", "amount": 11325}],
      "locale": "de-DE", "table_style": )" +
                        style + "}");
  };
  struct Case {
    const char* name;
    records::TableDataRequest req;
    std::size_t min_rows;
    int min_pages;
  };
  const Case cases[] = {
      {"a few rows wrap, striped",
       request(
           150, [](int i) { return i % 7 == 0 ? 2 : 1; }, R"({"striped": true})"),
       1, 5},
      {"every row wraps, striped and bordered, at the threshold",
       request(
           static_cast<int>(kPagedTableRows), [](int i) { return 1 + i % 4; },
           R"({"striped": true, "bordered": true})"),
       kPagedTableRows, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WholeAndCut both = print_both(c.req, c.min_rows);
    auto info = pdf_info(both.cut);
    ASSERT_TRUE(info);
    EXPECT_GE(info->pages, c.min_pages);
    EXPECT_EQ(both.tables, info->pages);
    EXPECT_EQ(pdf_info(both.whole).value_or(testsupport::PdfInfo{}).pages, info->pages);
    // Page for page the same text: the same rows on every page.
    std::istringstream cut(pdf_text(both.cut)), whole(pdf_text(both.whole));
    std::string cut_page, whole_page;
    for (int n = 1; std::getline(cut, cut_page, '\f'); ++n) {
      ASSERT_TRUE(std::getline(whole, whole_page, '\f')) << "page " << n;
      ASSERT_EQ(cut_page, whole_page) << "page " << n;
    }
    EXPECT_FALSE(std::getline(whole, whole_page, '\f'));
  }
}

// A table page's one warning names its refused load and the code that stays
// as text (documents: generator_test).
TEST_F(TableDocuments, OneWarningSaysWhatThePageLeftOut) {
  records::TableHTMLRequest req;
  req.table_html =
      "<table><tr><td><img src=\"http://intranet.example/x.png\"></td>"
      "<td><bar-code type=\"nope\">1</bar-code></td><td><qr-code>drawn</qr-code></td></tr></table>";
  auto pdf = generator_->generate_table_pdf(
      Context::with_value(ctx(), kRequestIdKey, std::string("table-left-out")), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  auto records = testlog::left_out_records(logs(), "table-left-out");
  ASSERT_EQ(records.size(), 1u) << logs();
  EXPECT_EQ(records[0].blocked, 1);
  EXPECT_EQ(records[0].urls, "http://intranet.example/x.png");
  EXPECT_EQ(records[0].undrawn, 1);
  EXPECT_EQ(records[0].codes, "bar-code nope: unsupported barcode type: nope");
}

TEST_F(TableDocuments, TableGivenAsHTML) {
  records::TableHTMLRequest req;
  req.table_html =
      "<table><tr><td>cell one</td></tr><tr><td><qr-code>hello</qr-code></td></tr></table>";
  req.table_options.striped = true;
  req.page_format = "A4-Landscape";
  req.output_html = (dir_ / "page.html").string();
  auto pdf = generator_->generate_table_pdf(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  EXPECT_NE(words(*pdf).find("cell one"), std::string::npos);
  auto page = read_file(dir_ / "page.html");
  EXPECT_NE(page.find("<table class=\"table table-striped\">"), std::string::npos);
  EXPECT_NE(page.find("size: A4-Landscape;"), std::string::npos);
  EXPECT_EQ(page.find("<qr-code"), std::string::npos);
  auto info = pdf_info(*pdf);
  ASSERT_TRUE(info);
  EXPECT_GT(info->width_pt, info->height_pt);  // the format's suffix still prints landscape
}

// A cell of a table page starts where its text starts: on the right in a
// right-to-left cell, head or row.
TEST_F(TableDocuments, TableGivenAsHTMLStartsEachCellWhereItsTextStarts) {
  records::TableHTMLRequest req;
  req.table_html =
      "<table><thead><tr><th>Left</th><th dir=\"rtl\">Head</th></tr></thead><tbody>"
      "<tr><td>Ltr</td><td dir=\"rtl\">Rtl</td></tr>"
      "<tr dir=\"rtl\"><td></td><td>Inherited</td></tr>"
      "<tr><td></td><td style=\"text-align: right\">Right</td></tr></tbody></table>";
  auto pdf = generator_->generate_table_pdf(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  auto all = testsupport::pdf_words(*pdf);
  auto left = testsupport::find_word(all, "Left");
  auto right = testsupport::find_word(all, "Right");
  ASSERT_TRUE(left && right);
  EXPECT_NEAR(testsupport::find_word(all, "Ltr").value_or(testsupport::PdfWord{}).x_min,
              left->x_min, 1);
  for (const char* word : {"Head", "Rtl", "Inherited"}) {
    auto w = testsupport::find_word(all, word);
    ASSERT_TRUE(w) << word;
    EXPECT_NEAR(w->x_max, right->x_max, 1) << word;
  }
}

// A caller's own table keeps its footer on every page, as browsers print
// it; the totals of a table we build print once, after the last row.
TEST_F(TableDocuments, CallersFooterOnEveryPageOurTotalsOnce) {
  std::string rows;
  for (int i = 1; i <= 120; ++i) rows += fmt::format("<tr><td>Zeile {}</td></tr>", i);
  records::TableHTMLRequest html;
  html.table_html = "<table><thead><tr><th>Kopf</th></tr></thead><tbody>" + rows +
                    "</tbody><tfoot><tr><td>Fortsetzung folgt</td></tr></tfoot></table>";
  auto own = generator_->generate_table_pdf(ctx(), html);
  ASSERT_TRUE(own) << own.error().what();

  std::string data_rows;
  for (int i = 1; i <= 120; ++i)
    data_rows += fmt::format(R"({}{{"a": "Zeile {}"}})", i > 1 ? "," : "", i);
  auto built = generator_->generate_table_data_pdf(
      ctx(), data_request(R"({"columns": [{"key": "a", "label": "Kopf"}], "rows": [)" + data_rows +
                          R"(], "footer_rows": [{"a": "Fortsetzung folgt"}]})"));
  ASSERT_TRUE(built) << built.error().what();

  for (const auto& [name, pdf, every_page] :
       {std::tuple{"table HTML", *own, true}, std::tuple{"table data", *built, false}}) {
    SCOPED_TRACE(name);
    auto info = pdf_info(pdf);
    ASSERT_TRUE(info);
    ASSERT_GE(info->pages, 2);
    std::istringstream text(pdf_text(pdf));
    std::string page;
    for (int n = 1; n <= info->pages && std::getline(text, page, '\f'); ++n) {
      const bool last = n == info->pages;
      EXPECT_EQ(page.find("Fortsetzung folgt") != std::string::npos, every_page || last)
          << "page " << n << ":\n"
          << page;
      EXPECT_NE(page.find("Kopf"), std::string::npos) << "page " << n;
    }
  }
}

// In a table built from data or CSV, a cell of a column without a side of
// its own starts where its text starts: right-to-left text on the right,
// everything else on the left.
TEST_F(TableDocuments, BuiltTableCellsStartWhereTheirTextStarts) {
  for (bool csv : {false, true}) {
    SCOPED_TRACE(csv ? "csv" : "data");
    Result<std::string> pdf;
    if (csv) {
      records::CSVDataRequest req;
      req.csv = "name\nLtr\n\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\n12345\n";
      req.locale = "en-US";
      pdf = generator_->generate_csv_data_pdf(ctx(), req);
    } else {
      pdf = generator_->generate_table_data_pdf(
          ctx(), data_request(R"({"columns": [{"key": "name", "label": "Name"}], "rows": [)"
                              R"({"name": "Ltr"}, {"name": "\u05e9\u05dc\u05d5\u05dd"},)"
                              R"({"name": "12345"}]})"));
    }
    ASSERT_TRUE(pdf) << pdf.error().what();
    auto info = pdf_info(*pdf);
    ASSERT_TRUE(info);
    const double middle = info->width_pt / 2;
    auto all = testsupport::pdf_words(*pdf);
    int right = 0;
    for (const auto& w : all) {
      if (w.text == "Ltr" || w.text == "12345" || w.text == "name" || w.text == "Name") {
        EXPECT_LT(w.x_max, middle) << w.text;
      } else {
        EXPECT_GT(w.x_min, middle) << w.text;
        ++right;
      }
    }
    EXPECT_EQ(right, 1);
  }
}

TEST_F(TableDocuments, IntermediateFileThatCannotBeWritten) {
  auto req = data_request(R"({"columns": [{"key": "a", "label": "A"}], "rows": [{"a": "x"}]})");
  req.output_html = (dir_ / "missing" / "page.html").string();
  auto pdf = generator_->generate_table_data_pdf(ctx(), req);
  ASSERT_TRUE(pdf) << pdf.error().what();
  auto log = logs();
  EXPECT_NE(log.find("Failed to save intermediate HTML"), std::string::npos) << log;
  EXPECT_NE(log.find(req.output_html), std::string::npos) << log;
}

TEST_F(TableDocuments, FailuresBeforePrinting) {
  struct Case {
    const char* name;
    std::function<Result<std::string>(Generator&)> call;
    const char* want;
  } cases[] = {
      {"no table element",
       [](Generator& g) {
         records::TableHTMLRequest r;
         r.table_html = "<TABLE><tr><td>1</td></tr></TABLE>";
         return g.generate_table_pdf(ctx(), r);
       },
       "invalid table HTML: no table element found"},
      {"script",
       [](Generator& g) {
         records::TableHTMLRequest r;
         r.table_html = "<table></table><SCRIPT>alert(1)</SCRIPT>";
         return g.generate_table_pdf(ctx(), r);
       },
       "invalid table HTML: script tags are not allowed"},
      {"short CSV row",
       [](Generator& g) {
         records::CSVDataRequest r;
         r.csv = "a,b\n1,2\n3\n";
         return g.generate_csv_data_pdf(ctx(), r);
       },
       "failed to transform CSV data: failed to read CSV row: record on line 3: wrong number of "
       "fields"},
      {"empty CSV",
       [](Generator& g) {
         records::CSVDataRequest r;
         return g.generate_csv_data_pdf(ctx(), r);
       },
       "failed to transform CSV data: failed to read CSV header: EOF"},
      {"unknown CSV column",
       [](Generator& g) {
         records::CSVDataRequest r;
         r.csv = "a,b\n1,2\n";
         r.columns = data_request(R"({"columns": [{"key": "c"}]})").columns;
         return g.generate_csv_data_pdf(ctx(), r);
       },
       "failed to transform CSV data: column key 'c' not found in CSV headers"},
  };
  for (const auto& c : cases) {
    auto got = c.call(*generator_);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().what(), c.want) << c.name;
  }
}

// The data method prefixes a failing table template; the HTML method passes
// the template's error on unchanged.
TEST_F(TableDocuments, TemplateErrorPrefixes) {
  auto templates = dir_ / "templates";
  std::filesystem::create_directories(templates);
  std::filesystem::copy_file(VELL_SOURCE_DIR "/templates/base.html", templates / "base.html");
  write_file(templates / "table-wrapper.html", "<p title=\"{{.Locale}}");
  auto broken = make_generator(templates.string());
  ASSERT_TRUE(broken);

  auto data = broken->generate_table_data_pdf(
      ctx(), data_request(R"({"columns": [{"key": "a"}], "rows": [{"a": 1}]})"));
  ASSERT_FALSE(data);
  EXPECT_TRUE(data.error().what().starts_with(
      "failed to build table template: failed to execute table template: "))
      << data.error().what();

  records::TableHTMLRequest html;
  html.table_html = "<table></table>";
  auto page = broken->generate_table_pdf(ctx(), html);
  ASSERT_FALSE(page);
  EXPECT_TRUE(page.error().what().starts_with("failed to execute table template: "))
      << page.error().what();
}

TEST_F(TableDocuments, CallersRecordIsNotChanged) {
  auto req = data_request(R"({"columns": [{"key": "a"}], "rows": [{"a": 1}]})");
  req.header.show_date = true;
  ASSERT_TRUE(generator_->generate_table_data_pdf(ctx(), req));
  EXPECT_EQ(req.locale, "");
  EXPECT_EQ(req.page_format, "");
  EXPECT_EQ(req.header.date, "");
}

}  // namespace
}  // namespace vell::pdf
