// End-to-end tests of what the serialiser writes into the output file: the
// result's CR and LF as they are in every method, nothing added inside the
// html elements whose white space shows, elements in a namespace and URI
// attributes in html output, one content-type META, characters XML does not
// allow, encoding aliases, byte-order marks and the XML version. Where XSLT
// 1.0 allows one result the output is compared with xsltproc's byte for
// byte; where this program departs from xsltproc by a rule of XSLT 1.0 §16
// the rule is asserted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "ktprogramrunner.h"
#include "ktxsltproc_util.h"

#ifndef OSTXSLT_PROGRAM
#error "OSTXSLT_PROGRAM must name the built program"
#endif

namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string Stylesheet(const std::string& output, const std::string& body) {
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n<xsl:param name=\"p\"/>\n"
         "<xsl:output " + output + "/>\n<xsl:template match=\"/\">" + body + "</xsl:template>\n</xsl:stylesheet>\n";
}

class SerialiserTest : public ::testing::Test {
 protected:
  // Our run of sheet.xsl on src.xml into ours.out; extra arguments follow.
  KTProgramResult RunOurs(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"-xml", "src.xml", "-xsl", "sheet.xsl", "-out", "ours.out"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return KTRunProgram(OSTXSLT_PROGRAM, arguments, folder_.Path());
  }

  // Writes the files, runs both programs and returns xsltproc's output;
  // ours is in ours.out.
  std::string RunBoth(const std::string& source, const std::string& stylesheet) {
    folder_.Write("src.xml", source);
    folder_.Write("sheet.xsl", stylesheet);
    KTProgramResult ours = RunOurs();
    EXPECT_EQ(ours.status, 0) << ours.err << stylesheet;
    KTProgramResult theirs = KTRunProgram(kKTXsltproc, {"-o", "theirs.out", "sheet.xsl", "src.xml"}, folder_.Path());
    EXPECT_EQ(theirs.status, 0) << theirs.err;
    return folder_.Read("theirs.out");
  }

  KTScratchFolder folder_;
};

// The result's characters reach the file as they are: the stylesheet's line
// ends play no part (XML 1.0 §2.11 reads them as LF), a CR of the result is
// a CR, and the serialiser's own line breaks are LF. Text output writes the
// CR itself (XSLT 1.0 §16.3); xml output writes it as "&#13;" so that a
// reader gets it back, and so does html output, where xsltproc writes it
// raw (an HTML reader, too, would take it for a line break).
TEST_F(SerialiserTest, CarriageReturnsAndLineFeedsReachTheFileAsTheyAre) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const std::string source = "<r>\r\n<t>a&#13;b&#13;&#10;c\r\nd</t>\r\n<u v=\"x&#13;y&#10;z\"/>\r\n</r>\r\n";
  const std::string body =
      "<html><body><p title=\"s&#13;t\"><xsl:value-of select=\"r/t\"/>|<xsl:value-of select=\"r/u/@v\"/>|"
      "<xsl:text>l&#13;m&#10;n&#13;&#10;o</xsl:text>|<xsl:value-of select=\"$p\"/></p>"
      "<pre><xsl:attribute name=\"title\"><xsl:value-of select=\"r/u/@v\"/></xsl:attribute>"
      "<xsl:copy-of select=\"r/t/text()\"/>\nline\n</pre></body></html>";
  for (const std::string method : {"xml", "html", "text"}) {
    const std::string lf = Stylesheet("method=\"" + method + "\" encoding=\"UTF-8\"", body);
    const std::string stylesheets[] = {
        lf,
        Replace(lf, "\n", "\r\n"),  // CR LF line ends
        Replace(lf, "\n", ""),      // no line break at all
    };
    for (const std::string& stylesheet : stylesheets) {
      std::string expected = RunBoth(source, stylesheet);
      if (method == "html") expected = Replace(expected, "\r", "&#13;");
      const std::string ours = folder_.Read("ours.out");
      EXPECT_EQ(ours, expected) << method << "\n" << stylesheet;
      if (method == "text") {
        EXPECT_NE(ours.find("a\rb\r\nc\nd"), std::string::npos) << ours;
      }
    }
  }
}

