// The stylesheet compiler over loaded stylesheets: the refusal of bad
// stylesheets (code, message and node), the declaration records of good
// ones, forwards-compatible mode and deep stylesheets.
#include "xslt/ktstylesheetcompiler.h"

#include <gtest/gtest.h>

#include "ktcompilertest_util.h"
#include "xslt/ktxslterror.h"

namespace {

// SHEET wraps its body in an XSLT 1.0 stylesheet element. XSLNS and the body are adjacent
// literals, so each case text is one compile-time string. TEMPLATE nests the body in a template
// that matches the root, so the body's first element sits at path "0/0": the template is child 0
// of the document element and the body element is child 0 of the template.
#define SHEET(body) "<xsl:stylesheet " XSLNS " version='1.0'>" body "</xsl:stylesheet>"
#define TEMPLATE(body) SHEET("<xsl:template match='/'>" body "</xsl:template>")

// Compiles the stylesheet text; the error thrown, if any.
struct Outcome {
  // Stays false both when the text fails to load and when the compile succeeds. In those cases
  // code, message and node keep their defaults.
  bool thrown = false;
  int code = 0;
  std::string message;
  // The node the error names. Tests compare it by address with a node found by path in the same
  // loaded tree, so it only matches a node of that very tree.
  KTXPathNode* node = nullptr;
};

// The caller owns the sheet and the compiler and passes them by reference. After the call, nodes
// can be resolved in that sheet and records looked up in that compiler.
Outcome Compile(KTTestStylesheet& sheet, KTStylesheetCompiler& compiler, const std::string& text) {
  Outcome outcome;
  // Text that does not load gives an outcome with thrown false. Only the assertions on thrown tell
  // such a case apart from a successful compile.
  if (!sheet.Load(text)) return outcome;
  // Runs before the compile, so the compiler and the node paths both see the tree as
  // StripWhitespace leaves it.
  sheet.StripWhitespace();
  try {
    // Compiling starts at the document root, not at the document element, so the document element
    // is checked as a child of the root. Only KTXSLTError is caught here; any other exception
    // leaves Compile and fails the test through gtest.
    compiler.CompileElement(KTStylesheetCompiler::kRootParentId, sheet.Root(), KTStylesheetCompiler::kVersionDecides);
  } catch (KTXSLTError& error) {
    outcome.thrown = true;
    outcome.code = error.GetCode();
    outcome.message = U8(error.GetMessage());
    outcome.node = error.GetNode();
  }
  return outcome;
}

// Each bad stylesheet with the error it gets: the code, the message and the
// node, given as a path from the document element (element children by
// index, "@name" an attribute, "tN" the N-th other content child).
TEST(StylesheetCompiler, BadStylesheetsAreRefusedAtTheirNode) {
  // The node field is a path resolved against the document element. The empty path names the
  // document element itself, as in the case whose stylesheet has no version attribute.
  struct Case {
    const char* what;
    std::string text;
    int code;
    const char* message;
    const char* node;
  } cases[] = {
      {"value-of without select", TEMPLATE("<xsl:value-of/>"), 18, "select attribute expected", "0/0"},
      {"copy-of without select", TEMPLATE("<xsl:copy-of/>"), 18, "select attribute expected", "0/0"},
      {"unexpected attribute", TEMPLATE("<xsl:apply-templates select='a' foo='x'/>"), 32, "Unexpected attribute",
       "0/0/@foo"},
      {"unexpected attribute on text", TEMPLATE("<xsl:text foo='x'>a</xsl:text>"), 32, "Unexpected attribute",
       "0/0/@foo"},
      {"template inside template", TEMPLATE("<xsl:template match='a'/>"), 33, "Unexpected child", "0/0"},
      {"missing version", "<xsl:stylesheet " XSLNS "/>", 20, "version attribute expected", ""},
      {"version given twice", "<xsl:stylesheet " XSLNS " version='1.0' xsl:version='1.0'/>", 2,
       "An attribute which should only occur once occurs multiple times", "@xsl:version"},
      // The first attribute given again is reported, at its second, though
      // another is given again between them.
      {"two given twice, crossed",
       "<xsl:stylesheet " XSLNS " version='1.0' exclude-result-prefixes='' xsl:exclude-result-prefixes=''"
       " xsl:version='1.0'/>",
       2, "An attribute which should only occur once occurs multiple times", "@xsl:version"},
      {"given twice after many others",
       "<xsl:stylesheet " XSLNS " xmlns:a='urn:a' a:a1='' a:a2='' a:a3='' a:a4='' a:a5='' a:a6='' a:a7='' a:a8=''"
       " a:a9='' a:a10='' a:a11='' a:a12='' a:a13='' a:a14='' a:a15='' a:a16='' a:a17='' exclude-result-prefixes='a'"
       " a:a18='' version='1.0' xsl:exclude-result-prefixes='a'/>",
       2, "An attribute which should only occur once occurs multiple times", "@xsl:exclude-result-prefixes"},
      // An attribute of another namespace is not the instruction's own,
      // whatever its local name.
      {"select only in another namespace",
       "<xsl:stylesheet " XSLNS " xmlns:x='urn:x' version='1.0'><xsl:template match='/'>"
       "<xsl:value-of x:select='a'/></xsl:template></xsl:stylesheet>",
       18, "select attribute expected", "0/0"},
      {"bad yes/no", TEMPLATE("<xsl:value-of select='.' disable-output-escaping='maybe'/>"), 31,
       "Unexpected value", "0/0/@disable-output-escaping"},
      {"yes/no in capitals", TEMPLATE("<xsl:message terminate='YES'/>"), 31, "Unexpected value", "0/0/@terminate"},
      {"bad level", TEMPLATE("<xsl:number level='Single'/>"), 31, "Unexpected value", "0/0/@level"},
      {"bad output method", SHEET("<xsl:output method='bar'/>"), 31, "Unexpected value", "0/@method"},
      {"bad standalone", SHEET("<xsl:output standalone='true'/>"), 31, "Unexpected value", "0/@standalone"},
      {"QName starting with a digit", TEMPLATE("<xsl:call-template name='1x'/>"), 40, "Not a QName", "0/0/@name"},
      {"empty QName", TEMPLATE("<xsl:call-template name=''/>"), 40, "Not a QName", "0/0/@name"},
      {"QName with two colons", SHEET("<xsl:variable name='a:b:c' select='1'/>"), 40, "Not a QName", "0/@name"},
      {"QName without local part", SHEET("<xsl:param name='a:'/>"), 40, "Not a QName", "0/@name"},
      {"local part not an NCName", SHEET("<xsl:key name='p:-k' match='a' use='b'/>"), 40, "Not a QName", "0/@name"},
      {"with-param name not a QName", TEMPLATE("<xsl:call-template name='t'><xsl:with-param name='a b'/>"
                                               "</xsl:call-template>"),
       40, "Not a QName", "0/0/0/@name"},
      // "?" marks the built-in rules that serve every mode: a user's rule in
      // that "mode" would otherwise be chosen in every mode.
      {"template mode not a QName", SHEET("<xsl:template match='a' mode='?'/>"), 40, "Not a QName", "0/@mode"},
      {"apply-templates mode not a QName", TEMPLATE("<xsl:apply-templates mode='1x'/>"), 40, "Not a QName",
       "0/0/@mode"},
      {"cdata-section-elements entry", SHEET("<xsl:output cdata-section-elements='a -b'/>"), 40, "Not a QName",
       "0/@cdata-section-elements"},
      {"second otherwise", TEMPLATE("<xsl:choose><xsl:when test='1'/><xsl:otherwise/><xsl:otherwise/></xsl:choose>"),
       27, "unexpected xsl:otherwise", "0/0/1"},
      {"when after otherwise", TEMPLATE("<xsl:choose><xsl:when test='1'/><xsl:otherwise/><xsl:when test='2'/>"
                                        "</xsl:choose>"),
       27, "unexpected xsl:otherwise", "0/0/1"},
      {"choose with only otherwise", TEMPLATE("<xsl:choose><xsl:otherwise/></xsl:choose>"), 22,
       "xsl:choose requires as xsl:when child", "0/0/0"},
      {"empty choose", TEMPLATE("<xsl:choose/>"), 22, "xsl:choose requires as xsl:when child", "0/0"},
      {"text inside choose", TEMPLATE("<xsl:choose><xsl:when test='1'/>x</xsl:choose>"), 33, "Unexpected child",
       "0/0/t0"},
      {"literal element inside choose", TEMPLATE("<xsl:choose><xsl:when test='1'/><p/></xsl:choose>"), 33,
       "Unexpected child", "0/0/1"},
      {"instruction at top level", SHEET("<xsl:value-of select='1'/>"), 33, "Unexpected child", "0"},
      {"literal element at top level", SHEET("<p/>"), 33, "Unexpected child", "0"},
      {"unknown XSLT element in 1.0", TEMPLATE("<xsl:frobnicate/>"), 33, "Unexpected child", "0/0"},
      // Foreign top-level elements are passed over with their content; these
      // two are not foreign.
      {"unknown XSLT element at top level in 1.0", SHEET("<xsl:frobnicate><xsl:template/></xsl:frobnicate>"), 33,
       "Unexpected child", "0"},
      {"element in no namespace at top level, with XSLT content", SHEET("<p><xsl:template match='/'/></p>"), 33,
       "Unexpected child", "0"},
      {"sort in a template", TEMPLATE("<xsl:sort/>"), 33, "Unexpected child", "0/0"},
      // XSLT 1.0 §8: a for-each's sorts come before its template.
      {"sort after an instruction of a for-each",
       TEMPLATE("<xsl:for-each select='a'><xsl:sort/><xsl:value-of select='.'/><xsl:sort/></xsl:for-each>"), 33,
       "Unexpected child", "0/0/2"},
      {"sort after text of a for-each", TEMPLATE("<xsl:for-each select='a'>x<xsl:sort/></xsl:for-each>"), 33,
       "Unexpected child", "0/0/0"},
      {"sort in a template, forwards-compatible",
       "<xsl:stylesheet " XSLNS " version='1.1'><xsl:template match='/'><xsl:sort/></xsl:template>"
       "</xsl:stylesheet>",
       33, "Unexpected child", "0/0"},
      {"template below a literal element", TEMPLATE("<p><xsl:template/></p>"), 33, "Unexpected child", "0/0/0"},
      {"stylesheet inside stylesheet", SHEET("<xsl:stylesheet version='1.0'/>"), 33, "Unexpected child", "0"},
      {"stylesheet inside a template", TEMPLATE("<xsl:stylesheet version='1.0'/>"), 38, "Not a root element",
       "0/0"},
      {"element inside xsl:text", TEMPLATE("<xsl:text>a<b/></xsl:text>"), 33, "Unexpected child", "0/0/0"},
      {"param in for-each", TEMPLATE("<xsl:for-each select='a'><xsl:param name='p'/></xsl:for-each>"), 33,
       "Unexpected child", "0/0/0"},
      // XSLT 1.0 §11.6: a template's parameters come before its other content.
      {"param after content", TEMPLATE("x<xsl:param name='p'/>"), 33, "Unexpected child", "0/0"},
      // A namespace declaration is no attribute: the attributes after it are
      // checked like the others.
      {"attribute after a namespace declaration", TEMPLATE("<xsl:value-of select='.' xmlns:a='urn:a' foo='1'/>"),
       32, "Unexpected attribute", "0/0/@foo"},
      {"param with select and content", SHEET("<xsl:param name='p' select='1'>x</xsl:param>"), 15,
       "Variables cannot have both select attribute and child elements", "0/t0"},
      {"empty select", SHEET("<xsl:variable name='v' select=''/>"), 5, "XPath expression expected", "0/@select"},
      {"empty test", TEMPLATE("<xsl:if test=''/>"), 5, "XPath expression expected", "0/0/@test"},
      {"if without test", TEMPLATE("<xsl:if/>"), 19, "test attribute expected", "0/0"},
      {"element without name", TEMPLATE("<xsl:element/>"), 21, "name attribute expected", "0/0"},
      {"import without href", SHEET("<xsl:import/>"), 23, "HREF attribute expected", "0"},
      {"strip-space without elements", SHEET("<xsl:strip-space/>"), 24, "elements attribute expected", "0"},
      {"key without match", SHEET("<xsl:key name='k' use='.'/>"), 16,
       "The template has a mode param but not a match", "0"},
      {"key without use", SHEET("<xsl:key name='k' match='a'/>"), 17, "use attribute expected", "0"},
      {"namespace-alias without result-prefix", SHEET("<xsl:namespace-alias stylesheet-prefix='a'/>"), 26,
       "result-prefix attribute expected", "0"},
      {"empty stylesheet-prefix", SHEET("<xsl:namespace-alias stylesheet-prefix='' result-prefix='b'/>"), 31,
       "Unexpected value", "0/@stylesheet-prefix"},
      {"empty zero-digit", SHEET("<xsl:decimal-format zero-digit=''/>"), 31, "Unexpected value", "0/@zero-digit"},
      {"two-character digit", SHEET("<xsl:decimal-format digit='##'/>"), 31, "Unexpected value", "0/@digit"},
      {"empty NaN", SHEET("<xsl:decimal-format NaN=''/>"), 31, "Unexpected value", "0/@NaN"},
      {"unbound decimal-format prefix", SHEET("<xsl:decimal-format name='q:f'/>"), 10,
       "Undefined namespace prefix", "0/@name"},
      {"unbound key prefix", SHEET("<xsl:key name='q:k' match='a' use='b'/>"), 10, "Undefined namespace prefix",
       "0/@name"},
      {"unbound call-template prefix", TEMPLATE("<xsl:call-template name='q:t'/>"), 10,
       "Undefined namespace prefix", "0/0/@name"},
      {"unbound variable prefix", SHEET("<xsl:variable name='q:v' select='1'/>"), 10,
       "Undefined namespace prefix", "0/@name"},
      {"unbound local param prefix", TEMPLATE("<xsl:param name='q:p'/>"), 10, "Undefined namespace prefix",
       "0/0/@name"},
      {"unbound with-param prefix", TEMPLATE("<xsl:call-template name='t'><xsl:with-param name='q:p'/>"
                                             "</xsl:call-template>"),
       10, "Undefined namespace prefix", "0/0/0/@name"},
      {"unbound cdata-section prefix", SHEET("<xsl:output cdata-section-elements='q:a'/>"), 10,
       "Undefined namespace prefix", "0/@cdata-section-elements"},
      {"unbound excluded prefix", TEMPLATE("<p xsl:exclude-result-prefixes='q'/>"), 10,
       "Undefined namespace prefix", "0/0/@xsl:exclude-result-prefixes"},
      {"attribute-set outside the top level", TEMPLATE("<xsl:attribute-set name='s'/>"), 33, "Unexpected child",
       "0/0"},
  };
  // Every case gets a fresh sheet and compiler, so no element ids or records carry over from an
  // earlier case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KTTestStylesheet sheet;
    KTStylesheetCompiler compiler;
    Outcome outcome = Compile(sheet, compiler, c.text);
    // ASSERT inside the loop returns from the whole test. A case that compiles without an error
    // stops the run of the cases after it, and SCOPED_TRACE names the case that did.
    ASSERT_TRUE(outcome.thrown);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.message, c.message);
    // Every case in the table gives a node path, so the node check runs for each one.
    if (c.node) {
      // The path is resolved against sheet.Element(), the document element, not against the root
      // that Compile started from.
      KTXPathNode* expected = NodeAt(sheet.Element(), c.node);
      ASSERT_NE(expected, nullptr) << c.node;
      // Identity, not equality. The error must point at exactly this node. On a mismatch, the name
      // of the node actually thrown at is printed, or "none" when the error carried no node.
      EXPECT_EQ(outcome.node, expected) << "thrown at " << (outcome.node ? U8(outcome.node->GetName()) : "none");
    }
  }
}

