// Documents loaded on several threads at once, with one document manager and
// one set of grammars, give the trees of the serial load; trees made on one
// thread are freed on another, and the names they held go with them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ktloadtest_util.h"
#include "core/ktstringpool.h"
#include "platform/ktmemory.h"
#include "platform/ktutf8.h"
#include "xml/ktchunkparse.h"
#include "xml/ktdocloader.h"
#include "xml/ktdocmanager.h"
#include "xml/ktgrammarcache.h"
#include "xml/ktloadstatus.h"
#include "xml/ktxname.h"
#include "xml/ktxnode.h"
#include "xml/ktxnodepool.h"

namespace {

KTString Text(const std::string& utf8) { return LoadName(utf8); }

class TempFolder : public KTLoadTestFolder {
 public:
  explicit TempFolder(const char* name) : KTLoadTestFolder("ktconcurrentload", name) {}
};

// Documents of the shapes a load treats apart: many distinct names, shared
// names with prefixes, attributes kept pending, references, CR line ends, a
// DTD internal subset, non-ASCII names, a comment and a processing
// instruction.
std::vector<std::string> ShapedDocuments() {
  std::vector<std::string> texts;
  std::string distinct = "<root>";
  for (int i = 0; i < 3000; ++i) distinct += "<e" + std::to_string(i) + " a" + std::to_string(i % 7) + "='v'/>";
  texts.push_back(distinct + "</root>");
  std::string shared = "<x:doc xmlns:x='urn:x' xmlns:y='urn:y'>";
  for (int i = 0; i < 2000; ++i)
    shared += "<x:item y:n='" + std::to_string(i) + "' kind='k'><y:v>t" + std::to_string(i) + "</y:v></x:item>";
  texts.push_back(shared + "</x:doc>");
  texts.push_back("<?xml version='1.0'?>\r\n<!DOCTYPE d [<!ENTITY e 'entity text'>]>\r\n"
                  "<d a='1&amp;2'>&e;&#65;<!-- c --><?pi data?>\r\n<c>&lt;</c></d>");
  texts.push_back("<résumé naïve='oui'><größe>1</größe><データ/></résumé>");
  return texts;
}

using LoadResult = KTLoadResult;

TEST(ConcurrentLoads, EveryThreadBuildsTheSerialTree) {
  TempFolder folder("shapes");
  std::vector<std::string> paths;
  int n = 0;
  for (const std::string& text : ShapedDocuments()) paths.push_back(folder.Write("d" + std::to_string(n++) + ".xml", text));
  KTDocumentManager manager(&StandardGrammars(), nullptr);

  const size_t namesBefore = KTXName::GetInternedCount();
  std::vector<LoadResult> serial;
  for (const std::string& path : paths) serial.push_back(LoadAndWrite(manager, path));
  for (const LoadResult& result : serial) ASSERT_TRUE(result.loaded);

  // Each thread loads every document several times, starting at its own,
  // and frees each tree on the thread that built it or hands it to another.
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  std::vector<std::vector<LoadResult>> results(kThreads);
  KTXName::BeginThreaded();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Half the threads hand their pools over as they end, and the next
      // ones take them over.
      if (t % 2) {
        KTXNodePoolAdoptParked();
        KTStringPoolAdoptParked();
      }
      for (int round = 0; round < kRounds; ++round)
        for (size_t i = 0; i < paths.size(); ++i) {
          const size_t which = (i + static_cast<size_t>(t)) % paths.size();
          LoadResult result = LoadAndWrite(manager, paths[which]);
          if (round == 0) results[static_cast<size_t>(t)].push_back(result);
          EXPECT_TRUE(result.loaded) << paths[which];
          EXPECT_EQ(result.tree, serial[which].tree) << paths[which];
        }
      if (t % 2 == 0) {
        KTStringPoolParkThread();
        KTXNodePoolParkThread();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  KTXName::EndThreaded();
  // The names the threads' trees held are gone with the trees.
  EXPECT_EQ(KTXName::GetInternedCount(), namesBefore);
}

// With the grammar's load put off (as the program runs), threads whose
// documents need it at the same moment (a DOCTYPE, whose prolog the grammar
// parses; a failure the grammar reports; a text long enough for a chunked
// parse) wait for one load and all parse as with the grammar loaded before.
TEST(ConcurrentLoads, ThreadsThatNeedAPutOffGrammarTogetherWaitForOneLoad) {
  TempFolder folder("putoff");
  std::string longText = "<d>";
  while (longText.size() < KTChunkParse::kMinMidLength + 64u) longText += "<e a='1'>t</e>";
  longText += "</d>";
  const std::vector<std::string> paths = {
      folder.Write("doctype.xml", "<!DOCTYPE d [<!ENTITY e 'x'>]><d>&e;</d>"),
      folder.Write("broken.xml", "<d><e></d>"),
      folder.Write("long.xml", longText),
      folder.Write("plain.xml", "<d><e a='1'/>t</d>"),
  };
  auto load = [](KTDocumentManager& manager, const std::string& path) {
    std::unique_ptr<KTDocumentLoader> loader = manager.NewLoader();
    KTLoadStatus status;
    std::unique_ptr<KTXNode> tree(loader->LoadFromUrl(LoadName(path).c_str(), status));
    return (tree ? WrittenWithoutDeclaration(tree.get()) : std::string("no tree")) + "|" +
           KTUtf16ToUtf8(status.GetMessage().View());
  };
  KTDocumentManager serialManager(&StandardGrammars(), nullptr);
  std::vector<std::string> serial;
  for (const std::string& path : paths) serial.push_back(load(serialManager, path));
  EXPECT_NE(serial[1].find("no tree|"), std::string::npos) << serial[1];

  constexpr int kThreads = 4;
  for (size_t which = 0; which < paths.size(); ++which) {
    for (int round = 0; round < 20; ++round) {
      KTGrammarCache grammars;
      grammars.SetLoadOnFirstUse(true);
      KTDocumentManager manager(&grammars, nullptr);
      std::vector<std::string> results(kThreads);
      std::atomic<int> arrived{0};
      KTXName::BeginThreaded();
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          // All start together, so that their loads meet.
          arrived.fetch_add(1);
          while (arrived.load() < kThreads) {
          }
          results[static_cast<size_t>(t)] = load(manager, paths[which]);
        });
      }
      for (std::thread& thread : threads) thread.join();
      KTXName::EndThreaded();
      for (const std::string& result : results) EXPECT_EQ(result, serial[which]) << paths[which];
    }
  }
}

