// The direct build of common markup against the grammar route: every file
// of the test data, the shared conformance corpus and the installed DocBook
// stylesheets, and thousands of generated documents (well-formed and
// broken), each loaded with the direct build on and off, must give the same
// tree node by node (kinds, names, values, source offsets, attributes in
// order) and the same failure with the same message and place.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ktallocationcount.h"
#include "ktloadtest_util.h"
#include "core/kterror.h"
#include "platform/ktutf8.h"
#include "xml/ktchunkparse.h"
#include "xml/ktdocloader.h"
#include "xml/ktgrammarcache.h"
#include "xml/ktloadstatus.h"
#include "xml/ktparserdriver.h"
#include "xml/ktsourcetext.h"
#include "xml/ktxnode.h"
#include "xml/ktxnodekinds.h"

namespace {

// Sets the direct build for one scope and puts it back on after.
class DirectBuild {
 public:
  explicit DirectBuild(bool on) { KTParserDriver::SetDirectBuild(on); }
  ~DirectBuild() { KTParserDriver::SetDirectBuild(true); }
};

// A load through the loader as the program makes it (the text handed back
// behind the build when `dropText`): the tree dumped, or the failure.
std::string LoadBytes(const std::string& bytes, bool direct, bool dropText = true,
                      const KTGrammarCache& grammars = StandardGrammars()) {
  DirectBuild scope(direct);
  KTDocumentLoader loader(&grammars, nullptr, nullptr);
  loader.SetDropTextAfterLoad(dropText);
  KTLoadStatus status;
  std::unique_ptr<KTXNode> tree(
      loader.LoadFromBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), KTGrammarCache::kXml, status));
  std::string out;
  if (tree) KTDumpLoadedTree(tree.get(), out);
  return out + "|" + StatusMessage(status) + "|" + std::to_string(status.GetLine()) + ":" +
         std::to_string(status.GetColumn()) + "|" + std::to_string(status.GetCode());
}

std::string LoadFile(const std::string& path, bool direct, bool* loaded = nullptr) {
  DirectBuild scope(direct);
  KTDocumentLoader loader(&StandardGrammars(), nullptr, nullptr);
  KTLoadStatus status;
  std::unique_ptr<KTXNode> tree(loader.LoadFromFile(LoadName(path).c_str(), status, nullptr));
  if (loaded) *loaded = tree != nullptr;
  std::string out;
  if (tree) KTDumpLoadedTree(tree.get(), out);
  return out + "|" + StatusMessage(status) + "|" + std::to_string(status.GetLine()) + ":" +
         std::to_string(status.GetColumn());
}

// The driver alone (no character check before it), tidying or not: the
// tree, the failure and whether the tree counts as plain.
std::string ParseText(const std::u16string& text, bool direct, bool finish) {
  DirectBuild scope(direct);
  std::unique_ptr<KTXNode> root = CreateXNode(kXmlDocument);
  KTParserDriver driver;
  KTLoadStatus status;
  if (!driver.Init(StandardGrammars().FindGrammar(KTGrammarCache::kXml), true, true, true)) return "no grammar";
  const bool ok = driver.Parse(text.c_str(), static_cast<int>(text.size()), status, root.get(), nullptr, finish);
  std::string out;
  if (ok) KTDumpLoadedTree(root.get(), out);
  return out + "|" + StatusMessage(status) + "|plain " + std::to_string(ok && driver.BuiltPlainTree());
}

// Both routes through the loader, and through the driver with and without
// the tidy-up, on one document.
void ExpectAlike(const std::string& bytes) {
  SCOPED_TRACE(bytes.size() < 400 ? bytes : bytes.substr(0, 400) + "...");
  EXPECT_EQ(LoadBytes(bytes, true), LoadBytes(bytes, false));
  const std::u16string text = KTUtf8ToUtf16(bytes);
  for (bool finish : {false, true}) EXPECT_EQ(ParseText(text, true, finish), ParseText(text, false, finish));
}

