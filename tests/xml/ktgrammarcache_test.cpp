// Grammar cache and load status: which grammars load from the embedded
// files, what the rule table of each grammar resolves, and the status record.
#include "xml/ktgrammarcache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "parso/parsogrammar.h"
#include "platform/ktutf8.h"
#include "ktgrammardescribe.h"
#include "xml/ktloadstatus.h"

namespace {

TEST(GrammarCacheTest, StandardGrammarsLoadFromTheEmbeddedFiles) {
  KTGrammarCache cache;
  EXPECT_EQ(cache.FindGrammar(KTGrammarCache::kXml), nullptr);
  KTString failed = u"unchanged";
  EXPECT_TRUE(cache.LoadStandardGrammars(false, failed));
  EXPECT_EQ(failed, u"unchanged");
  for (int id : {0, 1, 2, 3}) {
    const KTGrammarEntry* entry = cache.FindGrammar(id);
    ASSERT_NE(entry, nullptr) << id;
    EXPECT_EQ(entry->id, static_cast<uint32_t>(id));
    EXPECT_TRUE(entry->grammar->IsLoaded());
  }
  // The two grammars the program does not carry are absent, silently.
  EXPECT_EQ(cache.FindGrammar(KTGrammarCache::kXmlTd), nullptr);
  EXPECT_EQ(cache.FindGrammar(KTGrammarCache::kXsl), nullptr);
  // A cached grammar is not loaded again; ids outside the list never load.
  const KTGrammarEntry* xml = cache.FindGrammar(KTGrammarCache::kXml);
  EXPECT_TRUE(cache.LoadGrammar(KTGrammarCache::kXml, true));
  EXPECT_EQ(cache.FindGrammar(KTGrammarCache::kXml), xml);
  EXPECT_FALSE(cache.LoadGrammar(6, false));
  EXPECT_FALSE(cache.LoadGrammar(-1, false));
  EXPECT_FALSE(cache.LoadGrammar(KTGrammarCache::kXsl, true));
  EXPECT_EQ(cache.FindGrammar(KTGrammarCache::kXml), xml);
}


// The cache builds each grammar of the start-up list that the program
// carries from the tables linked at build time; they must be exactly what
// reading, compiling and linking the embedded grammar file gives now.
TEST(GrammarCacheTest, LinkedTablesEqualTheLoadOfTheEmbeddedFile) {
  KTGrammarCache cache;
  for (int id : {KTGrammarCache::kDtd, KTGrammarCache::kXml, KTGrammarCache::kEntity, KTGrammarCache::k3dml}) {
    const KTString fileName = KTGrammarCache::GrammarFileName(id);
    bool linked = false;
    for (int i = 0; i < kLinkedGrammarTableCount; ++i) {
      linked = linked || fileName == kLinkedGrammarTables[i].fileName;
    }
    EXPECT_TRUE(linked) << "no linked tables for grammar " << id;
    ASSERT_TRUE(cache.LoadGrammar(id, false)) << id;
    const ParsoGrammar* cached = cache.FindGrammar(id)->grammar;
    ParsoGrammar read;
    ASSERT_TRUE(read.Init(fileName.c_str())) << id;
    EXPECT_EQ(DescribeGrammar(*cached), DescribeGrammar(read)) << id;
    std::vector<uint32_t> cachedWords, readWords;
    cached->SaveLinked(cachedWords);
    read.SaveLinked(readWords);
    EXPECT_EQ(cachedWords, readWords) << id;
  }
}

// Loading on first use: a lookup makes the entry of the one grammar it asks
// for, once, whose grammar loads when first made ready and is what the
// start-up list would have given; the load error is untouched.
TEST(GrammarCacheTest, LoadOnFirstUseLoadsOnlyTheGrammarAskedFor) {
  KTGrammarCache cache;
  cache.SetLoadOnFirstUse(true);
  const KTGrammarEntry* xml = cache.FindGrammar(KTGrammarCache::kXml);
  ASSERT_NE(xml, nullptr);
  EXPECT_TRUE(xml->IsPutOff());
  EXPECT_EQ(xml->grammar, nullptr);
  ASSERT_TRUE(xml->Ready());
  EXPECT_FALSE(xml->IsPutOff());
  EXPECT_TRUE(xml->grammar->IsLoaded());
  EXPECT_NE(xml->rules.Get(KTGrammarRuleTable::kSTag), nullptr);
  EXPECT_EQ(cache.FindGrammar(KTGrammarCache::kXml), xml);
  EXPECT_FALSE(cache.LoadGrammar(KTGrammarCache::kXsl, true));
  const KTString error = cache.GetLoadError();
  EXPECT_FALSE(error.IsEmpty());
  // Not embedded, or outside the list: absent, and asked for again still absent.
  EXPECT_EQ(cache.FindGrammar(KTGrammarCache::kXsl), nullptr);
  EXPECT_EQ(cache.FindGrammar(KTGrammarCache::kXsl), nullptr);
  EXPECT_EQ(cache.FindGrammar(6), nullptr);
  EXPECT_EQ(cache.FindGrammar(-1), nullptr);
  EXPECT_EQ(cache.GetLoadError(), error);
  KTString failed = u"unchanged";
  EXPECT_TRUE(cache.LoadStandardGrammars(false, failed));
  EXPECT_EQ(cache.FindGrammar(KTGrammarCache::kXml), xml);
  // Without it a lookup never loads.
  KTGrammarCache plain;
  EXPECT_EQ(plain.FindGrammar(KTGrammarCache::kDtd), nullptr);
}

// A put-off entry is loaded once, whichever comes first: threads that make
// it ready together, or an explicit load, which keeps the entry's address.
TEST(GrammarCacheTest, PutOffEntriesLoadOnceAndKeepTheirPlace) {
  KTGrammarCache cache;
  cache.SetLoadOnFirstUse(true);
  const KTGrammarEntry* xml = cache.FindGrammar(KTGrammarCache::kXml);
  ASSERT_NE(xml, nullptr);
  std::vector<const ParsoGrammar*> seen(8, nullptr);
  std::atomic<size_t> arrived{0};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      // All ask together: those that come while one loads wait for it.
      arrived.fetch_add(1);
      while (arrived.load() < seen.size()) {
      }
      seen[i] = xml->Ready() ? xml->grammar : nullptr;
    });
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  for (const ParsoGrammar* grammar : seen) EXPECT_EQ(grammar, seen[0]);

  const KTGrammarEntry* dtd = cache.FindGrammar(KTGrammarCache::kDtd);
  ASSERT_NE(dtd, nullptr);
  EXPECT_TRUE(dtd->IsPutOff());
  KTString failed = u"unchanged";
  EXPECT_TRUE(cache.LoadStandardGrammars(false, failed));
  EXPECT_EQ(failed, u"unchanged");
  EXPECT_FALSE(dtd->IsPutOff());
  ASSERT_NE(dtd->grammar, nullptr);
  EXPECT_NE(dtd->rules.Get(KTGrammarRuleTable::kElementDecl), nullptr);
  EXPECT_EQ(cache.FindGrammar(KTGrammarCache::kDtd), dtd);
  EXPECT_EQ(cache.FindGrammar(KTGrammarCache::kXml)->grammar, seen[0]);
}

