// The main result written while the run makes it (KTXSLTProcessor::
// SetWriteResultInParts, KTResultSerializer::WriteFinalPart): the output is
// the one the whole tree gives, written as often as after every step, and
// the result nodes alive at once stay bounded however large the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kttestprocessor.h"
#include "ktxslttest_util.h"
#include "output/ktresulttree_util.h"
#include "xslt/ktrunloop.h"
#include "xslt/ktxslterror.h"

namespace {

// Collects the pieces the serialiser hands out.
class TextSink : public KTOutputSink {
 public:
  void BeginOutput(int, int) override { ++begun; }
  void WriteOutput(const char16_t* text, size_t length) override { text_.append(text, length); }
  std::u16string text_;
  int begun = 0;
};

std::string Sheet(const std::string& output, const std::string& body) {
  return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
         "<xsl:output " + output + "/><xsl:template match='/'>" + body + "</xsl:template></xsl:stylesheet>";
}

class ResultInPartsTest : public ::testing::Test {
 protected:
  struct Outcome {
    std::string text;
    size_t peak = 0;
  };

  // One run; with inParts the result goes to a sink while it is made, the
  // serialiser writing after every `steps` steps.
  Outcome Run(const std::string& stylesheet, const std::string& source, bool inParts, int steps = 1) {
    KTXPathTreeContext context;
    KTTestProcessor processor;
    processor.SetTreeContext(&context);
    processor.SetMessageSink([](const KTString&, bool) {});
    std::u16string style = KTUtf8ToUtf16(stylesheet);
    std::u16string input = KTUtf8ToUtf16(source);
    KTTestDocument sheet = ParseTestDocument(context, style.c_str());
    KTTestDocument doc = ParseTestDocument(context, input.c_str());
    EXPECT_TRUE(sheet.view && doc.view);
    if (!sheet.view || !doc.view) return {};
    TextSink sink;
    if (inParts) {
      processor.Serializer().SetOutputSink(&sink);
      processor.SetWriteResultInParts(true);
      processor.SetStepsBetweenWrites(steps);
      processor.SetCountLiveResultNodes(true);
    }
    EXPECT_EQ(KTRunTransformation(processor, sheet.view.get(), doc.view.get()), KTRunEnd::kFinished);
    Outcome outcome;
    const char16_t* whole = processor.Serialize();
    if (inParts) {
      EXPECT_EQ(sink.begun, 1);
      processor.Serializer().SetOutputSink(nullptr);
      outcome.text = ktresulttree::Utf8(sink.text_);
      outcome.peak = processor.PeakLiveResultNodes();
    } else {
      outcome.text = ktresulttree::Utf8(whole);
    }
    return outcome;
  }
};

// Results where the serialiser must not write ahead of what it knows: the
// text of a CDATA section made by several instructions, escaping turned
// off, the default method settled after leading white space and comments,
// document type declarations, indentation of mixed content, namespaces of
// copied subtrees, attributes added after xsl:copy, the META of html heads.
// Each is written after every step and compared with the whole tree's
// output and with xsltproc's.
TEST_F(ResultInPartsTest, WrittenAfterEveryStepAsXsltprocWritesIt) {
  const std::string source =
      "<doc><a x='1'>one<b/>two</a><p:c xmlns:p='urn:p' p:y='2'><d xmlns='urn:d'>three</d></p:c>"
      "<e/><f>four<g>five</g></f></doc>";
  struct Case {
    const char* name;
    std::string output;
    std::string body;
    // The output when xsltproc departs from the recommendation.
    const char* expected = nullptr;
  };
  const std::vector<Case> cases = {
      {"cdata made by several instructions", "encoding='UTF-8' cdata-section-elements='c k'",
       "<out><c>a<xsl:value-of select=\"'b]]>'\"/><xsl:text>c</xsl:text><xsl:value-of select='doc/a'/></c>"
       "<k/><c><xsl:value-of select=\"''\"/>x<i/>y<xsl:value-of select=\"'z'\"/></c><k>1</k></out>"},
      {"disable-output-escaping", "encoding='UTF-8'",
       "<out><xsl:text disable-output-escaping='yes'><![CDATA[<b>]]></xsl:text><![CDATA[&]]>"
       "<xsl:text><![CDATA[<]]></xsl:text><xsl:value-of select=\"'b>'\" disable-output-escaping='yes'/><i/>"
       "<xsl:text disable-output-escaping='yes'><![CDATA[&amp;</b>]]></xsl:text></out>"},
      {"default html after white space and a comment", "encoding='UTF-8'",
       "<xsl:text> </xsl:text><xsl:comment>c</xsl:comment><xsl:text>\n</xsl:text>"
       "<html><head><title>t</title></head><body><p>x</p><br/><div><xsl:for-each select='//*'>"
       "<span><xsl:value-of select='name()'/></span></xsl:for-each></div></body></html>"},
      {"default xml after a comment and text", "encoding='UTF-8'",
       "<xsl:comment>c</xsl:comment><xsl:text>t</xsl:text><html><b/><b/></html><xsl:comment>d</xsl:comment>"},
      {"comments at the top", "encoding='UTF-8'",
       "<xsl:comment>a</xsl:comment><xsl:value-of select=\"''\"/><xsl:comment>b</xsl:comment><r/>"
       "<xsl:comment>c</xsl:comment><xsl:processing-instruction name='pi'>x</xsl:processing-instruction>"},
      {"html with doctype-system", "method='html' doctype-public='-//W3C//DTD HTML 4.01//EN' doctype-system='http://www.w3.org/TR/html4/strict.dtd'",
       "<html><body><xsl:for-each select='//*'><p><xsl:value-of select='name()'/></p></xsl:for-each></body></html>"},
      {"html without indentation", "method='html' indent='no'",
       "<html><head><meta http-equiv='Content-Type' content='text/html'/><title>t</title></head>"
       "<body><ul><xsl:for-each select='//*'><li><xsl:value-of select='name()'/></li></xsl:for-each></ul>"
       "<pre>a\n<b>b</b></pre></body></html>"},
      {"indented html: blocks with text first or last, one child, nested", "method='html'",
       "<html><head><title>t</title></head><body>lead<div>a<p>x</p>b</div><div><p>x</p>tail</div>"
       "<div>only</div><div><p>one</p></div><div><b>i</b><p>x</p></div>"
       "<xsl:for-each select='//*'><div><ul><li><xsl:value-of select='name()'/></li><li>x</li></ul>"
       "<xsl:value-of select='name()'/></div><table><tr><td>1</td><td><div><p>2</p></div></td></tr></table>"
       "</xsl:for-each>end</body></html>"},
      {"indented html: empty texts at the ends of blocks", "method='html'",
       "<html><body><div><xsl:value-of select=\"''\"/><p>x</p><p>y</p><xsl:value-of select=\"''\"/></div>"
       "<div><xsl:value-of select=\"''\"/>t<p>x</p><xsl:value-of select=\"''\"/></div>"
       "<div><p>x</p>t<xsl:value-of select=\"''\"/><xsl:for-each select='//*'><xsl:value-of select=\"''\"/>"
       "</xsl:for-each></div><div><xsl:value-of select=\"''\"/><p>x</p><xsl:value-of select=\"''\"/></div>"
       "<div><xsl:for-each select='//*'><p><xsl:value-of select='name()'/></p></xsl:for-each>"
       "<xsl:for-each select='//*'><xsl:value-of select=\"''\"/></xsl:for-each></div></body></html>"},
      // XSLT 1.0 §16.2: indentation must not change how the page renders, so
      // nothing is added inside pre; xsltproc breaks lines around the blocks
      // there.
      {"indented html: blocks inside pre", "method='html'",
       "<html><body><pre>a\n<div><p>b</p><p>c</p></div><xsl:for-each select='doc/*'><div><p>x</p>y</div>"
       "</xsl:for-each></pre></body></html>",
       "<html><body><pre>a\n<div><p>b</p><p>c</p></div><div><p>x</p>y</div><div><p>x</p>y</div>"
       "<div><p>x</p>y</div><div><p>x</p>y</div></pre></body></html>\n"},
      {"indented html: elements in a namespace", "method='html'",
       "<html><body><div xmlns='urn:x'><p>a</p><xsl:for-each select='//*'><div><p>x</p></div>"
       "</xsl:for-each></div><div><x:q xmlns:x='urn:x'><div><p>a</p><p>b</p></div></x:q><p>z</p></div>"
       "</body></html>"},
      {"indented html: a block whose content comes late", "method='html'",
       "<div><xsl:for-each select='//*'><xsl:value-of select=\"''\"/></xsl:for-each>"
       "<xsl:for-each select='//*'><xsl:if test='position() = last()'><p>late</p></xsl:if></xsl:for-each>"
       "</div><div><p>first</p><xsl:for-each select='//*'><xsl:value-of select=\"''\"/></xsl:for-each>"
       "late</div><div>first<xsl:for-each select='//*'><xsl:value-of select=\"''\"/></xsl:for-each>"
       "<p>late</p></div><div>a<xsl:for-each select='//*'><xsl:value-of select=\"''\"/></xsl:for-each>"
       "b</div>"},
      {"xml with doctype-system", "encoding='UTF-8' doctype-system='d.dtd' doctype-public='-//P//D'",
       "<xsl:comment>c</xsl:comment><doc><xsl:copy-of select='doc/a'/><z/></doc>"},
      {"indented mixed content", "encoding='UTF-8' indent='yes'",
       "<doc><a><b>t</b><c/></a><m>text<e/><f><g/></f></m><n><o/>tail</n>"
       "<xsl:for-each select='//*'><q><r/><xsl:value-of select=\"substring('x', 1, position() mod 2)\"/></q>"
       "</xsl:for-each></doc>"},
      {"copied subtrees keep their namespaces", "encoding='UTF-8'",
       "<out xmlns:p='urn:other'><xsl:copy-of select='doc/*'/><p:z><xsl:copy-of select='//*[local-name()=\"d\"]'/>"
       "</p:z><xsl:copy-of select='doc'/></out>"},
      {"attributes after xsl:copy", "encoding='UTF-8'",
       "<out><xsl:for-each select='doc/*'><xsl:copy><xsl:attribute name='n'><xsl:value-of select='position()'/>"
       "</xsl:attribute><xsl:copy-of select='@*'/><xsl:attribute name='x'>last</xsl:attribute>"
       "<xsl:copy-of select='node()'/></xsl:copy></xsl:for-each></out>"},
      {"text method", "method='text'",
       "<out><xsl:for-each select='//text()'><t><xsl:value-of select='.'/>,</t></xsl:for-each></out>"},
  };
  const bool xsltproc = HaveXsltproc();
  ktresulttree::ScratchFolder folder;
  const std::string sourceFile = folder.Write("source.xml", source);
  for (const Case& c : cases) {
    const std::string stylesheet = Sheet(c.output, c.body);
    const std::string whole = Run(stylesheet, source, false).text;
    EXPECT_EQ(Run(stylesheet, source, true).text, whole) << c.name;
    EXPECT_EQ(Run(stylesheet, source, true, 3).text, whole) << c.name;
    if (c.expected) {
      EXPECT_EQ(whole, c.expected) << c.name;
      continue;
    }
    if (!xsltproc) continue;
    const std::string sheetFile = folder.Write("sheet.xsl", stylesheet);
    EXPECT_EQ(whole, ktresulttree::XsltprocOutput(sheetFile, sourceFile)) << c.name;
  }
}

// N small elements under one root element: the result nodes alive at any
// write stay below a bound that does not grow with N, for each method
// (html without indentation, and html with its default indentation, whose
// block elements start once they have two children of content), and the
// output is that of the whole tree.
TEST_F(ResultInPartsTest, SmallElementsUnderOneRootKeepTheLiveNodesBounded) {
  struct Case {
    const char* output;
    const char* open;
    const char* close;
    const char* child;
  };
  const std::vector<Case> cases = {
      {"method='xml' indent='no'", "<root>", "</root>", "r"},
      {"method='html' indent='no'", "<html><head><title>t</title></head><body>", "</body></html>", "r"},
      {"method='html'", "<html><head><title>t</title></head><body>", "</body></html>", "div"},
      {"method='text'", "<root>", "</root>", "r"},
  };
  auto source = [](int n) {
    std::string text = "<doc>";
    for (int i = 0; i < n; ++i) text += "<i/>";
    return text + "</doc>";
  };
  for (const Case& c : cases) {
    const std::string stylesheet =
        Sheet(c.output, std::string(c.open) + "<xsl:for-each select='doc/i'><" + c.child + " i='{position()}'/></xsl:for-each>" +
                            c.close);
    const Outcome small = Run(stylesheet, source(2000), true, 0);
    const Outcome large = Run(stylesheet, source(32000), true, 0);
    EXPECT_EQ(large.text, Run(stylesheet, source(32000), false).text) << c.output;
    EXPECT_GT(small.peak, 0u) << c.output;
    // The tree of 32000 elements holds more than 64000 nodes; written in
    // parts, no more are alive than between two writes of the small run.
    EXPECT_LE(large.peak, small.peak + small.peak / 2) << c.output << ": " << small.peak << " then " << large.peak;
    EXPECT_LT(large.peak, 16000u) << c.output;
  }
}

// A character the output encoding cannot hold in a comment is the error
// Serialize reports, whether it is found while the run goes on or at its
// end.
TEST_F(ResultInPartsTest, AnOutputErrorIsReportedBySerialize) {
  const std::string stylesheet = Sheet("encoding='US-ASCII'",
                                       "<out><xsl:for-each select='doc/*'><e/></xsl:for-each>"
                                       "<xsl:comment>\xC3\xA9</xsl:comment><xsl:for-each select='doc/*'><e/>"
                                       "</xsl:for-each></out>");
  const std::string source = "<doc><a/><b/><c/></doc>";
  std::string messages[2];
  for (bool inParts : {false, true}) {
    KTXPathTreeContext context;
    KTTestProcessor processor;
    processor.SetTreeContext(&context);
    std::u16string style = KTUtf8ToUtf16(stylesheet);
    std::u16string input = KTUtf8ToUtf16(source);
    KTTestDocument sheet = ParseTestDocument(context, style.c_str());
    KTTestDocument doc = ParseTestDocument(context, input.c_str());
    ASSERT_TRUE(sheet.view && doc.view);
    TextSink sink;
    processor.Serializer().SetOutputSink(&sink);
    processor.SetWriteResultInParts(inParts);
    processor.SetStepsBetweenWrites(1);
    ASSERT_EQ(KTRunTransformation(processor, sheet.view.get(), doc.view.get()), KTRunEnd::kFinished);
    try {
      processor.Serialize();
      ADD_FAILURE() << "no output error";
    } catch (KTXSLTError& error) {
      EXPECT_EQ(error.GetCode(), KTXSLTError::kOutputError);
      messages[inParts] = KTUtf16ToUtf8(error.GetMessage());
    }
    processor.Serializer().SetOutputSink(nullptr);
  }
  EXPECT_FALSE(messages[0].empty());
  EXPECT_EQ(messages[1], messages[0]);
}

}  // namespace