// Stylesheets that XSLT 1.0 allows, including the places where the checks
// let foreign and forwards-compatible content through.
TEST(StylesheetCompiler, AcceptedStylesheets) {
  // Each case only has to compile without a KTXSLTError. Nothing is checked about the records
  // these stylesheets produce.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"foreign attribute on an instruction",
       "<xsl:stylesheet " XSLNS " xmlns:x='urn:x' version='1.0'><xsl:template match='/'>"
       "<xsl:apply-templates x:foo='1'/></xsl:template></xsl:stylesheet>"},
      {"foreign elements at top level and in choose",
       "<xsl:stylesheet " XSLNS " xmlns:x='urn:x' version='1.0'><x:data/><xsl:template match='/'>"
       "<xsl:choose><xsl:when test='1'/><x:note/></xsl:choose></xsl:template></xsl:stylesheet>"},
      {"comments and PIs in choose",
       TEMPLATE("<xsl:choose><!--c--><?pi x?><xsl:when test='1'/><xsl:otherwise/><!--d--></xsl:choose>")},
      {"xsl: attributes of a literal element", TEMPLATE("<p xsl:foo='1' xsl:use-attribute-sets='s'/>")},
      {"unknown XSLT element, version 1.1",
       "<xsl:stylesheet " XSLNS " version='1.1'><xsl:template match='/'><xsl:frobnicate>"
       "<xsl:fallback>x</xsl:fallback></xsl:frobnicate></xsl:template><xsl:future/></xsl:stylesheet>"},
      {"unknown XSLT element below xsl:version 2.0",
       TEMPLATE("<p xsl:version='2.0'><xsl:frobnicate/></p>")},
      {"unknown attributes of XSLT elements, version 2.0",
       "<xsl:stylesheet " XSLNS " version='2.0' default-validation='strip'><xsl:template match='/' as='item()'>"
       "<xsl:apply-templates select='a' name='n'/><xsl:text separator=','>x</xsl:text></xsl:template>"
       "</xsl:stylesheet>"},
      {"unknown attribute below xsl:version 2.0",
       TEMPLATE("<p xsl:version='2.0'><xsl:value-of select='1' separator=','/></p>")},
      {"param with select and a comment", SHEET("<xsl:param name='p' select='1'><!--c--></xsl:param>")},
      {"output method with a prefix", "<xsl:stylesheet " XSLNS " xmlns:m='urn:m' version='1.0'>"
                                       "<xsl:output method='m:bar'/></xsl:stylesheet>"},
      {"namespace declaration on xsl:text", TEMPLATE("<xsl:text xmlns:a='urn:a'>x</xsl:text>")},
      {"simplified stylesheet", "<html " XSLNS " xsl:version='1.0'><xsl:value-of select='1'/></html>"},
      {"number with level any", TEMPLATE("<xsl:number level='any'/>")},
      {"one-letter NaN", SHEET("<xsl:decimal-format NaN='n' minus-sign='~'/>")},
      {"sorts of a for-each among comments and PIs",
       TEMPLATE("<xsl:for-each select='a'><!--c--><xsl:sort/><?pi x?><xsl:sort/><!--d-->x</xsl:for-each>")},
      {"sort under for-each and apply-templates",
       TEMPLATE("<xsl:for-each select='a'><xsl:sort/>x</xsl:for-each>"
                "<xsl:apply-templates><xsl:sort select='b'/><xsl:with-param name='p'/></xsl:apply-templates>")},
      {"transform", "<xsl:transform " XSLNS " version='1.0'/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KTTestStylesheet sheet;
    KTStylesheetCompiler compiler;
    Outcome outcome = Compile(sheet, compiler, c.text);
    // On failure, the code, message and offending node name show which check refused the
    // stylesheet.
    EXPECT_FALSE(outcome.thrown) << outcome.code << " " << outcome.message << " at "
                                 << (outcome.node ? U8(outcome.node->GetName()) : "none");
  }
}

