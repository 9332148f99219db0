/*
 * Counts requests, renders and batches in shared atomics and turns them, with a snapshot the
 * caller has gathered, into Prometheus text. The recording methods add to counters while requests
 * run; exposition() later loads the same counters one at a time, so two families in one scrape may
 * differ by requests that ended in between. Counts by key name live in a map under keys_mutex_
 * instead. A route's index, from metric_route(), picks its slot in routes_ and, below
 * kRenderRoutes, in renders_, so the order of kMetricRoutes matters to both sides. The text
 * gathers in a Writer local to the call, family header first, then that family's samples.
 */
#include "api/metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/version.h"

namespace vell::api {

namespace {

// Relaxed order is enough because no code here takes a count as a sign that other memory is ready.
// The additions stay atomic, so concurrent ones are not lost.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Uses the system clock because the result is exported as Unix time; a steady clock has no defined
// epoch.
double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Keeps the fraction: 1500 ms becomes 1.5.
double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// One label: name and value.
struct Label {
  // Both views borrow their text, so a Label must not outlive the strings it was built from.
  std::string_view name;
  std::string_view value;
};

// Writes metric families: "# HELP" and "# TYPE" once per family, then its
// samples, with label values escaped as the format asks.
class Writer {
 public:
  // Call it once per family, before the family's samples. The help text goes out as it is, without
  // the escaping label values get, so it must hold no backslash or line break.
  void family(std::string_view name, std::string_view type, std::string_view help) {
    fmt::format_to(std::back_inserter(out_), "# HELP {} {}\n# TYPE {} {}\n", name, help, name,
                   type);
  }

  // The type of the value picks the overload. A plain int or a signed 64-bit value converts
  // equally well to both and does not compile, hence the casts at the calls.
  void sample(std::string_view name, std::initializer_list<Label> labels, double value) {
    sample_name(name, labels);
    append_value(value);
  }
  // Integers are printed exactly; passed as double, counts above 2^53 could lose their last
  // digits.
  void sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value) {
    sample_name(name, labels);
    fmt::format_to(std::back_inserter(out_), " {}\n", value);
  }

  // The _bucket, _sum and _count samples of one histogram.
  void histogram(std::string_view name, std::initializer_list<Label> labels,
                 const DurationHistogram::Snapshot& h) {
    std::string bucket = std::string(name) + "_bucket";
    // Runs one step past the bounds for the +Inf bucket: ten bounds give eleven lines.
    // h.cumulative has room for this, being one longer than the most bounds allowed.
    for (std::size_t i = 0; i <= h.bounds.size(); ++i) {
      std::string le = i < h.bounds.size() ? fmt::format("{}", h.bounds[i]) : "+Inf";
      out_ += bucket;
      // Built by hand rather than with sample_name(), since "le" has to join the caller's labels.
      // Each of those can be followed by a comma because "le" always comes last.
      out_ += '{';
      for (const Label& l : labels) {
        append_label(l);
        out_ += ',';
      }
      append_label({"le", le});
      // The doubled brace is fmt's escape for a single closing one.
      fmt::format_to(std::back_inserter(out_), "}} {}\n", h.cumulative[i]);
    }
    // The sum is a double and goes through append_value(); the count is printed as an integer.
    sample(std::string(name) + "_sum", labels, h.sum);
    sample(std::string(name) + "_count", labels, h.count);
  }

  // Moves the text out, so it is the last call on a Writer.
  std::string take() { return std::move(out_); }

 private:
  void sample_name(std::string_view name, std::initializer_list<Label> labels) {
    out_ += name;
    // A sample without labels is the bare name, with no empty braces.
    if (labels.size() == 0) return;
    out_ += '{';
    bool first = true;
    for (const Label& l : labels) {
      if (!first) out_ += ',';
      first = false;
      append_label(l);
    }
    out_ += '}';
  }

  // Writes name="value", escaping backslash, double quote and line break; a value a"b comes out as
  // a\"b. Without this a quote in a key's name would end the label early and spoil the scrape.
  void append_label(const Label& l) {
    out_ += l.name;
    out_ += "=\"";
    for (char c : l.value) {
      if (c == '\\') {
        out_ += "\\\\";
      } else if (c == '"') {
        out_ += "\\\"";
      } else if (c == '\n') {
        out_ += "\\n";
      } else {
        // Other bytes pass unchanged. The three escaped characters are ASCII and never occur
        // inside a multi-byte UTF-8 character, so going byte by byte does not split one.
        out_ += c;
      }
    }
    out_ += '"';
  }

