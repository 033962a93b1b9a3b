// KTResultSerializer: the html method (end tags, boolean and URI attributes,
// the META element, raw script text, block-element line breaks, the HTML
// document type) and the HTML vocabulary. The expected texts are written out;
// the end-to-end tests compare the same layout with xsltproc's.
#include "xslt/output/ktresultserializer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "ktresulttree_util.h"

using ktresulttree::TreeBuilder;

namespace {

// Builds the html-method settings first and then applies the case's callback, so a callback can
// only add to or override the html method. A null callback is skipped. The indentation cases pass
// nullptr and still expect line breaks, so indentation is on by default for this method.
std::u16string SerializeHtml(TreeBuilder& tree, const std::function<void(KTOutputSettings&)>& set) {
  KTOutputSettings settings;
  settings.SetMethod(u"html");
  if (set) set(settings);
  KTResultSerializer serializer;
  serializer.SetResultRoot(tree.Root());
  // Serialize's result is copied into a std::u16string so that EXPECT_EQ compares the characters
  // and shows them on a mismatch.
  return std::u16string(serializer.Serialize(settings));
}

// Most cases in WritesTheDefinedText pass this, so their expected texts show only the tag,
// escaping and attribute rules, with no breaks from indentation.
void NoIndent(KTOutputSettings& s) { s.SetIndent(false); }

// No xsl:output here: default KTOutputSettings with no method. The expected HTML text shows that a
// result whose top element is named html gets the html method and indentation.
TEST(KTResultSerializerHtmlTest, DefaultMethodWritesTheHtmlExample) {
  // <html><head><title>T</title></head><body><br/><p>a&lt;b</p>
  // <input type="checkbox" checked="checked"/></body></html>, no xsl:output.
  TreeBuilder t;
  // The top element is named html in no namespace; this tree is the only input that selects the
  // method.
  KTXPathNode* html = t.Element(t.Root(), u"html");
  KTXPathNode* head = t.Element(html, u"head");
  t.Text(t.Element(head, u"title"), u"T");
  KTXPathNode* body = t.Element(html, u"body");
  // br is an HTML empty element, so it is written with no end tag. It is not a block element, so
  // no break follows it before <p>.
  t.Element(body, u"br");
  t.Text(t.Element(body, u"p"), u"a<b");
  KTXPathNode* input = t.Element(body, u"input");
  t.Attribute(input, u"type", u"checkbox");
  // checked="checked" is minimised to the bare name. The expected line break after </p> comes from
  // p being a block element followed by an element rather than text.
  t.Attribute(input, u"checked", u"checked");
  KTResultSerializer serializer;
  serializer.SetResultRoot(t.Root());
  // The META is added as head's first child even though the tree has none. The serializer adds it
  // and names UTF-8 when no encoding is set.
  EXPECT_EQ(std::u16string(serializer.Serialize(KTOutputSettings())),
            u"<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
            u"<title>T</title>\n</head>\n<body>\n<br><p>a&lt;b</p>\n<input type=\"checkbox\" checked>\n"
            u"</body>\n</html>\n");
  // Queried after Serialize: the method chosen for a tree whose top element is html, with no
  // method in the settings.
  EXPECT_TRUE(serializer.IsHtmlMethod());
}

// One row of a table-driven test. The what text is streamed with a failed expectation. build fills
// a fresh tree. settings is NoIndent, a lambda, or nullptr for the defaults.
struct HtmlCase {
  const char* what;
  std::function<void(TreeBuilder&)> build;
  std::function<void(KTOutputSettings&)> settings;
  // Every expected text ends in "\n", indentation or not: the output always closes with a line
  // feed after the last top-level node.
  std::u16string expected;
};

// Each row pairs a small tree with the exact text the html method must produce for it.
TEST(KTResultSerializerHtmlTest, WritesTheDefinedText) {
  const HtmlCase cases[] = {
      {"empty element, end-tag element, other element (an end tag too: HTML has no \"/>\"), element with text",
       [](TreeBuilder& t) {
         // br gets no end tag. div and the unknown foo get one even when empty. BR in upper case
         // is still the empty element, so its text child x is written after its start tag and no
         // </BR> follows.
         KTXPathNode* r = t.Element(t.Root(), u"body");
         t.Element(r, u"br");
         t.Element(r, u"div");
         t.Element(r, u"foo");
         t.Text(t.Element(r, u"p"), u"t");
         t.Text(t.Element(r, u"BR"), u"x");
       },
       NoIndent, u"<body><br><div></div><foo></foo><p>t</p><BR>x</body>\n"},
      {"an element in a namespace is written as XML (XSLT 1.0 §16.2), whatever its name, but with an end tag when "
       "empty (an HTML reader takes \"<br/>\" for a start tag alone); its children in no namespace are HTML again",
       [](TreeBuilder& t) {
         KTXPathNode* r = t.Element(t.Root(), u"body");
         // The br in urn:x is not HTML's: it keeps an end tag, written as "<br a=\"1\"></br>"
         // rather than "<br/>".
         t.Attribute(t.Element(r, u"br", u"urn:x"), u"a", u"1");
         t.Text(t.Element(r, u"link", u"urn:x"), u"u");
         KTXPathNode* svg = t.Element(r, u"svg", u"http://www.w3.org/2000/svg");
         // On an element in a namespace, selected is not minimised. The tab and line feed become
         // &#9; and &#10;, where HTML attributes keep them as they are.
         t.Attribute(svg, u"selected", u"a\tb\nc");
         // The namespace node is added after the selected attribute, yet the expected text writes
         // xmlns first: namespace declarations precede attributes.
         t.Namespace(svg, u"xmlns", u"http://www.w3.org/2000/svg");
         // href on a namespaced element is not a URI attribute, so é stays unescaped.
         t.Attribute(svg, u"href", u"a b\u00e9");
         // script in a namespace is not raw: its < and & are escaped.
         t.Text(t.Element(svg, u"script", u"http://www.w3.org/2000/svg"), u"a<b&c");
         t.Element(svg, u"p", u"http://www.w3.org/2000/svg");
         // A p in no namespace under svg is HTML again: its br loses its end tag and its script
         // text is raw.
         KTXPathNode* html = t.Element(svg, u"p");
         t.Element(html, u"br");
         t.Text(t.Element(html, u"script"), u"a<b");
       },
       NoIndent,
       u"<body><br a=\"1\"></br><link>u</link><svg xmlns=\"http://www.w3.org/2000/svg\" selected=\"a&#9;b&#10;c\" "
       u"href=\"a b\u00e9\"><script>a&lt;b&amp;c</script><p></p><p><br><script>a<b</script></p></svg></body>\n"},
      {"a boolean attribute is written as its name when its value is its name in any case (XSLT 1.0 §16.2); any "
       "other value is written",
       [](TreeBuilder& t) {
         // The first option is minimised, since its value equals its name.
         KTXPathNode* s = t.Element(t.Root(), u"select");
         KTXPathNode* o1 = t.Element(s, u"option");
         t.Attribute(o1, u"selected", u"selected");
         KTXPathNode* o2 = t.Element(s, u"option");
         // SELECTED with value no does not match, so it is written in full with its name's case
         // kept.
         t.Attribute(o2, u"SELECTED", u"no");
         t.Attribute(o2, u"value", u"v");
         KTXPathNode* input = t.Element(s, u"input");
         // Name and value both match with case folded (Checked and cHECKED), so the attribute is
         // minimised under the name as written.
         t.Attribute(input, u"Checked", u"cHECKED");
         // The trailing space makes the value differ. No trimming is done, so the full attribute
         // is written.
         t.Attribute(input, u"disabled", u"disabled ");
         // An empty value is not the name, so readonly="" is written.
         t.Attribute(input, u"readonly", u"");
         t.Attribute(input, u"ismap", u"yes");
       },
       NoIndent,
       u"<select><option selected></option><option SELECTED=\"no\" value=\"v\"></option>"
       u"<input Checked disabled=\"disabled \" readonly=\"\" ismap=\"yes\"></select>\n"},
      {"URI attributes: only non-ASCII characters as %-escaped UTF-8 (XSLT 1.0 §16.2); white space and every "
       "other ASCII character as they stand, but for markup and CR",
       [](TreeBuilder& t) {
         KTXPathNode* a = t.Element(t.Root(), u"a");
         // The %C3%A9 already present is left alone, since % is not re-escaped. The final é
         // becomes %C3%A9, its UTF-8 bytes. The line feed and spaces stay as they are.
         t.Attribute(a, u"href", u"\n  /w/Caf%C3%A9 \u00e9");
         // SRC in upper case is still a URI attribute. Its space is kept, because only non-ASCII
         // characters are escaped.
         t.Attribute(a, u"SRC", u"a b");
         // title is not a URI attribute, so é stays as it is.
         t.Attribute(a, u"title", u"a b\u00e9");
         // A second top-level element. With indentation off, nothing separates it from the first.
         KTXPathNode* b = t.Element(t.Root(), u"a");
         // U+1D11E is a surrogate pair in UTF-16 and becomes the four bytes %F0%9D%84%9E. ÿ
         // becomes %C3%BF and U+0080 becomes %C2%80. & becomes &amp; except before {, and the
         // quotes become &quot;.
         t.Attribute(b, u"href", u"x?a=1&b=\"2\"&{c}#\U0001D11E\u00ff\u0080");
         // Every ASCII character, DEL included, is kept unescaped, except CR, which becomes &#13;.
         t.Attribute(b, u"action", u"$[\\]^`|\t\r\n!#'()*+,-./:;=?@_~\x7f");
       },
       NoIndent,
       u"<a href=\"\n  /w/Caf%C3%A9 %C3%A9\" SRC=\"a b\" title=\"a b\u00e9\"></a>"
       u"<a href=\"x?a=1&amp;b=&quot;2&quot;&{c}#%F0%9D%84%9E%C3%BF%C2%80\" "
       u"action=\"$[\\]^`|\t&#13;\n!#'()*+,-./:;=?@_~\x7f\"></a>\n"},
      {"name is a URI attribute of the a element only; background and other HTML 4 URI attributes are kept",
       [](TreeBuilder& t) {
         // On A, in any case, name is a URI attribute: ё becomes %D1%91 while the space is kept.
         KTXPathNode* a = t.Element(t.Root(), u"A");
         t.Attribute(a, u"name", u"\u0451 x");
         // The same name value on img is not a URI attribute and keeps ё. img is empty, so it has
         // no end tag.
         t.Attribute(t.Element(a, u"img"), u"name", u"\u0451 x");
         KTXPathNode* body = t.Element(a, u"body");
         // background on body is a URI attribute, but its value is all ASCII, so it passes through
         // unchanged.
         t.Attribute(body, u"background", u"a b.gif");
         // longdesc is a URI attribute of img, frame and iframe only (see
         // UriAttributesAreThoseOfTheirElements), so on body ё is kept.
         t.Attribute(body, u"longdesc", u"\u0451");
       },
       NoIndent,
       u"<A name=\"%D1%91 x\"><img name=\"\u0451 x\"><body background=\"a b.gif\" longdesc=\"\u0451\"></body>"
       u"</A>\n"},
      {"attribute values: markup and quotes escaped, '&' bare only before '{', LF and tabs kept, CR a reference",
       [](TreeBuilder& t) {
         // Traced: < becomes &lt;, > becomes &gt;, " becomes &quot;, the bare & before a space
         // becomes &amp;, &{ stays, CR becomes &#13;, and LF, tab and ' pass through because the
         // value is delimited by double quotes.
         t.Attribute(t.Element(t.Root(), u"p"), u"title", u"a<b>\"c\" & &{x}\r\n\t'");
       },
       NoIndent, u"<p title=\"a&lt;b&gt;&quot;c&quot; &amp; &{x}&#13;\n\t'\"></p>\n"},
      {"a CR in text is a reference, so that a reader does not take it for a line feed",
       [](TreeBuilder& t) { t.Text(t.Element(t.Root(), u"p"), u"a\rb\r\nc"); },
       NoIndent, u"<p>a&#13;b&#13;\nc</p>\n"},
      {"script and style text is raw, other text escaped",
       [](TreeBuilder& t) {
         KTXPathNode* h = t.Element(t.Root(), u"div");
         // script text is written raw: < and && are not escaped.
         t.Text(t.Element(h, u"script"), u"if (a<b && c>d) x();");
         // STYLE in upper case is raw too, so the element match folds case.
         t.Text(t.Element(h, u"STYLE"), u"a>b{}");
         // In ordinary text, >, < and & are all escaped.
         t.Text(t.Element(h, u"p"), u"a<b&c>");
       },
       NoIndent,
       u"<div><script>if (a<b && c>d) x();</script><STYLE>a>b{}</STYLE><p>a&lt;b&amp;c&gt;</p></div>\n"},
      {"comments raw, processing instructions without '?' before '>'",
       [](TreeBuilder& t) {
         KTXPathNode* d = t.Element(t.Root(), u"div");
         // The comment's < is written as it stands.
         t.Comment(d, u" a<b ");
         // An HTML processing instruction closes with ">", not "?>".
         t.Pi(d, u"php", u"echo 1");
         // With empty data, no space follows the target.
         t.Pi(d, u"empty", u"");
       },
       NoIndent, u"<div><!-- a<b --><?php echo 1><?empty></div>\n"},
      {"the META names the output encoding",
       [](TreeBuilder& t) { t.Text(t.Element(t.Element(t.Root(), u"html"), u"head"), u"x"); },
       [](KTOutputSettings& s) {
         s.SetIndent(false);
         // The META's charset is the output encoding, and the text x follows the META directly.
         s.SetEncoding(u"ISO-8859-1");
       },
       u"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">x"
       u"</head></html>\n"},
      {"an unknown encoding is named UTF-8; an empty head still gets its META",
       [](TreeBuilder& t) {
         KTXPathNode* html = t.Element(t.Root(), u"html");
         // An upper-case HEAD with no children still gets the META, so it is no longer empty.
         t.Element(html, u"HEAD");
         t.Text(t.Element(html, u"body"), u"x");
       },
       [](KTOutputSettings& s) {
         s.SetIndent(false);
         // An encoding the serializer does not know is named UTF-8 in the META.
         s.SetEncoding(u"x-unknown");
       },
       u"<html><HEAD><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></HEAD>"
       u"<body>x</body></html>\n"},
      {"document type with public and system identifiers",
       [](TreeBuilder& t) { t.Text(t.Element(t.Root(), u"html"), u"x"); },
       [](KTOutputSettings& s) {
         s.SetIndent(false);
         // With both identifiers, both literals follow PUBLIC. The declaration line ends in a line
         // feed even with indentation off.
         s.SetDoctypePublic(u"-//W3C//DTD HTML 4.01//EN");
         s.SetDoctypeSystem(u"http://www.w3.org/TR/html4/strict.dtd");
       },
       u"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n"
       u"<html>x</html>\n"},
      {"document type with a public identifier alone",
       [](TreeBuilder& t) { t.Text(t.Element(t.Root(), u"html"), u"x"); },
       [](KTOutputSettings& s) {
         s.SetIndent(false);
         // A public identifier alone gets no system literal.
         s.SetDoctypePublic(u"-//W3C//DTD HTML 4.01//EN");
       },
       u"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<html>x</html>\n"},
      {"document type with a system identifier alone",
       [](TreeBuilder& t) { t.Text(t.Element(t.Root(), u"html"), u"x"); },
       [](KTOutputSettings& s) {
         s.SetIndent(false);
         // A system identifier alone uses the SYSTEM keyword.
         s.SetDoctypeSystem(u"about:legacy-compat");
       },
       u"<!DOCTYPE html SYSTEM \"about:legacy-compat\">\n<html>x</html>\n"},
      {"version 5 alone: the declaration of HTML 5; other versions write none",
       [](TreeBuilder& t) { t.Text(t.Element(t.Root(), u"html"), u"x"); },
       [](KTOutputSettings& s) { s.SetVersion(u"5"); },
       u"<!DOCTYPE html>\n<html>x</html>\n"},
      {"version 5 and identifiers: the identifiers",
       [](TreeBuilder& t) { t.Element(t.Root(), u"html"); },
       [](KTOutputSettings& s) {
         // With indentation left on, the empty html gets no inner breaks, because its content is
         // not several nodes.
         s.SetVersion(u"5");
         // An identifier takes precedence over the short HTML 5 declaration.
         s.SetDoctypeSystem(u"a.dtd");
       },
       u"<!DOCTYPE html SYSTEM \"a.dtd\">\n<html></html>\n"},
      {"version 4.01 without identifiers writes no declaration",
       [](TreeBuilder& t) { t.Element(t.Root(), u"html"); },
       [](KTOutputSettings& s) { s.SetVersion(u"4.01"); },
       u"<html></html>\n"},
      {"cdata-section-elements apply to html output too",
       [](TreeBuilder& t) { t.Text(t.Element(t.Root(), u"pre"), u"a]]>b"); },
       [](KTOutputSettings& s) {
         s.SetIndent(false);
         // The list may start with white space. Traced: "a]]>b" is split after "a]]", which closes
         // with "]]>". A new section then opens with ">b", so no "]]>" appears inside a section.
         s.AppendCdataSectionElements(u" pre");
       },
       u"<pre><![CDATA[a]]]]><![CDATA[>b]]></pre>\n"},
      {"namespace declarations are escaped like attribute values",
       [](TreeBuilder& t) { t.Namespace(t.Element(t.Root(), u"div"), u"xmlns:p", u"urn:a&b"); },
       NoIndent, u"<div xmlns:p=\"urn:a&amp;b\"></div>\n"},
  };
  // Each row gets its own tree. EXPECT_EQ lets the loop go on past a failing row, which is
  // labelled by its what text.
  for (const HtmlCase& c : cases) {
    TreeBuilder tree;
    c.build(tree);
    EXPECT_EQ(SerializeHtml(tree, c.settings), c.expected) << c.what;
  }
}

// Indentation adds line breaks only: after the start tag of a block element
// whose content is several nodes and starts with no text, before its end tag
// when the content ends with no text, and after a block element followed by
// anything but text. Never at the top, inside p, pre or textarea, or around
// elements in a namespace.
TEST(KTResultSerializerHtmlTest, IndentationBreaksLinesAroundBlockElements) {
  // nullptr settings keep the html defaults, which indent. Each expected text spells out where
  // breaks fall.
  const HtmlCase cases[] = {
      {"content of several nodes, of one node, starting or ending with text",
       [](TreeBuilder& t) {
         KTXPathNode* body = t.Element(t.Root(), u"body");
         // d1 has two element children, so there is a break after its start tag, between the p
         // elements and before its end tag.
         KTXPathNode* d1 = t.Element(body, u"div");
         t.Text(t.Element(d1, u"p"), u"x");
         t.Text(t.Element(d1, u"p"), u"y");
         KTXPathNode* d2 = t.Element(body, u"div");
         // d2 starts with text, so no break follows its start tag. It ends with p, so a break
         // precedes </div>.
         t.Text(d2, u"t");
         t.Text(t.Element(d2, u"p"), u"x");
         // DIV in upper case is still a block. It starts with p, so a break follows the start tag.
         // It ends with text, so no break precedes its end tag, and none follows </p> before the
         // text.
         KTXPathNode* d3 = t.Element(body, u"DIV");
         t.Text(t.Element(d3, u"p"), u"x");
         t.Text(d3, u"t");
         // One child only, so no break appears inside this div, not even after its block p.
         t.Text(t.Element(t.Element(body, u"div"), u"p"), u"x");
       },
       nullptr,
       u"<body>\n<div>\n<p>x</p>\n<p>y</p>\n</div>\n<div>t<p>x</p>\n</div>\n<DIV>\n<p>x</p>t</DIV>\n"
       u"<div><p>x</p></div>\n</body>\n"},
      {"after a block element: a break before an element or comment, none before text or after inline ones",
       [](TreeBuilder& t) {
         KTXPathNode* ul = t.Element(t.Root(), u"ul");
         // An li followed by a comment gets a break. The comment is not a block, so no break
         // follows it.
         t.Text(t.Element(ul, u"li"), u"a");
         t.Comment(ul, u"c");
         t.Text(t.Element(ul, u"li"), u"b");
         // An li followed by text gets no break.
         t.Text(ul, u"t");
         t.Text(t.Element(ul, u"li"), u"c");
         // The empty text node does not stop the break after the li before it; the expected text
         // has "</li>\n<li>d".
         t.Text(ul, u"");
         t.Text(t.Element(ul, u"li"), u"d");
         // br and span are inline, so no breaks follow them. The block hr at the end of the
         // content is followed by a break before </ul>.
         t.Element(ul, u"br");
         t.Element(ul, u"span");
         t.Element(ul, u"hr");
       },
       nullptr, u"<ul>\n<li>a</li>\n<!--c--><li>b</li>t<li>c</li>\n<li>d</li>\n<br><span></span><hr>\n</ul>\n"},
      {"an inline or unknown parent still parts its block children; nothing between nodes at the top",
       [](TreeBuilder& t) {
         // span is not a block, so there is no break after its start tag or before its end tag.
         // Its block children are still separated by a break.
         KTXPathNode* span = t.Element(t.Root(), u"span");
         t.Element(span, u"div");
         t.Element(span, u"div");
         // The unknown foo behaves like span. The top-level span, foo and div are written with
         // nothing between them.
         KTXPathNode* foo = t.Element(t.Root(), u"foo");
         t.Element(foo, u"p");
         t.Element(foo, u"p");
         t.Element(t.Root(), u"div");
       },
       nullptr, u"<span><div></div>\n<div></div></span><foo><p></p>\n<p></p></foo><div></div>\n"},
      {"no break inside p, nor anywhere inside pre or textarea, whose white space shows",
       [](TreeBuilder& t) {
         KTXPathNode* body = t.Element(t.Root(), u"body");
         // p has several element children, yet gets no breaks inside, unlike div.
         KTXPathNode* p = t.Element(body, u"p");
         t.Element(p, u"div");
         t.Element(p, u"div");
         // Inside pre no break is written at any depth, even between divs within a span.
         KTXPathNode* span = t.Element(t.Element(body, u"pre"), u"span");
         t.Element(span, u"div");
         t.Element(span, u"div");
         KTXPathNode* pre = t.Element(body, u"PRE");
         t.Element(pre, u"div");
         t.Element(pre, u"div");
         // textarea is not a block (see the vocabulary table), yet its inside gets no breaks
         // either. The break before </body> comes from body's content ending in an element.
         KTXPathNode* textarea = t.Element(body, u"textarea");
         t.Element(textarea, u"div");
         t.Element(textarea, u"div");
       },
       nullptr,
       u"<body>\n<p><div></div><div></div></p>\n<pre><span><div></div><div></div></span></pre>\n"
       u"<PRE><div></div><div></div></PRE>\n<textarea><div></div><div></div></textarea>\n</body>\n"},
      {"nor anywhere inside script or style, which run as written",
       [](TreeBuilder& t) {
         KTXPathNode* head = t.Element(t.Root(), u"body");
         // style is a block, so a break follows it, but its own children run together.
         KTXPathNode* style = t.Element(head, u"style");
         t.Element(style, u"div");
         t.Element(style, u"div");
         // SCRIPT is not a block, so no break follows </SCRIPT>. Nothing inside it is broken, even
         // the div holding a p.
         KTXPathNode* span = t.Element(t.Element(head, u"SCRIPT"), u"span");
         t.Element(t.Element(span, u"div"), u"p");
         t.Element(span, u"div");
         t.Text(t.Element(head, u"div"), u"x");
       },
       nullptr,
       u"<body>\n<style><div></div><div></div></style>\n<SCRIPT><span><div><p></p></div><div></div></span></SCRIPT>"
       u"<div>x</div>\n</body>\n"},
      {"elements in a namespace are not HTML's: no breaks around them",
       [](TreeBuilder& t) {
         // Local names div and p would be blocks, but in urn:x they get no breaks at all.
         KTXPathNode* div = t.Element(t.Root(), u"x:div", u"urn:x");
         t.Element(div, u"x:p", u"urn:x");
         t.Element(div, u"x:p", u"urn:x");
       },
       nullptr, u"<x:div><x:p></x:p><x:p></x:p></x:div>\n"},
      {"the META counts as the head's first child, in every head",
       [](TreeBuilder& t) {
         KTXPathNode* html = t.Element(t.Root(), u"html");
         // The META makes this empty head's content one node, so no break is written inside it.
         t.Element(html, u"head");
         // The META plus text make several nodes starting with an element: a break follows <HEAD>.
         // The content ends in text, so none precedes </HEAD>.
         t.Text(t.Element(html, u"HEAD"), u"t");
       },
       nullptr,
       u"<html>\n<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head>\n"
       u"<HEAD>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">t</HEAD>\n</html>\n"},
  };
  for (const HtmlCase& c : cases) {
    TreeBuilder tree;
    c.build(tree);
    EXPECT_EQ(SerializeHtml(tree, c.settings), c.expected) << c.what;
  }
}

// The META goes into every head of no namespace; a content-type META of the
// result's own, in a head (or, for the head of the html element at the top,
// before it), is replaced by it in its place, and any further one there is
// left out: one declaration, naming the encoding the bytes are in.
TEST(KTResultSerializerHtmlTest, MetaDeclaresTheEncodingOnce) {
  // A null argument leaves that attribute out. CONTENT is in upper case so that a match on the
  // content attribute must fold case. A META that is kept is written with CONTENT as given.
  auto meta = [](TreeBuilder& t, KTXPathNode* parent, const char16_t* equiv, const char16_t* content) {
    KTXPathNode* m = t.Element(parent, u"meta");
    if (equiv) t.Attribute(m, u"http-equiv", equiv);
    if (content) t.Attribute(m, u"CONTENT", content);
    return m;
  };
  const HtmlCase cases[] = {
      {"the result's own META gives way to the serialiser's where it stands; a second one is left out",
       [&](TreeBuilder& t) {
         // The own META comes after title. It is replaced where it stands rather than moved to the
         // head's start, and its lang attribute is dropped.
         KTXPathNode* head = t.Element(t.Element(t.Root(), u"html"), u"head");
         t.Element(head, u"title");
         KTXPathNode* own = meta(t, head, u"content-TYPE", u"text/html; charset=ISO-8859-1");
         t.Attribute(own, u"lang", u"en");
         // A second content-type META in the same head is left out entirely.
         meta(t, head, u"Content-Type", u"x");
       },
       NoIndent,
       u"<html><head><title></title><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
       u"</head></html>\n"},
      {"a content-type META without content counts too; one of another kind does not",
       [&](TreeBuilder& t) {
         KTXPathNode* head = t.Element(t.Element(t.Root(), u"html"), u"head");
         // A refresh META is not a content-type one and is written as it is.
         meta(t, head, u"refresh", u"5");
         // Without content it still counts. The serializer's META takes its place after refresh.
         meta(t, head, u"Content-Type", nullptr);
       },
       NoIndent,
       u"<html><head><meta http-equiv=\"refresh\" CONTENT=\"5\">"
       u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head></html>\n"},
      {"a content-type META before the head stands for it, one in the head is left out; one in the body stays",
       [&](TreeBuilder& t) {
         KTXPathNode* html = t.Element(t.Root(), u"html");
         // Directly under the top html and before its head, this META is replaced in place and
         // stands for the head's META. The head then gets none of its own.
         meta(t, html, u"Content-Type", u"x");
         // This content-type META is left out, since the one before the head already declares the
         // encoding.
         meta(t, t.Element(html, u"head"), u"Content-Type", u"z");
         // A content-type META in body is outside any head and is written unchanged.
         meta(t, t.Element(html, u"body"), u"Content-Type", u"y");
       },
       NoIndent,
       u"<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"><head></head>"
       u"<body><meta http-equiv=\"Content-Type\" CONTENT=\"y\"></body></html>\n"},
      {"none of the own META's attributes or namespace declarations is written; an element in a namespace before "
       "the html element is passed over",
       [&](TreeBuilder& t) {
         // A namespaced element before html is written as XML and does not stop html from being
         // the top html element.
         t.Element(t.Root(), u"x:a", u"urn:x");
         KTXPathNode* own = meta(t, t.Element(t.Element(t.Root(), u"html"), u"head"), u"Content-Type", u"x");
         // The own META's xmlns:x and lang are not written: the replacement has only the two fixed
         // attributes.
         t.Namespace(own, u"xmlns:x", u"urn:x");
         t.Attribute(own, u"lang", u"en");
       },
       NoIndent,
       u"<x:a></x:a><html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head></html>\n"},
      {"a head or META in a namespace is not HTML's: the head of no namespace gets the META",
       [&](TreeBuilder& t) {
         KTXPathNode* html = t.Element(t.Root(), u"html");
         // The head and meta in urn:x are written as XML, meta with an end tag and no added
         // content, and are not treated as a content-type META.
         KTXPathNode* xhead = t.Element(html, u"head", u"urn:x");
         KTXPathNode* xmeta = t.Element(xhead, u"meta", u"urn:x");
         t.Attribute(xmeta, u"http-equiv", u"Content-Type");
         // The later head of no namespace gets the inserted META.
         t.Element(html, u"head");
       },
       NoIndent,
       u"<html><head><meta http-equiv=\"Content-Type\"></meta></head>"
       u"<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head></html>\n"},
      {"every head of no namespace gets the META, wherever it stands",
       [&](TreeBuilder& t) {
         // foo comes first, so HTML is not the first node. Both heads under HTML in upper case
         // still get the META, as does a head under div.
         t.Element(t.Root(), u"foo");
         KTXPathNode* html = t.Element(t.Root(), u"HTML");
         t.Element(html, u"head");
         t.Element(html, u"head");
         t.Element(t.Element(t.Root(), u"div"), u"head");
       },
       NoIndent,
       u"<foo></foo><HTML><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head>"
       u"<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head></HTML>"
       u"<div><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head></div>\n"},
      {"a head at the top, and one deeper than the html element's children",
       [&](TreeBuilder& t) {
         // A head at the top and one nested under html and div each get a META.
         t.Element(t.Root(), u"head");
         t.Element(t.Element(t.Element(t.Root(), u"html"), u"div"), u"head");
       },
       NoIndent,
       u"<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head>"
       u"<html><div><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head></div>"
       u"</html>\n"},
      {"a head away from the top with a content-type META of its own: that one is written as the serialiser's "
       "where it stands, a further one in that head is left out",
       [&](TreeBuilder& t) {
         // This head is away from the top, under body and div.
         KTXPathNode* body = t.Element(t.Element(t.Root(), u"html"), u"body");
         KTXPathNode* head = t.Element(t.Element(body, u"div"), u"head");
         t.Element(head, u"title");
         // The first content-type META after title is replaced there, and its lang attribute is
         // dropped.
         t.Attribute(meta(t, head, u"Content-Type", u"x"), u"lang", u"en");
         // The lower-case content-type META is a further one in this head and is left out.
         meta(t, head, u"content-type", u"y");
         // refresh is kept, following the replacement.
         meta(t, head, u"refresh", u"5");
       },
       NoIndent,
       u"<html><body><div><head><title></title><meta http-equiv=\"Content-Type\" content=\"text/html; "
       u"charset=UTF-8\"><meta http-equiv=\"refresh\" CONTENT=\"5\"></head></div></body></html>\n"},
  };
  // Same driver as above: a fresh tree per row, labelled by what.
  for (const HtmlCase& c : cases) {
    TreeBuilder tree;
    c.build(tree);
    EXPECT_EQ(SerializeHtml(tree, c.settings), c.expected) << c.what;
  }
}

// The static lookups fold case ("Br", "Style") and match whole names only ("brx"). They return
// false for the empty string and for a name longer than any listed one.
TEST(KTResultSerializerHtmlTest, VocabularyFoldsCaseAndKnowsItsLists) {
  EXPECT_TRUE(KTHtmlVocabulary::IsHtmlEmptyElement(u"Br"));
  EXPECT_FALSE(KTHtmlVocabulary::IsHtmlEmptyElement(u"brx"));
  EXPECT_TRUE(KTHtmlVocabulary::IsHtmlUriAttribute(u"Href"));
  EXPECT_TRUE(KTHtmlVocabulary::IsHtmlUriAttribute(u"longdesc"));
  EXPECT_FALSE(KTHtmlVocabulary::IsHtmlUriAttribute(u"title"));
  EXPECT_TRUE(KTHtmlVocabulary::IsHtmlBooleanAttribute(u"noshade"));
  EXPECT_TRUE(KTHtmlVocabulary::IsHtmlBlockElement(u"td"));
  EXPECT_FALSE(KTHtmlVocabulary::IsHtmlBlockElement(u"span"));
  EXPECT_TRUE(KTHtmlVocabulary::IsHtmlBlockElement(u"Style"));
  EXPECT_FALSE(KTHtmlVocabulary::IsHtmlBlockElement(u"script"));
  EXPECT_FALSE(KTHtmlVocabulary::IsHtmlBlockElement(u""));
  EXPECT_FALSE(KTHtmlVocabulary::IsHtmlBlockElement(u"averyveryverylongname"));
}

// Every listed element and attribute name is found with all its flags, in
// upper and lower case, and names that differ from one by a letter (the
// same length and first and last letters, a prefix, a longer form) are in
// no list.
TEST(KTResultSerializerHtmlTest, VocabularyFindsEveryListedNameAndNoNeighbour) {
  using V = KTHtmlVocabulary;
  // Flags are bits. Each row's expected value is the exact union, so a missing or extra bit fails.
  const unsigned empty = V::kEmptyElement, block = V::kBlockElement, raw = V::kRawTextElement,
                 verbatim = V::kVerbatimElement;
  struct Case {
    const char* name;
    unsigned flags;
  };
  // The listed names with their flags come first. After them come near neighbours, which must give
  // 0: same length with the same first and last letters, a prefix, a longer form, or a trailing
  // colon.
  const Case elements[] = {
      {"AREA", empty | block}, {"BASE", empty | block}, {"BASEFONT", empty}, {"BR", empty},
      {"COL", empty | block}, {"FRAME", empty | block}, {"HR", empty | block}, {"IMG", empty},
      {"INPUT", empty}, {"ISINDEX", empty | block}, {"LINK", empty | block}, {"META", empty | block},
      {"PARAM", empty | block}, {"ADDRESS", block}, {"BLOCKQUOTE", block}, {"BODY", block},
      {"CAPTION", block}, {"CENTER", block}, {"COLGROUP", block}, {"DD", block}, {"DIR", block},
      {"DIV", block}, {"DL", block}, {"DT", block}, {"FIELDSET", block}, {"FORM", block},
      {"FRAMESET", block}, {"H1", block}, {"H2", block}, {"H3", block}, {"H4", block}, {"H5", block},
      {"H6", block}, {"HEAD", block}, {"HTML", block}, {"LEGEND", block}, {"LI", block}, {"MENU", block},
      {"NOFRAMES", block}, {"NOSCRIPT", block}, {"OL", block}, {"OPTGROUP", block}, {"OPTION", block},
      {"P", block}, {"PRE", block | verbatim}, {"STYLE", block | raw | verbatim}, {"TABLE", block},
      {"TBODY", block}, {"TD", block}, {"TFOOT", block}, {"TH", block}, {"THEAD", block},
      {"TITLE", block}, {"TR", block}, {"UL", block}, {"SCRIPT", raw | verbatim}, {"TEXTAREA", verbatim},
      {"H7", 0}, {"HX", 0}, {"BX", 0}, {"PP", 0}, {"A", 0}, {"COLS", 0}, {"CO", 0}, {"TDD", 0},
      {"BASEFONTS", 0}, {"SPAN", 0}, {"PRX", 0}, {"SCRIPTS", 0}, {"NOSCRIPX", 0}, {"H1:", 0},
  };
  // NAME has its own flag rather than kUriAttribute, since whether it is a URI depends on the
  // element (a only, per the serializer cases above).
  const unsigned uri = V::kUriAttribute, boolean = V::kBooleanAttribute;
  const Case attributes[] = {
      {"ACTION", uri}, {"ARCHIVE", uri}, {"BACKGROUND", uri}, {"CITE", uri}, {"CLASSID", uri},
      {"CODEBASE", uri}, {"DATA", uri}, {"FOR", uri}, {"HREF", uri}, {"LONGDESC", uri},
      {"PROFILE", uri}, {"SRC", uri}, {"USEMAP", uri}, {"CHECKED", boolean}, {"COMPACT", boolean},
      {"DECLARE", boolean}, {"DEFER", boolean}, {"DISABLED", boolean}, {"ISMAP", boolean},
      {"MULTIPLE", boolean}, {"NOHREF", boolean}, {"NORESIZE", boolean}, {"NOSHADE", boolean},
      {"NOWRAP", boolean}, {"READONLY", boolean}, {"SELECTED", boolean}, {"NAME", V::kNameAttribute},
      {"CLASS", 0}, {"ID", 0}, {"HREFS", 0}, {"SRCX", 0}, {"NAMES", 0}, {"DATE", 0}, {"FORM", 0},
  };
  // The cast to unsigned char keeps std::tolower's argument in range for any char.
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // Widens each byte to one char16_t. This is correct for the ASCII names in these tables.
  auto wide = [](const std::string& text) { return std::u16string(text.begin(), text.end()); };
  // Each name is checked as written in upper case and again lower-cased.
  for (const Case& c : elements) {
    EXPECT_EQ(V::ElementFlags(wide(c.name)), c.flags) << c.name;
    EXPECT_EQ(V::ElementFlags(wide(lower(c.name))), c.flags) << c.name;
  }
  for (const Case& c : attributes) {
    EXPECT_EQ(V::AttributeFlags(wide(c.name)), c.flags) << c.name;
    EXPECT_EQ(V::AttributeFlags(wide(lower(c.name))), c.flags) << c.name;
  }
}

// HTML 4.01's %URI attributes, each on the elements its DTDs give that type
// and no other, in any case.
TEST(KTResultSerializerHtmlTest, UriAttributesAreThoseOfTheirElements) {
  // uri tells whether the attribute is a URI attribute on that element. The rows with false cover
  // an attribute paired with the wrong element, an empty element or attribute name, and an element
  // name with an extra letter.
  struct Case {
    const char* element;
    const char* attribute;
    bool uri;
  } cases[] = {
      {"form", "action", true},       {"object", "archive", true}, {"BODY", "Background", true},
      {"blockquote", "cite", true},   {"q", "cite", true},          {"del", "cite", true},
      {"ins", "CITE", true},          {"object", "classid", true}, {"object", "codebase", true},
      {"applet", "codebase", true},   {"object", "data", true},     {"script", "for", true},
      {"a", "href", true},            {"Area", "href", true},       {"link", "href", true},
      {"base", "href", true},         {"img", "longdesc", true},    {"frame", "longdesc", true},
      {"iframe", "longdesc", true},   {"head", "profile", true},    {"img", "src", true},
      {"script", "src", true},        {"input", "src", true},       {"frame", "src", true},
      {"IFRAME", "SRC", true},        {"img", "usemap", true},      {"input", "usemap", true},
      {"object", "usemap", true},     {"div", "href", false},       {"a", "src", false},
      {"p", "cite", false},           {"applet", "archive", false}, {"label", "for", false},
      {"table", "background", false}, {"img", "data", false},       {"a", "title", false},
      {"", "href", false},            {"a", "", false},             {"blockquotes", "longdesc", false},
  };
  // The pair is widened the same way as above, and a failure names the element and attribute.
  for (const Case& c : cases) {
    const std::string element(c.element), attribute(c.attribute);
    EXPECT_EQ(KTHtmlVocabulary::IsUriAttributeOf(std::u16string(element.begin(), element.end()),
                                                 std::u16string(attribute.begin(), attribute.end())),
              c.uri)
        << element << " " << attribute;
  }
}

}  // namespace
