// KTChunkParse: parses a large document in chunks of whole items of its
// elements' contents, on several threads, and splices the chunks' nodes into
// the rest of the document in order. Any failure leaves the document as it
// was, so the serial parse runs (and reports) exactly as it would have alone.
#pragma once

#include <cstddef>
#include <vector>

class KTParserDriver;
class KTSourceText;
class KTXContainerNode;
class KTXNode;

// A stretch of a document cut out for a parse of its own: whole items
// (elements, texts, comments, processing instructions, CDATA sections) of
// the content of one element, the one at `depth` (the root's 1).
struct KTChunk {
  int start;
  int end;
  int depth;
};

// The chunks of a document in document order. What is left of the text
// without them (the prolog, the tags of the elements whose content they
// cut, what follows the root) is parsed as a document of its own.
struct KTChunkPlan {
  std::vector<KTChunk> chunks;
};

// A split-point finder, not a parser: it reads a prolog of white space,
// comments and processing instructions (no DOCTYPE), the root's start tag,
// and the markup after it as far as telling where elements start and end
// (passing over comments, processing instructions, CDATA sections and
// quoted attribute values). The content of each element down to `maxDepth`
// is cut into runs at the starts of its child elements, a cut at the first
// child starting `chunkChars` or more after the last; a child of at least
// twice that size whose content was cut keeps its tags in the rest of the
// document and its chunks stand in for its content. False, and no plan,
// when it meets what it does not fully understand or finds fewer than two
// chunks: the grammar, which parses every chunk anyway, is what decides
// whether the text is well formed.
bool KTFindChunks(const char16_t* text, int length, int chunkChars, int maxDepth, KTChunkPlan& plan);
// The same with the content past the first of `stretches` equal shares of
// the text scanned ahead, each from its first '<' taken as a tag's start
// (on threads of their own with `threads`, else one after another); a
// stretch is used only where the scan before it meets that '<' as the start
// of markup, so the plan is always the one above.
bool KTFindChunks(const char16_t* text, int length, int chunkChars, int maxDepth, int stretches, bool threads,
                  KTChunkPlan& plan);

// How a document is parsed: chunks on threads for a large one (kAuto), never
// in chunks (kOff), or in chunks whatever its size, cut at every child, on
// threads (kForce) or one after another on the calling thread (kForceInline:
// the split and the splice without threads). The forced modes are for tests;
// the environment variable OSTXSLT_CHUNKED_PARSE (off, force, inline) sets
// the mode of a process at its first parse.
enum class KTChunkMode { kAuto, kOff, kForce, kForceInline };
void KTSetChunkMode(KTChunkMode mode);
KTChunkMode KTGetChunkMode();

class KTChunkParse {
 public:
  // Documents from this length (in characters) on are parsed in chunks on
  // every core the process may run on (up to kMaxThreads), the finder
  // scanning ahead on them too.
  static constexpr int kMinLength = 1 << 20;
  // Shorter documents from this length on (an 880 KB table) are cut the
  // same way, two chunks a thread, the finder scanning them alone: its scan
  // takes less there than starting threads for it. Below it the finder's scan, the threads'
  // start, the pages each thread touches of its own (a fresh allocator
  // arena, its stack, node and string pools; some 2-10 us a page on a
  // virtual machine) and the splice cost what the threads save. On eight
  // cores a 150 KB play, 240 KB and 400 KB tables and a 600 KB one loaded
  // no sooner in chunks than serially, and up to 1 ms later, on nearly
  // twice the processor time; an 880 KB table's identity transform ran 5 %
  // sooner. Below it, too, a document the direct build takes whole never
  // loads the grammar.
  static constexpr int kMinMidLength = 3 << 18;
  // A document is cut (unless a mode forces it) only where the process may
  // keep this many cores busy (KTUsableCores: its affinity counted, and a
  // processor quota of one core): on two, where the other core is likely
  // busy, a thread that starts late makes the load wait for it, and with
  // two cores to itself the load of a 1.1 MB or a 4 MB table took 6-7 %
  // longer in chunks than serially. More threads than cores only wait
  // their turn: eight threads on two cores made the 4 MB load 7 % slower,
  // on one 16 %.
  static constexpr int kMinCores = 4;
  // The size of a chunk in characters. Each chunk's parse tree stands whole
  // before its nodes are built, so the chunk's size bounds the memory each
  // thread adds; small enough to spread a document over every thread.
  static constexpr int kChunkChars = 1 << 17;
  // The depth down to which elements' contents are cut: an auction of
  // regions of items, people of persons, needs three.
  static constexpr int kMaxSplitDepth = 4;
  // Threads at most, the calling one included.
  static constexpr int kMaxThreads = 8;
  // The least step by which the allocator grows an arena while a document
  // is parsed on threads (see MaySplit), and the allocator's own default
  // (mallopt(3): M_TOP_PAD), set back when the threads are done.
  static constexpr int kArenaStep = 1 << 20;
  static constexpr int kDefaultArenaStep = 128 * 1024;
  // From this length (in characters) on, a document parsed on threads has a
  // helper put the pages of fresh blocks in place ahead of the view and the
  // transformation (KTPreparePageBlocksAhead); a shorter one's run takes
  // too few blocks for the stops it saves to outweigh the blocks it keeps
  // ready (on the 1 MB math case those were a third of what the chunked
  // load held above the serial one).
  static constexpr int kPrepareAheadLength = 4 << 20;