// XSLT 1.0 §16.2: the html method must not add white space where it
// changes rendering. Inside pre, textarea, script and style, at any depth,
// indent="yes" adds nothing: their content is written as with indent="no"
// (xsltproc adds line breaks inside them).
TEST_F(SerialiserTest, HtmlIndentationAddsNothingInsidePreTextareaScriptAndStyle) {
  const std::string content =
      "<pre>a<b>b</b><i><div>x</div><div>y</div><p><table><tr><td>1</td></tr></table></p></i></pre>"
      "<textarea><div>x</div><div/></textarea><script><div/><div><p>x</p></div></script>"
      "<style><div/><div/></style>";
  const std::string body = "<html><head><title>t</title></head><body><div>" + content + "<div/></div></body></html>";
  folder_.Write("src.xml", "<r/>");
  auto serialise = [&](const std::string& indent) {
    folder_.Write("sheet.xsl", Stylesheet("method=\"html\" indent=\"" + indent + "\"", body));
    KTProgramResult run = RunOurs();
    EXPECT_EQ(run.status, 0) << run.err;
    return folder_.Read("ours.out");
  };
  const std::string indented = serialise("yes");
  const std::string plain = serialise("no");
  ASSERT_NE(indented, plain);  // indent="yes" does break lines elsewhere
  for (const std::string name : {"pre", "textarea", "script", "style"}) {
    auto element = [&](const std::string& text) {
      const size_t start = text.find("<" + name + ">");
      const size_t end = text.find("</" + name + ">");
      EXPECT_TRUE(start != std::string::npos && end != std::string::npos) << text;
      return start == std::string::npos || end == std::string::npos ? std::string() : text.substr(start, end - start);
    };
    EXPECT_EQ(element(indented), element(plain)) << name << "\n" << indented;
    EXPECT_EQ(element(indented).find('\n'), std::string::npos) << name;
  }
}

// XSLT 1.0 §16.2: an element whose expanded-name has a non-null namespace
// URI is output as XML. The html output holds each such element exactly as
// xsltproc's xml method writes it (xsltproc's html method does not), but
// for an empty one, which gets an end tag: "<g/>" becomes "<g></g>", since an
// HTML reader takes an empty-element tag for a start tag alone.
TEST_F(SerialiserTest, HtmlWritesElementsInANamespaceAsTheXmlMethodDoes) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const std::string elements[] = {
      "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>a&lt;b &amp; c</script><g/><br/>"
      "<text x=\"a&#10;b\" selected=\"selected\" href=\"a b&#233;\">t</text></svg>",
      "<s:br xmlns:s=\"urn:s\"/>",
      "<link xmlns=\"urn:atom\">u</link>",
      "<s:p xmlns:s=\"urn:s\"><s:img src=\"x\"/></s:p>",
  };
  for (const std::string& element : elements) {
    const std::string asXml = KTWithoutDeclaration(
        RunBoth("<r/>", Stylesheet("method=\"xml\" encoding=\"UTF-8\" omit-xml-declaration=\"yes\"", element)));
    ASSERT_FALSE(asXml.empty());
    std::string written = asXml.substr(0, asXml.size() - 1);  // without the last line break
    // In xsltproc's output '>' in a value is "&gt;": each "/>" ends a tag.
    for (size_t end = written.find("/>"); end != std::string::npos; end = written.find("/>", end)) {
      const size_t start = written.rfind('<', end) + 1;
      const size_t nameEnd = written.find_first_of(" />", start);
      const std::string close = "></" + written.substr(start, nameEnd - start) + ">";
      written.replace(end, 2, close);
      end += close.size();
    }
    RunBoth("<r/>", Stylesheet("method=\"html\" encoding=\"UTF-8\"", "<html><body><p>" + element + "</p></body></html>"));
    const std::string ours = folder_.Read("ours.out");
    EXPECT_NE(ours.find("<p>" + written + "</p>"), std::string::npos) << written << "\n" << ours;
  }
}

// XSLT 1.0 §16.2: in URI attributes only non-ASCII characters are escaped,
// as %HH of their UTF-8 bytes; spaces and line breaks stand as written
// (xsltproc drops leading white space and escapes spaces).
TEST_F(SerialiserTest, HtmlUriAttributesEscapeOnlyNonAsciiCharacters) {
  folder_.Write("src.xml", "<r/>");
  folder_.Write("sheet.xsl", Stylesheet("method=\"html\" indent=\"no\"",
                                        "<a href=\"&#10;  a b&#233;?x=&#1105;&amp;y=[1]|%41#&#x1F600;\">l</a>"
                                        "<img src=\" s.png \"/><form action=\"do&#9;it\"/>"));
  KTProgramResult run = RunOurs();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(folder_.Read("ours.out"),
            "<a href=\"\n  a b%C3%A9?x=%D1%91&amp;y=[1]|%41#%F0%9F%98%80\">l</a><img src=\" s.png \">"
            "<form action=\"do\tit\"></form>\n");
}