// Random documents over the markup the direct build takes and the
// constructs it must leave to the grammar.
class DocumentMaker {
 public:
  // `clean`: names without prefixes and attributes named once, so that the
  // documents are well-formed as far as the tree check goes.
  DocumentMaker(unsigned seed, bool clean) : random_(seed), clean_(clean) {}

  // `doctype`: the document may have a DOCTYPE.
  std::string Document(bool doctype = true) {
    std::string out;
    switch (Pick(6)) {
      case 0: out += "<?xml version=\"1.0\"?>"; break;
      case 1: out += "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n"; break;
      case 2: out += "<?xml  version = \"1.10\"  encoding=\"utf-8\" ?>\r\n"; break;
      case 3: out += "<?xml version=\"1.0\" standalone=\"no\"?>"; break;
      default: break;
    }
    Misc(out);
    // A DOCTYPE declaring the entity that texts then refer to.
    static const char* const kDoctypes[] = {
        "<!DOCTYPE a>",
        "<!DOCTYPE a [<!ENTITY e 'v'>]>",
        "<!DOCTYPE item [\n<!ENTITY e \"x > ' y\">\n<!-- ' ] -->\n<?p '?>\n<!ATTLIST item k0 CDATA 'd'>\n<!ELEMENT "
        "item ANY>\n]  >",
        "<!DOCTYPE a [ <!ENTITY e '&#60;b/>'> <!ENTITY % p 'x'> ]>"};
    entities_ = doctype && Pick(3) == 0;
    if (entities_) {
      out += kDoctypes[Pick(std::size(kDoctypes))];
      Misc(out);
    }
    Element(out, 0);
    Misc(out);
    return out;
  }

  // The document with one or two changes that may break it.
  std::string Broken(std::string doc) {
    static const char* const kInserts[] = {
        "<", "&", "&foo;", "]]>", "--", "\"", "'", "</x>", "<!--", "&#0;", "&#xD800;", "&#65", "&#x110000;",
        "<!DOCTYPE a>", "<?xml version='1.0'?>", "<a", "/>", ">", "\x01", "\x0C", "=", " x='1'", "<![CDATA[",
        "<?xml-stylesheet href='a'?>", "<?XmL x?>", "&amp", "</", "\xC3\xA9", "<\xC3\xA9/>", "&#x41;", "<!-->"};
    const int changes = 1 + Pick(2);
    for (int i = 0; i < changes && !doc.empty(); ++i) {
      const size_t at = random_() % (doc.size() + 1);
      switch (Pick(4)) {
        case 0: doc.erase(std::min(at, doc.size() - 1), 1); break;
        case 1: doc.resize(at); break;
        default: doc.insert(at, kInserts[Pick(std::size(kInserts))]); break;
      }
    }
    return doc;
  }