  // Parses text[0, length) into the empty `document` in chunks when the mode
  // and the text allow it, with `driver`'s grammar and settings. True when
  // the whole document was built (then tidied when `finish`); false with the
  // document untouched and the driver ready for its serial parse. With
  // `release` (a releasable view of that text) the text the chunks have
  // passed is handed back as in the serial build, and given back whole
  // (KTSourceText::Restore) when the attempt fails.
  static bool Run(KTParserDriver& driver, const char16_t* text, int length, KTXNode* document, bool finish,
                  bool withoutNul, KTSourceText* release);
  // Documents parsed in chunks so far in this process (for tests: a chunked
  // load that fell back to the serial parse is not counted).
  static long GetChunkedCount();
  // Whether a load of `length` characters (or bytes) on the calling thread
  // may be split for threads now: never in kOff, whatever its length in the
  // forced modes, from kMinMidLength on in kAuto where the process may run
  // on kMinCores cores (on no more threads than those cores), and only on
  // the process's first thread (see Run). `threads` tells how many it may
  // use, the calling one included: 1 runs the parts one after another on the
  // calling thread (kForceInline, or a forced mode under a limit on the
  // address space). `forced` tells a forced mode.
  static bool MaySplit(long length, int& threads, bool& forced);

 private:
  struct ChunkResult;
  struct Shared;
  // The steps of Run. The plan of chunks for a document of `length`
  // characters parsed on `threads` threads (every child cut when `forced`);
  // false when the finder makes none.
  static bool PlanChunks(const char16_t* text, int length, int threads, bool forced, KTChunkPlan& plan);
  // One thread's share of the chunks: parsed and built one after another
  // until none is left or one fails (then `failed` is set); the calling
  // thread also hands back the text of the chunks done.
  static void ParseChunks(Shared& shared, bool calling);
  // The text without the chunks parsed into `document` from a copy, with
  // removedBefore[k] the characters of the chunks before chunk k; false when
  // that parse fails.
  static bool ParseRest(KTParserDriver& driver, const char16_t* text, int length, const std::vector<KTChunk>& list,
                        bool withoutNul, KTXNode* document, std::vector<int>& removedBefore);
  // The rest's nodes given the offsets of the whole text, its root element
  // found and the element each chunk goes under set (then parentsReady);
  // false where a chunk lies in no element.
  static bool PlaceRest(Shared& shared, KTXNode* document, const std::vector<int>& removedBefore,
                        KTXContainerNode*& root);
  // The chunks' build counters added to the driver's, and the spliced tree
  // finished as the serial parse finishes it when `finish`.
  static void FinishRun(KTParserDriver& driver, std::vector<ChunkResult>& results, KTXNode* document, bool finish,
                        long tidied);
  static bool Locate(KTXContainerNode* element, int depth, const std::vector<KTChunk>& list,
                     std::vector<KTXContainerNode*>& parentOf, size_t& next);
  static bool Assemble(KTXContainerNode* element, int depth, const std::vector<KTChunk>& list,
                       const std::vector<KTXContainerNode*>& parentOf, std::vector<ChunkResult>& results,
                       size_t& next, bool finish, long& tidied);
  static bool ParseChunk(KTParserDriver& d, const char16_t* text, int start, int end, bool finish,
                         bool withoutNul, ChunkResult& result);
};