// Every element and attribute name the html method treats apart (empty,
// block, raw-text and verbatim elements; URI and boolean attributes, name
// on a), in lower, upper and mixed case, beside names in no list that share
// a length and a first letter with listed ones: written as xsltproc writes
// them. The lists are searched through a filter on length and first letter,
// so a listed name the filter turned away shows here. An empty li is left
// out: xsltproc writes it without its end tag. A boolean attribute's value
// is its own name, the one value XSLT 1.0 §16.2 minimises (xsltproc
// minimises any); href, src and action hold a character to escape only on
// the elements that give them the %URI type in HTML 4.01 (xsltproc escapes
// them on every element).
TEST_F(SerialiserTest, HtmlNamesOfEveryListInEveryCaseAsXsltprocWritesThem) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const std::string elements[] = {
      "area", "base", "basefont", "br", "col", "frame", "hr", "img", "input", "isindex", "link", "meta",
      "param", "address", "blockquote", "body", "caption", "center", "colgroup", "dd", "dir", "div",
      "dl", "dt", "fieldset", "form", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "legend", "menu",
      "noframes", "noscript", "ol", "optgroup", "option", "p", "pre", "style", "table", "tbody", "td",
      "tfoot", "th", "thead", "title", "tr", "ul", "script", "textarea", "span", "a", "b", "em", "font",
      "bz", "are", "brx", "h7", "tables"};
  const std::string attributes[] = {
      "action", "href", "src", "checked", "compact", "declare", "defer", "disabled", "ismap", "multiple",
      "nohref", "noresize", "noshade", "nowrap", "readonly", "selected", "name", "class", "hrefx", "nam",
      "srd", "checkef"};
  auto cased = [](std::string name, int form) {
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (form == 1 || (form == 2 && i == 0)) name[i] = static_cast<char>(std::toupper(name[i]));
    }
    return name;
  };
  const std::string booleans[] = {"checked", "compact", "declare", "defer", "disabled", "ismap", "multiple",
                                  "nohref", "noresize", "noshade", "nowrap", "readonly", "selected"};
  const std::string uriPairs[] = {"action form", "href a", "href area", "href base", "href link", "src frame",
                                  "src img", "src input", "src script"};
  auto among = [](const auto& list, const std::string& item) {
    return std::find(std::begin(list), std::end(list), item) != std::end(list);
  };
  std::string body = "<html><head/><body>";
  for (const std::string& element : elements) {
    for (int form = 0; form < 3; ++form) {
      const std::string name = cased(element, form);
      body += "<div><" + name;
      for (const std::string& attribute : attributes) {
        const std::string written = cased(attribute, form);
        std::string value = "x&#233;&lt;" + attribute;
        if (among(booleans, attribute)) {
          value = form == 1 ? written : attribute;
        } else if ((attribute == "href" || attribute == "src" || attribute == "action") &&
                   !among(uriPairs, attribute + " " + element)) {
          value = "x&lt;" + attribute;
        }
        body += " " + written + "=\"" + value + "\"";
      }
      body += "/></div>";
    }
  }
  body += "</body></html>";
  const std::string expected = RunBoth("<r/>", Stylesheet("method=\"html\"", body));
  EXPECT_EQ(folder_.Read("ours.out"), expected);
}

