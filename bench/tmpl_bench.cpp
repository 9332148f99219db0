// The template language over a 1 MB content document: parse, execute, and
// both together as every document render does them. Then the texts that
// make a template's memory grow, each run in a child process whose peak
// resident memory is reported (peak_rss_MiB), under the default budget and
// under a 20 MiB page budget.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <utility>

#include "support.h"
#include "tmpl/template.h"
#include "tmpl/value.h"

namespace {

using vell::bench::kMiB;
using vell::tmpl::Template;
using vell::tmpl::Value;

// Mostly plain mark-up with an action every few hundred bytes: fields in
// text and attributes, a condition and a short range.
std::string content(std::size_t target) {
  vell::bench::Rng rng(4);
  std::string out;
  for (int i = 0; out.size() < target; ++i) {
    out += "<section class=\"s" + std::to_string(i % 7) + "\" lang=\"{{.Locale}}\">\n<h2>" +
           vell::bench::plain_words(rng, 3) + " {{.Header.Title}}</h2>\n<p>" +
           vell::bench::plain_words(rng, 40) + "</p>\n";
    if (i % 4 == 0) {
      out += "{{if .Footer.ShowPageNumbers}}<p>{{.Labels.Page}} n</p>{{else}}<p>-</p>{{end}}\n";
    }
    if (i % 16 == 0) out += "<ul>{{range .Items}}<li title=\"{{.}}\">{{.}}</li>{{end}}</ul>\n";
    out += "</section>\n";
  }
  return out;
}

Value data() {
  Value::Map header{{"Title", Value("Quarterly <report> & notes")}, {"Author", Value("A. B.")}};
  Value::Map footer{{"ShowPageNumbers", Value(true)}, {"CustomText", Value("Confidential")}};
  Value::Map labels{{"Page", Value("Seite")}, {"Of", Value("von")}};
  Value::List items;
  for (int i = 0; i < 5; ++i) items.emplace_back("item \"" + std::to_string(i) + "\"");
  return Value(Value::Map{{"Locale", Value("de-DE")},
                          {"Header", Value(std::move(header))},
                          {"Footer", Value(std::move(footer))},
                          {"Labels", Value(std::move(labels))},
                          {"Items", Value(std::move(items))},
                          {"EmbeddedCSS", Value::css("body{margin:0}")}});
}

// Which phase of a render's template work the loop measures; a phase left
// out happens once before it.
enum class Phase { Parse, Execute, ParseExecute };

void bm_template(benchmark::State& state, Phase phase) {
  const std::string text = content(1 * kMiB);
  const Value d = data();
  auto parsed = Template::parse("content", text);
  if (!parsed) {
    vell::bench::skip(state, parsed.error());
    return;
  }
  for (auto _ : state) {
    if (phase != Phase::Execute) {
      parsed = Template::parse("content", text);
      if (!parsed) {
        vell::bench::skip(state, parsed.error());
        return;
      }
    }
    if (phase != Phase::Parse) {
      auto out = parsed->execute(d);
      if (!out) {
        vell::bench::skip(state, out.error());
        return;
      }
      benchmark::DoNotOptimize(out);
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(bm_template, parse, Phase::Parse)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_template, execute, Phase::Execute)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_template, parse_execute, Phase::ParseExecute)->Unit(benchmark::kMillisecond);

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The amplifications reported against the service, and their relatives.
enum class Amplify { WidePrintf, DoubledVariable, RangeOverContent, EscapedText, NestedOperands };

std::string amplifying_text(Amplify a) {
  switch (a) {
    case Amplify::WidePrintf:  // 16.5 KB
      return "{{printf \"" + repeat("%1000000d", 1500) + "\"" + repeat(" 1", 1500) + "}}";
    case Amplify::DoubledVariable:
      return "{{$x := printf \"%1000000s\" \"\"}}{{range 20}}{{$x = print $x $x}}{{end}}";
    case Amplify::RangeOverContent:
      return "{{range 50000}}{{$.Content}}{{end}}";
    case Amplify::EscapedText:  // each "<" of the title is written as "&lt;"
      return "{{range 100000}}{{$.Title}}{{end}}";
    case Amplify::NestedOperands:
      return "{{$x := printf \"%1000000s\" \"\"}}{{print " + repeat("(print $x $x $x $x) ", 400) +
             "}}";
  }
  return {};
}

// Runs the text in a child process: its peak RSS, in MiB, and whether it
// ended with an error.
std::pair<double, bool> run_in_child(const std::string& text, std::size_t budget) {
  pid_t pid = fork();
  if (pid == 0) {
    Value d = Value::Map{{"Content", Value::html(std::string(1024, 'c'))},
                         {"Title", Value(std::string(1024, '<'))}};
    auto t = Template::parse("content", text);
    if (!t) _exit(2);
    auto out = t->execute(d, vell::tmpl::Limits{.max_output = budget, .ctx = nullptr});
    _exit(out ? 0 : 1);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  return {static_cast<double>(ru.ru_maxrss) / 1024.0, !WIFEXITED(status) || WEXITSTATUS(status)};
}

void bm_amplification(benchmark::State& state, Amplify a, std::size_t budget) {
  const std::string text = amplifying_text(a);
  double peak = 0;
  bool failed = false;
  for (auto _ : state) std::tie(peak, failed) = run_in_child(text, budget);
  state.counters["peak_rss_MiB"] = peak;
  state.counters["refused"] = failed ? 1 : 0;
}

const std::size_t kDefaultBudget = vell::tmpl::Limits{}.max_output;
constexpr std::size_t kPageBudget = 20 * kMiB;
#define VELL_AMPLIFY(name, a)                                            \
  BENCHMARK_CAPTURE(bm_amplification, name##_default, a, kDefaultBudget) \
      ->Iterations(1)                                                    \
      ->Unit(benchmark::kMillisecond);                                   \
  BENCHMARK_CAPTURE(bm_amplification, name##_20MiB, a, kPageBudget)      \
      ->Iterations(1)                                                    \
      ->Unit(benchmark::kMillisecond)
VELL_AMPLIFY(wide_printf, Amplify::WidePrintf);
VELL_AMPLIFY(doubled_variable, Amplify::DoubledVariable);
VELL_AMPLIFY(range_over_content, Amplify::RangeOverContent);
VELL_AMPLIFY(escaped_text, Amplify::EscapedText);
VELL_AMPLIFY(nested_operands, Amplify::NestedOperands);
#undef VELL_AMPLIFY

}  // namespace

BENCHMARK_MAIN();