 private:
  int Pick(size_t n) { return static_cast<int>(random_() % n); }
  const char* Name() {
    static const char* const kNames[] = {"a", "b", "item", "_n", "n-1", "n.2", "\xC3\xA9t\xC3\xA9", "abc", "Row",
                                         "a\xC2\xB7" "b", "x:y", "xmlns:p", "xmlns"};
    return kNames[Pick(std::size(kNames) - (clean_ ? 3 : 0))];
  }
  const char* Space() {
    static const char* const kSpaces[] = {" ", "  ", "\n", "\r\n", "\t", "\r", " \n "};
    return kSpaces[Pick(std::size(kSpaces))];
  }
  void Text(std::string& out) {
    static const char* const kPieces[] = {"text", " ", "\n", "\r\n", "\r", "&amp;", "&lt;", "&gt;", "&quot;",
                                          "&apos;", "&#65;", "&#x263A;", "&#x1F600;", "\xC3\xA9", "\xE4\xB8\xAD",
                                          "\xF0\x9F\x98\x80", "]", "]]", ">", "'", "\"", "\t", "-", "?", "a b"};
    const int count = 1 + Pick(4);
    const size_t from = out.size();
    for (int i = 0; i < count; ++i) out += entities_ && Pick(4) == 0 ? "&e;" : kPieces[Pick(std::size(kPieces))];
    if (!clean_) return;
    for (size_t at = out.find("]]>", from ? from - 2 : 0); at != std::string::npos; at = out.find("]]>", at))
      out.insert(at + 2, " ");
  }
  void Value(std::string& out, char quote) {
    static const char* const kPieces[] = {"v", "1", " ", "&amp;", "&lt;", "&#38;", "&#x9;", "\xC3\xA9", ">",
                                          "\n", "\r\n", "\t", "]]>", "x y"};
    out += quote;
    const int count = Pick(4);
    for (int i = 0; i < count; ++i) out += kPieces[Pick(std::size(kPieces))];
    out += quote == '"' ? "'" : "\"";  // the other quote stands in the value
    out += quote;
  }
  void Misc(std::string& out) {
    const int count = Pick(3);
    for (int i = 0; i < count; ++i) {
      switch (Pick(3)) {
        case 0: out += "<!-- c - o -->"; break;
        case 1: out += "<?pi data ? here?>"; break;
        default: out += Space(); break;
      }
    }
  }
  void Element(std::string& out, int depth) {
    const std::string name = Name();
    out += "<" + name;
    const int attributes = Pick(4);
    for (int i = 0; i < attributes; ++i) {
      out += Space();
      out += clean_ ? "k" + std::to_string(i) : Name();
      if (Pick(4) == 0) out += " ";
      out += "=";
      if (Pick(4) == 0) out += Space();
      Value(out, Pick(2) ? '"' : '\'');
    }
    if (Pick(3) == 0) out += Space();
    if (Pick(4) == 0) {
      out += "/>";
      return;
    }
    out += ">";
    const int children = Pick(depth < 4 ? 5 : 2);
    for (int i = 0; i < children; ++i) {
      switch (Pick(8)) {
        case 0:
        case 1: Text(out); break;
        case 2: out += "<!--" + std::string(Pick(2) ? " note " : "x-y") + "-->"; break;
        case 3: out += Pick(2) ? "<?target  data?>" : "<?t?>"; break;
        case 4: out += Pick(2) ? "<![CDATA[ <&> ]] ]>]]>" : "<![CDATA[]]>"; break;
        default:
          if (depth < 6) Element(out, depth + 1);
          else Text(out);
          break;
      }
    }
    out += "</" + name;
    if (Pick(4) == 0) out += Space();
    out += ">";
  }

  std::mt19937 random_;
  bool clean_;
  bool entities_ = false;
};

TEST(DirectBuildTest, GeneratedDocumentsBuildAsTheGrammarBuildsThem) {
  for (bool clean : {true, false}) {
    DocumentMaker maker(clean ? 58 : 85, clean);
    const long before = KTParserDriver::GetDirectBuiltCount();
    for (int i = 0; i < 1500; ++i) {
      const std::string doc = maker.Document();
      ExpectAlike(doc);
      ExpectAlike(maker.Broken(doc));
    }
    // Many of them were built directly (three loads of each direct).
    EXPECT_GT(KTParserDriver::GetDirectBuiltCount() - before, 1500);
  }
}