// Where xsltproc's html method departs from XSLT 1.0 §16.2 the answer is
// the recommendation's, written out:
// - a boolean attribute is minimised only when its value is its own name
//   (case aside): checked="yes" keeps its value (xsltproc writes "checked");
// - the URI attributes whose non-ASCII characters are escaped are HTML
//   4.01's %URI attributes on the elements that give them that type (§B.2.1
//   of HTML 4.01): cite, longdesc, usemap, profile, codebase, classid, data,
//   background, archive of object... (xsltproc escapes only href, src, action
//   and name on a, and those on every element);
// - every head the html method writes gets the META, not only the head of
//   the html element at the top.
TEST_F(SerialiserTest, HtmlBooleanAndUriAttributesAndTheMetaOfEveryHead) {
  folder_.Write("src.xml", "<r/>");
  const std::string meta = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">";
  struct Case {
    std::string body;
    std::string expected;
  } cases[] = {
      {"<p><input checked=\"yes\" disabled=\"disabled\" readonly=\"\" ismap=\"ISMAP\"/>"
       "<option SELECTED=\"Selected\"/><option selected=\"true\"/><hr noshade=\"noshade \"/></p>",
       "<p><input checked=\"yes\" disabled readonly=\"\" ismap><option SELECTED></option>"
       "<option selected=\"true\"></option><hr noshade=\"noshade \"></p>\n"},
      {"<html><head profile=\"/p/&#233;\"/><body background=\"b&#233;.png\"><blockquote cite=\"/q?&#233; x\"/>"
       "<q cite=\"&#233;\"/><ins cite=\"&#233;\"/><del cite=\"&#233;\"/>"
       "<img src=\"&#233;.png\" longdesc=\"d&#233;\" usemap=\"#m&#233;\"/>"
       "<object data=\"&#233;\" classid=\"&#233;\" codebase=\"&#233;/\" archive=\"a&#233; b&#233;\" "
       "usemap=\"#&#233;\"/><applet codebase=\"&#233;\" archive=\"&#233;\"/><form action=\"&#233;\"/>"
       "<input src=\"&#233;\" usemap=\"#&#233;\"/><script src=\"&#233;.js\" for=\"&#233;\"/>"
       "<iframe src=\"&#233;\" longdesc=\"&#233;\"/><frame src=\"&#233;\" longdesc=\"&#233;\"/>"
       "<link href=\"&#233;\"/><base href=\"&#233;\"/><area href=\"&#233;\"/>"
       "<div href=\"&#233;\" src=\"&#233;\" cite=\"&#233;\" longdesc=\"&#233;\"/><label for=\"&#233;\"/>"
       "<A Href=\"&#233;\" NAME=\"&#233;\"/></body></html>",
       "<html><head profile=\"/p/%C3%A9\">" + meta + "</head><body background=\"b%C3%A9.png\">"
       "<blockquote cite=\"/q?%C3%A9 x\"></blockquote><q cite=\"%C3%A9\"></q><ins cite=\"%C3%A9\"></ins>"
       "<del cite=\"%C3%A9\"></del><img src=\"%C3%A9.png\" longdesc=\"d%C3%A9\" usemap=\"#m%C3%A9\">"
       "<object data=\"%C3%A9\" classid=\"%C3%A9\" codebase=\"%C3%A9/\" archive=\"a%C3%A9 b%C3%A9\" "
       "usemap=\"#%C3%A9\"></object><applet codebase=\"%C3%A9\" archive=\"\xC3\xA9\"></applet>"
       "<form action=\"%C3%A9\"></form><input src=\"%C3%A9\" usemap=\"#%C3%A9\">"
       "<script src=\"%C3%A9.js\" for=\"%C3%A9\"></script><iframe src=\"%C3%A9\" longdesc=\"%C3%A9\"></iframe>"
       "<frame src=\"%C3%A9\" longdesc=\"%C3%A9\"><link href=\"%C3%A9\"><base href=\"%C3%A9\">"
       "<area href=\"%C3%A9\"><div href=\"\xC3\xA9\" src=\"\xC3\xA9\" cite=\"\xC3\xA9\" longdesc=\"\xC3\xA9\"></div>"
       "<label for=\"\xC3\xA9\"></label><A Href=\"%C3%A9\" NAME=\"%C3%A9\"></A></body></html>\n"},
      {"<html><body><div><head><title>t</title></head></div><HEAD/></body></html>",
       "<html><body><div><head>" + meta + "<title>t</title></head></div><HEAD>" + meta + "</HEAD></body></html>\n"},
      {"<doc><head><meta http-equiv=\"content-type\" content=\"x\"/><meta http-equiv=\"Content-Type\"/></head></doc>",
       "<doc><head>" + meta + "</head></doc>\n"},
  };
  for (const Case& c : cases) {
    folder_.Write("sheet.xsl", Stylesheet("method=\"html\" indent=\"no\"", c.body));
    KTProgramResult run = RunOurs();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(folder_.Read("ours.out"), c.expected) << c.body;
  }
}