  // Spells out the special values because fmt would print "nan" and "inf", while the format's own
  // spellings are NaN, +Inf and -Inf.
  void append_value(double v) {
    if (std::isnan(v)) {
      out_ += " NaN\n";
    } else if (std::isinf(v)) {
      out_ += v > 0 ? " +Inf\n" : " -Inf\n";
    } else {
      fmt::format_to(std::back_inserter(out_), " {}\n", v);
    }
  }

  std::string out_;
};

// The enumerator's number serves as the index into RenderCounters::failures, both when render()
// counts and when exposition() reads, so the two must go on using this same mapping.
std::size_t kind_index(ErrorKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

// Compares the whole path exactly, so "/health/" counts as other. The loop stops before the last
// entry, which is a label and not a path to match.
std::size_t metric_route(std::string_view path) {
  for (std::size_t i = 0; i < kOtherRoute; ++i) {
    if (kMetricRoutes[i] == path) return i;
  }
  return kOtherRoute;
}

// The documents are added for failed batches too: a failed batch of 5 raises the document total by
// 5. The index order [zip][ok] must match the loops in exposition().
void Metrics::batch(bool zip, std::size_t documents, bool ok) {
  batches_[zip ? 1 : 0][ok ? 1 : 0].fetch_add(1, kRelaxed);
  batch_documents_.fetch_add(documents, kRelaxed);
}

// Bounds past the first kMaxBounds are dropped without an error. The span is kept and not copied,
// so the array behind it must outlive the histogram, as the constant arrays in the header do.
DurationHistogram::DurationHistogram(std::span<const double> bounds)
    : bounds_(bounds.first(std::min(bounds.size(), kMaxBounds))) {
  for (std::size_t i = 0; i < bounds_.size(); ++i) {
    // Converted once here so that observe() compares integers. Rounding matters because a product
    // such as 0.05 * 1e9 may land just below the whole number, and truncation would then shift the
    // bound by a nanosecond.
    bounds_ns_[i] = static_cast<std::int64_t>(std::llround(bounds_[i] * 1e9));
  }
}

void DurationHistogram::observe(std::chrono::nanoseconds d) {
  // A negative duration counts as zero; cast to unsigned further down, it would add a huge number
  // to the sum.
  const std::int64_t ns = std::max<std::int64_t>(d.count(), 0);
  // Finds the first bound not below the duration, so bounds are inclusive: with the render bounds
  // exactly 100 ms stops at index 1 (le 0.1), while 70 s passes all ten and ends at index 10, the
  // +Inf bucket.
  std::size_t i = 0;
  while (i < bounds_.size() && ns > bounds_ns_[i]) ++i;
  // Adds to one bucket only; snapshot() makes the counts cumulative. That keeps the cost of an
  // observation the same whichever bucket it falls in.
  buckets_[i].fetch_add(1, kRelaxed);
  sum_ns_.fetch_add(static_cast<std::uint64_t>(ns), kRelaxed);
}

// Turns the separate buckets into running totals: 2, 0, 3 becomes 2, 2, 5 with a count of 5.
DurationHistogram::Snapshot DurationHistogram::snapshot() const {
  Snapshot s;
  s.bounds = bounds_;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i <= bounds_.size(); ++i) {
    total += buckets_[i].load(kRelaxed);
    s.cumulative[i] = total;
  }
  // Taken from the same loads as the buckets and not from a counter of its own, so the +Inf bucket
  // and _count always agree, even while others observe.
  s.count = total;
  s.sum = static_cast<double>(sum_ns_.load(kRelaxed)) / 1e9;
  return s;
}

// The time this object is built stands for the process's start, and being const it is the same on
// every scrape.
Metrics::Metrics() : start_time_(unix_now()) {}

void Metrics::request_done(std::size_t route, int status, std::size_t bytes_in,
                           std::size_t bytes_out) {
  // An index out of range lands on "other" instead of past the end of the array.
  RouteCounters& r = routes_[std::min(route, kOtherRoute)];
  // 200 goes to slot 200; 0, a negative status and 600 or more go to slot 0.
  const auto slot = status > 0 && static_cast<std::size_t>(status) < kStatusSlots
                        ? static_cast<std::size_t>(status)
                        : 0;
  r.by_status[slot].fetch_add(1, kRelaxed);
  if (bytes_in > 0) r.bytes_in.fetch_add(bytes_in, kRelaxed);
  // With status 0 nothing reached the client, so the reply's size is left out of the delivered
  // bytes. Testing for zero bytes merely saves an addition.
  if (status > 0 && bytes_out > 0) r.bytes_out.fetch_add(bytes_out, kRelaxed);
}

void Metrics::queue_wait(std::size_t route, std::chrono::nanoseconds waited) {
  // Indexes 0 to 3 have render counters; others are ignored, so callers need not check the route
  // first.
  if (route < kRenderRoutes) renders_[route].queue_wait.observe(waited);
}

void Metrics::render(std::size_t route, std::chrono::nanoseconds took,
                     std::optional<ErrorKind> failure) {
  if (route >= kRenderRoutes) return;
  RenderCounters& r = renders_[route];
  // Failed renders are timed as well, so the histogram's count is successes and failures together.
  r.duration.observe(took);
  // The minimum keeps a kind numbered past the array inside it, in the last slot.
  if (failure) r.failures[std::min(kind_index(*failure), kKinds - 1)].fetch_add(1, kRelaxed);
}

// Needs the lock because a name seen for the first time inserts a node into the map, which atomics
// could not cover. A new entry starts at zero before the increment.
void Metrics::key_request(const std::string& name) {
  std::lock_guard lock(keys_mutex_);
  ++by_key_[name];
}

// Writes family by family, with the routes or lanes looped over inside each, because the format
// wants all samples of a family together under its header.
std::string Metrics::exposition(const MetricsSnapshot& s) const {
  Writer w;

  w.family("vell_build_info", "gauge", "The running version (always 1).");
  w.sample("vell_build_info", {{"version", kVersion}}, std::uint64_t{1});
  w.family("process_start_time_seconds", "gauge",
           "Start time of the process since the Unix epoch.");
  w.sample("process_start_time_seconds", {}, start_time_);
  // Without process figures the families are missing altogether, which a reader can tell apart
  // from a real zero.
  if (s.process) {
    const ProcessStats& p = *s.process;
    w.family("process_cpu_seconds_total", "counter",
             "User and system CPU time of the server process, in seconds.");
    w.sample("process_cpu_seconds_total", {}, p.cpu_seconds);
    w.family("process_resident_memory_bytes", "gauge", "Resident memory of the server process.");
    w.sample("process_resident_memory_bytes", {}, p.resident_bytes);
    w.family("process_virtual_memory_bytes", "gauge", "Virtual memory of the server process.");
    w.sample("process_virtual_memory_bytes", {}, p.virtual_bytes);
    w.family("process_open_fds", "gauge", "Open file descriptors of the server process.");
    w.sample("process_open_fds", {}, p.open_fds);
    // A limit of 0 is left out, as it would read as a server allowed no descriptors.
    if (p.max_fds > 0) {
      w.family("process_max_fds", "gauge", "The server process's limit on open descriptors.");
      w.sample("process_max_fds", {}, p.max_fds);
    }
    w.family("process_threads", "gauge", "Threads of the server process.");
    w.sample("process_threads", {}, p.threads);
    w.family("vell_browser_processes", "gauge",
             "Processes below the server: the browsers, their renderers and helpers.");
    w.sample("vell_browser_processes", {}, p.descendants);
    w.family("vell_browser_resident_memory_bytes", "gauge",
             "Resident memory of the browsers' processes summed (shared pages count once per "
             "process).");
    w.sample("vell_browser_resident_memory_bytes", {}, p.descendants_resident_bytes);
  }
  w.family("vell_ready", "gauge",
           "1 while a browser is live and the server is not draining (GET /ready answers 200).");
  w.sample("vell_ready", {}, std::uint64_t{s.ready ? 1u : 0u});
  w.family("vell_log_records_dropped_total", "counter",
           "Log records dropped because the log writer fell behind (its queue was full).");
  w.sample("vell_log_records_dropped_total", {}, log::dropped_records());

  w.family("vell_http_requests_total", "counter",
           "Requests whose reply is over, by route and the status delivered (0: none reached "
           "the client).");
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    for (std::size_t status = 0; status < kStatusSlots; ++status) {
      std::uint64_t n = routes_[i].by_status[status].load(kRelaxed);
      // Eleven routes by 600 statuses make 6600 possible series; skipping zeros writes just those
      // that have occurred.
      if (n == 0) continue;
      w.sample("vell_http_requests_total",
               {{"route", kMetricRoutes[i]}, {"status", std::to_string(status)}}, n);
    }
  }
  {
    // Held while the samples are written, so key_request() waits for this block. The braces
    // release it before the remaining families are built.
    std::lock_guard lock(keys_mutex_);
    if (!by_key_.empty()) {
      w.family("vell_http_requests_by_key_total", "counter",
               "Requests whose reply is over, by the name of the API key they sent.");
      for (const auto& [name, n] : by_key_) {
        w.sample("vell_http_requests_by_key_total", {{"key", name}}, n);
      }
    }
  }
  w.family("vell_http_request_body_bytes_total", "counter",
           "Request body bytes received, by route.");
  // Unlike the statuses, each route gets a line here even at zero.
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    w.sample("vell_http_request_body_bytes_total", {{"route", kMetricRoutes[i]}},
             routes_[i].bytes_in.load(kRelaxed));
  }
  w.family("vell_http_response_body_bytes_total", "counter",
           "Reply body bytes delivered, by route.");
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    w.sample("vell_http_response_body_bytes_total", {{"route", kMetricRoutes[i]}},
             routes_[i].bytes_out.load(kRelaxed));
  }

  w.family("vell_render_duration_seconds", "histogram",
           "Time from a render's start to its PDF or its failure, waiting for a browser "
           "included, by endpoint.");
  // renders_ shares its index with kMetricRoutes, which is why the rendering routes must stay
  // first in that list.
  for (std::size_t i = 0; i < kRenderRoutes; ++i) {
    w.histogram("vell_render_duration_seconds", {{"route", kMetricRoutes[i]}},
                renders_[i].duration.snapshot());
  }
  w.family("vell_render_queue_wait_seconds", "histogram",
           "Time a render request waited in the queue for a worker (one per browser), by "
           "endpoint; requests that left the queue unserved included.");
  for (std::size_t i = 0; i < kRenderRoutes; ++i) {
    w.histogram("vell_render_queue_wait_seconds", {{"route", kMetricRoutes[i]}},
                renders_[i].queue_wait.snapshot());
  }
  w.family("vell_render_failures_total", "counter", "Failed renders by endpoint and error kind.");
  for (std::size_t i = 0; i < kRenderRoutes; ++i) {
    for (const auto& k : kErrorKinds) {
      // The other listed kinds are written even at zero, so their series exist before the first
      // failure.
      if (k.kind == ErrorKind::Unspecified) continue;
      w.sample("vell_render_failures_total", {{"route", kMetricRoutes[i]}, {"kind", k.name}},
               renders_[i].failures[kind_index(k.kind)].load(kRelaxed));
    }
  }

  w.family("vell_batches_total", "counter",
           "Batches by output and result (ok: every document printed and the reply made).");
  for (int zip = 0; zip < 2; ++zip) {
    for (int ok = 0; ok < 2; ++ok) {
      w.sample("vell_batches_total",
               {{"output", zip ? "zip" : "merge"}, {"result", ok ? "ok" : "failed"}},
               batches_[zip][ok].load(kRelaxed));
    }
  }
  w.family("vell_batch_documents_total", "counter", "Documents asked for by batches.");
  w.sample("vell_batch_documents_total", {}, batch_documents_.load(kRelaxed));

  if (s.pool) {
    const engine::BrowserPool::Stats& p = *s.pool;
    // Goes through double because sample() has no signed overload.
    auto gauge = [&](std::string_view name, std::string_view help, std::int64_t v) {
      w.family(name, "gauge", help);
      w.sample(name, {}, static_cast<double>(v));
    };
    // Writes header and sample together, so it suits only families with a single sample; the
    // deaths below have two and are written out by hand.
    auto counter = [&](std::string_view name, std::string_view help, std::uint64_t v) {
      w.family(name, "counter", help);
      w.sample(name, {}, v);
    };
    gauge("vell_browser_pool_size", "Browsers the pool keeps (BROWSER_POOL_SIZE).", p.size);
    gauge("vell_browser_pool_available", "Live browsers idle in the pool.", p.available);
    gauge("vell_browser_pool_lent", "Browsers lent to renders.", p.lent);
    gauge("vell_browser_pool_starting", "Browsers being started, at start-up or as replacements.",
          p.starting);
    counter("vell_browser_launches_total", "Browsers started, at start-up and as replacements.",
            p.launched);
    counter("vell_browser_launch_failures_total", "Browser launches that failed.",
            p.launch_failures);
    // By cause: a process that ended, or a browser that stopped answering
    // (stopped, wedged) and was killed. Each is replaced.
    w.family("vell_browser_deaths_total", "counter",
             "Browsers lost and replaced, by cause: exited (found dead, idle or after a render) "
             "or unresponsive (killed when it did not answer).");
    w.sample("vell_browser_deaths_total", {{"cause", "exited"}}, p.died);
    w.sample("vell_browser_deaths_total", {{"cause", "unresponsive"}}, p.unresponsive);
    counter("vell_browser_replacements_total", "Replacement browsers started.", p.replaced);
    counter("vell_browser_pool_waits_total", "Renders that found no idle browser and waited.",
            p.waits);
  }

  if (s.server) {
    const http::ServerStats& h = *s.server;
    w.family("vell_http_connections", "gauge", "Connections open and served.");
    w.sample("vell_http_connections", {}, static_cast<std::uint64_t>(h.connections));
    w.family("vell_http_connections_max", "gauge", "The connection cap (MAX_CONNECTIONS).");
    w.sample("vell_http_connections_max", {}, static_cast<std::uint64_t>(h.max_connections));
    w.family("vell_http_connections_refused_total", "counter", "Connections refused past the cap.");
    w.sample("vell_http_connections_refused_total", {}, h.connections_refused);
    w.family("vell_http_connections_evicted_total", "counter",
             "Idle connections closed at the cap to make room for new ones.");
    w.sample("vell_http_connections_evicted_total", {}, h.connections_evicted);
    w.family("vell_http_request_memory_bytes", "gauge",
             "Bytes of request heads and bodies held now (bodies of declared length whole).");
    w.sample("vell_http_request_memory_bytes", {}, h.request_memory);
    w.family("vell_http_request_memory_max_bytes", "gauge",
             "The request memory budget (MAX_REQUEST_MEMORY).");
    w.sample("vell_http_request_memory_max_bytes", {}, h.max_request_memory);
    w.family("vell_http_memory_refused_total", "counter",
             "Requests refused with 503 because the request memory budget was spent.");
    w.sample("vell_http_memory_refused_total", {}, h.memory_refused);

    using LaneValue = std::uint64_t (*)(const http::Lane::Stats&);
    struct LaneMetric {
      std::string_view name, type, help;
      LaneValue value;
    };
    // One row per family: a new lane metric needs just a new row. The lambdas capture nothing and
    // so convert to plain function pointers, and the explicit return types make them fit LaneValue
    // whatever the field's own type.
    static constexpr LaneMetric kLaneMetrics[] = {
        {"vell_lane_workers", "gauge", "Worker threads of the lane (render: one per browser).",
         [](const http::Lane::Stats& l) -> std::uint64_t { return l.workers; }},
        {"vell_lane_busy", "gauge", "Workers of the lane running a request.",
         [](const http::Lane::Stats& l) -> std::uint64_t { return l.busy; }},
        {"vell_lane_queue_depth", "gauge", "Requests waiting in the lane's queue.",
         [](const http::Lane::Stats& l) -> std::uint64_t { return l.queued; }},
        {"vell_lane_queue_capacity", "gauge",
         "Places in the lane's queue (render: MAX_QUEUE); past them requests get 503.",
         [](const http::Lane::Stats& l) -> std::uint64_t { return l.queue; }},
        {"vell_lane_admitted_total", "counter", "Requests the lane took.",
         [](const http::Lane::Stats& l) { return l.admitted; }},
        {"vell_lane_refused_total", "counter", "Requests refused with 503: the lane was full.",
         [](const http::Lane::Stats& l) { return l.refused; }},
        {"vell_lane_withdrawn_total", "counter",
         "Requests that left the queue unserved (client gone, time out while waiting).",
         [](const http::Lane::Stats& l) { return l.withdrawn; }},
        {"vell_lane_completed_total", "counter", "Requests the lane's workers finished.",
         [](const http::Lane::Stats& l) { return l.completed; }},
    };
    // Metrics outside, lanes inside: the other way round would repeat each header for every lane.
    for (const LaneMetric& m : kLaneMetrics) {
      w.family(m.name, m.type, m.help);
      for (const auto& lane : h.lanes) w.sample(m.name, {{"lane", lane.name}}, m.value(lane));
    }
    w.family("vell_lane_wait_seconds_total", "counter",
             "Time requests the lane's workers took had waited in its queue.");
    for (const auto& lane : h.lanes) {
      w.sample("vell_lane_wait_seconds_total", {{"lane", lane.name}}, seconds(lane.wait_total));
    }
  }
  return w.take();
}

}  // namespace vell::api