// Every XSLT 1.0 element with every attribute its syntax summary gives it
// (the "%" marks where the attributes end): accepted as written, and refused
// at an attribute outside that set.
TEST(StylesheetCompiler, EachElementTakesExactlyItsAttributes) {
  // element is the local name without the "xsl:" prefix. The loop uses it both to label the case
  // and to locate the '%' mark that follows that element's attributes.
  struct Case {
    const char* element;
    std::string text;
  } cases[] = {
      {"apply-imports", TEMPLATE("<xsl:apply-imports%/>")},
      {"apply-templates", TEMPLATE("<xsl:apply-templates select='a' mode='m'%/>")},
      {"attribute", TEMPLATE("<xsl:attribute name='a' namespace='urn:a'%/>")},
      {"attribute-set", SHEET("<xsl:attribute-set name='s' use-attribute-sets='t'%/>")},
      {"call-template", TEMPLATE("<xsl:call-template name='t'%/>")},
      {"choose", TEMPLATE("<xsl:choose%><xsl:when test='1'/></xsl:choose>")},
      {"comment", TEMPLATE("<xsl:comment%/>")},
      {"copy", TEMPLATE("<xsl:copy use-attribute-sets='s'%/>")},
      {"copy-of", TEMPLATE("<xsl:copy-of select='.'%/>")},
      {"decimal-format", SHEET("<xsl:decimal-format name='d' decimal-separator='.' grouping-separator=','"
                               " infinity='inf' minus-sign='-' NaN='nan' percent='p' per-mille='m' zero-digit='0'"
                               " digit='#' pattern-separator=';'%/>")},
      {"element", TEMPLATE("<xsl:element name='e' namespace='urn:e' use-attribute-sets='s'%/>")},
      {"fallback", TEMPLATE("<xsl:fallback%/>")},
      {"for-each", TEMPLATE("<xsl:for-each select='a'%/>")},
      {"if", TEMPLATE("<xsl:if test='1'%/>")},
      {"import", SHEET("<xsl:import href='a.xsl'%/>")},
      {"include", SHEET("<xsl:include href='a.xsl'%/>")},
      {"key", SHEET("<xsl:key name='k' match='a' use='b'%/>")},
      {"message", TEMPLATE("<xsl:message terminate='no'%/>")},
      {"namespace-alias", SHEET("<xsl:namespace-alias stylesheet-prefix='a' result-prefix='#default'%/>")},
      {"number", TEMPLATE("<xsl:number level='any' count='a' from='b' value='1' format='1' lang='en'"
                          " letter-value='alphabetic' grouping-separator=',' grouping-size='3'%/>")},
      {"otherwise", TEMPLATE("<xsl:choose><xsl:when test='1'/><xsl:otherwise%/></xsl:choose>")},
      {"output", SHEET("<xsl:output method='xml' version='1.0' encoding='UTF-8' omit-xml-declaration='no'"
                       " standalone='no' doctype-public='p' doctype-system='s' cdata-section-elements='a'"
                       " indent='no' media-type='text/xml'%/>")},
      {"param", SHEET("<xsl:param name='p' select='1'%/>")},
      {"preserve-space", SHEET("<xsl:preserve-space elements='a'%/>")},
      {"processing-instruction", TEMPLATE("<xsl:processing-instruction name='pi'%/>")},
      {"sort", TEMPLATE("<xsl:for-each select='a'><xsl:sort select='.' lang='en' data-type='text'"
                        " order='ascending' case-order='upper-first'%/></xsl:for-each>")},
      {"strip-space", SHEET("<xsl:strip-space elements='b'%/>")},
      {"stylesheet", "<xsl:stylesheet " XSLNS " xmlns:x='urn:x' id='s' extension-element-prefixes='x'"
                     " exclude-result-prefixes='x' version='1.0'%/>"},
      {"template", SHEET("<xsl:template match='a' name='t' priority='1' mode='m'%/>")},
      {"text", TEMPLATE("<xsl:text disable-output-escaping='yes'%>a</xsl:text>")},
      {"value-of", TEMPLATE("<xsl:value-of select='.' disable-output-escaping='no'%/>")},
      {"variable", SHEET("<xsl:variable name='v' select='1'%/>")},
      {"when", TEMPLATE("<xsl:choose><xsl:when test='1'%/></xsl:choose>")},
      {"with-param", TEMPLATE("<xsl:call-template name='t'><xsl:with-param name='p' select='1'%/>"
                              "</xsl:call-template>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    // The search for '%' starts at the first "xsl:" plus the element name. For "when", it skips
    // "<xsl:choose>" and finds the mark right after test='1' of xsl:when. If the name is absent,
    // the inner find gives npos, the outer find from npos also gives npos, and the ASSERT below
    // stops the case.
    const size_t mark = c.text.find('%', c.text.find("xsl:" + std::string(c.element)));
    ASSERT_NE(mark, std::string::npos);
    // Each case runs twice. First, the mark is removed, and the element with exactly its summary
    // attributes must compile. Then one unknown attribute is put in its place, and the compile
    // must be refused there.
    for (bool extra : {false, true}) {
      std::string text = c.text;
      // Replaces the single '%' character. With extra false it becomes nothing, so the surrounding
      // text is unchanged.
      text.replace(mark, 1, extra ? " extra='1'" : "");
      KTTestStylesheet sheet;
      KTStylesheetCompiler compiler;
      Outcome outcome = Compile(sheet, compiler, text);
      if (!extra) {
        EXPECT_FALSE(outcome.thrown) << outcome.code << " " << outcome.message << " at "
                                     << (outcome.node ? U8(outcome.node->GetName()) : "none");
        continue;
      }
      // The compile must be refused at the added attribute node. Its name "extra" tells it apart
      // from the element that carries it.
      ASSERT_TRUE(outcome.thrown);
      EXPECT_EQ(outcome.code, KTXSLTError::kUnexpectedAttribute);
      ASSERT_NE(outcome.node, nullptr);
      EXPECT_EQ(U8(outcome.node->GetName()), "extra");
    }
  }
}

// Checks that the node has a record, that the record's elementId and FindElementId both equal id,
// and that the record has the dynamic type T. It uses EXPECT because gtest's ASSERT macros need a
// void function. On any failure it returns null, so each caller asserts non-null before reading
// fields.
template <class T>
T* RecordOf(KTStylesheetCompiler& compiler, KTXPathNode* node, int id) {
  EXPECT_NE(node, nullptr);
  KTDeclRecord* record = node ? compiler.FindDeclRecord(node) : nullptr;
  EXPECT_NE(record, nullptr);
  if (!record) return nullptr;
  EXPECT_EQ(record->elementId, id);
  EXPECT_EQ(compiler.FindElementId(node), id);
  T* typed = dynamic_cast<T*>(record);
  EXPECT_NE(typed, nullptr);
  return typed;
}

// One stylesheet exercises many record kinds. The numeric ids passed to RecordOf are the element
// ids the compiler assigns; each is checked against both the record and FindElementId.
TEST(StylesheetCompiler, DeclarationRecords) {
  KTTestStylesheet sheet;
  KTStylesheetCompiler compiler;
  Outcome outcome = Compile(
      sheet, compiler,
      "<xsl:transform " XSLNS " xmlns:n='urn:n' xmlns='urn:d' version='1.0' exclude-result-prefixes='n'>"
      "<xsl:output cdata-section-elements='a n:b' method='html' indent='yes'/>"
      "<xsl:key name='k' match='a' use='b'/><xsl:key name='k' match='c' use='d'/>"
      "<xsl:key name='n:k' match='a' use='b'/>"
      "<xsl:namespace-alias stylesheet-prefix='#default' result-prefix='n'/>"
      "<xsl:param name='n:p' select='1'/>"
      "<xsl:decimal-format name='n:f' digit='D'/>"
      "<xsl:template match='/' mode='m'>"
      "<xsl:apply-templates/>"
      "<xsl:number/>"
      "<xsl:for-each select='x'><xsl:sort/></xsl:for-each>"
      "<xsl:text>a<![CDATA[<b>]]>c</xsl:text>"
      "<r xsl:exclude-result-prefixes='n #default' xsl:version='2.0' a='1'>t</r>"
      "<xsl:call-template name='n:t'><xsl:with-param name='w' select='2'/></xsl:call-template>"
      "<xsl:variable name='v'>x</xsl:variable>"
      "<xsl:value-of select='.' disable-output-escaping='yes'/>"
      "<xsl:message terminate='yes'/>"
      "</xsl:template></xsl:transform>");
  ASSERT_FALSE(outcome.thrown) << outcome.code << " " << outcome.message;
  KTXPathNode* top = sheet.Element();

  // The version text is kept as written. The record keeps the exclude-result-prefixes attribute
  // node itself, not a copy of its value.
  auto* stylesheet = RecordOf<KTDeclStylesheet>(compiler, top, 29);
  ASSERT_NE(stylesheet, nullptr);
  EXPECT_EQ(U8(stylesheet->version), "1.0");
  EXPECT_EQ(stylesheet->excludeResultPrefixesNode, NodeAt(top, "@exclude-result-prefixes"));

  auto* output = RecordOf<KTDeclOutput>(compiler, NodeAt(top, "0"), 23);
  ASSERT_NE(output, nullptr);
  // Each QName is expanded to namespace URI, colon, local part, each entry preceded by a space.
  // The unprefixed "a" takes the default namespace urn:d, giving " urn:d:a", and "n:b" gives "
  // urn:n:b".
  EXPECT_EQ(U8(output->cdataSectionElements), " urn:d:a urn:n:b");
  EXPECT_EQ(U8(output->method), "html");
  // indent='yes' sets both the node and the flag. standalone is absent, so its node stays null.
  EXPECT_TRUE(output->indentNode && output->indent);
  EXPECT_EQ(output->standaloneNode, nullptr);

  // Two keys both named 'k' compile without error, and each gets its own record. The unprefixed
  // key name gets a null namespaceId, not the default namespace urn:d that the output entries
  // above took.
  auto* key = RecordOf<KTDeclKey>(compiler, NodeAt(top, "1"), 18);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->namespaceId, nullptr);
  EXPECT_EQ(key->matchNode, NodeAt(top, "1/@match"));
  // The prefixed key name resolves n to urn:n through the declaration on the transform element.
  auto* prefixedKey = RecordOf<KTDeclKey>(compiler, NodeAt(top, "3"), 18);
  ASSERT_TRUE(prefixedKey && prefixedKey->namespaceId);
  EXPECT_EQ(U8(*prefixedKey->namespaceId), "urn:n");

  auto* alias = RecordOf<KTDeclNamespaceAlias>(compiler, NodeAt(top, "4"), 20);
  ASSERT_NE(alias, nullptr);
  // "#default" is stored as the empty prefix. The result prefix is kept as written, not resolved
  // to a URI.
  EXPECT_EQ(U8(alias->stylesheetPrefix), "");
  EXPECT_EQ(U8(alias->resultPrefix), "n");

  auto* param = RecordOf<KTDeclParam>(compiler, NodeAt(top, "5"), 24);
  ASSERT_NE(param, nullptr);
  // The param name is stored in expanded form, "urn:n:p". A child of the transform is marked
  // top-level.
  EXPECT_EQ(U8(param->name), "urn:n:p");
  EXPECT_EQ(U8(param->selectText), "1");
  EXPECT_TRUE(param->topLevel);

  auto* format = RecordOf<KTDeclDecimalFormat>(compiler, NodeAt(top, "6"), 11);
  ASSERT_NE(format, nullptr);
  // The decimal-format name is expanded the same way, and the record keeps the digit attribute
  // node.
  EXPECT_EQ(U8(format->name), "urn:n:f");
  EXPECT_EQ(format->digitNode, NodeAt(top, "6/@digit"));

  KTXPathNode* body = NodeAt(top, "7");
  auto* templ = RecordOf<KTDeclTemplate>(compiler, body, 30);
  ASSERT_NE(templ, nullptr);
  EXPECT_EQ(templ->modeNode, NodeAt(body, "@mode"));

  auto* apply = RecordOf<KTDeclApplyTemplates>(compiler, NodeAt(body, "0"), 3);
  ASSERT_NE(apply, nullptr);
  // Without a select attribute, the record takes "node()" as its text. Its select node is the
  // element itself, so an error in that text can still point somewhere.
  EXPECT_EQ(U8(apply->selectText), "node()");
  EXPECT_EQ(apply->selectNode, NodeAt(body, "0"));

  auto* number = RecordOf<KTDeclNumber>(compiler, NodeAt(body, "1"), 21);
  ASSERT_NE(number, nullptr);
  // Without a level attribute, the record holds "single".
  EXPECT_EQ(U8(number->level), "single");

  auto* sort = RecordOf<KTDeclSort>(compiler, NodeAt(body, "2/0"), 27);
  ASSERT_NE(sort, nullptr);
  // Unlike apply-templates, a sort without select gets neither a text nor a node.
  EXPECT_EQ(U8(sort->selectText), "");
  EXPECT_EQ(sort->selectNode, nullptr);

  auto* text = RecordOf<KTDeclText>(compiler, NodeAt(body, "3"), 31);
  ASSERT_NE(text, nullptr);
  // Text and CDATA content are joined as characters: "a", "<b>" and "c" give "a<b>c".
  // disable-output-escaping is absent, so the flag is false.
  EXPECT_EQ(U8(text->text), "a<b>c");
  EXPECT_FALSE(text->disableOutputEscaping);

  KTXPathNode* literal = NodeAt(body, "4");
  auto* result = RecordOf<KTDeclLiteralResult>(compiler, literal, 1);
  ASSERT_NE(result, nullptr);
  // xsl:version='2.0' on the literal element marks it forwards-compatible even though the
  // stylesheet says 1.0. "n #default" gives exactly urn:n and the default namespace urn:d.
  EXPECT_TRUE(result->forwardsCompatible);
  EXPECT_EQ(result->excludeResultPrefixesNode, NodeAt(literal, "@xsl:exclude-result-prefixes"));
  EXPECT_EQ(result->excludedNamespaces, (std::set<KTString>{KTString(u"urn:d"), KTString(u"urn:n")}));
  // Attribute and text nodes get literal-result records with empty sets.
  for (const char* path : {"@a", "t0"}) {
    // Attribute and text children of the literal element get the same id 1 as the element. They do
    // not take over its forwards-compatible mark or its excluded namespaces.
    auto* plain = RecordOf<KTDeclLiteralResult>(compiler, NodeAt(literal, path), 1);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->excludedNamespaces.empty());
    EXPECT_FALSE(plain->forwardsCompatible);
  }

  auto* call = RecordOf<KTDeclCallTemplate>(compiler, NodeAt(body, "5"), 6);
  ASSERT_NE(call, nullptr);
  // The written name and the expanded name are both kept. The compile does not require that a
  // template named n:t exists.
  EXPECT_EQ(U8(call->name), "n:t");
  EXPECT_EQ(U8(call->expandedName), "urn:n:t");
  auto* withParam = RecordOf<KTDeclWithParam>(compiler, NodeAt(body, "5/0"), 36);
  ASSERT_NE(withParam, nullptr);
  // The unprefixed with-param name stays "w". The default namespace urn:d is not applied to it.
  EXPECT_EQ(U8(withParam->name), "w");
  EXPECT_EQ(U8(withParam->selectText), "2");

  auto* variable = RecordOf<KTDeclVariable>(compiler, NodeAt(body, "6"), 34);
  ASSERT_NE(variable, nullptr);
  // A variable inside a template is not top-level. Content instead of select leaves its select
  // node null.
  EXPECT_FALSE(variable->topLevel);
  EXPECT_EQ(variable->selectNode, nullptr);

  auto* valueOf = RecordOf<KTDeclValueOf>(compiler, NodeAt(body, "7"), 33);
  ASSERT_NE(valueOf, nullptr);
  EXPECT_TRUE(valueOf->disableOutputEscaping);
  auto* message = RecordOf<KTDeclMessage>(compiler, NodeAt(body, "8"), 19);
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(message->terminate);

  // Compiling the same tree again keeps the records already made.
  KTDeclRecord* before = compiler.FindDeclRecord(top);
  compiler.CompileElement(KTStylesheetCompiler::kRootParentId, sheet.Root(), KTStylesheetCompiler::kVersionDecides);
  EXPECT_EQ(compiler.FindDeclRecord(top), before);
  compiler.Clear();
  EXPECT_EQ(compiler.FindDeclRecord(top), nullptr);
  EXPECT_EQ(compiler.FindElementId(top), 0);
}

