// The language without HTML escaping: values, control structures, variables,
// functions, and the errors of parsing and executing.
#include <gtest/gtest.h>

#include <string>

#include "test_data.h"

namespace vell::tmpl {
namespace {

using testing::run;
using testing::sample_data;

// Runs templates mostly in text mode, where the output shows the language itself with no escaping
// added. Exec rows compare the output over sample_data(), and Errors rows the exact message, since
// run() returns a failure as text. Between the two tables, the Limits tests build templates in
// loops, too long or too deeply nested to write out, and expect either complete output or the
// message of the limit that was reached. Two of them use HTML mode because the work they measure
// is escaping. The expected numbers rest on the sample data, above all on Items having three
// entries.
struct Case {
  const char* name;
  const char* text;
  const char* want;
};

// The unnamed namespace keeps this fixture and Case local to the file, so other test files can
// have a Case of their own.
class Exec : public ::testing::TestWithParam<Case> {};

TEST_P(Exec, Output) {
  const Case& c = GetParam();
  // Text mode lets values such as Header.Title, which is T<b>, come out unchanged. The template is
  // printed on failure because the row's name alone does not show it.
  EXPECT_EQ(run(c.text, sample_data(), Mode::Text), c.want) << c.text;
}

// Some results need working out. print puts a space between two operands only if neither is a
// text, so 1 2 "a" 3 "b" gives 1 2a3b. "and" returns its first empty operand, else the last: 1 0 2
// gives 0 and 1 2 gives 2. Inside a block, := makes a new variable that ends with the block, hence
// 21, while = changes the outer one, hence c after the range. M is filled in the order b, a, c but
// ranges as a, b, c. In %05d the sign counts towards the width, so -42 becomes -0042. A width or
// precision that is too large is reported and then ignored.
const Case kExec[] = {
    {"plain_text", "just text", "just text"},
    {"field", "{{.Title}}", "Hello"},
    {"nested_field", "{{.Header.Title}} by {{.Header.Author}}", "T<b> by Ann"},
    {"dot", "{{with .Title}}{{.}}{{end}}", "Hello"},
    {"root_variable", "{{range .Items}}{{$.Title}}{{end}}", "HelloHelloHello"},
    {"if_true", "{{if .Flag}}yes{{else}}no{{end}}", "yes"},
    {"if_zero", "{{if .Zero}}yes{{else}}no{{end}}", "no"},
    {"if_empty_text", "{{if .EmptyText}}yes{{else}}no{{end}}", "no"},
    {"if_empty_list", "{{if .Empty}}yes{{else}}no{{end}}", "no"},
    {"if_nil", "{{if .Nil}}yes{{else}}no{{end}}", "no"},
    {"if_map", "{{if .M}}yes{{end}}", "yes"},
    {"else_if", "{{if .Zero}}a{{else if .Flag}}b{{else}}c{{end}}", "b"},
    {"else_if_chain_end", "{{if .Zero}}a{{else if .Nil}}b{{else}}c{{end}}", "c"},
    {"with_else", "{{with .Empty}}x{{else}}empty{{end}}", "empty"},
    {"else_with", "{{with .Zero}}x{{else with .Count}}{{.}}{{end}}", "3"},
    {"range_list", "{{range .Items}}<{{.}}>{{end}}", "<a><b><c>"},
    {"range_index", "{{range $i, $e := .Items}}{{$i}}={{$e}} {{end}}", "0=a 1=b 2=c "},
    {"range_map_in_key_order", "{{range $k, $v := .M}}{{$k}}{{$v}}{{end}}", "a1b2c3"},
    {"range_map_values", "{{range .M}}{{.}}{{end}}", "123"},
    {"range_else", "{{range .Empty}}x{{else}}none{{end}}", "none"},
    {"range_nil", "{{range .Nil}}x{{else}}none{{end}}", "none"},
    {"range_int", "{{range 3}}{{.}}{{end}}", "012"},
    {"break", "{{range .Items}}{{if eq . \"b\"}}{{break}}{{end}}{{.}}{{end}}", "a"},
    {"continue", "{{range .Items}}{{if eq . \"b\"}}{{continue}}{{end}}{{.}}{{end}}", "ac"},
    {"declare_assign", "{{$x := 1}}{{$x = 2}}{{$x}}", "2"},
    {"assign_in_range", "{{$n := 0}}{{range .Items}}{{$n = .}}{{end}}{{$n}}", "c"},
    {"variable_field", "{{$h := .Header}}{{$h.Title}}", "T<b>"},
    {"variable_scope_ends", "{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
    {"trim_markers", "a  {{- .Title -}}  \n b", "aHellob"},
    {"trim_left_only", "a  {{- .Title}}  b", "aHello  b"},
    {"comment", "a{{/* note */}}b", "ab"},
    {"trimmed_comment", "a {{- /* note */ -}} b", "ab"},
    {"negative_number", "{{-3}}", "-3"},
    {"parenthesized", "{{(len .Items)}}", "3"},
    {"chain_on_parens", "{{(.Header).Title}}", "T<b>"},
    {"pipeline", "{{.Title | printf \"%s!\"}}", "Hello!"},
    {"pipeline_into_len", "{{.Items | len}}", "3"},
    {"define_and_template", "{{define \"x\"}}[{{.}}]{{end}}{{template \"x\" .Title}}", "[Hello]"},
    {"template_without_data", "{{define \"x\"}}[{{.}}]{{end}}{{template \"x\"}}", "[<nil>]"},
    {"block", "{{block \"b\" .Count}}<{{.}}>{{end}}", "<3>"},
    {"empty_definition_does_not_replace",
     "{{define \"x\"}}a{{end}}{{define \"x\"}} {{end}}{{template \"x\"}}", "a"},
    {"and_returns_operand", "{{and 1 0 2}}|{{and 1 2}}", "0|2"},
    {"or_returns_operand", "{{or 0 \"\" \"x\"}}|{{or 0 \"\"}}", "x|"},
    {"and_short_circuits", "{{and .Zero (index .Items 9)}}", "0"},
    {"not", "{{not .Flag}}{{not .Zero}}", "falsetrue"},
    {"len", "{{len .Title}} {{len .M}} {{len .Items}}", "5 3 3"},
    {"index_list", "{{index .Items 1}}", "b"},
    {"index_map", "{{index .M \"c\"}}", "3"},
    {"index_nested", "{{index .Header \"Title\"}}", "T<b>"},
    {"slice_text", "{{slice .Title 1 3}}", "el"},
    {"slice_list", "{{slice .Items 1}}", "[b c]"},
    {"print_spaces_between_non_texts", "{{print 1 2 \"a\" 3 \"b\"}}", "1 2a3b"},
    {"println", "{{println 1 \"a\"}}", "1 a\n"},
    {"printf_widths", "[{{printf \"%5d|%-4s|%05d|%x|%X\" 42 \"ab\" -42 255 \"hi\"}}]",
     "[   42|ab  |-0042|ff|6869]"},
    {"printf_floats", "{{printf \"%.2f %f %v %v\" 3.14159 .Pi .Pi 1e6}}",
     "3.14 3.500000 3.5 1e+06"},
    {"printf_quote_bool", "{{printf \"%q %t %%\" \"a\\\"b\" true}}", "\"a\\\"b\" true %"},
    {"printf_values", "{{printf \"%v %v\" .Items .M}}", "[a b c] map[a:1 b:2 c:3]"},
    {"printf_width_too_large", "{{printf \"%99999999d|%.9999999f|%.f\" 1 2.5 2.5}}",
     "%!(BADWIDTH)1|%!(BADPREC)2.500000|2"},
    {"printf_bad_verb", "{{printf \"%d\" \"x\"}}", "%!d(string=x)"},
    {"printf_missing_extra", "{{printf \"%s %s\" \"a\"}}|{{printf \"%s\" \"a\" 1}}",
     "a %!s(MISSING)|a%!(EXTRA int=1)"},
    {"eq_many", "{{eq .Count 1 2 3}} {{eq .Title \"x\"}}", "true false"},
    {"eq_nil", "{{eq .Nil nil}}", "true"},
    {"ne", "{{ne 1 2}}", "true"},
    {"lt_texts", "{{lt \"a\" \"b\"}} {{le 2 2}} {{gt 2.5 1.5}} {{ge 1 2}}", "true true true false"},
    {"html_func", "{{html \"<a href='x'>&\"}}", "&lt;a href=&#39;x&#39;&gt;&amp;"},
    {"js_func", "{{js \"it's \\\"q\\\" <b>=\"}}", "it\\'s \\\"q\\\" \\u003Cb\\u003E\\u003D"},
    {"urlquery_func", "{{urlquery \"a b&c=d/é\"}}", "a+b%26c%3Dd%2F%C3%A9"},
    {"numbers", "{{0x1F}} {{0b101}} {{1_000}} {{1.5}} {{1e3}} {{'a'}}", "31 5 1000 1.5 1000 97"},
    {"string_escapes", "{{\"a\\tb\\u00e9\\x41\"}}|{{`raw\\n`}}", "a\tbéA|raw\\n"},
    {"bools_and_nil_args", "{{printf \"%v %v\" true nil}}", "true <nil>"},
    {"newlines_inside_action", "{{if\n.Flag\n}}y{{end}}", "y"},
};

// Names need to be unique only within kExec, because the suite's name is part of the full test
// name. Errors can therefore use the same prefix.
INSTANTIATE_TEST_SUITE_P(Tmpl, Exec, ::testing::ValuesIn(kExec),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Values, IntegersOfEveryWidthAreInts) {
  // Which of these types are the same differs between platforms, so each spelling is tried. A type
  // with an ambiguous conversion to Value would stop the build, and one taken for a bool would
  // print true instead of 7.
  std::size_t n = 7;
  Value v = Value::Map{{"A", n}, {"B", 7u}, {"C", 7L}, {"D", 7LL}, {"E", std::int64_t{7}}};
  EXPECT_EQ(run("{{.A}}{{.B}}{{.C}}{{.D}}{{.E}}", v, Mode::Text), "77777");
}

// Document content is outside input: work that grows exponentially with a
// few bytes of nesting ends in an error instead of occupying the server.
TEST(Limits, NestedRangesStopWhenEscaping) {
  std::string text;
  // If every level doubles the work, 40 levels make 2^40, about 1.1 trillion, passes over the x.
  // Twenty doublings, 1048576, are already beyond the limit of 1000000.
  for (int i = 0; i < 40; ++i) text += "{{range .}}";
  text += "x";
  for (int i = 0; i < 40; ++i) text += "{{end}}";
  // Execution would be short: the list gives one pass with 1, ranging over 1 gives one pass with
  // 0, and ranging over 0 gives none. The error can therefore only come from escaping.
  EXPECT_EQ(run(text, Value::List{1}, Mode::HTML),
            "error: template: t:1: escaping exceeds 1000000 steps");
}

// Escaping a call costs what the called template holds, not what the
// templates escaped before it hold: tens of thousands of templates escape at
// once.
TEST(Limits, ManyTemplatesEscapeInLinearTime) {
  std::string defs, calls;
  for (int i = 0; i < 10000; ++i) {
    // The quotes are part of the name, since both define and template take it as a quoted string.
    std::string name = "\"t" + std::to_string(i) + "\"";
    defs += "{{define " + name + "}}<i>{{.}}</i>{{end}}";
    // The remainder keeps every argument to one digit, so each call prints eight characters, as in
    // <i>7</i>, and the total is simply 80000.
    calls += "{{template " + name + " " + std::to_string(i % 10) + "}}";
  }
  // Definitions print nothing, so only the calls add to the output. If each call also went over
  // the templates before it, that would be 10000 * 9999 / 2, nearly 50 million visits, instead of
  // 10000.
  std::string out = run(defs + calls, Value(), Mode::HTML);
  // Comparing sizes keeps a failure readable, and the first 200 characters are enough to show an
  // error message returned in place of the output.
  EXPECT_EQ(out.size(), 10000 * std::string("<i>0</i>").size()) << out.substr(0, 200);
}

// Variables are looked up by name. The parser finds them in constant time;
// the executor searches the innermost first and counts long searches as
// work, so many variables cannot make every step slow without end.
TEST(Limits, ManyVariables) {
  const int n = 10000;
  std::string decls;
  // All variables are declared in one scope, $v0 outermost and the last one innermost, which makes
  // them the two extremes of the search.
  for (int i = 0; i < n; ++i) decls += "{{$v" + std::to_string(i) + " := 1}}";
  std::string last = "{{$v" + std::to_string(n - 1) + "}}";
  std::string first = "{{$v0}}";
  std::string refs_last, refs_first;
  for (int i = 0; i < n; ++i) refs_last += last, refs_first += first;
  // The innermost variable is found at once, so all 10000 references finish and print a 1 each.
  EXPECT_EQ(run(decls + refs_last, Value(), Mode::Text), std::string(n, '1'));
  // The same number of references, but each search passes all 10000 variables, 100 million entries
  // in total. Only the distance differs from the run above, so the error shows that searching is
  // counted.
  EXPECT_EQ(run(decls + refs_first, Value(), Mode::Text),
            "error: template: t:1: executing \"t\": execution exceeds 5000000 steps");
}

TEST(Limits, LongExecutionStops) {
  std::string text;
  // $.Items and not .Items, because inside the first range the dot is an entry such as "a", which
  // has no fields. Sixteen levels of three entries make 3^16, about 43 million, innermost passes,
  // well over the limit. The body is empty, so no output limit can be reached first.
  for (int i = 0; i < 16; ++i) text += "{{range $.Items}}";
  for (int i = 0; i < 16; ++i) text += "{{end}}";
  EXPECT_EQ(run(text, sample_data(), Mode::Text),
            "error: template: t:1: executing \"t\": execution exceeds 5000000 steps");
}

TEST(Limits, GrowingOutputStops) {
  // Three nested ranges over three entries print 27 times a million spaces.
  std::string text =
      "{{range $.Items}}{{range $.Items}}{{range $.Items}}{{printf \"%1000000s\" "
      "\"\"}}{{end}}{{end}}{{end}}";
  std::string many;
  // Ten copies make 270000000 characters, just over 256 MiB, which is 268435456. The 269th million
  // crosses it, and that falls in the tenth copy, since nine copies hold only 243. With fewer
  // copies the output would fit.
  for (int i = 0; i < 10; ++i) many += text;
  EXPECT_EQ(run(many, sample_data(), Mode::Text),
            "error: template: t:1: executing \"t\" at <printf>: output exceeds 256 MiB");
}

TEST(Limits, GrowingTextStops) {
  // Nothing is printed here: text that is only held in a variable is limited too. The assignment
  // uses = so that each pass doubles the outer $x; with := every pass would double the original
  // again. Eight doublings give 256000000 characters, still under 268435456, and the ninth would
  // give 512000000.
  std::string text =
      "{{$x := printf \"%1000000s\" \"\"}}{{range $.Items}}{{range $.Items}}{{$x = print $x "
      "$x}}{{end}}{{end}}";
  // (nine doublings of a megabyte)
  EXPECT_EQ(run(text, sample_data(), Mode::Text),
            "error: template: t:1: executing \"t\" at <print>: output exceeds 256 MiB");
}

class Errors : public ::testing::TestWithParam<Case> {};

TEST_P(Errors, Message) {
  const Case& c = GetParam();
  // The prefix added by run() is put on here, so the table holds the messages as the template
  // engine words them. They are compared whole, including the line number.
  EXPECT_EQ(run(c.text, sample_data(), Mode::Text), std::string("error: ") + c.want) << c.text;
}

const Case kErrors[] = {
    // parsing
    {"unclosed_action", "a\nb\n{{.Title", "template: t:3: unclosed action"},
    {"unclosed_if", "{{if .Flag}}x", "template: t:1: unexpected EOF"},
    {"stray_end", "x\n{{end}}", "template: t:2: unexpected {{end}}"},
    {"stray_else", "{{else}}", "template: t:1: unexpected {{else}}"},
    {"unknown_function", "{{nofunc 1}}", "template: t:1: function \"nofunc\" not defined"},
    {"undefined_variable", "{{$x}}", "template: t:1: undefined variable \"$x\""},
    {"constant_in_pipeline", "{{.Title | 3}}",
     "template: t:1: non executable command in pipeline stage 2"},
    {"empty_action", "{{}}", "template: t:1: missing value for command"},
    {"break_outside_range", "{{break}}", "template: t:1: {{break}} outside {{range}}"},
    {"unterminated_string", "{{\"abc}}", "template: t:1: unterminated quoted string"},
    {"bad_number", "{{3x}}", "template: t:1: bad number syntax: 3x"},
    {"unclosed_comment", "{{/* x", "template: t:1: unclosed comment"},
    {"comment_with_text_after", "{{/* x */ .Title}}",
     "template: t:1: comment ends before closing delimiter"},
    {"unclosed_paren", "{{(1}}", "template: t:1: unclosed left paren"},
    {"unexpected_paren", "{{)}}", "template: t:1: unexpected right paren"},
    {"unexpected_brace", "{{.Title}x}}", "template: t:1: unexpected \"}\" in operand"},
    {"dot_after_constant", "{{\"x\".Y}}", "template: t:1: unexpected . after term \"x\""},
    {"else_after_else", "{{if 1}}{{else}}{{else}}{{end}}",
     "template: t:1: expected end; found {{else}}"},
    {"redefinition", "{{define \"x\"}}a{{end}}{{define \"x\"}}b{{end}}",
     "template: t:1: template: multiple definition of template \"x\""},
    // executing
    {"line_after_trimmed_comment", "{{/* a */\n-}}\n\n{{.Nope}}",
     "template: t:4: executing \"t\" at <.Nope>: can't evaluate field Nope in type map"},
    {"missing_field", "{{.Nope}}",
     "template: t:1: executing \"t\" at <.Nope>: can't evaluate field Nope in type map"},
    {"missing_nested_field", "\n\n{{.Header.Nope}}",
     "template: t:3: executing \"t\" at <.Header.Nope>: can't evaluate field Nope in type map"},
    {"field_of_text", "{{.Title.X}}",
     "template: t:1: executing \"t\" at <.Title.X>: can't evaluate field X in type string"},
    {"field_of_nil", "{{.Nil.X}}",
     "template: t:1: executing \"t\" at <.Nil.X>: nil pointer evaluating interface {}.X"},
    {"field_with_arguments", "{{.Title 1}}",
     "template: t:1: executing \"t\" at <.Title>: Title is not a method but has arguments"},
    {"wrong_arg_count", "{{len}}",
     "template: t:1: executing \"t\" at <len>: wrong number of args for len: want 1 got 0"},
    {"index_out_of_range", "{{index .Items 5}}",
     "template: t:1: executing \"t\" at <index>: error calling index: index out of range: 5"},
    {"incompatible_comparison", "{{eq 1 \"a\"}}",
     "template: t:1: executing \"t\" at <eq>: error calling eq: incompatible types for comparison"},
    {"ordering_bools", "{{lt true false}}",
     "template: t:1: executing \"t\" at <lt>: error calling lt: invalid type for comparison"},
    {"nil_command", "{{nil}}", "template: t:1: executing \"t\": nil is not a command"},
    {"range_over_bool", "{{range .Flag}}x{{end}}",
     "template: t:1: executing \"t\": range can't iterate over true"},
    {"error_inside_template_call", "{{define \"x\"}}\n{{.Nope}}{{end}}{{template \"x\" .}}",
     "template: x:2: executing \"x\" at <.Nope>: can't evaluate field Nope in type map"},
    {"unbounded_recursion", "{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}",
     "template: r:1: executing \"r\": exceeded maximum template depth (200)"},
};

INSTANTIATE_TEST_SUITE_P(Tmpl, Errors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vell::tmpl
