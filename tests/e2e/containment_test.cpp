// Hostile requests against the real server: whatever page content, table
// values or template tricks a request carries, no script runs, nothing
// reaches a socket, and every request still gets its PDF.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "e2e/http_client.h"
#include "support/canary.h"
#include "support/pdf.h"

namespace {

using e2e::call;
using e2e::Reply;

// A JSON string literal of `s`.
std::string js(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

TEST(Containment, HostileRequestsRunNoScriptAndReachNothing) {
  testsupport::Canary canary;
  e2e::ServerProcess server(e2e::Env{{"BROWSER_POOL_SIZE", "1"}});
  ASSERT_TRUE(server.ready()) << server.log();
  const std::string tcp = "127.0.0.1:" + std::to_string(canary.tcp_port());
  // Marks the page ("RAN", spelt so that the script's own text never shows
  // it) and calls out over HTTP, WebRTC (UDP) and a new window.
  const std::string payload =
      "document.body.append(String.fromCharCode(82,65,78));fetch('http://" + tcp +
      "/');"
      "var p=new RTCPeerConnection({iceServers:[{urls:'stun:127.0.0.1:" +
      std::to_string(canary.udp_port()) +
      "'}]});p.createDataChannel('d');p.createOffer().then(function(o){p.setLocalDescription(o)});"
      "window.open('http://" +
      tcp + "/')";
  const std::string handler = "<img src=x onerror=\"" + payload + "\">";
  struct Row {
    const char* name;
    const char* path;
    std::string body;
  } rows[] = {
      {"event handler in table HTML", "/api/v1/pdf/table/html",
       R"({"table_html":)" + js("<table><tr><td>x</td></tr></table>" + handler) + "}"},
      {"column width out of its attribute", "/api/v1/pdf/table/data",
       R"({"columns":[{"key":"a","label":"A","width":)" + js("10px\">" + handler) +
           R"(}],"rows":[{"a":"1"}]})"},
      {"header colour out of its attribute", "/api/v1/pdf/table/data",
       R"({"columns":[{"key":"a"}],"rows":[{"a":"1"}],"table_style":{"header_color":)" +
           js("red\">" + handler) + "}}"},
      {"header text colour in CSV", "/api/v1/pdf/table/csv",
       R"({"csv":"a\n1\n","table_style":{"header_text_color":)" + js("red\">" + handler) + "}}"},
      {"template comment past the sanitiser", "/api/v1/pdf/generate",
       R"({"html":)" +
           js("{{/*<p title=\"*/}}<img src=x "
              "onerror=document.body.append(String.fromCharCode(82,65,78))>\">") +
           "}"},
      {"header title", "/api/v1/pdf/generate",
       R"({"html":"<p>x</p>","header":{"title":)" + js(handler) + "}}"},
  };
  for (const auto& row : rows) {
    Reply r = call(server.port(), "POST", row.path, row.body);
    ASSERT_EQ(r.status, 200) << row.name << ": " << r.body;
    EXPECT_EQ(testsupport::pdf_text(r.body).find("RAN"), std::string::npos) << row.name;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(canary.hits(), 0);
  // The browser is still the one it was, with nothing extra left open.
  Reply health = call(server.port(), "GET", "/health");
  EXPECT_NE(health.body.find(R"("available":1)"), std::string::npos) << health.body;
}

}  // namespace