// A stylesheet far deeper than any call stack could walk recursively.
// Each record holds the first attribute of its name in no namespace, the
// attributes of other namespaces and of other names passed over, in every
// element of a stylesheet of many names (the compile recognises names once
// and keeps their ids while it walks).
TEST(StylesheetCompiler, RecordsTakeTheirOwnAttributes) {
  // Each element mixes attributes in the x namespace with same-named attributes in no namespace,
  // and some x attributes come before the plain ones. Records must take only the no-namespace
  // attributes.
  KTTestStylesheet sheet;
  KTStylesheetCompiler compiler;
  Outcome outcome = Compile(
      sheet, compiler,
      "<xsl:stylesheet " XSLNS " xmlns:x='urn:x' version='1.0'>"
      "<xsl:template match='/' x:mode='m'>"
      "<xsl:value-of x:select='a' select='b' x:disable-output-escaping='yes'/>"
      "<xsl:apply-templates x:select='c' mode='d' x:mode='e'/>"
      "<xsl:if x:test='1' test='f'><xsl:copy-of x:select='g' select='h'/></xsl:if>"
      "<xsl:for-each select='i'><xsl:sort x:select='j' order='descending'/></xsl:for-each>"
      "<p x:name='k' name='l'><xsl:variable x:name='m' name='n' select='o'/></p>"
      "</xsl:template>"
      "<xsl:template name='t' x:match='p'/>"
      "</xsl:stylesheet>");
  ASSERT_FALSE(outcome.thrown) << outcome.code << " " << outcome.message;
  KTXPathNode* top = sheet.Element();
  auto* rule = RecordOf<KTDeclTemplate>(compiler, NodeAt(top, "0"), kXSLTTemplate);
  ASSERT_NE(rule, nullptr);
  // Only x:mode is present, so the rule has no mode node.
  EXPECT_EQ(rule->modeNode, nullptr);
  auto* valueOf = RecordOf<KTDeclValueOf>(compiler, NodeAt(top, "0/0"), kXSLTValueOf);
  ASSERT_NE(valueOf, nullptr);
  EXPECT_EQ(valueOf->selectNode, NodeAt(top, "0/0/@select"));
  // x:disable-output-escaping='yes' is passed over, so the flag stays false.
  EXPECT_FALSE(valueOf->disableOutputEscaping);
  auto* apply = RecordOf<KTDeclApplyTemplates>(compiler, NodeAt(top, "0/1"), kXSLTApplyTemplates);
  ASSERT_NE(apply, nullptr);
  // x:select is passed over, so the default "node()" applies. The mode comes from mode='d', not
  // from x:mode='e'.
  EXPECT_EQ(U8(apply->selectText), "node()");
  EXPECT_EQ(U8(apply->mode), "d");
  auto* test = RecordOf<KTDeclIf>(compiler, NodeAt(top, "0/2"), kXSLTIf);
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test->testNode, NodeAt(top, "0/2/@test"));
  auto* copyOf = RecordOf<KTDeclCopyOf>(compiler, NodeAt(top, "0/2/0"), kXSLTCopyOf);
  ASSERT_NE(copyOf, nullptr);
  EXPECT_EQ(copyOf->selectNode, NodeAt(top, "0/2/0/@select"));
  auto* sort = RecordOf<KTDeclSort>(compiler, NodeAt(top, "0/3/0"), kXSLTSort);
  ASSERT_NE(sort, nullptr);
  // Only x:select is given, so the sort has no select node. Its order node is the plain order
  // attribute.
  EXPECT_EQ(sort->selectNode, nullptr);
  EXPECT_EQ(sort->orderNode, NodeAt(top, "0/3/0/@order"));
  auto* variable = RecordOf<KTDeclVariable>(compiler, NodeAt(top, "0/4/0"), kXSLTVariable);
  ASSERT_NE(variable, nullptr);
  // The variable takes name 'n', not x:name 'm'. The name attributes of the enclosing p are
  // literal result attributes and do not affect it.
  EXPECT_EQ(U8(variable->name), "n");
  EXPECT_EQ(variable->nameNode, NodeAt(top, "0/4/0/@name"));
  auto* named = RecordOf<KTDeclTemplate>(compiler, NodeAt(top, "1"), kXSLTTemplate);
  ASSERT_NE(named, nullptr);
  // x:match is not a match pattern, so the named template gets no alternatives.
  EXPECT_TRUE(named->alternatives.empty());
  // The for-each and the literal p get their own element ids, even though only their children were
  // checked above.
  EXPECT_EQ(compiler.FindElementId(NodeAt(top, "0/3")), kXSLTForEach);
  EXPECT_EQ(compiler.FindElementId(NodeAt(top, "0/4")), kXSLTLiteralResult);
}