TEST(GrammarCacheTest, StopOnFailureEndsAtTheFirstMissingGrammar) {
  KTGrammarCache cache;
  KTString failed;
  EXPECT_FALSE(cache.LoadStandardGrammars(true, failed));
  EXPECT_EQ(failed, u"gra_xml_td.txt");
  for (int id : {0, 1, 2, 3}) EXPECT_NE(cache.FindGrammar(id), nullptr) << id;
  EXPECT_EQ(KTGrammarCache::GrammarFileName(5), u"gra_xsl.txt");
  EXPECT_TRUE(KTGrammarCache::GrammarFileName(6).IsEmpty());
}

// Every name the tree builder, the node checks and the DTD readers use must
// survive linking as a named rule (a rule of one class or one character
// would lose its name).
TEST(GrammarCacheTest, GrammarsKeepTheRuleNamesTheirUsersNeed) {
  KTGrammarCache cache;
  KTString failed;
  ASSERT_TRUE(cache.LoadStandardGrammars(false, failed));
  const char16_t* const checkNames[] = {
      u"NameOrPERef", u"PEReference", u"extSubsetDecl", u"elementSeqI", u"elementChoiceI",
      u"elementMixedI", u"attlistText", u"content", u"attlistDecl", u"elementdecl"};

  const KTGrammarEntry* xml = cache.FindGrammar(KTGrammarCache::kXml);
  KTGrammarRuleTable table;
  EXPECT_TRUE(table.Resolve(xml->grammar, true));  // all 82 names
  for (const char16_t* name : checkNames) EXPECT_NE(xml->grammar->FindRule(name), nullptr) << KTUtf16ToUtf8(name);

  const KTGrammarEntry* dtd = cache.FindGrammar(KTGrammarCache::kDtd);
  EXPECT_FALSE(table.Resolve(dtd->grammar, true));
  EXPECT_TRUE(table.Resolve(dtd->grammar, false));
  for (int i = 0; i < KTGrammarRuleTable::kCount; ++i) {
    const bool documentOnly = i == KTGrammarRuleTable::kSdDecl || i == KTGrammarRuleTable::kSdValue ||
                              (i >= KTGrammarRuleTable::kAttribute && i <= KTGrammarRuleTable::kAttName) ||
                              (i >= KTGrammarRuleTable::kRealElemTag && i <= KTGrammarRuleTable::kTextData) ||
                              i == KTGrammarRuleTable::kDoctypeDecl || i == KTGrammarRuleTable::kDocTypeName ||
                              (i >= KTGrammarRuleTable::kExternalId && i <= KTGrammarRuleTable::kExtIdTextPub);
    EXPECT_EQ(table.Get(i) == nullptr, documentOnly) << KTUtf16ToUtf8(KTGrammarRuleTable::kNames[i]);
  }
  for (const char16_t* name : checkNames) {
    const bool documentOnly = std::u16string_view(name) == u"content";
    EXPECT_EQ(dtd->grammar->FindRule(name) == nullptr, documentOnly) << KTUtf16ToUtf8(name);
  }

  const KTGrammarEntry* ent = cache.FindGrammar(KTGrammarCache::kEntity);
  EXPECT_NE(ent->grammar->FindRule(u"content"), nullptr);
  EXPECT_NE(ent->rules.Get(KTGrammarRuleTable::kRealElemTag), nullptr);
  EXPECT_NE(ent->rules.Get(KTGrammarRuleTable::kXmlDecl), nullptr);

  // A rule of one grammar is not taken for the same index of another.
  const GrammarRule* xmlContent = xml->rules.Get(KTGrammarRuleTable::kContent);
  EXPECT_EQ(xml->rules.IndexOf(xmlContent), KTGrammarRuleTable::kContent);
  EXPECT_EQ(ent->rules.IndexOf(xmlContent), -1);
}

