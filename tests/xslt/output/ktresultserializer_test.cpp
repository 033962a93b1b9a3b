// KTResultSerializer: the xml method, the declaration, indentation, escaping,
// CDATA sections, the choice of method, encodings and unwritable characters.
// Hand-built result trees are checked against the exact texts the xml method
// defines, and against xsltproc (through xmllint's canonical form) where the
// re-parsed result is all that XSLT 1.0 fixes.
#include "xslt/output/ktresultserializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "ktresulttree_util.h"

using ktresulttree::TreeBuilder;

namespace {

// Builds a fresh serializer for each call and copies its text into a std::u16string while that
// serializer still exists. The copy stops at the first NUL character, so the byte-level checks
// below pass GetOutputLength to Encode instead of using this helper.
std::u16string Serialize(TreeBuilder& tree, const KTOutputSettings& settings) {
  KTResultSerializer serializer;
  serializer.SetResultRoot(tree.Root());
  return std::u16string(serializer.Serialize(settings));
}

// <a><b/><c>t</c></a>
void BuildABC(TreeBuilder& t) {
  KTXPathNode* a = t.Element(t.Root(), u"a");
  t.Element(a, u"b");
  // Element returns the node it appends, so the text "t" becomes the only child of c, and b stays
  // childless, which is written as <b/>.
  t.Text(t.Element(a, u"c"), u"t");
}

// One row of the table below: a label for failure messages, a tree builder, a settings editor
// (left uncalled if empty) and the exact UTF-16 text expected.
struct XmlCase {
  const char* what;
  std::function<void(TreeBuilder&)> build;
  std::function<void(KTOutputSettings&)> settings;
  std::u16string expected;
};

// Every row starts from default KTOutputSettings, and the first row shows what those give: a
// version 1.0, UTF-8 declaration followed by a line break, no indentation, and a final line break
// after the root element.
TEST(KTResultSerializerXmlTest, WritesTheDefinedText) {
  const XmlCase cases[] = {
      {"declaration on a line of its own, then the tree without line breaks inside", BuildABC, [](KTOutputSettings&) {},
       u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b/><c>t</c></a>\n"},
      {"indent: two spaces per level, mixed content inline",
       BuildABC, [](KTOutputSettings& s) { s.SetIndent(true); },
       u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n  <b/>\n  <c>t</c>\n</a>\n"},
      {"indent without declaration starts with the start tag", BuildABC,
       [](KTOutputSettings& s) {
         // Indentation here adds a line break and two spaces before each child of a, because a has
         // only element children; c keeps its text inline.
         s.SetIndent(true);
         s.SetOmitXmlDeclaration(true);
       },
       u"<a>\n  <b/>\n  <c>t</c>\n</a>\n"},
      {"omit-xml-declaration=no writes it with the version asked for", BuildABC,
       [](KTOutputSettings& s) {
         // Setting the flag to false explicitly behaves like the default and still writes the
         // declaration.
         s.SetOmitXmlDeclaration(false);
         // 1.1 is one of the two versions written as given; the next row shows that any other
         // value, even one holding a quote and "?>", becomes 1.0, so the asked text never reaches
         // the declaration.
         s.SetVersion(u"1.1");
         // Standalone adds standalone="yes" after the encoding pseudo-attribute.
         s.SetStandalone(true);
       },
       u"<?xml version=\"1.1\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<a><b/><c>t</c></a>\n"},
      {"a version of XML other than 1.0 and 1.1 is written as 1.0 (XSLT 1.0 §16.1)", BuildABC,
       [](KTOutputSettings& s) { s.SetVersion(u"2.0\"?><x"); },
       u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b/><c>t</c></a>\n"},
      {"an encoding not among the 38 is named UTF-8", BuildABC,
       [](KTOutputSettings& s) { s.SetEncoding(u"x-no-such-encoding"); },
       u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b/><c>t</c></a>\n"},
      {"doctype-system, and doctype-public with it", BuildABC,
       [](KTOutputSettings& s) {
         // With the declaration omitted, the DOCTYPE opens the output, and its name is the root
         // element's name, "a".
         s.SetOmitXmlDeclaration(true);
         // The public identifier comes first after PUBLIC, then the system literal from the next
         // line, and a line break follows the DOCTYPE.
         s.SetDoctypePublic(u"-//P//EN");
         s.SetDoctypeSystem(u"a.dtd");
       },
       u"<!DOCTYPE a PUBLIC \"-//P//EN\" \"a.dtd\">\n<a><b/><c>t</c></a>\n"},
      {"doctype-public alone writes no declaration", BuildABC,
       [](KTOutputSettings& s) {
         // No system identifier is given here, so the public one alone produces no DOCTYPE at all.
         s.SetOmitXmlDeclaration(true);
         s.SetDoctypePublic(u"-//P//EN");
       },
       u"<a><b/><c>t</c></a>\n"},
      {"an element with attributes only is an empty-element tag",
       [](TreeBuilder& t) {
         // The element has attributes but no children, so it is closed with "/>", and the
         // attributes come out in the order they were appended.
         KTXPathNode* e = t.Element(t.Root(), u"e");
         t.Attribute(e, u"x", u"1");
         t.Attribute(e, u"y", u"2");
       },
       [](KTOutputSettings& s) { s.SetOmitXmlDeclaration(true); },
       u"<e x=\"1\" y=\"2\"/>\n"},
      {"attribute values: markup, quote and line ends escaped, apostrophe kept",
       [](TreeBuilder& t) { t.Attribute(t.Element(t.Root(), u"e"), u"v", u"a<b\"c\r\nd\te'&>"); },
       [](KTOutputSettings& s) { s.SetOmitXmlDeclaration(true); },
       u"<e v=\"a&lt;b&quot;c&#13;&#10;d&#9;e'&amp;&gt;\"/>\n"},
      {"namespace declarations are escaped like attribute values",
       [](TreeBuilder& t) { t.Namespace(t.Element(t.Root(), u"e"), u"xmlns:p", u"urn:a&b<\"c\" d"); },
       [](KTOutputSettings& s) { s.SetOmitXmlDeclaration(true); },
       u"<e xmlns:p=\"urn:a&amp;b&lt;&quot;c&quot; d\"/>\n"},
      {"namespace declarations come before the attributes, each kind in tree order",
       [](TreeBuilder& t) {
         // Attributes and namespace nodes are appended interleaved. The expected text lists the
         // namespaces (q, then the default) and then the attributes (y, then x), so neither kind
         // is sorted by name.
         KTXPathNode* e = t.Element(t.Root(), u"e");
         t.Attribute(e, u"y", u"1");
         t.Namespace(e, u"xmlns:q", u"urn:q");
         t.Attribute(e, u"x", u"2");
         t.Namespace(e, u"xmlns", u"urn:d");
         t.Text(e, u"t");
       },
       [](KTOutputSettings& s) { s.SetOmitXmlDeclaration(true); },
       u"<e xmlns:q=\"urn:q\" xmlns=\"urn:d\" y=\"1\" x=\"2\">t</e>\n"},
      {"text escapes markup and CR; comments and processing instructions are written as they are",
       [](TreeBuilder& t) {
         // In text, <, > and & are escaped and both quotes are kept. CR becomes &#13; while LF
         // stays a raw line break, so a re-parse still reads a CR.
         KTXPathNode* e = t.Element(t.Root(), u"e");
         t.Text(e, u"a<b>&c\"'\r\n");
         t.Comment(e, u" x<y&z ");
         // Processing-instruction data is written with one space after the target; the empty value
         // on the next line yields <?empty?> with no space.
         t.Pi(e, u"pi", u"a<b&c");
         t.Pi(e, u"empty", u"");
       },
       [](KTOutputSettings& s) { s.SetOmitXmlDeclaration(true); },
       u"<e>a&lt;b&gt;&amp;c\"'&#13;\n<!-- x<y&z --><?pi a<b&c?><?empty?></e>\n"},
      {"disable-output-escaping text is written raw",
       [](TreeBuilder& t) { t.RawText(t.Element(t.Root(), u"e"), u"<br/>&amp;"); },
       [](KTOutputSettings& s) { s.SetOmitXmlDeclaration(true); },
       u"<e><br/>&amp;</e>\n"},
      {"cdata-section-elements splits a section around ]]>",
       [](TreeBuilder& t) {
         // Only a is listed as a CDATA element. Its text "a]]>b<" is split so that the first
         // section holds "a]]" and the second ">b<". The "<" stays unescaped inside the section,
         // while b's text is escaped as ordinary text.
         KTXPathNode* r = t.Element(t.Root(), u"r");
         t.Text(t.Element(r, u"a"), u"a]]>b<");
         t.Text(t.Element(r, u"b"), u"x<");
       },
       [](KTOutputSettings& s) {
         s.SetOmitXmlDeclaration(true);
         // Each entry is passed with a leading space; here the name is a in no namespace.
         s.AppendCdataSectionElements(u" a");
       },
       u"<r><a><![CDATA[a]]]]><![CDATA[>b<]]></a><b>x&lt;</b></r>\n"},
      {"a CR leaves a CDATA section as a reference, as in text",
       [](TreeBuilder& t) { t.Text(t.Element(t.Root(), u"a"), u"x\r\ny]]>\r"); },
       [](KTOutputSettings& s) {
         // Tracing "x\r\ny]]>\r": section "x", &#13;, section "\ny]]", section ">", &#13;, then an
         // empty section, because a new section opens after every reference, even at the end of
         // the text.
         s.SetOmitXmlDeclaration(true);
         s.AppendCdataSectionElements(u" a");
       },
       u"<a><![CDATA[x]]>&#13;<![CDATA[\ny]]]]><![CDATA[>]]>&#13;<![CDATA[]]></a>\n"},
      {"cdata-section-elements names from two xsl:output elements, one namespaced",
       [](TreeBuilder& t) {
         // Three elements test the namespaced lookup: a in no namespace, p:b in urn:x, and b in no
         // namespace.
         KTXPathNode* r = t.Element(t.Root(), u"r");
         t.Text(t.Element(r, u"a"), u"1");
         t.Text(t.Element(r, u"p:b", u"urn:x"), u"2");
         t.Text(t.Element(r, u"b"), u"3");
       },
       [](KTOutputSettings& s) {
         s.SetOmitXmlDeclaration(true);
         s.AppendCdataSectionElements(u" a");
         s.AppendCdataSectionElements(u" urn:x:b");
       },
       u"<r><a><![CDATA[1]]></a><p:b><![CDATA[2]]></p:b><b>3</b></r>\n"},
      {"an empty text node (value-of of an empty string) leaves an empty-element tag",
       [](TreeBuilder& t) {
         // An empty text node writes nothing, so a is still closed as <a/>.
         KTXPathNode* r = t.Element(t.Root(), u"r");
         t.Text(t.Element(r, u"a"), u"");
         KTXPathNode* b = t.Element(r, u"b");
         // In b, the empty text before "x" adds nothing, and b gets a normal start and end tag
         // around "x".
         t.Text(b, u"");
         t.Text(b, u"x");
       },
       [](KTOutputSettings& s) { s.SetOmitXmlDeclaration(true); },
       u"<r><a/><b>x</b></r>\n"},
      {"top level: a break after a comment followed by more and after the last node, none inside",
       [](TreeBuilder& t) {
         // With indent not set, a top-level comment that has a following node gets a line break
         // after it, as c and d show. The element and the processing instruction get none, and the
         // last node f is followed by the final break.
         t.Comment(t.Root(), u"c");
         t.Comment(t.Root(), u"d");
         t.Text(t.Element(t.Root(), u"a"), u"x");
         t.Comment(t.Root(), u"e");
         t.Pi(t.Root(), u"p", u"x");
         t.Comment(t.Root(), u"f");
       },
       [](KTOutputSettings& s) { s.SetOmitXmlDeclaration(true); },
       u"<!--c-->\n<!--d-->\n<a>x</a><!--e-->\n<?p x?><!--f-->\n"},
      {"top level: empty text neither counts as a following node nor breaks a line",
       [](TreeBuilder& t) {
         // The empty text after d is the last child, yet d still gets the final break; the empty
         // text between c and a leaves c's break unchanged.
         t.Comment(t.Root(), u"c");
         t.Text(t.Root(), u"");
         t.Element(t.Root(), u"a");
         t.Comment(t.Root(), u"d");
         t.Text(t.Root(), u"");
       },
       [](KTOutputSettings& s) { s.SetOmitXmlDeclaration(true); },
       u"<!--c-->\n<a/><!--d-->\n"},
      {"indent=\"no\": a break after the declaration only",
       [](TreeBuilder& t) {
         t.Comment(t.Root(), u"c");
         t.Element(t.Root(), u"a");
         t.Comment(t.Root(), u"d");
       },
       [](KTOutputSettings& s) {
         // An explicit indent=false differs from leaving indent unset: the only break follows the
         // declaration, with none after the DOCTYPE or comments and no final break.
         s.SetIndent(false);
         // The DOCTYPE uses the SYSTEM form because no public identifier is set.
         s.SetDoctypeSystem(u"a.dtd");
       },
       u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE a SYSTEM \"a.dtd\"><!--c--><a/><!--d-->"},
      {"indent: elements at the top stay where they are, comments and instructions inside are indented",
       [](TreeBuilder& t) {
         // Top-level whitespace text is written as is. It does not make the root count as mixed
         // content, and it places a after two spaces.
         t.Text(t.Root(), u"  ");
         KTXPathNode* a = t.Element(t.Root(), u"a");
         t.Comment(a, u"c");
         KTXPathNode* b = t.Element(a, u"b");
         t.Comment(b, u"c");
         t.Element(b, u"c");
         t.Pi(b, u"p", u"x");
         t.Pi(a, u"p", u"x");
         // A second top-level element: the expected text shows z written directly after </a>, with
         // no break or indent between them.
         t.Element(t.Root(), u"z");
       },
       [](KTOutputSettings& s) {
         s.SetOmitXmlDeclaration(true);
         s.SetIndent(true);
       },
       u"  <a>\n  <!--c-->\n  <b>\n    <!--c-->\n    <c/>\n    <?p x?>\n  </b>\n  <?p x?>\n</a><z/>\n"},
      {"indent: no indentation anywhere below mixed content, a CDATA section counting as text",
       [](TreeBuilder& t) {
         // f has text and an element child, so everything inside f, down to h and i, is written
         // with no added whitespace.
         KTXPathNode* a = t.Element(t.Root(), u"a");
         KTXPathNode* f = t.Element(a, u"f");
         t.Text(f, u"t");
         KTXPathNode* g = t.Element(f, u"g");
         t.Element(g, u"h");
         t.Element(g, u"i");
         KTXPathNode* c = t.Element(a, u"c");
         t.Text(c, u"x");
         t.Element(t.Element(c, u"g"), u"h");
       },
       [](KTOutputSettings& s) {
         s.SetOmitXmlDeclaration(true);
         s.SetIndent(true);
         // Listing c makes its text "x" a CDATA section, and the expected text shows that this
         // suppresses indentation below c just as plain text does in f.
         s.AppendCdataSectionElements(u" c");
       },
       u"<a>\n  <f>t<g><h/><i/></g></f>\n  <c><![CDATA[x]]><g><h/></g></c>\n</a>\n"},
  };
  // Each row gets its own tree and settings, so no row can affect another. The label follows any
  // failed comparison.
  for (const XmlCase& c : cases) {
    TreeBuilder tree;
    c.build(tree);
    KTOutputSettings settings;
    if (c.settings) c.settings(settings);
    EXPECT_EQ(Serialize(tree, settings), c.expected) << c.what;
  }
}

// Shows that, with no method set, Serialize picks html when the first element is named html in any
// letter case and has no namespace URI, with only whitespace text allowed before it. Every other
// case picks xml.
TEST(KTResultSerializerXmlTest, DefaultMethodIsHtmlOnlyForAnHtmlRootInNoNamespace) {
  struct Case {
    const char16_t* leadingText;
    const char16_t* name;
    const char16_t* uri;
    bool html;
  } cases[] = {
      {nullptr, u"html", nullptr, true},
      {u" \r\n\t", u"HTML", nullptr, true},
      {u" x ", u"html", nullptr, false},
      {nullptr, u"html", u"http://www.w3.org/1999/xhtml", false},
      {nullptr, u"htmlx", nullptr, false},
  };
  for (const Case& c : cases) {
    TreeBuilder tree;
    // A null leadingText means no text node precedes the element.
    if (c.leadingText) tree.Text(tree.Root(), c.leadingText);
    tree.Element(tree.Root(), c.name, c.uri);
    KTResultSerializer serializer;
    serializer.SetResultRoot(tree.Root());
    // The text is discarded; only the method chosen during Serialize is checked, through the two
    // predicates and the method name in GetOutputSettings.
    serializer.Serialize(KTOutputSettings());
    EXPECT_EQ(serializer.IsHtmlMethod(), c.html) << ktresulttree::Utf8(c.name);
    EXPECT_EQ(serializer.IsXmlMethod(), !c.html);
    EXPECT_EQ(serializer.GetOutputSettings().GetMethod(), c.html ? u"html" : u"xml");
  }
  // An explicit method wins, in any case of letters; an unknown one falls back.
  TreeBuilder tree;
  // The root is an html element, so html would be chosen if no method were set.
  tree.Element(tree.Root(), u"html");
  KTResultSerializer serializer;
  serializer.SetResultRoot(tree.Root());
  KTOutputSettings settings;
  // "XML" in capitals still selects xml, which overrides the html root.
  settings.SetMethod(u"XML");
  serializer.Serialize(settings);
  EXPECT_TRUE(serializer.IsXmlMethod());
  // The same serializer and settings are reused. A prefixed name that is not a known method falls
  // back to the root-based choice, which is html here, so the choice is made again on each
  // Serialize.
  settings.SetMethod(u"q:own");
  serializer.Serialize(settings);
  EXPECT_TRUE(serializer.IsHtmlMethod());
}

// Without SetResultRoot, Serialize returns an empty text, and the three write methods return false
// when given a null node.
TEST(KTResultSerializerXmlTest, NoRootLeavesTheOutputAndARootlessWriteIsRefused) {
  KTResultSerializer serializer;
  EXPECT_EQ(std::u16string(serializer.Serialize(KTOutputSettings())), u"");
  EXPECT_FALSE(serializer.WriteXmlNode(nullptr, {}));
  EXPECT_FALSE(serializer.WriteHtmlNode(nullptr));
  EXPECT_FALSE(serializer.WriteTextNode(nullptr));
}

// EscapeMarkup rewrites the string in place. The first call leaves quotes and CR/LF alone but
// escapes every &, including the one before "{". The second call, with the first two flags set,
// turns quotes into &quot; and CR LF into &#13;&#10;. With its third flag false, it leaves "&{d}"
// as is while still turning a lone & into &amp;.
TEST(KTResultSerializerXmlTest, EscapeMarkupFollowsItsFlags) {
  KTResultSerializer serializer;
  KTString text(u"<a \"b\" & {c} &{d}\r\n>");
  serializer.EscapeMarkup(text, false, false, true);
  EXPECT_EQ(text, u"&lt;a \"b\" &amp; {c} &amp;{d}\r\n&gt;");
  text = u"<a \"b\" & &{d}\r\n>";
  serializer.EscapeMarkup(text, true, true, false);
  EXPECT_EQ(text, u"&lt;a &quot;b&quot; &amp; &{d}&#13;&#10;&gt;");
}

// Characters an encoding cannot hold become references in text and attribute
// values; the bytes are those the front end writes with the same encoding id.
TEST(KTResultSerializerXmlTest, UnwritableCharactersBecomeReferences) {
  TreeBuilder tree;
  KTXPathNode* a = tree.Element(tree.Root(), u"a");
  // U+00E9 exists in ISO-8859-1 but U+20AC does not, so the attribute should come out as byte E9
  // followed by &#8364; (0x20AC = 8364).
  tree.Attribute(a, u"v", u"\u00e9\u20ac");
  // The surrogate pair for U+1D11E becomes one decimal reference to the code point, &#119070;
  // (0x1D11E = 65536 + 53534), not two references to its halves.
  tree.Text(a, u"\u00e9\u20ac\U0001D11E");
  KTOutputSettings settings;
  settings.SetEncoding(u"ISO-8859-1");
  KTResultSerializer serializer;
  serializer.SetResultRoot(tree.Root());
  const char16_t* text = serializer.Serialize(settings);
  EXPECT_EQ(serializer.GetEncodingId(), EncodingIdFromName(u"ISO-8859-1"));
  // The UTF-16 output is turned into bytes with the serializer's own encoding id and output
  // length, so the expected literal is checked byte for byte, and the declaration names the
  // encoding as it was set.
  EXPECT_EQ(ktresulttree::Encode(text, serializer.GetOutputLength(), serializer.GetEncodingId()),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<a v=\"\xE9&#8364;\">\xE9&#8364;&#119070;</a>\n");

  // UTF-8 holds every character.
  settings.SetEncoding(u"utf-8");
  // The same serializer is reused with a new encoding. The name keeps its lower case in the
  // declaration, and every character is written directly.
  EXPECT_EQ(std::u16string(serializer.Serialize(settings)),
            u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a v=\"\u00e9\u20ac\">\u00e9\u20ac\U0001D11E</a>\n");
}

// A CDATA section holds no references (XML 1.0 §2.7: nothing in it is
// markup), so a character the encoding cannot hold closes the section, is
// written as a reference and a new section opens after it, at the start,
// the middle and the end of the text, beside "]]>" and a CR. (xsltproc
// writes the reference inside the section, where it reads back as the six
// characters "&#8364;".)
TEST(KTResultSerializerXmlTest, UnwritableCharactersLeaveCdataSectionsAsReferences) {
  // The expected strings are ISO-8859-1 bytes. The literal "\xE9" "c" is split because a hex
  // escape would otherwise take the following c as another hex digit.
  struct Case {
    std::u16string text;
    std::string expected;
  } cases[] = {
      {u"\u20ac", "<![CDATA[]]>&#8364;<![CDATA[]]>"},
      {u"a\u20acb\u00e9c", "<![CDATA[a]]>&#8364;<![CDATA[b\xE9" "c]]>"},
      {u"x\u20ac\U0001D11E", "<![CDATA[x]]>&#8364;<![CDATA[]]>&#119070;<![CDATA[]]>"},
      {u"]]>\u20ac]]>\r<", "<![CDATA[]]]]><![CDATA[>]]>&#8364;<![CDATA[]]]]><![CDATA[>]]>&#13;<![CDATA[<]]>"},
  };
  // Every case puts the text in element c, which is listed as a CDATA element. The four cases put
  // the unwritable character alone, in the middle, next to a surrogate pair, and beside "]]>" and
  // a CR.
  for (const Case& c : cases) {
    TreeBuilder tree;
    tree.Text(tree.Element(tree.Root(), u"c"), c.text.c_str());
    KTOutputSettings settings;
    settings.SetEncoding(u"ISO-8859-1");
    settings.SetOmitXmlDeclaration(true);
    settings.AppendCdataSectionElements(u" c");
    KTResultSerializer serializer;
    serializer.SetResultRoot(tree.Root());
    const char16_t* text = serializer.Serialize(settings);
    EXPECT_EQ(ktresulttree::Encode(text, serializer.GetOutputLength(), serializer.GetEncodingId()),
              "<c>" + c.expected + "</c>\n")
        << c.expected;
  }
}

// These sites have no reference syntax, so an unwritable character must throw KTOutputError. The
// sites are names, comments, processing-instruction data (here under the html method) and any text
// under the text method.
TEST(KTResultSerializerXmlTest, UnwritableCharactersWhereNoReferenceMayStandAreErrors) {
  struct Case {
    const char* what;
    std::function<void(TreeBuilder&)> build;
    const char* method;
    KTOutputError::Site place;
  } cases[] = {
      {"element name", [](TreeBuilder& t) { t.Element(t.Root(), u"a\u20ac"); }, "xml",
       KTOutputError::kSiteName},
      {"attribute name", [](TreeBuilder& t) { t.Attribute(t.Element(t.Root(), u"a"), u"\u20ac", u"1"); },
       "xml", KTOutputError::kSiteName},
      {"comment", [](TreeBuilder& t) { t.Comment(t.Element(t.Root(), u"a"), u"\u20ac"); }, "xml",
       KTOutputError::kSiteComment},
      {"processing instruction", [](TreeBuilder& t) { t.Pi(t.Element(t.Root(), u"a"), u"p", u"\u20ac"); },
       "html", KTOutputError::kSiteProcessingInstruction},
      {"text output", [](TreeBuilder& t) { t.Text(t.Element(t.Root(), u"a"), u"x\u20ac"); }, "text",
       KTOutputError::kSiteTextOutput},
  };
  for (const Case& c : cases) {
    TreeBuilder tree;
    c.build(tree);
    KTOutputSettings settings;
    settings.SetEncoding(u"ISO-8859-1");
    // The method name is widened byte by byte into UTF-16, which works only for ASCII names such
    // as these.
    settings.SetMethod(KTString(std::u16string(c.method, c.method + std::strlen(c.method))));
    settings.AppendCdataSectionElements(u" c");
    KTResultSerializer serializer;
    serializer.SetResultRoot(tree.Root());
    try {
      serializer.Serialize(settings);
      // This line is reached only when Serialize returned without throwing.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const KTOutputError& error) {
      EXPECT_EQ(error.GetCharacter(), U'\u20ac') << c.what;
      EXPECT_EQ(error.GetSite(), c.place) << c.what;
      // The error also carries the node where the character stood.
      EXPECT_NE(error.GetNode(), nullptr) << c.what;
      const std::u16string message = error.GetMessage();
      // The message gives the code point as U+20AC, in upper-case hex, and names the encoding as
      // it was set.
      EXPECT_NE(message.find(u"U+20AC"), std::u16string::npos) << c.what;
      EXPECT_NE(message.find(u"ISO-8859-1"), std::u16string::npos) << c.what;
    }
  }
}

// XML 1.0 §2.2: xml and html output hold only XML characters. A C0 control
// other than tab, LF and CR, a lone surrogate, U+FFFE or U+FFFF is an error
// naming the character and where it stood, in any encoding and wherever it
// stands; text output writes every character as it is (XSLT 1.0 §16.3).
TEST(KTResultSerializerXmlTest, CharactersXmlDoesNotAllowAreErrors) {
  // The last entry holds only characters XML allows, including DEL, NEL, U+FFFD and supplementary
  // characters up to U+10FFFF. "\xDC00\xD800" is a low surrogate followed by a high one, and the
  // low one is the character reported.
  struct Case {
    std::u16string text;
    char32_t refused;  // 0: written
  } characters[] = {
      {u"a\x01" u"b", 0x01},   {u"\x1b[0m", 0x1B},       {u"a\x1f", 0x1F},        {u"\x08", 0x08},
      {u"a\uFFFEb", 0xFFFE},   {u"\uFFFF", 0xFFFF},      {u"a\xD800" u"b", 0xD800}, {u"\xDC00\xD800", 0xDC00},
      {u"a\xD800", 0xD800},    {u"\t\n\r \x7f\x85\uFFFD\U0001F600\U0010FFFF", 0},
  };
  // One site, with the method used, the tree it builds around the value, the site the error must
  // report and the phrase the message must contain. The CDATA site reports kSiteCData but uses the
  // same phrase as ordinary text.
  struct Place {
    const char* method;
    std::function<void(TreeBuilder&, const char16_t*)> build;
    KTOutputError::Site place;
    const char16_t* where;
  } places[] = {
      {"xml", [](TreeBuilder& t, const char16_t* v) { t.Attribute(t.Element(t.Root(), u"out"), u"x", v); },
       KTOutputError::kSiteAttribute, u"(in the attribute \"x\" of the element \"out\")"},
      {"xml", [](TreeBuilder& t, const char16_t* v) { t.Text(t.Element(t.Root(), u"out"), v); },
       KTOutputError::kSiteText, u"(in the text of the element \"out\")"},
      {"xml", [](TreeBuilder& t, const char16_t* v) { t.RawText(t.Element(t.Root(), u"out"), v); },
       KTOutputError::kSiteText, u"(in the text of the element \"out\")"},
      {"xml", [](TreeBuilder& t, const char16_t* v) { t.Text(t.Root(), v); }, KTOutputError::kSiteText,
       u"(in text at the top of the result)"},
      {"xml", [](TreeBuilder& t, const char16_t* v) { t.Comment(t.Root(), v); }, KTOutputError::kSiteComment,
       u"(in a comment)"},
      {"xml", [](TreeBuilder& t, const char16_t* v) { t.Pi(t.Root(), u"pi", v); },
       KTOutputError::kSiteProcessingInstruction, u"(in the processing instruction \"pi\")"},
      {"xml", [](TreeBuilder& t, const char16_t* v) { t.Text(t.Element(t.Root(), u"c"), v); },
       KTOutputError::kSiteCData, u"(in the text of the element \"c\")"},
      {"html", [](TreeBuilder& t, const char16_t* v) { t.Attribute(t.Element(t.Root(), u"a"), u"href", v); },
       KTOutputError::kSiteAttribute, u"(in the attribute \"href\" of the element \"a\")"},
      {"html", [](TreeBuilder& t, const char16_t* v) { t.Text(t.Element(t.Root(), u"script"), v); },
       KTOutputError::kSiteText, u"(in the text of the element \"script\")"},
      {"html", [](TreeBuilder& t, const char16_t* v) { t.Comment(t.Element(t.Root(), u"p"), v); },
       KTOutputError::kSiteComment, u"(in a comment)"},
  };
  // Every encoding, site and character is combined: 2 × 10 × 10 = 200 serialisations, each with a
  // fresh tree and serializer.
  for (const char16_t* encoding : {u"UTF-8", u"ISO-8859-1"}) {
    for (const Place& p : places) {
      for (const Case& c : characters) {
        TreeBuilder tree;
        p.build(tree, c.text.c_str());
        KTOutputSettings settings;
        settings.SetEncoding(encoding);
        settings.SetMethod(KTString(std::u16string(p.method, p.method + std::strlen(p.method))));
        // This makes element c, used by the CDATA site, a CDATA element; the other sites have no c
        // element.
        settings.AppendCdataSectionElements(u" c");
        KTResultSerializer serializer;
        serializer.SetResultRoot(tree.Root());
        const std::string what = std::string(p.method) + " " + ktresulttree::Utf8(p.where) + " " +
                                 std::to_string(static_cast<unsigned>(c.refused));
        try {
          serializer.Serialize(settings);
          // No error is allowed only for the all-allowed row, whose expected character is 0.
          EXPECT_EQ(c.refused, 0u) << what << ": no error";
        } catch (const KTOutputError& error) {
          // The encoding's own error (U+1F600 in a comment in ISO-8859-1).
          if (!error.IsNotXmlCharacter()) continue;
          // From here on, the error must be the not-an-XML-character kind, and it must name the
          // expected character and site.
          EXPECT_NE(c.refused, 0u) << what << ": " << ktresulttree::Utf8(error.GetMessage());
          EXPECT_EQ(error.GetCharacter(), c.refused) << what;
          EXPECT_EQ(error.GetSite(), p.place) << what;
          char hex[16];
          // With "%04X", the hex has at least four upper-case digits. The trailing space makes the
          // prefix match one exact code point, for example "U+001B " for 0x1B.
          std::snprintf(hex, sizeof hex, "U+%04X ", static_cast<unsigned>(c.refused));
          const std::u16string message = error.GetMessage();
          // rfind from position 0 returns 0 only if the message begins with this text.
          EXPECT_EQ(message.rfind(u"The character " + std::u16string(hex, hex + std::strlen(hex)), 0), 0u)
              << what << ": " << ktresulttree::Utf8(message);
          EXPECT_NE(message.find(p.where), std::u16string::npos) << what << ": " << ktresulttree::Utf8(message);
        }
      }
    }
  }
  // Text output: every character is written as it is.
  TreeBuilder tree;
  // Under the text method the same refused characters, and CR, come out unchanged, with no
  // declaration and no escaping.
  tree.Text(tree.Element(tree.Root(), u"a"), u"a\x01\x1b\uFFFE\r\n");
  KTOutputSettings settings;
  settings.SetMethod(u"text");
  EXPECT_EQ(Serialize(tree, settings), u"a\x01\x1b\uFFFE\r\n");
}

// XML 1.1 §2.2 lets the C1 controls but NEL stand only as references, and
// §2.11 reads NEL and LINE SEPARATOR as line feeds: under a 1.1 declaration
// text and attribute values hold them as references, CDATA sections leave
// them as references, and a C1 control in a comment is an error. Without the
// declaration the document is XML 1.0, where they are ordinary characters.
TEST(KTResultSerializerXmlTest, Xml11DocumentsHoldC1ControlsAndItsLineEndsAsReferences) {
  // Builds the same tree for each run: an attribute with NEL and U+0080, text with NEL, LINE
  // SEPARATOR, DEL, U+009F and NBSP, a CDATA element c with NEL and U+0084, and a caller-chosen
  // comment.
  auto build = [](TreeBuilder& t, const char16_t* comment) {
    KTXPathNode* e = t.Element(t.Root(), u"e");
    t.Attribute(e, u"a", u"x\x85y\x80");
    t.Text(e, u"a\x85" u"b\u2028c\x7f\x9f\u00a0");
    t.Text(t.Element(e, u"c"), u"p\x85q\x84");
    t.Comment(e, comment);
  };
  KTOutputSettings settings;
  settings.SetVersion(u"1.1");
  settings.AppendCdataSectionElements(u" c");
  TreeBuilder tree;
  build(tree, u"n\x85l\u2028");
  // Under 1.1, decimal references (133, 8232, 127, 159, 128, 132) replace NEL, LINE SEPARATOR, DEL
  // and the C1 controls in text and attributes, while NBSP stays. NEL and LINE SEPARATOR in the
  // comment stay raw.
  EXPECT_EQ(Serialize(tree, settings),
            u"<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n<e a=\"x&#133;y&#128;\">a&#133;b&#8232;c&#127;&#159;\u00a0"
            u"<c><![CDATA[p]]>&#133;<![CDATA[q]]>&#132;<![CDATA[]]></c><!--n\x85l\u2028--></e>\n");
  // The version setting stays 1.1, but omitting the declaration makes the output XML 1.0, so every
  // one of these characters is written raw and c holds a single section.
  settings.SetOmitXmlDeclaration(true);
  EXPECT_EQ(Serialize(tree, settings),
            u"<e a=\"x\x85y\x80\">a\x85" u"b\u2028c\x7f\x9f\u00a0<c><![CDATA[p\x85q\x84]]></c><!--n\x85l\u2028--></e>\n");

  TreeBuilder refused;
  // U+0090 is a C1 control other than NEL, and a comment has no reference syntax, so serialising
  // under 1.1 must throw.
  build(refused, u"x\x90");
  KTOutputSettings declared;
  declared.SetVersion(u"1.1");
  KTResultSerializer serializer;
  serializer.SetResultRoot(refused.Root());
  try {
    serializer.Serialize(declared);
    ADD_FAILURE() << "no error";
  } catch (const KTOutputError& error) {
    EXPECT_EQ(error.GetCharacter(), U'\x90');
    EXPECT_EQ(error.GetSite(), KTOutputError::kSiteComment);
    // The whole message is fixed: the code point, the reason and the site phrase in parentheses.
    EXPECT_EQ(std::u16string(error.GetMessage()),
              u"The character U+0090 cannot be written: XML 1.1 allows it only as a character reference (in a "
              u"comment)");
  }
}

// Without recursion: a result nested 100,000 deep serialises in every method.
TEST(KTResultSerializerXmlTest, DeepResultsSerialiseInEveryMethod) {
  constexpr int kDepth = 100000;
  TreeBuilder tree;
  KTXPathNode* node = tree.Element(tree.Root(), u"e");
  // The first element plus kDepth − 1 nested ones gives kDepth elements, with "x" in the
  // innermost.
  for (int i = 1; i < kDepth; ++i) node = tree.Element(node, u"e");
  tree.Text(node, u"x");
  for (const char16_t* method : {u"xml", u"html", u"text"}) {
    KTOutputSettings settings;
    settings.SetMethod(method);
    settings.SetOmitXmlDeclaration(true);
    // Indentation would make the text grow with the square of the depth.
    settings.SetIndent(false);
    KTResultSerializer serializer;
    serializer.SetResultRoot(tree.Root());
    std::u16string out = serializer.Serialize(settings);
    // The text method writes only the text nodes, so the whole output is "x".
    if (method == std::u16string_view(u"text")) {
      EXPECT_EQ(out, u"x");
      continue;
    }
    // Each level writes at least "<e>" and "</e>", 7 characters, so the output must exceed 700,000
    // characters.
    ASSERT_GT(out.size(), std::size_t(kDepth) * 7) << ktresulttree::Utf8(method);
    EXPECT_EQ(out.substr(0, 3), u"<e>");
    // The html method ends its document with a line break.
    const std::u16string_view end = method == std::u16string_view(u"html") ? u"</e>\n" : u"</e>";
    EXPECT_EQ(std::u16string_view(out).substr(out.size() - end.size()), end);
    EXPECT_NE(out.find(u"<e>x</e>"), std::u16string::npos);
  }
}

// With a sink, every method hands the same text over in bounded pieces, the
// encoding first; Serialize itself then returns an empty text.
TEST(KTResultSerializerXmlTest, SinkTakesTheTextInPieces) {
  // Records what the serializer hands a sink. BeginOutput must arrive once, with the encoding id,
  // before the pieces, which are joined into one text.
  struct Collect : KTOutputSink {
    void BeginOutput(int id, int) override {
      ++begun;
      encodingId = id;
    }
    void WriteOutput(const char16_t* text, size_t length) override {
      largest = std::max(largest, length);
      ++pieces;
      all.append(text, length);
    }
    int begun = 0;
    int encodingId = 0;
    size_t largest = 0;
    int pieces = 0;
    std::u16string all;
  };
  TreeBuilder tree;
  KTXPathNode* top = tree.Element(tree.Root(), u"top");
  // 20,000 items make the output far longer than 65,536 characters in every method; even the text
  // method writes 6 × 20,000 = 120,000. One piece cannot hold it, so more than one must arrive.
  for (int i = 0; i < 20000; ++i) {
    KTXPathNode* item = tree.Element(top, u"item");
    tree.Attribute(item, u"n", u"a<b");
    tree.Text(item, u"x & y\n");
  }
  for (const char16_t* method : {u"xml", u"html", u"text"}) {
    KTOutputSettings settings;
    settings.SetMethod(method);
    settings.SetEncoding(u"ISO-8859-1");
    settings.SetIndent(true);
    KTResultSerializer serializer;
    serializer.SetResultRoot(tree.Root());
    // The first run, without a sink, gives the whole text for comparison.
    const std::u16string whole = serializer.Serialize(settings);
    Collect sink;
    serializer.SetOutputSink(&sink);
    // With a sink set, the same serializer's Serialize returns an empty text, and the text goes to
    // the sink instead.
    EXPECT_EQ(std::u16string(serializer.Serialize(settings)), u"") << ktresulttree::Utf8(method);
    EXPECT_EQ(sink.begun, 1);
    EXPECT_EQ(sink.encodingId, serializer.GetEncodingId());
    EXPECT_EQ(sink.all, whole) << ktresulttree::Utf8(method);
    EXPECT_GT(sink.pieces, 1);
    EXPECT_LT(sink.largest, size_t{65536});
  }
}

// The canonical forms of our xml output and of xsltproc's output of a
// stylesheet that builds the same result tree are equal.
TEST(KTResultSerializerXmlTest, ReparsesLikeXsltprocOutput) {
  // Our output is compared with xsltproc's only after both are re-parsed and put in canonical
  // form, since XSLT 1.0 fixes no more than that.
  if (!HaveXsltproc() || !HaveXmllint()) {
    GTEST_SKIP() << "xsltproc or xmllint is not installed";
  }
  TreeBuilder tree;
  KTXPathNode* doc = tree.Element(tree.Root(), u"doc");
  tree.Namespace(doc, u"xmlns:p", u"urn:p");
  tree.Attribute(doc, u"a", u"x<y\"z\r\nw\tv'>&");
  // Add is used directly because Attribute takes no namespace URI, and p:b must be in urn:p.
  tree.Add(doc, kXPathAttribute, u"p:b", u"1", u"urn:p");
  tree.Text(tree.Element(doc, u"p:e", u"urn:p"), u"t & < > ]]> \"'\r");
  tree.Pi(doc, u"pi", u"data <x>");
  tree.Comment(doc, u" c < & ");
  tree.Element(doc, u"f");
  KTXPathNode* g = tree.Element(doc, u"g");
  tree.Text(g, u"\u00e9\u20ac\U0001D11E");
  tree.Text(tree.Element(doc, u"cd"), u"a]]>b<&");

  const std::string stylesheet =
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'"
      " xmlns:p='urn:p'>"
      "<xsl:output cdata-section-elements='cd'/>"
      "<xsl:template match='/'>"
      "<doc a='x&lt;y&quot;z&#13;&#10;w&#9;v&apos;&gt;&amp;' p:b='1'>"
      "<p:e>t &amp; &lt; &gt; ]]&gt; \"'&#13;</p:e>"
      "<xsl:processing-instruction name='pi'>data &lt;x&gt;</xsl:processing-instruction>"
      "<xsl:comment> c &lt; &amp; </xsl:comment>"
      "<f/><g>\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E</g><cd>a]]&gt;b&lt;&amp;</cd>"
      "</doc></xsl:template></xsl:stylesheet>";

  // US-ASCII holds neither é nor €, so references replace them in our output; ISO-8859-1 replaces
  // only € and U+1D11E.
  for (const char16_t* encoding : {u"UTF-8", u"ISO-8859-1", u"US-ASCII"}) {
    KTOutputSettings settings;
    settings.SetEncoding(encoding);
    settings.AppendCdataSectionElements(u" cd");
    KTResultSerializer serializer;
    serializer.SetResultRoot(tree.Root());
    const char16_t* text = serializer.Serialize(settings);
    ktresulttree::ScratchFolder folder;
    const std::string ours = ktresulttree::Encode(text, serializer.GetOutputLength(),
                                                  serializer.GetEncodingId());
    // xsltproc gets the same encoding through the stylesheet's xsl:output.
    std::string styled = stylesheet;
    // The 12 characters "<xsl:output " are replaced by the same start plus an encoding attribute,
    // so xsltproc writes in the same encoding.
    styled.replace(styled.find("<xsl:output "), 12,
                   "<xsl:output encoding='" + ktresulttree::Utf8(encoding) + "' ");
    // The stylesheet also serves as its own source; its one template matches "/" and ignores the
    // source's content.
    const std::string theirs = ktresulttree::Xsltproc(folder, styled);
    ASSERT_FALSE(theirs.empty());
    // The file names only keep the two texts apart in the scratch folder.
    EXPECT_EQ(ktresulttree::Canonical(folder, "ours.xml", ours),
              ktresulttree::Canonical(folder, "theirs.xml", theirs))
        << ktresulttree::Utf8(encoding) << "\nours: " << ours << "\ntheirs: " << theirs;
  }
}

// Text output is the text nodes alone, exactly as xsltproc writes it.
TEST(KTResultSerializerXmlTest, TextOutputMatchesXsltproc) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  TreeBuilder tree;
  KTXPathNode* a = tree.Element(tree.Root(), u"a");
  tree.Attribute(a, u"x", u"attr");
  tree.Comment(a, u"comment");
  // Under the text method, the attribute, comment and processing instruction are dropped, so the
  // expected output is "one <&> " then "two", a line feed and é, all unescaped.
  tree.Text(a, u"one <&> ");
  tree.Pi(a, u"pi", u"instruction");
  tree.Text(tree.Element(a, u"b"), u"two\n\u00e9");
  KTOutputSettings settings;
  settings.SetMethod(u"text");
  KTResultSerializer serializer;
  serializer.SetResultRoot(tree.Root());
  const char16_t* text = serializer.Serialize(settings);
  ktresulttree::ScratchFolder folder;
  const std::string theirs = ktresulttree::Xsltproc(
      folder,
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:output method='text'/><xsl:template match='/'>"
      "<a x='attr'><xsl:comment>comment</xsl:comment>one &lt;&amp;&gt; "
      "<xsl:processing-instruction name='pi'>instruction</xsl:processing-instruction>"
      "<b>two&#10;\xC3\xA9</b></a></xsl:template></xsl:stylesheet>");
  // Our text is compared as bytes in the serializer's chosen encoding with xsltproc's standard
  // output for the same tree.
  EXPECT_EQ(ktresulttree::Encode(text, serializer.GetOutputLength(), serializer.GetEncodingId()), theirs);
}

}  // namespace