// Subtrees compiled in a row, as an include places them: each as alone,
// the first failure stopping the row at its node.
TEST(StylesheetCompiler, SubtreesCompiledInARow) {
  // The second template holds a value-of without select inside an if; the first and third are
  // valid.
  KTTestStylesheet sheet;
  ASSERT_TRUE(sheet.Load(SHEET("<xsl:template match='a'><xsl:value-of select='.'/></xsl:template>"
                               "<xsl:template match='b'><xsl:if test='1'><xsl:value-of/></xsl:if></xsl:template>"
                               "<xsl:template match='c'><xsl:copy-of select='.'/></xsl:template>")));
  sheet.StripWhitespace();
  KTXPathNode* top = sheet.Element();
  KTStylesheetCompiler compiler;
  const std::vector<KTXPathNode*> subtrees{NodeAt(top, "0"), NodeAt(top, "1"), NodeAt(top, "2")};
  int code = 0;
  KTXPathNode* at = nullptr;
  try {
    // The three templates are compiled as children of an xsl:stylesheet parent, in the order of
    // the vector.
    compiler.CompileElements(kXSLTStylesheet, subtrees, false);
  } catch (KTXSLTError& error) {
    code = error.GetCode();
    at = error.GetNode();
  }
  EXPECT_EQ(code, 18);
  // The refusal names the value-of inside the if of the second template.
  EXPECT_EQ(at, NodeAt(top, "1/0/0"));
  // The first subtree was fully compiled before the failure. The if of the second got its id
  // before its child was refused. The third was never reached, so it still has no element id.
  EXPECT_EQ(compiler.FindElementId(NodeAt(top, "0/0")), kXSLTValueOf);
  EXPECT_EQ(compiler.FindElementId(NodeAt(top, "1/0")), kXSLTIf);
  EXPECT_EQ(compiler.FindElementId(NodeAt(top, "2/0")), kXSLTNoElement);
  // The row that failed is over: the last subtree compiles alone.
  compiler.CompileElements(kXSLTStylesheet, {NodeAt(top, "2")}, false);
  EXPECT_EQ(compiler.FindElementId(NodeAt(top, "2/0")), kXSLTCopyOf);
}

