// The Handler: the one object carrying the service's endpoints, created once
// at start-up and shared read-only by every request. This file holds the
// health endpoint; the rendering endpoints are in their own files.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/log.h"
#include "http/message.h"
#include "http/router.h"

namespace vell::pdf {
class BrowserPool;
class Generator;
}

namespace vell::api {

// The body of GET "/health"; keys in this order.
struct HealthResponse {
  std::string Status;        // "status": always "healthy"
  json::Object BrowserPool;  // "browser_pool": the pool's Health, keys ascending
  std::string Uptime;        // "uptime": duration text since start-up
};

// The JSON text of a HealthResponse and a line break.
std::string HealthResponseJSON(const HealthResponse& h);

class Handler : public std::enable_shared_from_this<Handler> {
 public:
  // Where the health report reads the pool from (the pool's Health).
  using HealthSource = std::function<json::Object()>;

  // `generator` renders for the document and table endpoints; the health
  // and barcode endpoints work without one.
  Handler(HealthSource health, log::Logger logger,
          std::shared_ptr<const pdf::Generator> generator = nullptr);

  // GET "/health".
  void HealthCheck(http::Response& w, http::Request& r) const;
  // POST "/generate": a document to PDF (documents.cpp).
  void GeneratePDF(http::Response& w, http::Request& r) const;
  // POST "/table/html", "/table/data", "/table/csv" (tables.cpp).
  void HandleTableHTML(http::Response& w, http::Request& r) const;
  void HandleTableData(http::Response& w, http::Request& r) const;
  void HandleCSVData(http::Response& w, http::Request& r) const;
  // GET "/barcode" (barcode.cpp).
  void GenerateBarcode(http::Response& w, http::Request& r) const;

  // The sub-router of the rendering endpoints, paths relative to
  // "/api/v1/pdf".
  std::shared_ptr<http::Router> Routes() const;

  const log::Logger& logger() const { return logger_; }

 private:
  HealthSource health_;
  log::Logger logger_;
  std::shared_ptr<const pdf::Generator> generator_;
};

// The Handler over the service's generator and browser pool.
std::shared_ptr<Handler> NewHandler(std::shared_ptr<const pdf::Generator> generator,
                                    std::shared_ptr<pdf::BrowserPool> pool, log::Logger logger);

// Whether a request is for a rendering endpoint (a POST under
// "/api/v1/pdf"; the barcode endpoint is a GET): it needs a browser.
bool isRenderRequest(const http::Request& r);

// The PDF reply shared by the document and table endpoints: the three
// headers, status 200 and the bytes.
void writePDF(http::Response& w, std::string&& pdf, std::string_view filename,
              std::chrono::nanoseconds elapsed);
// The request's context carrying its remote address as the render source.
ContextPtr renderContext(const http::Request& r);

}  // namespace vell::api
