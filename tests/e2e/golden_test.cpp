// The look of our pages, kept honest: each request body under examples/ is
// sent to the real server, and the first page of the PDF it answers is drawn
// at low resolution and compared with a stored picture within a tolerance,
// so that font hinting and antialiasing noise pass while a moved header, a
// missing glyph or a repeated total does not.
//
// `make golden` sets VELL_GOLDEN_UPDATE=1: the test then stores the pictures
// instead of comparing them, and draws the README's gallery pictures in
// docs/gallery/ as well. Refresh only after a deliberate change of the look,
// and look at every picture that changed.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/http_client.h"
#include "support/pdf.h"

namespace {

namespace fs = std::filesystem;

// Compared pictures are grey and small, and most noise averages out; the
// README's pictures are in colour and readable.
constexpr int kGoldenDpi = 30;
constexpr int kGalleryDpi = 60;
// A pixel differs when its grey moved by more than this; a page differs
// when more than kMaxDiffering of its pixels do.
constexpr int kPixelTolerance = 48;
constexpr double kMaxDiffering = 0.001;

const fs::path kExamples = fs::path(VELL_SOURCE_DIR) / "examples";
const fs::path kGoldens = fs::path(VELL_SOURCE_DIR) / "tests/e2e/golden";
const fs::path kGallery = fs::path(VELL_SOURCE_DIR) / "docs/gallery";

// One request body: examples/<route>/<name>.json is POSTed to
// /api/v1/pdf/<route>, so the folders name the endpoints.
struct Example {
  std::string route;  // "generate", "table/data", ...
  std::string name;   // file name without .json
  fs::path body;
};

// Failures name the example, not its bytes.
void PrintTo(const Example& e, std::ostream* os) { *os << e.route << "/" << e.name; }

std::vector<Example> examples() {
  std::vector<Example> out;
  for (const auto& entry : fs::recursive_directory_iterator(kExamples)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    out.push_back({fs::relative(entry.path().parent_path(), kExamples).generic_string(),
                   entry.path().stem().string(), entry.path()});
  }
  std::sort(out.begin(), out.end(),
            [](const Example& a, const Example& b) { return a.body < b.body; });
  return out;
}

std::string test_name(const ::testing::TestParamInfo<Example>& info) {
  std::string name = info.param.name;
  for (auto& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

bool updating() {
  const char* v = std::getenv("VELL_GOLDEN_UPDATE");
  return v != nullptr && std::string(v) == "1";
}

// A grey picture: width x height bytes.
struct Grey {
  int width = 0;
  int height = 0;
  std::string pixels;
};

// A PNG file as grey pixels, through libpng's simplified reader.
std::optional<Grey> read_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_GRAY;
  Grey g;
  g.width = static_cast<int>(image.width);
  g.height = static_cast<int>(image.height);
  g.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, g.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return g;
}

// The first page of `pdf` drawn by pdftoppm into the PNG file `out`.
bool write_page_png(const std::string& pdf, int dpi, bool grey, const fs::path& out) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "doc.pdf", pdf);
  std::vector<std::string> argv = {"pdftoppm", "-r", std::to_string(dpi), "-f",  "1",
                                   "-l",       "1",  "-singlefile",       "-png"};
  if (grey) argv.push_back("-gray");
  argv.push_back((dir / "doc.pdf").string());
  argv.push_back((dir / "page").string());
  if (testsupport::run(argv).status != 0) return false;
  std::error_code ec;
  fs::create_directories(out.parent_path(), ec);
  fs::copy_file(dir / "page.png", out, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

class Examples : public ::testing::TestWithParam<Example> {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<e2e::ServerProcess>(e2e::Env{{"BROWSER_POOL_SIZE", "1"}});
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override { ASSERT_TRUE(server->ready()) << server->log(); }

  static std::unique_ptr<e2e::ServerProcess> server;
};
std::unique_ptr<e2e::ServerProcess> Examples::server;

TEST_P(Examples, FirstPageLooksAsStored) {
  const Example& ex = GetParam();
  auto reply =
      e2e::call(server->port(), "POST", "/api/v1/pdf/" + ex.route, testsupport::read_file(ex.body));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const fs::path golden = kGoldens / (ex.name + ".png");

  if (updating()) {
    ASSERT_TRUE(write_page_png(reply.body, kGoldenDpi, true, golden)) << golden;
    ASSERT_TRUE(write_page_png(reply.body, kGalleryDpi, false, kGallery / (ex.name + ".png")));
    return;
  }

  auto want = read_png(golden);
  ASSERT_TRUE(want) << "no stored picture " << golden << " (make golden stores it)";
  // The page as drawn now, kept where the build is, to look at beside the
  // stored one when they differ.
  const fs::path actual = fs::path(VELL_BINARY_DIR) / "golden-actual" / (ex.name + ".png");
  ASSERT_TRUE(write_page_png(reply.body, kGoldenDpi, true, actual));
  auto got = read_png(actual);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->width, want->width) << "page size changed; now " << actual;
  ASSERT_EQ(got->height, want->height) << "page size changed; now " << actual;
  long differing = 0;
  for (std::size_t i = 0; i < got->pixels.size(); ++i) {
    int a = static_cast<unsigned char>(got->pixels[i]);
    int b = static_cast<unsigned char>(want->pixels[i]);
    differing += std::abs(a - b) > kPixelTolerance;
  }
  const double share = static_cast<double>(differing) / static_cast<double>(got->pixels.size());
  EXPECT_LE(share, kMaxDiffering) << differing << " pixels differ from " << golden
                                  << "; the page as drawn now: " << actual
                                  << " (after a deliberate change of the look: make golden)";
}

INSTANTIATE_TEST_SUITE_P(Golden, Examples, ::testing::ValuesIn(examples()), test_name);

}  // namespace