// Records of many kinds and sizes, thousands of them: each keeps its own
// values, after a Clear and a second compile too, and a tree compiled again
// without one keeps the records it has.
TEST(StylesheetCompiler, ManyRecordsKeepTheirOwnValues) {
  // Each round adds two children to the template, a value-of and an if that holds an xsl:text.
  // 3000 rounds give 6000 children and 9000 records besides the template's own.
  constexpr int kCount = 3000;
  std::string body;
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i);
    body += "<xsl:value-of select='v" + n + "'/><xsl:if test='t" + n + "'><xsl:text>x" + n + "</xsl:text></xsl:if>";
  }
  KTTestStylesheet sheet;
  ASSERT_TRUE(sheet.Load("<xsl:stylesheet " XSLNS " version='1.0'><xsl:template match='/'>" + body +
                         "</xsl:template></xsl:stylesheet>"));
  sheet.StripWhitespace();
  KTXPathNode* rule = NodeAt(sheet.Element(), "0");
  KTStylesheetCompiler compiler;
  auto compileAndCheck = [&]() {
    compiler.CompileElement(KTStylesheetCompiler::kRootParentId, sheet.Root(), KTStylesheetCompiler::kVersionDecides);
    for (int i = 0; i < kCount; ++i) {
      const std::string n = std::to_string(i);
      // For i = 0, the value-of is GetChild(1) and the if is GetChild(2). For i = 1, they are
      // GetChild(3) and GetChild(4). Each text is element child 0 of its if.
      auto* valueOf = dynamic_cast<KTDeclValueOf*>(compiler.FindDeclRecord(rule->GetChild(2 * i + 1)));
      auto* test = dynamic_cast<KTDeclIf*>(compiler.FindDeclRecord(rule->GetChild(2 * i + 2)));
      auto* text = dynamic_cast<KTDeclText*>(compiler.FindDeclRecord(NodeAt(rule->GetChild(2 * i + 2), "0")));
      // ASSERT in the lambda only returns from the lambda. The index i is printed to show which
      // round lost its record or got the wrong type.
      ASSERT_TRUE(valueOf && test && text) << i;
      EXPECT_EQ(U8(valueOf->selectText), "v" + n);
      EXPECT_EQ(U8(test->testText), "t" + n);
      EXPECT_EQ(U8(text->text), "x" + n);
    }
  };
  compileAndCheck();
  // Kept so the next compile, done without Clear, can be checked to reuse the same record object.
  const KTDeclRecord* first = compiler.FindDeclRecord(rule->GetChild(1));
  compileAndCheck();
  EXPECT_EQ(compiler.FindDeclRecord(rule->GetChild(1)), first);
  // After Clear the old records are gone. The third compile builds new ones, which must again hold
  // each round's own values.
  compiler.Clear();
  EXPECT_EQ(compiler.FindDeclRecord(rule->GetChild(1)), nullptr);
  compileAndCheck();
}