// An empty element in a namespace gets a start tag and an end tag in html
// output, as xsltproc writes it: an HTML reader takes "<div/>" for a start
// tag alone.
TEST_F(SerialiserTest, HtmlEmptyElementsInANamespaceHaveEndTagsAsXsltprocWritesThem) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const std::string body =
      "<html><body><div xmlns=\"http://www.w3.org/1999/xhtml\"/><z:script xmlns:z=\"urn:z\" src=\"a.js\"/>"
      "<z:p xmlns:z=\"urn:z\"><z:br/>t<z:img a=\"1\"/></z:p><p><z:q xmlns:z=\"urn:z\"/></p></body></html>";
  for (const std::string indent : {"yes", "no"}) {
    const std::string expected = RunBoth("<r/>", Stylesheet("method=\"html\" indent=\"" + indent + "\"", body));
    EXPECT_EQ(folder_.Read("ours.out"), expected) << indent;
  }
}

// One content-type META per head: the stylesheet's own is replaced by the
// serialiser's, which names the output encoding (xsltproc keeps one without
// a content attribute beside its own).
TEST_F(SerialiserTest, HtmlHeadHoldsOneContentTypeMeta) {
  const std::string metas[] = {
      "<meta http-equiv=\"Content-Type\"/>",
      "<meta http-equiv=\"content-type\" content=\"text/html; charset=KOI8-R\" lang=\"ru\"/>",
      "<meta http-equiv=\"Content-Type\" content=\"text/html\"/><meta http-equiv=\"CONTENT-TYPE\" content=\"x\"/>",
  };
  folder_.Write("src.xml", "<r/>");
  for (const std::string& meta : metas) {
    folder_.Write("sheet.xsl", Stylesheet("method=\"html\" encoding=\"ISO-8859-1\"",
                                          "<html><head><title>t</title>" + meta +
                                              "<meta name=\"k\" content=\"v\"/></head><body/></html>"));
    KTProgramResult run = RunOurs();
    ASSERT_EQ(run.status, 0) << run.err;
    std::string ours = folder_.Read("ours.out");
    std::string folded = ours;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string declaration = "http-equiv=\"content-type\"";
    const size_t first = folded.find(declaration);
    ASSERT_NE(first, std::string::npos) << ours;
    EXPECT_EQ(folded.find(declaration, first + 1), std::string::npos) << meta << "\n" << ours;
    EXPECT_NE(ours.find("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">"),
              std::string::npos)
        << ours;
    EXPECT_NE(ours.find("<meta name=\"k\" content=\"v\">"), std::string::npos) << ours;
  }
}

// XML 1.0 §2.2: a C0 control other than tab, LF and CR is no character of
// an XML document. In xml and html output it is an error that names the
// character and where it stood, and no file is written. Text output is
// plain text, written without any escaping (XSLT 1.0 §16.3): the control
// characters are written as they are.
TEST_F(SerialiserTest, ControlCharactersAreErrorsInXmlAndHtmlOutput) {
  folder_.Write("src.xml", "<r/>");
  const std::string param = "p='a\x01\x1b[31mb'";
  struct Case {
    const char* method;
    const char* body;
    const char* character;
    const char* place;
  } cases[] = {
      {"xml", "<out x=\"{$p}\"/>", "U+0001", "in the attribute \"x\" of the element \"out\""},
      {"xml", "<out><xsl:value-of select=\"substring($p, 3)\"/></out>", "U+001B", "in the text of the element \"out\""},
      {"xml", "<out><xsl:comment><xsl:value-of select=\"$p\"/></xsl:comment></out>", "U+0001", "in a comment"},
      {"xml", "<xsl:processing-instruction name=\"pi\"><xsl:value-of select=\"$p\"/></xsl:processing-instruction>",
       "U+0001", "in the processing instruction \"pi\""},
      {"xml", "<xsl:value-of select=\"$p\"/>", "U+0001", "in text at the top of the result"},
      {"html", "<html><body><p title=\"{$p}\">x</p></body></html>", "U+0001",
       "in the attribute \"title\" of the element \"p\""},
      {"html", "<html><body><a href=\"{$p}\">x</a></body></html>", "U+0001",
       "in the attribute \"href\" of the element \"a\""},
      {"html", "<html><body><script><xsl:value-of select=\"$p\"/></script></body></html>", "U+0001",
       "in the text of the element \"script\""},
  };
  for (const Case& c : cases) {
    folder_.Write("sheet.xsl", Stylesheet(std::string("method=\"") + c.method + "\"", c.body));
    KTProgramResult run = RunOurs({"-param", param});
    EXPECT_EQ(run.status, 1) << c.body;
    EXPECT_FALSE(folder_.Exists("ours.out")) << c.body;
    EXPECT_NE(run.err.find(std::string("The character ") + c.character + " cannot be written: XML 1.0 does not "
                           "allow it (" + c.place + ")"),
              std::string::npos)
        << c.body << "\n" << run.err;
  }

  // xsltproc refuses such a parameter value, so the rule stands alone here.
  folder_.Write("sheet.xsl", Stylesheet("method=\"text\"", "<xsl:value-of select=\"$p\"/>"));
  KTProgramResult text = RunOurs({"-param", param});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(folder_.Read("ours.out"), "a\x01\x1b[31mb");
}

// IANA aliases select their encoding, and the declaration and META name the
// encoding as the stylesheet does; version="1.1" is written as 1.1.
TEST_F(SerialiserTest, EncodingAliasesAndTheXmlVersionAsXsltprocWritesThem) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const std::string body = "<o a=\"&#233;&#x20AC;\">caf&#233; &#x20AC;</o>";
  const std::string outputs[] = {
      "encoding=\"latin1\"",      "encoding=\"l1\"",   "encoding=\"IBM819\"", "encoding=\"csISOLatin1\"",
      "encoding=\"ISO_8859-1\"",  "encoding=\"UTF-8\" version=\"1.1\"",   "encoding=\"latin2\" version=\"1.1\"",
  };
  for (const std::string& output : outputs) {
    const std::string expected = RunBoth("<r/>", Stylesheet(output, body));
    EXPECT_EQ(folder_.Read("ours.out"), expected) << output;
  }
  const std::string html = "<html><head/><body><p>caf&#233;</p></body></html>";
  const std::string expected = RunBoth("<r/>", Stylesheet("method=\"html\" encoding=\"latin1\"", html));
  EXPECT_EQ(folder_.Read("ours.out"), expected);
  ASSERT_NE(expected.find("caf\xE9"), std::string::npos);
}

