// Contextual escaping: each place in a document with hostile values, the
// trusted kinds, branches, template calls, and templates the escaper refuses.
#include <gtest/gtest.h>

#include <string>

#include "test_data.h"

namespace vell::tmpl {
namespace {

using testing::run;

// Checks what HTML mode makes of a value according to the place in the document where it is
// printed. The map built here is the data of both tables: a row's template names its keys, and
// run() parses and executes the row, returning the output or a text that starts with "error: ".
// Escape rows compare the whole output, while Refused rows look for a piece of the message. The
// last test calls the template class directly, because run() does not show which of the two steps
// failed. Several rows share a key, so changing a value here can change many expected outputs.
Value hostile() {
  // Values are chosen to end or leave a particular context. Quote holds the double quote that
  // would close an attribute, Spaced the space and > that would end an unquoted one. JsUrlCase
  // adds a leading space and capitals to the scheme. In CssEscaped, \78 is the CSS escape for x,
  // so the word expression appears only once the escape is decoded.
  return Value::Map{
      {"V", "<script>alert('x')</script>&\""},
      {"Quote", "x\" onclick=\"alert(1)"},
      {"Apos", "it's"},
      {"Spaced", "a b>c"},
      {"Empty", ""},
      {"JsUrl", "javascript:alert(1)"},
      {"JsUrlCase", " JavaScript:alert(1)"},
      {"DataUrl", "data:text/html,<b>"},
      {"Mailto", "mailto:ann@example.com"},
      {"Url", "http://example.com/a b?q=1&r=<2>"},
      {"Query", "a&b=c d/é"},
      {"Color", "red"},
      {"Expr", "expression(alert(1))"},
      {"CssBreak", "red;}</style><script>alert(1)</script>"},
      {"CssEscaped", "e\\78pression(alert(1))"},
      {"EndScript", "</script><b>"},
      {"JsBreak", "\"; alert(1); \"</script>"},
      {"TmplLit", "${x}`"},
      {"Regexp", "a.b/c"},
      {"Count", 3},
      {"Flag", true},
      {"List", Value::List{1, "two"}},
      {"Map", Value::Map{{"k", "<v>"}}},
      {"Nil", nullptr},
      {"AttrOk", "checked"},
      {"AttrEvent", "onclick"},
      {"AttrUrl", "href"},
      {"Html", Value::html("<b>bold</b> & <i>it</i>")},
      {"Css", Value::css("color: red; background: url(x.png)")},
  };
}

// One row of either table. The pointers refer to string literals, which live as long as the
// program, so copying a row is cheap and leaves nothing to free.
struct Case {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within its table.
  const char* name;
  const char* text;
  // The whole output for Escape, but only a piece of the error message for Refused.
  const char* want;
};

// The leading :: is needed: inside vell::tmpl, plain testing means vell::tmpl::testing from
// test_data.h, not GoogleTest.
class Escape : public ::testing::TestWithParam<Case> {};

TEST_P(Escape, Output) {
  const Case& c = GetParam();
  // run() returns a std::string, so the comparison is by content and not by pointer. An unexpected
  // refusal shows up here as an "error: " text in place of the output.
  EXPECT_EQ(run(c.text, hostile(), Mode::HTML), c.want) << c.text;
}

// The same value differs by place. Query is a&b=c d/é: after ?q= it must stay one parameter, so &
// = and / become %26 %3d %2f; after /p/ they are kept, with & written &amp; for the attribute.
// ZgotmplZ replaces a value the context refuses, as #ZgotmplZ when a URL is refused for its
// scheme. An empty unquoted value prints it too, so the attribute still has a value. Numbers and
// null in scripts get a space on both sides, which keeps them apart from neighbouring tokens;
// strings get quotes instead, hence [ 1 ,"two",].
const Case kEscape[] = {
    // element text
    {"text", "<p>{{.V}}</p>", "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&#34;</p>"},
    {"text_number_and_nil", "<p>{{.Count}}{{.Nil}}</p>", "<p>3</p>"},
    {"text_trusted_html", "<p>{{.Html}}</p>", "<p><b>bold</b> & <i>it</i></p>"},
    {"text_trusted_css_is_escaped", "<p>{{.Css}}</p>", "<p>color: red; background: url(x.png)</p>"},
    {"text_stray_lt", "a < b {{.Count}}", "a &lt; b 3"},
    {"doctype_kept", "<!DOCTYPE html><p>{{.Count}}</p>", "<!DOCTYPE html><p>3</p>"},
    // RCDATA
    {"title", "<title>{{.V}}</title>",
     "<title>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&#34;</title>"},
    {"title_trusted_html_escaped", "<title>{{.Html}}</title>",
     "<title>&lt;b&gt;bold&lt;/b&gt; & &lt;i&gt;it&lt;/i&gt;</title>"},
    {"textarea", "<textarea>{{.EndScript}}</textarea>",
     "<textarea>&lt;/script&gt;&lt;b&gt;</textarea>"},
    // attribute values
    {"attr_double_quoted", "<a title=\"{{.Quote}}\">",
     "<a title=\"x&#34; onclick=&#34;alert(1)\">"},
    {"attr_single_quoted", "<a title='{{.Apos}}'>", "<a title='it&#39;s'>"},
    {"attr_unquoted", "<a title={{.Spaced}}>", "<a title=a&#32;b&gt;c>"},
    {"attr_unquoted_empty", "<a title={{.Empty}}>", "<a title=ZgotmplZ>"},
    // Trusted mark-up keeps its entities: only its tags go.
    {"attr_trusted_html_stripped", "<a title=\"{{.Html}}\">", "<a title=\"bold & it\">"},
    {"attr_after_name_nudged", "<input value={{.Quote}}>",
     "<input value=x&#34;&#32;onclick&#61;&#34;alert(1)>"},
    // attribute names
    {"attr_name", "<input {{.AttrOk}}>", "<input checked>"},
    {"attr_name_event_refused", "<input {{.AttrEvent}}=\"x\">", "<input ZgotmplZ=\"x\">"},
    {"attr_name_url_refused", "<a {{.AttrUrl}}=\"x\">", "<a ZgotmplZ=\"x\">"},
    // URLs
    {"url_javascript", "<a href=\"{{.JsUrl}}\">", "<a href=\"#ZgotmplZ\">"},
    {"url_javascript_any_case", "<a href=\"{{.JsUrlCase}}\">", "<a href=\"#ZgotmplZ\">"},
    {"url_data", "<img src=\"{{.DataUrl}}\">", "<img src=\"#ZgotmplZ\">"},
    {"url_mailto", "<a href=\"{{.Mailto}}\">", "<a href=\"mailto:ann@example.com\">"},
    {"url_normalized", "<a href=\"{{.Url}}\">",
     "<a href=\"http://example.com/a%20b?q=1&amp;r=%3c2%3e\">"},
    {"url_query_part", "<a href=\"/s?q={{.Query}}\">", "<a href=\"/s?q=a%26b%3dc%20d%2f%c3%a9\">"},
    {"url_path_part", "<a href=\"/p/{{.Query}}\">", "<a href=\"/p/a&amp;b=c%20d/%c3%a9\">"},
    {"url_unquoted", "<a href={{.Url}}>",
     "<a href=http://example.com/a%20b?q&#61;1&amp;r&#61;%3c2%3e>"},
    {"url_custom_data_attr", "<div data-url=\"{{.JsUrl}}\">", "<div data-url=\"#ZgotmplZ\">"},
    {"url_fragment", "<a href=\"#{{.Query}}\">", "<a href=\"#a%26b%3dc%20d%2f%c3%a9\">"},
    {"srcset_is_a_url", "<img srcset=\"{{.JsUrl}}\">", "<img srcset=\"#ZgotmplZ\">"},
    {"plain_attr_in_words", "<p class=\"{{.Color}} x\">", "<p class=\"red x\">"},
    // CSS
    {"style_attr_quoted_url", "<div style=\"background: url('{{.Url}}')\">",
     "<div style=\"background: url('http://example.com/a%20b?q=1&amp;r=%3c2%3e')\">"},
    {"style_value", "<style>p { color: {{.Color}} }</style>", "<style>p { color: red }</style>"},
    {"style_expression", "<style>p { width: {{.Expr}} }</style>",
     "<style>p { width: ZgotmplZ }</style>"},
    {"style_breakout", "<style>p { color: {{.CssBreak}} }</style>",
     "<style>p { color: ZgotmplZ }</style>"},
    {"style_escaped_expression", "<style>p { width: {{.CssEscaped}} }</style>",
     "<style>p { width: ZgotmplZ }</style>"},
    {"style_trusted_css", "<style>{{.Css}}</style>",
     "<style>color: red; background: url(x.png)</style>"},
    {"style_trusted_html_is_filtered", "<style>{{.Html}}</style>", "<style>ZgotmplZ</style>"},
    {"style_attr", "<p style=\"color: {{.Color}}\">", "<p style=\"color: red\">"},
    {"style_attr_breakout", "<p style=\"color: {{.Quote}}\">", "<p style=\"color: ZgotmplZ\">"},
    {"css_string", "<style>p::after { content: \"{{.Quote}}\" }</style>",
     "<style>p::after { content: \"x\\22  onclick=\\22 alert\\28 1\\29 \" }</style>"},
    {"css_url", "<style>p { background: url({{.JsUrl}}) }</style>",
     "<style>p { background: url(#ZgotmplZ) }</style>"},
    {"css_comment_dropped", "<style>/* note */p { color: {{.Color}} }</style>",
     "<style> p { color: red }</style>"},
    // JS
    {"script_string_value", "<script>var x = {{.EndScript}};</script>",
     "<script>var x = \"\\u003c/script\\u003e\\u003cb\\u003e\";</script>"},
    {"script_number", "<script>var n = {{.Count}};</script>", "<script>var n =  3 ;</script>"},
    {"script_nil", "<script>var n = {{.Nil}};</script>", "<script>var n =  null ;</script>"},
    {"script_list_and_map", "<script>f({{.List}}, {{.Map}})</script>",
     "<script>f([1,\"two\"], {\"k\":\"\\u003cv\\u003e\"})</script>"},
    {"script_trusted_html_is_a_string", "<script>var h = {{.Html}};</script>",
     "<script>var h = \"\\u003cb\\u003ebold\\u003c/b\\u003e \\u0026 "
     "\\u003ci\\u003eit\\u003c/i\\u003e\";</script>"},
    {"script_in_string", "<script>var s = \"{{.JsBreak}}\";</script>",
     "<script>var s = \"\\u0022; alert(1); \\u0022\\u003c\\/script\\u003e\";</script>"},
    {"script_in_single_quotes", "<script>var s = '{{.Apos}}';</script>",
     "<script>var s = 'it\\u0027s';</script>"},
    {"script_template_literal", "<script>var t = `{{.TmplLit}}`;</script>",
     "<script>var t = `\\u0024\\u007bx\\u007d\\u0060`;</script>"},
    {"script_regexp", "<script>var r = /{{.Regexp}}/;</script>",
     "<script>var r = /a\\.b\\/c/;</script>"},
    {"script_line_comment_dropped", "<script>var a = 1; // note\nvar b = {{.Count}};</script>",
     "<script>var a = 1; \nvar b =  3 ;</script>"},
    {"event_handler", "<button onclick=\"f({{.Quote}})\">",
     "<button onclick=\"f(&#34;x\\&#34; onclick=\\&#34;alert(1)&#34;)\">"},
    {"entities_decoded_in_attr", "<button onclick=\"alert(&quot;{{.Apos}}&quot;)\">",
     "<button onclick=\"alert(&quot;it\\u0027s&quot;)\">"},
    {"script_tags_any_case", "<SCRIPT>var n = {{.Count}};</SCRIPT ><p>{{.Count}}</p>",
     "<SCRIPT>var n =  3 ;</SCRIPT ><p>3</p>"},
    {"script_type_not_js", "<script type=\"text/template\">{{.V}}</script>",
     "<script "
     "type=\"text/template\">&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&#34;</script>"},
    {"script_tag_in_js_string_text", "<script>var s = \"</script>\";</script>",
     "<script>var s = \"\\x3C/script>\";</script>"},
    // comments
    {"html_comment_dropped", "a<!-- secret -->b{{.Count}}", "ab3"},
    {"action_in_comment_prints_nothing", "a<!-- {{.V}} -->b", "ab"},
    // predefined escapers are not applied twice
    {"pipeline_ending_in_html", "<p>{{.V | html}}</p>",
     "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&#34;</p>"},
    {"html_call", "<p>{{html .V}}</p>",
     "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&#34;</p>"},
    {"urlquery_in_query", "<a href=\"/s?q={{.Query | urlquery}}\">",
     "<a href=\"/s?q=a%26b%3Dc&#43;d%2F%C3%A9\">"},
    // branches, ranges and template calls
    {"branch_in_attr", "<a href=\"{{if .Flag}}/x{{else}}/y{{end}}?q={{.Query}}\">",
     "<a href=\"/x?q=a%26b%3dc%20d%2f%c3%a9\">"},
    {"branch_nudged", "<p title={{if .Flag}}{{.Color}}{{end}}>", "<p title=red>"},
    {"range_in_script", "<script>var a = [{{range .List}}{{.}},{{end}}];</script>",
     "<script>var a = [ 1 ,\"two\",];</script>"},
    {"template_in_attr",
     "{{define \"v\"}}{{.}}{{end}}<a title=\"{{template \"v\" .Quote}}\">{{template \"v\" "
     ".Quote}}</a>",
     "<a title=\"x&#34; onclick=&#34;alert(1)\">x&#34; onclick=&#34;alert(1)</a>"},
    {"recursive_template",
     "{{define \"r\"}}{{if .}}<i>{{index . 0}}</i>{{template \"r\" (slice . "
     "1)}}{{end}}{{end}}{{template \"r\" .List}}",
     "<i>1</i><i>two</i>"},
    {"variables_print_nothing", "{{$x := .V}}<b>{{$x}}</b>",
     "<b>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&#34;</b>"},
};

// The lambda names each test after its row, as in Tmpl/Escape.Output/title. Without it the tests
// would be numbered, and inserting a row would rename those after it.
INSTANTIATE_TEST_SUITE_P(Tmpl, Escape, ::testing::ValuesIn(kEscape),
                         [](const auto& info) { return std::string(info.param.name); });

// A fixture of its own, though the row type is shared, so that these rows run through the message
// check and not the comparison of whole outputs.
class Refused : public ::testing::TestWithParam<Case> {};

TEST_P(Refused, Message) {
  const Case& c = GetParam();
  std::string got = run(c.text, hostile(), Mode::HTML);
  // Proves that the result is an error before its text is searched; otherwise ordinary output
  // containing the wanted words would pass. The prefix stops after the name t because a line
  // number may follow, as in "t:1:", or the message itself, as in "t: ends in".
  EXPECT_TRUE(got.starts_with("error: template: t")) << got;
  // Only a piece is compared, so a row can stop partway through the printed context, as
  // "{stateTag" does, and leave the remaining fields open.
  EXPECT_NE(got.find(c.want), std::string::npos) << got;
}

// The refusals depend on the template's text and not on which branch the data selects. In
// ambiguous_url, Query follows either /x? or nothing: one path puts it in the query, the other at
// the start of the URL, and no single escaping suits both. Flag is true, yet the row is still
// refused. In range_reentry_differs the body starts in text and ends inside an attribute, so a
// second pass would start somewhere else than the first. The html rows complement
// pipeline_ending_in_html above: that function is accepted as the last command in element text,
// but not before printf or in an unquoted attribute.
const Case kRefused[] = {
    {"ends_in_tag", "<div", "ends in a non-text context: {stateTag"},
    {"ends_in_attribute", "<a href=\"{{.Url}}",
     "ends in a non-text context: {stateURL delimDoubleQuote"},
    {"ends_in_unquoted_attribute", "<a title={{.Color}}",
     "ends in a non-text context: {stateAttr delimSpaceOrTagEnd"},
    {"ends_in_script", "<script>var x = {{.Count}};", "ends in a non-text context: {stateJS"},
    {"ends_in_comment", "<p>{{.Count}}</p><!-- x", "ends in a non-text context: {stateHTMLCmt"},
    {"ends_in_title", "<title>{{.Count}}", "ends in a non-text context: {stateRCDATA"},
    {"branches_differ", "{{if .Flag}}<a href=\"x\">{{else}}<a href=\"{{end}}\">",
     "{{if}} branches end in different contexts"},
    {"range_reentry_differs", "{{range .List}}<a title=\"{{end}}\">", "on range loop re-entry"},
    {"ambiguous_url", "<a href=\"{{if .Flag}}/x?{{end}}{{.Query}}\">",
     "appears in an ambiguous context within a URL"},
    {"quote_in_unquoted_attr", "<a title=x\"y>", "in unquoted attr"},
    {"lt_in_attr_name", "<a b<c=\"1\">", "in attribute name"},
    {"html_in_unquoted_attr", "<a title={{.Color | html}}>",
     "predefined escaper \"html\" disallowed"},
    {"html_not_last", "<p>{{.Color | html | printf \"%s\"}}</p>",
     "predefined escaper \"html\" disallowed"},
    {"no_such_template", "{{template \"nope\" .}}", "no such template \"nope\""},
};

INSTANTIATE_TEST_SUITE_P(Tmpl, Refused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Escape, RefusalIsReportedWhenExecutingNotWhenParsing) {
  // No mode is passed, so the refusal below also shows that a template parsed with the default
  // mode is escaped as HTML.
  auto t = Template::parse("content", "<a href=\"{{.X}}");
  // An ASSERT and not an EXPECT, because the next line uses the template and must not run without
  // one.
  ASSERT_TRUE(t.has_value());
  // The value y is harmless in any context: what is refused is the quote left open in the
  // template.
  auto out = t->execute(Value::Map{{"X", "y"}});
  ASSERT_FALSE(out.has_value());
  // The whole message is compared here, which fixes the order and spelling of every field of the
  // context. The name given to parse() appears in it, with no line number.
  EXPECT_EQ(out.error().what(),
            "template: content: ends in a non-text context: "
            "{stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone}");
}

}  // namespace
}  // namespace vell::tmpl