// Each construct the direct build leaves to the grammar, alone in an
// otherwise plain document: the grammar's tree or failure either way.
TEST(DirectBuildTest, WhatTheScanDeclinesFailsOrBuildsAsBefore) {
  const char* const kDocuments[] = {
      "<a><b></c></a>",                        // end tag of another element
      "<a><b></a>",                            // unclosed element
      "<a x='<'/>",                            // '<' in a value
      "<a x=\"1\"y='2'/>",                     // no space between attributes
      "<a>x]]>y</a>",                          // ']]>' in text
      "<a>\x01</a>",                           // a character XML refuses
      "<a>&undeclared;</a>",                   // an entity no DTD declares
      "<a>&#0;</a>",                           // a reference to a character XML refuses
      "<a>&#xD800;</a>",                       // ... and to a surrogate
      "<a>&#65</a>",                           // a reference without ';'
      "<a x='1' x='2'/>",                      // an attribute given twice
      "<a xmlns:p='u' p:x='1' p:x='2'/>",      // ... by its expanded name
      "<a><!-- unterminated </a>",             // a comment without its end
      "<a><!-- a -- b --></a>",                // '--' inside a comment
      "<a>x<!---->y</a>",                      // an empty comment
      "<?xml-stylesheet href='s'?><?xmlfoo?><a><?XML-x y?></a>",  // targets starting with 'xml'
      "<?xml-stylesheet href='#s'?><!DOCTYPE a SYSTEM 'none.dtd'><a/>",
      "<?xml?><a/>",                           // ... and 'xml' alone at the start
      "<?xml x='1'?><a/>",                     // a declaration without its version
      "<a><?XML x?></a>",                      // ... and the target 'xml' in another case
      "<a><![CDATA[x</a>",                     // a CDATA section without its end
      "<a><?xml version='1.0'?></a>",          // a declaration in content
      "<a><?xml-stylesheet href='s'?></a>",    // a target starting with 'xml'
      "<a><? x?></a>",                         // a processing instruction without target
      "<!DOCTYPE a [<!ENTITY e 'v'>]><a>&e;</a>",  // a DOCTYPE
      "<?xml version='1.0'?><!--c--><!DOCTYPE a [<!ENTITY e 'v'>]><?p?><a x='&e;'>&e;&f;</a>",
      "<!DOCTYPE a [<!ENTITY e 'v'>]><!DOCTYPE a><a/>",  // two of them
      "<!DOCTYPE a [<!ENTITY e 'v'> <a/>",               // a DOCTYPE without its end
      "<!DOCTYPE a [<!ENTITY e 'v>]><a/>",               // a quote without its end
      "<!DOCTYPE a [<!-- ]> --><!ENTITY e 'v'>]><a>&e;</a>",
      "<!DOCTYPE a [<!ELEMENT a (#PCDATA)> ]><a>&#x3C;&e</a>",
      "<a/><!DOCTYPE a>",                                // after the root
      "<?xml version='2.0'?><a/>",             // a version not 1.x
      "<?xml encoding='UTF-8'?><a/>",          // no version
      "<a/><b/>",                              // two root elements
      "<a/>text",                              // text after the root
      "text<a/>",                              // text before it
      "",                                      // nothing
      "<a>",                                   // the end of the text in content
      "<\xC3\xA9l\xC3\xA9ment attr\xC3\xA9='1'>t</\xC3\xA9l\xC3\xA9ment>",  // names past ASCII
      "<a\xC2\xB7" "b \xC2\xB7" "x='1'/>",             // ... one the grammar refuses at the start
      "<a\xE2\x80\x80" "b/>",                        // ... one that XML refuses, the grammar not
      "<\xF0\x9F\x98\x80/>",                          // ... a surrogate pair
      "<a>&\xC3\xA9;</a>",                           // an entity of such a name
      "<a:b:c/>",                              // a name with two colons
      "<a x='\t\n\r'>\r\n</a>",                // white space kept as written
      "<a\n>t</a\n>",                          // white space inside tags
  };
  for (const char* doc : kDocuments) ExpectAlike(doc);
}