// Each character the escaping rules treat apart (markup, the quotes, tab and
// LF, '&' before '{', characters beyond ASCII and beyond the encoding) at the
// start, the middle and the end of a text, and alone, in text, attributes,
// comments and processing instructions: written as xsltproc writes it, in an
// encoding that holds every character and in one that does not. A text
// without such a character is copied whole, so a character the copy misses
// shows here.
TEST_F(SerialiserTest, EscapedCharactersAtEveryPlaceOfATextAsXsltprocWritesThem) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const std::string characters[] = {"&lt;", "&gt;", "&amp;", "&quot;", "'", "&#9;", "&#10;",
                                    "&amp;{", "&#233;", "&#x20AC;", "&#x1D11E;", "@", "?", " "};
  std::string source = "<r>";
  for (const std::string& c : characters) {
    for (const std::string& text : {c, c + "ab", "ab" + c + "cd", "ab" + c})
      source += "<t>" + text + "</t><u v=\"" + text + "\"/>";
  }
  source += "</r>";
  // Comments and processing instructions take no references: their texts
  // keep to the characters both encodings hold.
  const std::string body =
      "<o><xsl:for-each select=\"r/t\"><e a=\"{.}\" b=\"{following-sibling::u[1]/@v}\">"
      "<xsl:value-of select=\".\"/></e><xsl:if test=\"not(contains(., '&#x20AC;') or contains(., '&#x1D11E;') "
      "or contains(., '--') or contains(., '?'))\"><xsl:comment><xsl:value-of select=\".\"/></xsl:comment>"
      "<xsl:processing-instruction name=\"p\"><xsl:value-of select=\".\"/></xsl:processing-instruction>"
      "</xsl:if></xsl:for-each></o>";
  // Text output in an encoding that lacks a character is an error here
  // (XSLT 1.0 §16.3 has no references), where xsltproc writes a reference.
  for (const std::string method : {"xml", "text"}) {
    for (const std::string encoding : {"UTF-8", "ISO-8859-1"}) {
      if (method == "text" && encoding != "UTF-8") continue;
      const std::string output = "method=\"" + method + "\" encoding=\"" + encoding + "\"";
      const std::string expected = RunBoth(source, Stylesheet(output, body));
      EXPECT_EQ(folder_.Read("ours.out"), expected) << output;
    }
  }
  // The html method: text and attributes without the quote, whose attribute
  // xsltproc writes between apostrophes, and without "&{", which it writes
  // as "&amp;{" in some encodings (XSLT 1.0 §16.2 leaves "&{" as it is).
  const std::string html =
      "<html><body><xsl:for-each select=\"r/t[not(contains(., '&quot;') or contains(., '&amp;{'))]\">"
      "<p title=\"{.}x\">"
      "<xsl:value-of select=\".\"/></p></xsl:for-each></body></html>";
  for (const std::string encoding : {"UTF-8", "ISO-8859-1"}) {
    const std::string output = "method=\"html\" encoding=\"" + encoding + "\"";
    const std::string expected = RunBoth(source, Stylesheet(output, html));
    EXPECT_EQ(folder_.Read("ours.out"), expected) << output;
  }
}

