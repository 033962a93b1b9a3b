// The checks of compiled trees before the run, inside the processor: the
// node an unbound variable is reported at, the references of a module
// included as the run starts, and the work of the scope walk, which must
// grow in proportion to the stylesheet however many bindings it holds.
#include <gtest/gtest.h>

#include <string>

#include "kttestprocessor.h"
#include "ktscaling_util.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xslt/ktxslterror.h"

namespace {

constexpr const char16_t* kMainUri = u"file:///s/main.xsl";

std::u16string Sheet(const std::u16string& body) { return TestStylesheet(body); }

std::u16string Number(int n) { return KTUtf8ToUtf16(std::to_string(n)); }

// Whether an error's node is the name attribute of the second of two
// bindings: the one whose select is 2.
bool IsSecondBindingName(const KTXPathNode* node) {
  if (!node || std::u16string_view(node->GetName()) != u"name") return false;
  const KTXPathNode* element = node->GetParent();
  if (!element) return false;
  for (const auto& attribute : element->Children())
    if (std::u16string_view(attribute->GetName()) == u"select" && std::u16string_view(attribute->GetValue()) == u"2")
      return true;
  return false;
}

class StaticCheckTest : public KTFirstStepTest {
 protected:
  void Run(const std::u16string& stylesheet) { KTFirstStepTest::Run(stylesheet, kMainUri); }