// As the program runs, the XML grammar's load is put off until a parse
// needs it: a document the scan takes whole never loads it; one it declines
// (a failure the grammar reports, a DOCTYPE, whose prolog the grammar
// builds) loads it at that point. Either way the document loads or fails as
// with the grammar loaded from the start.
TEST(DirectBuildTest, APutOffGrammarLoadsOnlyWhereTheScanDeclines) {
  struct Case {
    const char* bytes;
    bool grammarLoaded;
  };
  const Case kCases[] = {
      {"<a x='1' y=\"2\"><b>t</b><!--c--><?p d?><![CDATA[<x>]]>&amp;&#65;</a>", false},
      {"<?xml version='1.0' encoding='UTF-8'?>\n<!--c-->\n<a xmlns='u'/>\n", false},
      {"<a><b></c></a>", true},
      {"<a>x]]>y</a>", true},
      {"<a/><b/>", true},
      {"<!DOCTYPE a [<!ENTITY e 'v'>]><a>&e;</a>", true},
      {"<?xml version='1.0'?><!DOCTYPE a [<!ENTITY e 'v>]><a/>", true},
  };
  for (const Case& c : kCases) {
    KTGrammarCache putOff;
    putOff.SetLoadOnFirstUse(true);
    const KTGrammarEntry* xml = putOff.FindGrammar(KTGrammarCache::kXml);
    ASSERT_NE(xml, nullptr);
    ASSERT_TRUE(xml->IsPutOff());
    EXPECT_EQ(LoadBytes(c.bytes, true, true, putOff), LoadBytes(c.bytes, true)) << c.bytes;
    EXPECT_EQ(xml->IsPutOff(), !c.grammarLoaded) << c.bytes;
    // With the direct build off, the grammar parses every document.
    KTGrammarCache grammarOnly;
    grammarOnly.SetLoadOnFirstUse(true);
    EXPECT_EQ(LoadBytes(c.bytes, false, true, grammarOnly), LoadBytes(c.bytes, false)) << c.bytes;
    EXPECT_FALSE(grammarOnly.FindGrammar(KTGrammarCache::kXml)->IsPutOff()) << c.bytes;
  }
}

// A text long enough to be cut into chunks loads the put-off grammar, which
// matches what the direct build of a chunk declines; one a character
// shorter, which the direct build takes whole, never does. Either way the
// document loads as with the grammar loaded from the start.
TEST(DirectBuildTest, APutOffGrammarLoadsForATextLongEnoughForChunks) {
  for (const size_t length : {size_t{KTChunkParse::kMinMidLength} - 1, size_t{KTChunkParse::kMinMidLength}}) {
    const std::string item = "<e a='1'>t</e>";
    const std::string end = "</d>";
    std::string doc = "<d>";
    while (doc.size() + item.size() + end.size() <= length) doc += item;
    doc += std::string(length - doc.size() - end.size(), ' ') + end;
    ASSERT_EQ(doc.size(), length);
    KTGrammarCache putOff;
    putOff.SetLoadOnFirstUse(true);
    const KTGrammarEntry* xml = putOff.FindGrammar(KTGrammarCache::kXml);
    ASSERT_NE(xml, nullptr);
    ASSERT_TRUE(xml->IsPutOff());
    EXPECT_TRUE(LoadBytes(doc, true, true, putOff) == LoadBytes(doc, true)) << length;
    EXPECT_EQ(xml->IsPutOff(), length < size_t{KTChunkParse::kMinMidLength}) << length;
  }
}

// Nesting near the depth where the scan hands over, and past the element
// depth limit (whose failure the grammar reports).
TEST(DirectBuildTest, DeepNestingBuildsOrFailsAlike) {
  for (int depth : {255, 256, 257, 1000, KTParserDriver::kMaxElementDepth + 1}) {
    std::string doc;
    for (int i = 0; i < depth; ++i) doc += "<e i='" + std::to_string(i) + "'>";
    doc += "t";
    for (int i = 0; i < depth; ++i) doc += "</e>";
    ExpectAlike(doc);
  }
}

// The depth where the scan hands over is one the grammar parses on a
// thread of the smallest stack a load runs on (a worker loading ahead has
// 1 MB), so the scan never builds a document the grammar would have stopped
// at for want of stack.
TEST(DirectBuildTest, TheGrammarParsesTheScansDepthOnASmallStack) {
  struct Job {
    std::string doc;
    std::string loaded;
  } job;
  for (int i = 0; i < 256; ++i) job.doc += "<e a='1'><!-- c -->";
  for (int i = 0; i < 256; ++i) job.doc += "</e>";
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, size_t{1} << 20), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    j->loaded = LoadBytes(j->doc, false);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(job.loaded, LoadBytes(job.doc, true));
  EXPECT_NE(job.loaded.find("||0:0|0"), std::string::npos) << job.loaded.substr(job.loaded.rfind('|') - 80);
}