TEST(ConcurrentLoads, TreesMadeOnAWorkerAreFreedOnTheMainThread) {
  TempFolder folder("handover");
  const std::string path = folder.Write("d.xml", ShapedDocuments()[1]);
  KTDocumentManager manager(&StandardGrammars(), nullptr);
  const std::string expected = LoadAndWrite(manager, path).tree;
  KTXName::BeginThreaded();
  std::vector<std::unique_ptr<KTXNode>> trees(3);
  std::vector<std::thread> threads;
  for (auto& tree : trees) {
    threads.emplace_back([&manager, &path, &tree] {
      std::unique_ptr<KTDocumentLoader> loader = manager.NewLoader();
      KTLoadStatus status;
      tree.reset(loader->LoadFromUrl(Text(path).c_str(), status));
    });
  }
  for (std::thread& thread : threads) thread.join();
  KTXName::EndThreaded();
  for (auto& tree : trees) {
    ASSERT_TRUE(tree);
    EXPECT_EQ(WrittenWithoutDeclaration(tree.get()), expected);
    tree.reset();
  }
  // The memory of the freed trees serves the next load here.
  EXPECT_EQ(LoadAndWrite(manager, path).tree, expected);
}

// A worker's node and string pools, parked as the worker ends, keep no pages
// for the unused rest of their blocks (a chunk's worker leaves most of its
// last block unwritten, or holds pages a freed parse tree wrote): the page
// of the last node or string made keeps what it holds, the pages after it
// go back to the system. The next thread that adopts the pool carves on
// into them.
TEST(ConcurrentLoads, APoolParkedAsItsThreadEndsHoldsNoPagesItDidNotUse) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (const bool strings : {false, true}) {
    SCOPED_TRACE(strings ? "string pool" : "node pool");
    char* block = nullptr;
    const char* made = nullptr;
    void* node = nullptr;
    KTString text;
    std::thread([&] {
      // The pool's first block is this one, its pages written through.
      block = static_cast<char*>(KTTakePageBlock());
      if (!block) return;
      std::memset(block, 'p', kKTPageBlockBytes);
      KTGiveBackPageBlock(block, true);
      if (strings) {
        text.AssignPooled(u"kept text", 9);
        made = reinterpret_cast<const char*>(text.c_str());
        KTStringPoolParkThread();
      } else {
        node = KTXNodePoolAllocate(48);
        std::memcpy(node, "kept node", 10);
        made = static_cast<const char*>(node);
        KTXNodePoolParkThread();
      }
    }).join();
    ASSERT_NE(block, nullptr);
    if (made < block || made >= block + kKTPageBlockBytes) {
      if (node) KTXNodePoolFree(node, 48);
      GTEST_SKIP() << "the pools take no blocks in this build";
    }
    const size_t pages = kKTPageBlockBytes / page;
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(mincore(block, kKTPageBlockBytes, resident.data()), 0);
    const size_t madePage = static_cast<size_t>(made - block) / page;
    for (size_t i = 0; i < pages; ++i) EXPECT_EQ(resident[i] & 1, i <= madePage ? 1 : 0) << "page " << i;
    if (strings) {
      EXPECT_TRUE(text == u"kept text");
    } else {
      EXPECT_EQ(std::memcmp(node, "kept node", 10), 0);
    }
    // A thread that adopts the pool makes its objects in the pages released.
    std::thread([&] {
      KTXNodePoolAdoptParked();
      KTStringPoolAdoptParked();
      std::vector<KTString> more(400);
      for (KTString& one : more) one.AssignPooled(u"0123456789abcdef", 16);
      std::vector<void*> nodes;
      for (int i = 0; i < 400; ++i) {
        nodes.push_back(KTXNodePoolAllocate(48));
        std::memset(nodes.back(), 'n', 48);
      }
      for (const KTString& one : more) EXPECT_TRUE(one == u"0123456789abcdef");
      for (void* one : nodes) {
        EXPECT_EQ(static_cast<char*>(one)[47], 'n');
        KTXNodePoolFree(one, 48);
      }
      more.clear();
      KTStringPoolParkThread();
      KTXNodePoolParkThread();
    }).join();
    if (node) KTXNodePoolFree(node, 48);
  }
}

}  // namespace