  // Runs the stylesheet and expects the unbound-prefix error at an
  // attribute named `attribute` inside the template of mode m.
  void ExpectUnboundPrefixInModeM(const std::u16string& stylesheet, std::u16string_view attribute) {
    try {
      Run(stylesheet);
      ADD_FAILURE() << "no error";
    } catch (const KTXSLTError& e) {
      EXPECT_EQ(e.GetXPathErrorKind(), kXPathErrInvalidPrefix);
      ASSERT_NE(e.GetNode(), nullptr);
      EXPECT_EQ(std::u16string_view(e.GetNode()->GetName()), attribute);
      bool inModeM = false;
      for (const KTXPathNode* at = e.GetNode()->GetParent(); at; at = at->GetParent())
        for (const auto& node : at->Children())
          if (std::u16string_view(node->GetName()) == u"mode")
            inModeM = inModeM || std::u16string_view(node->GetValue()) == u"m";
      EXPECT_TRUE(inModeM);
    }
  }
};

TEST_F(StaticCheckTest, AnUnboundVariableIsReportedAtItsAttribute) {
  const struct {
    const char16_t* module;  // included, or null
    const char16_t* main;
    const char16_t* subject;     // the reference as written
    const char16_t* expression;  // the text the message shows, trimmed
    int offset;                  // of the "$"
  } cases[] = {
      {nullptr, u"<xsl:template match='never'><xsl:value-of select='1 + $nowhere'/></xsl:template>", u"$nowhere",
       u"1 + $nowhere", 4},
      {u"<xsl:template match='never'><xsl:value-of select='1 + $nowhere'/></xsl:template>",
       u"<xsl:include href='m.xsl'/>", u"$nowhere", u"1 + $nowhere", 4},
      // A bound reference before the unbound one, a prefixed name, and the
      // text as trimmed.
      {nullptr,
       u"<xsl:variable name='g' select='1'/><xsl:template match='never' xmlns:p='urn:p'>"
       u"<xsl:value-of select=' concat($g, $p:nowhere) '/></xsl:template>",
       u"$p:nowhere", u"concat($g, $p:nowhere)", 11},
      // The same text in another place: the second reference is unbound
      // only there.
      {nullptr,
       u"<xsl:template match='never'><xsl:param name='x'/><xsl:value-of select='$x + $x'/></xsl:template>"
       u"<xsl:template match='never' mode='m'><xsl:value-of select='$x + $x'/></xsl:template>",
       u"$x", u"$x + $x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(KTUtf16ToUtf8(c.main));
    if (c.module) processor_.AddDocument(u"file:///s/m.xsl", Sheet(c.module));
    try {
      Run(Sheet(c.main));
      ADD_FAILURE() << "no error";
    } catch (const KTXSLTError& e) {
      EXPECT_EQ(e.GetCode(), KTXSLTError::kXPathError);
      EXPECT_EQ(e.GetXPathErrorKind(), kXPathErrInvalidVariable);
      ASSERT_NE(e.GetNode(), nullptr);
      EXPECT_EQ(std::u16string_view(e.GetNode()->GetName()), u"select");
      EXPECT_EQ(e.GetSubject().View(), c.subject);
      EXPECT_EQ(e.GetExpression().View(), c.expression);
      EXPECT_EQ(e.GetExpressionOffset(), c.offset);
    }
  }
}

// Template rules whose patterns are the same text share one compiled
// tree; each is still checked where it stands: a prefix bound for the first
// and unbound for the second is an error at the second.
TEST_F(StaticCheckTest, ASharedPatternIsCheckedAtEachRule) {
  const char16_t* const mains[] = {
      u"<xsl:template match='p:a' xmlns:p='urn:p'/><xsl:template match='p:a' mode='m'/>",
      u"<xsl:template match='a' mode='x'/><xsl:template match='p:a' xmlns:p='urn:p'/>"
      u"<xsl:template match='p:a' mode='m'/>",
  };
  for (const char16_t* main : mains) {
    SCOPED_TRACE(KTUtf16ToUtf8(main));
    ExpectUnboundPrefixInModeM(Sheet(main), u"match");
  }
}

// Instructions whose expressions or value templates are the same text share
// one compiled tree, and a tree that passed its check without resolving a
// prefix is not walked again; one that resolved a prefix is checked again
// at each place: bound at the first, unbound at the second (in mode m) is
// an error at the second, and one text without a prefix shared before it
// changes nothing.
TEST_F(StaticCheckTest, ASharedExpressionIsCheckedAgainWhereItNeedsItsPlace) {
  const struct {
    const char16_t* first;   // instructions of a template where p is bound
    const char16_t* second;  // the same in mode m, where p is unbound
    const char16_t* attribute;
  } cases[] = {
      {u"<xsl:value-of select='count(a)'/><xsl:value-of select='p:a'/>",
       u"<xsl:value-of select='count(a)'/><xsl:value-of select='p:a'/>", u"select"},
      {u"<xsl:value-of select='p:f(1)'/>", u"<xsl:value-of select='p:f(1)'/>", u"select"},
      {u"<xsl:apply-templates select='//p:*'/>", u"<xsl:apply-templates select='//p:*'/>", u"select"},
      {u"<r a='{string(.)}'/><r a='{p:a}'/>", u"<r a='{string(.)}'/><r a='{p:a}'/>", u"a"},
  };
  for (const auto& c : cases) {
    const std::u16string main = u"<xsl:template match='never' xmlns:p='urn:p'>" + std::u16string(c.first) +
                                u"</xsl:template><xsl:template match='never' mode='m'>" + c.second +
                                u"</xsl:template>";
    SCOPED_TRACE(KTUtf16ToUtf8(main));
    ExpectUnboundPrefixInModeM(Sheet(main), c.attribute);
  }
}

// Each local variable names the one before it, and the top-level ones of
// an included module: the scope walk visits each node once and looks each
// reference up once.
TEST_F(StaticCheckTest, TheScopeWalkGrowsLinearly) {
  auto work = [&](int scale) {
    std::u16string module;
    std::u16string body = u"<xsl:template match='/'><xsl:variable name='v0' select='1'/>";
    for (int i = 1; i <= 300 * scale; ++i) {
      module += u"<xsl:variable name='g" + Number(i) + u"' select='" + Number(i) + u"'/>";
      body += u"<xsl:variable name='v" + Number(i) + u"' select='$v" + Number(i - 1) + u" + $g" + Number(i) +
              u"'/><xsl:if test='$v" + Number(i) + u"'><r a='{$v0}'/></xsl:if>";
    }
    body += u"</xsl:template>";
    KTTestProcessor processor;
    processor.SetTreeContext(&context_);
    processor.AddDocument(u"file:///s/m.xsl", Sheet(module));
    KTTestDocument stylesheet =
        ParseTestDocument(context_, Sheet(u"<xsl:include href='m.xsl'/>" + body).c_str(), kMainUri);
    KTTestDocument source = ParseTestDocument(context_, u"<doc/>");
    ASSERT_TRUE(stylesheet.view && source.view);
    processor.Prepare(stylesheet.view.get(), source.view.get());
  };
  EXPECT_TRUE(GrowsLinearly(work, 3000));
}

// A binding of a name bound already where it stands is refused when the
// stylesheet compiles, before any template runs, at the second binding's
// name attribute; the error is marked as found compiling (its report has
// no stack dump), in an included module too.
TEST_F(StaticCheckTest, ABindingOfANameBoundAlreadyIsRefusedAtItsName) {
  const struct {
    const char16_t* module;  // included, or null
    std::u16string stylesheet;
    int code;
  } cases[] = {
      {nullptr,
       Sheet(u"<xsl:template match='never'><xsl:param name='a'/><xsl:param name='a' select='2'/></xsl:template>"),
       KTXSLTError::kParameterExists},
      {nullptr,
       Sheet(u"<xsl:template match='never'><xsl:param name='a'/><r><xsl:if test='1'>"
             u"<xsl:variable name='a' select='2'/></xsl:if></r></xsl:template>"),
       KTXSLTError::kVariableExists},
      {nullptr,
       Sheet(u"<xsl:template match='never'><xsl:apply-templates><xsl:with-param name='a'/><xsl:with-param name='b'/>"
             u"<xsl:with-param name='a' select='2'/></xsl:apply-templates></xsl:template>"),
       KTXSLTError::kParameterExists},
      {nullptr, Sheet(u"<xsl:param name='g'/><xsl:template match='/'/><xsl:variable name='g' select='2'/>"),
       KTXSLTError::kVariableExists},
      // A template with no binding of its own but a call passing one name
      // twice, below a literal result element.
      {nullptr,
       Sheet(u"<xsl:template match='never'><r><xsl:call-template name='t'><xsl:with-param name='a'/>"
             u"<xsl:with-param name='a' select='2'/></xsl:call-template></r></xsl:template><xsl:template name='t'/>"),
       KTXSLTError::kParameterExists},
      // Sibling branches bind one name apart (no error); the second binding
      // of the loop's name, after such a branch binding, is refused.
      {nullptr,
       Sheet(u"<xsl:template match='never'><xsl:for-each select='*'><xsl:variable name='a'/><xsl:choose>"
             u"<xsl:when test='1'><xsl:variable name='b'/></xsl:when><xsl:otherwise><xsl:variable name='b'/>"
             u"<xsl:variable name='a' select='2'/></xsl:otherwise></xsl:choose></xsl:for-each></xsl:template>"),
       KTXSLTError::kVariableExists},
      // The literal result element that is the whole stylesheet is its
      // template.
      {nullptr,
       u"<r xsl:version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:variable name='a'/>"
       u"<b><xsl:variable name='a' select='2'/></b></r>",
       KTXSLTError::kVariableExists},
      {u"<xsl:template match='never'><xsl:variable name='a'/><xsl:variable name='a' select='2'/></xsl:template>",
       Sheet(u"<xsl:include href='m.xsl'/><xsl:template match='/'/>"), KTXSLTError::kVariableExists},
      {u"<xsl:variable name='g' select='2'/>",
       Sheet(u"<xsl:variable name='g'/><xsl:include href='m.xsl'/><xsl:template match='/'/>"),
       KTXSLTError::kVariableExists},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(KTUtf16ToUtf8(c.stylesheet));
    if (c.module) processor_.AddDocument(u"file:///s/m.xsl", Sheet(c.module));
    try {
      Run(c.stylesheet);
      ADD_FAILURE() << "no error";
    } catch (const KTXSLTError& e) {
      EXPECT_EQ(e.GetCode(), c.code);
      EXPECT_TRUE(e.FoundCompiling());
      ASSERT_NE(e.GetNode(), nullptr);
      EXPECT_TRUE(IsSecondBindingName(e.GetNode()));
    }
  }
}

// A template with local bindings and references to them, in an included
// module (compiled once the top-level names are known) or in the main
// stylesheet (resolved once they are): the resolution of the references to
// slots walks it and spares the scope and binding checks only where it can
// tell they find nothing. Where names are
// prefixed (two prefixes of one namespace), a call passes many names, a
// name is bound twice or a reference sees no binding, the
// checks still refuse what they refuse alone, the first fault first; and
// bindings it cannot compare but the checks pass still run.
TEST_F(StaticCheckTest, TheChecksAfterTheSlotWalkRefuseWhatTheyRefuseAlone) {
  constexpr int kPasses = 0;
  const struct {
    const char16_t* body;  // of a template matching '/' where p and q are bound to urn:a
    int code;              // kPasses, or the error's code
    const char16_t* subject;  // an unbound reference as written, or null
  } cases[] = {
      {u"<xsl:variable name='p:a' select='1'/><r><xsl:variable name='q:a' select='2'/></r>"
       u"<xsl:value-of select='$p:a'/>",
       KTXSLTError::kVariableExists, nullptr},
      {u"<xsl:variable name='v' select='1'/><xsl:call-template name='t'><xsl:with-param name='p:a' select='$v'/>"
       u"<xsl:with-param name='q:a' select='2'/></xsl:call-template>",
       KTXSLTError::kParameterExists, nullptr},
      {u"<xsl:variable name='v' select='1'/><xsl:call-template name='t'><xsl:with-param name='a' select='$v'/>"
       u"<xsl:with-param name='b'/><xsl:with-param name='c'/><xsl:with-param name='d'/><xsl:with-param name='e'/>"
       u"<xsl:with-param name='f'/><xsl:with-param name='g'/><xsl:with-param name='h'/>"
       u"<xsl:with-param name='a' select='2'/></xsl:call-template>",
       KTXSLTError::kParameterExists, nullptr},
      // Both of one name well down a long list.
      {u"<xsl:variable name='v' select='1'/><xsl:call-template name='t'><xsl:with-param name='a' select='$v'/>"
       u"<xsl:with-param name='b'/><xsl:with-param name='c'/><xsl:with-param name='d'/><xsl:with-param name='e'/>"
       u"<xsl:with-param name='f'/><xsl:with-param name='g'/><xsl:with-param name='h'/><xsl:with-param name='i'/>"
       u"<xsl:with-param name='j'/><xsl:with-param name='k'/><xsl:with-param name='j' select='2'/>"
       u"</xsl:call-template>",
       KTXSLTError::kParameterExists, nullptr},
      {u"<xsl:variable name='v' select='1'/><xsl:apply-templates select='never'><xsl:with-param name='a' select='$v'/>"
       u"<xsl:with-param name='a' select='2'/></xsl:apply-templates>",
       KTXSLTError::kParameterExists, nullptr},
      {u"<xsl:param name='a' select='1'/><r><xsl:value-of select='$a'/><xsl:variable name='a' select='2'/></r>",
       KTXSLTError::kVariableExists, nullptr},
      {u"<xsl:variable name='a' select='1'/><xsl:if test='$a'><xsl:variable name='b' select='1'/></xsl:if>"
       u"<xsl:value-of select='$b'/>",
       KTXSLTError::kXPathError, u"$b"},
      {u"<xsl:variable name='p:a' select='1'/><xsl:value-of select='$q:nowhere + $q:a'/>", KTXSLTError::kXPathError,
       u"$q:nowhere"},
      {u"<xsl:variable name='p:a' select='1'/><xsl:value-of select='$q:a'/>", kPasses, nullptr},
      {u"<xsl:variable name='a' select='1'/><xsl:call-template name='t'><xsl:with-param name='a' select='$a'/>"
       u"<xsl:with-param name='b'/><xsl:with-param name='c'/><xsl:with-param name='d'/><xsl:with-param name='e'/>"
       u"<xsl:with-param name='f'/><xsl:with-param name='g'/><xsl:with-param name='h'/><xsl:with-param name='i'/>"
       u"<xsl:with-param name='p:a'/></xsl:call-template><xsl:value-of select='$a'/>",
       kPasses, nullptr},
  };
  for (const auto& c : cases) {
    for (bool included : {true, false}) {
      const std::u16string module = u"<xsl:template match='/' xmlns:p='urn:a' xmlns:q='urn:a'>" +
                                    std::u16string(c.body) + u"</xsl:template><xsl:template name='t'/>";
      SCOPED_TRACE(KTUtf16ToUtf8(module) + (included ? " included" : " in the main stylesheet"));
      // A module of its own name each: the processor keeps the ones it read.
      const std::u16string name = u"m" + Number(static_cast<int>(&c - cases)) + u".xsl";
      if (included) processor_.AddDocument(u"file:///s/" + name, Sheet(module));
      try {
        Run(Sheet(included ? u"<xsl:include href='" + name + u"'/>" : module));
        EXPECT_EQ(c.code, kPasses) << "no error";
      } catch (const KTXSLTError& e) {
        ASSERT_EQ(e.GetCode(), c.code);
        ASSERT_NE(e.GetNode(), nullptr);
        if (c.subject) {
          EXPECT_EQ(e.GetXPathErrorKind(), kXPathErrInvalidVariable);
          EXPECT_EQ(e.GetSubject().View(), c.subject);
          continue;
        }
        // At the second binding's name: the one whose select is 2.
        EXPECT_TRUE(IsSecondBindingName(e.GetNode()));
      }
    }
  }
}

// Many local bindings in one template, in nested scopes that close and
// open again, many parameters passed by one call and many top-level
// bindings: the binding checks visit each node once, with no scan of the
// names bound before.
TEST_F(StaticCheckTest, TheBindingChecksGrowLinearly) {
  auto work = [&](int scale) {
    std::u16string top;
    std::u16string body = u"<xsl:template match='/'>";
    std::u16string call = u"<xsl:call-template name='t'>";
    for (int i = 1; i <= 200 * scale; ++i) {
      top += u"<xsl:variable name='g" + Number(i) + u"' select='1'/>";
      body += u"<xsl:variable name='v" + Number(i) + u"' select='1'/>";
      call += u"<xsl:with-param name='p" + Number(i) + u"' select='1'/>";
    }
    for (int i = 1; i <= 200 * scale; ++i)
      body += u"<xsl:if test='1'><xsl:variable name='w' select='1'/><xsl:variable name='x' select='1'/></xsl:if>";
    body += call + u"</xsl:call-template></xsl:template><xsl:template name='t'/>";
    KTTestProcessor processor;
    processor.SetTreeContext(&context_);
    KTTestDocument stylesheet = ParseTestDocument(context_, Sheet(top + body).c_str(), kMainUri);
    KTTestDocument source = ParseTestDocument(context_, u"<doc/>");
    ASSERT_TRUE(stylesheet.view && source.view);
    processor.Prepare(stylesheet.view.get(), source.view.get());
    processor.Step();
  };
  EXPECT_TRUE(GrowsLinearly(work, 3000));
}

}  // namespace