// The start rules of parses and node checks sit in the table after the
// builder's rules: each resolves to the grammar's rule of its name (the
// document grammar has them all, the DTD grammar all but the element), and
// the builder never takes one for a rule it acts on.
TEST(GrammarCacheTest, StartRulesResolveByNameOutsideTheBuilderRules) {
  KTGrammarCache cache;
  KTString failed;
  ASSERT_TRUE(cache.LoadStandardGrammars(false, failed));
  const struct {
    int grammarId;
    bool hasElement;
  } cases[] = {{KTGrammarCache::kXml, true}, {KTGrammarCache::kDtd, false}};
  for (const auto& c : cases) {
    const KTGrammarEntry* entry = cache.FindGrammar(c.grammarId);
    ASSERT_NE(entry, nullptr) << c.grammarId;
    for (int i = KTGrammarRuleTable::kCount; i < KTGrammarRuleTable::kNameCount; ++i) {
      const std::string name = KTUtf16ToUtf8(KTGrammarRuleTable::kNames[i]);
      const GrammarRule* rule = entry->rules.Get(i);
      EXPECT_EQ(rule, entry->grammar->FindRule(KTGrammarRuleTable::kNames[i])) << c.grammarId << " " << name;
      EXPECT_EQ(rule == nullptr, i == KTGrammarRuleTable::kElement && !c.hasElement) << c.grammarId << " " << name;
      EXPECT_EQ(entry->rules.IndexOf(rule), -1) << c.grammarId << " " << name;
    }
  }
  EXPECT_EQ(std::u16string_view(KTGrammarRuleTable::kNames[KTGrammarRuleTable::kElement]), u"element");
  EXPECT_EQ(std::u16string_view(KTGrammarRuleTable::kNames[KTGrammarRuleTable::kPeReference]), u"PEReference");
}

TEST(LoadStatusTest, CodeDecidesAndClearKeepsDetail) {
  KTLoadStatus status;
  EXPECT_FALSE(status.HasError());
  status.SetError(KTLoadStatus::kLoader, 0);
  EXPECT_FALSE(status.HasError());  // a category alone is no error
  status.Set(KTLoadStatus::kFile, 2, 1, KTString(u"No such file"));
  EXPECT_TRUE(status.HasError());
  status.SetError(KTLoadStatus::kParse, KTLoadStatus::kParseFailed);
  EXPECT_EQ(status.GetDetail(), 1);  // parse errors leave detail alone
  status.SetPosition(3, 4);
  status.Clear();
  EXPECT_FALSE(status.HasError());
  EXPECT_EQ(status.GetCategory(), KTLoadStatus::kNone);
  EXPECT_TRUE(status.GetMessage().IsEmpty());
  EXPECT_EQ(status.GetLine(), 0);
  EXPECT_EQ(status.GetDetail(), 1);
}

}  // namespace