void MemoryRunsOutDuringTheScan(const std::u16string& text);

// Memory refused at each allocation of a direct build in turn: the scan
// declines, and the grammar route builds the same tree (its own refusals
// are tested in ktparserdriver_test.cpp); or the load ends with the
// shortage, the document keeping what it held.
// With a DOCTYPE, memory may run out while the grammar builds the prolog.
TEST(DirectBuildTest, MemoryThatRunsOutMakesTheScanDecline) {
  std::u16string records;
  for (int i = 0; i < 200; ++i) records += u"<r b='" + KTUtf8ToUtf16(std::to_string(i)) + u"'>t \u00e9<!--c--></r>\n";
  for (const std::u16string& text :
       {u"<?xml version='1.0'?><doc a='1'>" + records + u"</doc>",
        u"<?xml version='1.0'?><!DOCTYPE doc [<!ENTITY e 'v'><!ATTLIST r b CDATA #IMPLIED>]><doc a='&e;'>" + records +
            u"</doc>"}) {
    MemoryRunsOutDuringTheScan(text);
  }
}

void MemoryRunsOutDuringTheScan(const std::u16string& text) {
  const std::string reference = ParseText(text, false, true);
  size_t total = 0;
  {
    KTAllocationCounter counter;
    EXPECT_EQ(ParseText(text, true, true), reference);
    total = counter.Count();
  }
  ASSERT_GT(total, 0u);
  int recovered = 0;
  for (size_t n = 0; n < total; n += n < 300 ? 1 : 7) {
    SCOPED_TRACE(n);
    KTParserDriver driver;
    ASSERT_TRUE(driver.Init(StandardGrammars().FindGrammar(KTGrammarCache::kXml), true, true, true));
    std::unique_ptr<KTXNode> document = CreateXNode(kXmlDocument);
    document->AppendChild(CreateXNode(kComment))->SetValue(u"kept");
    KTLoadStatus status;
    bool ok = false;
    bool thrown = false;
    bool refused = false;
    {
      KTAllocationRefusal refusal(n);
      try {
        ok = driver.Parse(text.c_str(), static_cast<int>(text.size()), status, document.get(), nullptr, true);
      } catch (const std::bad_alloc&) {
        thrown = true;
      } catch (const KTError& error) {
        EXPECT_TRUE(error.Is(KTErrorCategory::kCore, kKTNoMemory));
        thrown = true;
      }
      refused = refusal.Refused();
    }
    if (!refused || thrown) continue;
    if (ok) {
      ++recovered;
      std::string dump;
      KTDumpLoadedTree(document.get(), dump);
      std::string expected;
      std::unique_ptr<KTXNode> alone = CreateXNode(kXmlDocument);
      alone->AppendChild(CreateXNode(kComment))->SetValue(u"kept");
      KTLoadStatus again;
      ASSERT_TRUE(driver.Parse(text.c_str(), static_cast<int>(text.size()), again, alone.get(), nullptr, true));
      KTDumpLoadedTree(alone.get(), expected);
      EXPECT_EQ(dump, expected);
    } else {
      EXPECT_TRUE(status.IsNoMemory()) << StatusMessage(status);
      EXPECT_EQ(document->GetChildCount(), 1);
    }
  }
  EXPECT_GT(recovered, 0);
}

