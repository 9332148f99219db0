/*
 * Fetches a health report over HTTP with libcurl and prints it for a terminal, turning the outcome
 * into an exit status. run picks the command and sets libcurl up before check_status makes its
 * request. During the transfer two callbacks fill one Reply, which check_status then judges in
 * order: connection, status code, complete body, valid JSON. The report is printed once all four
 * hold.
 */
#include "probe/probe.h"

#include <curl/curl.h>

#include <iostream>

#include "core/flags.h"
#include "core/format.h"
#include "core/version.h"

namespace vell::probe {

namespace {

// headers_done separates a server that never answered from one whose answer broke off; status is
// filled in after the transfer.
struct Reply {
  long status = 0;
  bool headers_done = false;
  std::string body;
};

// libcurl may deliver the body in several pieces, so each is appended. Returning a count other
// than size * n would make libcurl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<Reply*>(user)->body.append(data, size * n);
  return size * n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  // The blank line ends a header block (one per redirect hop).
  std::string_view line(data, size * n);
  if (line == "\r\n" || line == "\n") static_cast<Reply*>(user)->headers_done = true;
  return size * n;
}

// The default text form of a pool value.
std::string value_text(const json::Value& v) {
  switch (v.kind()) {
    case boost::json::kind::string:
      return std::string(v.get_string());
    case boost::json::kind::bool_:
      return v.get_bool() ? "true" : "false";
    case boost::json::kind::double_:
      return format_float(v.get_double());
    case boost::json::kind::null:
      return "<nil>";
    default:
      // Integers, arrays and objects end up here and print as JSON.
      return json::serialize(v);
  }
}

}  // namespace

std::string colorize_status(std::string_view status) {
  const char* color = status == "healthy" ? "\x1b[32m" : "\x1b[31m";
  return std::string(color) + std::string(status) + "\x1b[0m";
}

void print_help(std::ostream& out) {
  out << "Usage: vellstat [command] [options]\n"
      << "Commands:\n"
      << "  status    Check service health and statistics (default)\n"
      << "  version   Show version information\n"
      << "  help      Show this help message\n"
      << "Options:\n"
      << "  -url      Service URL (default: " << kDefaultURL << ")\n";
}

int check_status(const std::string& base_url, std::ostream& out,
                 std::chrono::milliseconds timeout) {
  std::string url = base_url + "/health";
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    out << "Error connecting to server at " << url << ": cannot create HTTP client\n"
        << "Is the service running?\n";
    return 1;
  }
  Reply reply;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Limits the whole transfer, connecting and reading the body included, not each step.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Stops libcurl from using signals, for instance to time out name lookups.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);

  // libcurl may leave the buffer empty, so the general text for the code stands in.
  std::string err = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  // A failure after the headers arrived is not reported as a connection error: it falls through,
  // so a bad status code is named before a broken body.
  if (rc != CURLE_OK && !reply.headers_done) {
    out << "Error connecting to server at " << url << ": Get \"" << url << "\": " << err << "\n"
        << "Is the service running?\n";
    return 1;
  }
  if (reply.status != 200) {
    out << "Server returned non-200 status: " << reply.status << "\n";
    return 1;
  }
  if (rc != CURLE_OK) {
    out << "Error reading response: " << err << "\n";
    return 1;
  }
  HealthResponse health;
  if (auto r = json::decode_document(reply.body, health); !r) {
    out << "Error parsing JSON: " << r.error().what() << "\n"
        << "Raw response: " << reply.body << "\n";
    return 1;
  }
  out << "PDF Service Status\n"
      << "==================\n"
      << "Status:       " << colorize_status(health.status) << "\n"
      << "Uptime:       " << health.uptime << "\n"
      << "Browser Pool:\n";
  // The map is ordered by key, so the pool lines print sorted whatever order the server sent.
  for (const auto& [key, value] : health.browser_pool) {
    out << "  " << key << ": " << value_text(value) << "\n";
  }
  return 0;
}

int run(int argc, char** argv) {
  FlagSet flags("vellstat");
  std::string* url =
      flags.text_flag("url", std::string(kDefaultURL), "Base URL of the PDF service");
  flags.parse_or_exit(argc, argv);
  std::string command = flags.args().empty() ? "status" : flags.args().front();
  if (command == "status") {
    // Explicit set-up before the first handle; otherwise curl_easy_init would do it implicitly.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int status = check_status(*url, std::cout);
    std::cout.flush();
    return status;
  }
  if (command == "version") {
    std::cout << "vellstat version " << vell::kVersion << "\n";
    return 0;
  }
  // Reached by "help" and by any unrecognised word; both exit with 0.
  print_help(std::cout);
  return 0;
}

}  // namespace vell::probe
