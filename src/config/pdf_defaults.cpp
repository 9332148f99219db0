#include "config/pdf_defaults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "config/resolver.h"

namespace vell::config {

namespace {

// "open x: no such file or directory", "read x: is a directory".
Error os_error(std::string_view op, const std::string& path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error(fmt::format("{} {}: {}", op, path, text));
}

Result<std::string> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error("open", path, errno));
  std::string data;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

Result<PDFDefaults> LoadPDFDefaults(std::string_view path) {
  std::string resolved = ResolveConfigPath(path);
  auto data = read_whole_file(resolved);
  if (!data) return fail_wrap("failed to read defaults file", data.error());
  PDFDefaults defaults;
  if (auto r = json::decode_document(*data, defaults); !r) {
    return fail_wrap("failed to parse defaults", r.error());
  }
  return defaults;
}

}  // namespace vell::config