// A document larger than the stretches the loader hands back behind the
// build: built directly, and declined near its end (after text went back,
// which the grammar then reads again), the same as the grammar builds it.
TEST(DirectBuildTest, LargeDocumentsWithTextHandedBack) {
  std::string body;
  for (int i = 0; i < 6000; ++i) {
    body += "<row id='" + std::to_string(i) + "' k=\"v&amp;w\"><name>n\xC3\xA9" + std::to_string(i) +
            "</name><!-- c --><v>" + std::string(20, 'x') + "</v></row>\n";
  }
  const std::string good = "<?xml version='1.0'?>\n<table>\n" + body + "</table>\n";
  ASSERT_GT(good.size(), 4 * KTSourceText::kStretchBytes / 2);
  for (bool dropText : {false, true}) EXPECT_EQ(LoadBytes(good, true, dropText), LoadBytes(good, false, dropText));
  for (const char* late : {"&undeclared;", "<!-- a -- b -->", "</wrong>", "<?xml-model x?>"}) {
    const std::string bad = "<?xml version='1.0'?>\n<table>\n" + body + "<row>" + late + "</row></table>\n";
    const std::string direct = LoadBytes(bad, true);
    EXPECT_EQ(direct, LoadBytes(bad, false)) << late;
  }
}

// Chunks of a document parsed one after another (each built directly, or
// by the grammar where the scan declines) give the serial tree.
TEST(DirectBuildTest, ChunksBuildAsTheGrammarBuildsThem) {
  DocumentMaker maker(5858, true);
  const long before = KTParserDriver::GetDirectBuiltCount();
  const long chunkedBefore = KTChunkParse::GetChunkedCount();
  for (int i = 0; i < 100; ++i) {
    std::string doc = "<root>";
    for (int k = 0; k < 20; ++k) {
      std::string item = maker.Document(false);
      // Inner documents without their declaration, as the root's items.
      if (item.rfind("<?xml", 0) == 0) item.erase(0, item.find("?>") + 2);
      doc += (i % 4 == 3 && k == 10) ? maker.Broken(item) : item;
    }
    doc += "</root>";
    const std::string serial = LoadBytes(doc, false);
    KTSetChunkMode(KTChunkMode::kForceInline);
    const std::string direct = LoadBytes(doc, true);
    const std::string grammar = LoadBytes(doc, false);
    KTSetChunkMode(KTChunkMode::kOff);
    EXPECT_EQ(direct, grammar) << doc;
    EXPECT_EQ(direct, serial) << doc;
  }
  // Most documents were parsed in chunks, and most chunks built directly.
  EXPECT_GT(KTChunkParse::GetChunkedCount() - chunkedBefore, 100);
  EXPECT_GT(KTParserDriver::GetDirectBuiltCount() - before, 500);
}

// Every document the repository and the machine hold: the test data, the
// shared conformance corpus beside the repository and the DocBook
// stylesheets when installed.
TEST(DirectBuildTest, FilesBuildAsTheGrammarBuildsThem) {
  namespace fs = std::filesystem;
  const fs::path roots[] = {fs::path(OST_SOURCE_DIR) / "tests", fs::path(OST_SOURCE_DIR) / ".." / "shared" / "conformance",
                            "/usr/share/xml/docbook/stylesheet/docbook-xsl"};
  int files = 0;
  for (const fs::path& root : roots) {
    std::error_code error;
    if (!fs::is_directory(root, error)) continue;
    for (fs::recursive_directory_iterator it(root, error), end; it != end; it.increment(error)) {
      if (error) break;
      const fs::path& path = it->path();
      const std::string extension = path.extension().string();
      if (!it->is_regular_file() || (extension != ".xml" && extension != ".xsl" && extension != ".xslt")) continue;
      ++files;
      SCOPED_TRACE(path.string());
      const long before = KTParserDriver::GetDirectBuiltCount();
      bool loaded = false;
      const std::string direct = LoadFile(path.string(), true, &loaded);
      // All are built directly but those that fail to load.
      if (loaded) {
        EXPECT_NE(KTParserDriver::GetDirectBuiltCount(), before) << "handed to the grammar";
      }
      EXPECT_EQ(direct, LoadFile(path.string(), false));
    }
  }
  EXPECT_GT(files, 40);
}

}  // namespace