// Builds a chain of 200000 nested p elements by hand below the literal p of a loaded template. The
// chain is compiled with no KTXSLTError expected.
TEST(StylesheetCompiler, DeepStylesheetsCompileWithoutRecursion) {
  KTTestStylesheet sheet;
  ASSERT_TRUE(sheet.Load(TEMPLATE("<p/>")));
  KTXPathNode* at = NodeAt(sheet.Element(), "0/0");
  constexpr int kDepth = 200000;
  for (int i = 0; i < kDepth; ++i) {
    // Each new element is built with a null first argument and the element kind, and is named p.
    // AppendChild returns the appended child, so the loop descends one level per step.
    auto child = std::make_unique<KTXPathNode>(nullptr, kXPathElement);
    child->SetName(u"p");
    at = at->AppendChild(std::move(child));
  }
  KTStylesheetCompiler compiler;
  EXPECT_NO_THROW(compiler.CompileElement(KTStylesheetCompiler::kRootParentId, sheet.Root(),
                                          KTStylesheetCompiler::kVersionDecides));
  // The innermost p, 200000 levels down, gets element id 1 and a record, like the literal result
  // element in the records test.
  EXPECT_EQ(compiler.FindElementId(at), 1);
  EXPECT_NE(compiler.FindDeclRecord(at), nullptr);
}