// A character the output encoding cannot hold inside a cdata-section-elements
// element closes the section, stands as a character reference and a new
// section follows: the file reads back (canonical XML by xmllint) as the same
// characters as xsltproc's result without sections. (xsltproc writes the
// reference inside the section, where it is six characters of text.)
TEST_F(SerialiserTest, UnwritableCharactersInCdataSectionsReadBackAsThemselves) {
  if (!HaveXsltproc() || !HaveXmllint()) GTEST_SKIP() << "xsltproc or xmllint is not installed";
  const std::string body =
      "<r><c>&#x20AC;a&#x20AC;&#x20AC;b]]&gt;&#x1D11E;c&#233;&lt;&amp;&#x20AC;</c><c>&#x20AC;</c>"
      "<d>&#x20AC;</d></r>";
  RunBoth("<r/>", Stylesheet("encoding=\"UTF-8\"", body));
  KTProgramResult theirs = KTRunProgram(kKTXmllint, {"--c14n", "theirs.out"}, folder_.Path());
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  for (const std::string encoding : {"ISO-8859-1", "US-ASCII"}) {
    folder_.Write("sheet.xsl", Stylesheet("encoding=\"" + encoding + "\" cdata-section-elements=\"c\"", body));
    KTProgramResult run = RunOurs();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(folder_.Read("ours.out").find("<![CDATA["), std::string::npos);
    KTProgramResult ours = KTRunProgram(kKTXmllint, {"--c14n", "ours.out"}, folder_.Path());
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out, theirs.out) << encoding << "\n" << folder_.Read("ours.out");
  }
}

// UTF-16 output starts with a byte-order mark; a name that states the byte
// order (UTF-16LE, UTF-16BE) labels bytes without one (RFC 2781 §3.3). Each
// file reads back as xsltproc's does.
TEST_F(SerialiserTest, Utf16CarriesAByteOrderMarkOnlyWhenItsNameStatesNoOrder) {
  folder_.Write("src.xml", "<r/>");
  struct Case {
    const char* name;
    std::vector<std::string> starts;  // the first four bytes it may have
  } cases[] = {
      {"UTF-16", {std::string("\xFF\xFE<\0", 4), std::string("\xFE\xFF\0<", 4)}},
      {"UTF-16LE", {std::string("<\0?\0", 4)}},
      {"utf-16be", {std::string("\0<\0?", 4)}},
  };
  for (const Case& c : cases) {
    folder_.Write("sheet.xsl", Stylesheet(std::string("encoding=\"") + c.name + "\"", "<o>&#233;&#x1F600;</o>"));
    KTProgramResult run = RunOurs();
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string start = folder_.Read("ours.out").substr(0, 4);
    EXPECT_TRUE(start == c.starts.front() || start == c.starts.back()) << c.name;
    if (!HaveXmllint()) continue;
    KTProgramResult read = KTRunProgram(kKTXmllint, {"--c14n", "ours.out"}, folder_.Path());
    EXPECT_EQ(read.status, 0) << read.err << c.name;
    EXPECT_EQ(read.out, "<o>\xC3\xA9\xF0\x9F\x98\x80</o>") << c.name;
  }
}

}  // namespace