// The lookups the run makes (element id, record) agree with the compiler's
// maps for every node, also after many nodes were forgotten in an order
// unrelated to the one they were entered in.
TEST(StylesheetCompiler, LookupsAgreeWithTheMapsAfterForgetting) {
  KTTestStylesheet sheet;
  ASSERT_TRUE(sheet.Load(TEMPLATE("<p/>")));
  KTXPathNode* body = NodeAt(sheet.Element(), "0/0");
  std::vector<KTXPathNode*> added;
  // Even i gives an element named xsl:text in the template's namespace, the XSLT one. Odd i gives
  // a literal element q in no namespace. Both kinds get an id and a record.
  for (int i = 0; i < 3000; ++i) {
    auto child = std::make_unique<KTXPathNode>(nullptr, kXPathElement);
    child->SetName(i % 2 ? u"q" : u"xsl:text");
    if (i % 2 == 0) child->SetNamespaceUri(body->GetParent()->GetNamespaceUri());
    added.push_back(body->AppendChild(std::move(child)));
  }
  KTStylesheetCompiler compiler;
  ASSERT_NO_THROW(compiler.CompileElement(KTStylesheetCompiler::kRootParentId, sheet.Root(),
                                          KTStylesheetCompiler::kVersionDecides));
  std::vector<const KTXPathNode*> forgotten;
  // Steps i by 3 and takes index (i * 7919) mod 3000. For i = 3, that is 23757 mod 3000 = 2757.
  // Since 7919 shares no factor with 1000, the 1000 picks are distinct multiples of 3, so each
  // node is forgotten once.
  for (size_t i = 0; i < added.size(); i += 3) forgotten.push_back(added[(i * 7919) % added.size()]);
  for (const KTXPathNode* node : forgotten) compiler.Forget(node);
  // 2000 of the added nodes remain, plus the template, the stylesheet and the literal p, so the
  // map must still hold more than 1500 entries.
  ASSERT_GT(compiler.ElementIds().size(), added.size() / 2);
  // Every entry still in the maps must be found by the lookups, with the same id and the same
  // record object.
  for (const auto& [node, id] : compiler.ElementIds()) EXPECT_EQ(compiler.FindElementId(node), id);
  for (const auto& [node, record] : compiler.DeclarationRecords())
    EXPECT_EQ(compiler.FindDeclRecord(node), record);
  for (const KTXPathNode* node : forgotten) {
    // A forgotten node looks like a node never compiled: id 0 and no record.
    EXPECT_EQ(compiler.FindElementId(node), 0);
    EXPECT_EQ(compiler.FindDeclRecord(node), nullptr);
  }
  compiler.Clear();
  // added[1] has index 1, not a multiple of 3, so it was never forgotten. After Clear its id is 0
  // all the same.
  EXPECT_EQ(compiler.FindElementId(added[1]), 0);
  EXPECT_EQ(compiler.FindDeclRecord(sheet.Element()), nullptr);
}

}  // namespace
