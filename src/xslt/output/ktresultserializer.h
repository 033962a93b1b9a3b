// KTResultSerializer: turns the result tree (KTXPathNode, src/xml) into the
// whole output text of a run by the xml, html or text output method. It
// writes no bytes: the front end encodes the text in GetEncodingId() and
// writes the file. The processor owns one, sets the result root and calls
// Serialize with its KTOutputSettings; see docs/ARCHITECTURE.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/ktstring.h"
#include "xslt/output/kthtmlvocabulary.h"
#include "xslt/output/ktoutputencoding.h"
#include "xslt/output/ktoutputerror.h"
#include "xslt/output/ktoutputsettings.h"

class KTXPathNode;

// Takes the output text in pieces while Serialize runs, instead of the whole
// text at the end (see KTResultSerializer::SetOutputSink).
class KTOutputSink {
 public:
  virtual ~KTOutputSink() = default;
  // Once per Serialize that writes, before any text: the encoding the text is
  // prepared for (GetEncodingId) and the byte order its name states.
  virtual void BeginOutput(int encodingId, int byteOrder) = 0;
  virtual void WriteOutput(const char16_t* text, size_t length) = 0;
};

class KTResultSerializer {
 public:
  // How the XML writer lays out a node: a line break and indentation before
  // it, and whether its children may be indented (no text among them or
  // among the children of any element above).
  struct XmlFlags {
    bool lineBreak = false;
    bool format = false;
  };

  KTResultSerializer();
  virtual ~KTResultSerializer();
  KTResultSerializer(const KTResultSerializer&) = delete;
  KTResultSerializer& operator=(const KTResultSerializer&) = delete;

  // Borrowed; the processor hands over its result root before Serialize.
  void SetResultRoot(const KTXPathNode* root) { resultRoot_ = root; }
  const KTXPathNode* GetResultRoot() const { return resultRoot_; }
  // The encoding named when xsl:output names none ("UTF-8").
  void SetDefaultEncoding(const KTString& name) { defaultEncoding_ = name; }

  // The whole output text, valid until the next Serialize or the
  // serialiser's end. Unchanged output when no result root is set. Throws
  // KTOutputError for a character that the output encoding cannot hold where
  // no character reference may stand.
  // With an output sink set, the text goes to the sink in pieces as it is
  // written (the whole text never builds up), and Serialize returns an empty
  // text; when Serialize throws, the sink has had part of the output.
  const char16_t* Serialize(const KTOutputSettings& settings);
  // Borrowed; null: the whole text is returned by Serialize.
  void SetOutputSink(KTOutputSink* sink) { sink_ = sink; }
  bool HasOutputSink() const { return sink_ != nullptr; }

  // ---- Writing the result while it is made (an output sink set) ----
  // The result root is the main result tree of a run still going. Its open
  // elements are those on the chain of last children from the root: only
  // they may still change (get children, and get attributes until they have
  // content), and only their last child may (a text may grow). Everything
  // else is final: WriteFinalPart writes what is final and not yet written,
  // as far as the output stays what Serialize would write for the whole
  // tree, and frees the written nodes. It waits (writes nothing) until the
  // output method and the document type declaration are settled, and holds
  // back an element whose layout depends on children not made yet (an
  // indented xml element without text, an html block element with line
  // breaks, a head, the html element until its head is done). The
  // Serialize that follows writes the rest. Throws KTOutputError as
  // Serialize does.
  void WriteFinalPart(const KTOutputSettings& settings);
  // Whether a WriteFinalPart began the output (Serialize then goes on
  // from where it stopped).
  bool IsWritingInParts() const { return inParts_; }
  // Forgets a part-written output (a run that ended without Serialize).
  void EndParts();
  int GetOutputLength() const { return outputLength_; }
  void ClearOutput();

  // The settings of the last Serialize, its method filled in when the default
  // rule chose it; the processor's GetOutputSettings forwards here.
  KTOutputSettings& GetOutputSettings() { return settings_; }
  // The encoding the last text was prepared for: the xsl:output encoding, or
  // the default one, or UTF-8 when the name is not one of the 38 encodings.
  int GetEncodingId() const { return encoding_.GetId(); }
  const KTOutputEncoding& GetOutputEncoding() const { return encoding_; }

  bool IsXmlMethod() const { return xml_; }
  bool IsHtmlMethod() const { return html_; }
  bool IsTextMethod() const { return text_; }

  // Sets the method flags from the settings, else by the XSLT 1.0 §16 default
  // rule on the result root.
  void ChooseMethod();

  // Rewrites text in place: '<' and '>' always escaped; '"' with quotes; CR,
  // LF and tab as character references with lineFeeds; '&' always with
  // ampersands, else everywhere but directly before '{' (HTML 4 B.7.1).
  // Characters the output encoding cannot hold become "&#N;".
  void EscapeMarkup(KTString& text, bool quotes, bool lineFeeds, bool ampersands);

  // The writers walk the subtree with an explicit stack, so any depth works.
  // False only for a null node.
  bool WriteXmlNode(const KTXPathNode* node, XmlFlags flags);
  bool WriteHtmlNode(const KTXPathNode* node);
  bool WriteTextNode(const KTXPathNode* node);
  // True when it wrote a document type declaration.
  bool WriteHtmlDoctype();

  // The line breaks the serialiser makes itself are LF; the result's own
  // characters are written as they are.
  void WriteNewline();
  void WriteIndent();

 private:
  // Escape rule bits of AppendText.
  enum : unsigned {
    kEscapeMarkup = 1,           // '<' and '>'
    kEscapeAmpersand = 2,        // every '&'
    kAmpersandBeforeBrace = 4,   // every '&' but one directly before '{'
    kEscapeQuote = 8,            // '"'
    kEscapeLineEnds = 16,        // CR, LF and tab as references
    kNoReferences = 32,          // an unwritable character is an error, not a reference
    kEscapeCarriageReturn = 64,  // CR as a reference
  };
  static constexpr unsigned kRuleCombinations = 128;
  // By rule bits: the characters below 64 that AppendText replaces or may
  // refuse under them; every other one below 64 it writes as it is.
  static const std::array<uint64_t, kRuleCombinations> kLookedAt;
  // A CR written as itself would reach a reader of xml or html output as a
  // line feed (XML 1.0 §2.11; HTML parsers do the same), so text keeps it
  // as a reference.
  static constexpr unsigned kTextRules = kEscapeMarkup | kEscapeAmpersand | kEscapeCarriageReturn;
  static constexpr unsigned kXmlAttributeRules =
      kEscapeMarkup | kEscapeAmpersand | kEscapeQuote | kEscapeLineEnds;
  // HTML keeps LF and tabs of attribute values as they are; a CR is a
  // reference, as in text.
  static constexpr unsigned kHtmlAttributeRules =
      kEscapeMarkup | kAmpersandBeforeBrace | kEscapeQuote | kEscapeCarriageReturn;

  // One element (or other container) whose children the XML writer is walking.
  struct XmlFrame {
    const KTXPathNode* node;
    int next;
    XmlFlags childFlags;  // the flags of the children and of the end tag
    bool element;
    bool closed;  // the start tag has its '>' (the element has content)
    bool open;    // the element (or root) may still get children
  };
  // One node whose children the HTML writer is walking.
  //
  // Line breaks (indent="yes", the default) go where they cannot change how
  // the page renders, at the places xsltproc chooses, so that results compare
  // equal: after the start tag of a block element whose content is more than
  // one node and starts with an element; before its end tag when the content
  // ends with one; and after a block element that a node other than text
  // follows. Nothing is ever indented, and no break goes into an element whose
  // name begins with "p" (p, pre, param: the breaks xsltproc leaves out there)
  // nor anywhere inside pre, textarea, script or style, whose content is shown
  // or run as written (XSLT 1.0 §16.2: no white space that changes rendering).
  struct HtmlFrame {
    const KTXPathNode* node;
    int next = 0;
    bool element = false;
    bool xmlForm = false;           // in a namespace: written as the xml method writes it
    bool empty = false;             // IsHtmlEmptyElement, in no namespace
    bool block = false;             // IsHtmlBlockElement, in no namespace
    bool raw = false;               // script or style: text written unescaped
    bool meta = false;              // the META is the first thing in its content
    bool replaced = false;          // a content-type META written as the serialiser's: no attributes
    // Of a head other than the one at the top: its content-type META, written
    // as the serialiser's; any further one in it is left out.
    const KTXPathNode* ownMeta = nullptr;
    bool closed = false;            // the start tag has its '>' (the element has content)
    bool verbatim = false;          // pre, textarea, script or style, or inside one
    bool breaksBetween = false;     // a break may follow a block child
    bool breakAfterStart = false;
    // More than one child of content (no attribute, no empty text; the META
    // counted): a line break goes before the end tag unless lastText.
    bool several = false;
    bool lastText = false;          // the last child written other than an empty text was text
    bool afterBlock = false;        // the last child written was a block element or the META
    bool open = false;              // may still get children (a part-written output)
  };
  struct TextFrame {
    const KTXPathNode* node;
    int next;
    bool open;
  };
  // How a walk over a subtree stopped: at its end, at a node still open
  // (its rest is written by a later call), or at a missing node.
  enum class WalkEnd { kDone, kOpen, kFailed };
  // One name of cdata-section-elements: a name in no namespace, or a
  // namespace URI, ':' and a local name.
  struct CdataToken {
    KTString text;
    bool hasColon = false;
  };

  // Appends within the room of the output buffer go straight to it; the
  // rest through AppendToOutput, which grows it.
  void Append(std::u16string_view text) { AppendRun(text.data(), static_cast<int>(text.size())); }
  void Append(char16_t c) {
    if (outputLength_ < outputCapacity_) {
      outputBuffer_[outputLength_++] = c;
      outputBuffer_[outputLength_] = 0;
      FlushIfFull();
      return;
    }
    AppendToOutput(&c, 1);
  }
  void AppendRun(const char16_t* units, int count) {
    if (count <= 0) return;
    if (outputLength_ + count <= outputCapacity_) {
      std::memcpy(outputBuffer_ + outputLength_, units, static_cast<size_t>(count) * sizeof(char16_t));
      outputLength_ += count;
      outputBuffer_[outputLength_] = 0;
      FlushIfFull();
      return;
    }
    AppendToOutput(units, count);
  }
  void AppendToOutput(const char16_t* units, int count);
  // Takes the output buffer's place and room again after a call that may
  // have moved it.
  void SyncOutputBuffer();
  // Hands the text written so far to the sink once it fills a piece.
  void FlushIfFull() {
    if (sink_ && outputLength_ >= kSinkPiece) FlushToSink();
  }
  void FlushToSink();
  // Units of text gathered before they go to the sink.
  static constexpr int kSinkPiece = 32768;
  // Appends text under the escape rules to (out, length); with kNoReferences
  // an unwritable character throws KTOutputError for site.
  void AppendText(KTString& out, int& length, std::u16string_view text, unsigned rules,
                  const KTXPathNode* node, KTOutputError::Site site);
  // In the common case, XML 1.0 through an encoding that writes every
  // character, a text without a character its rules look at is found by one
  // scan and copied whole; any other goes through the escaping.
  void AppendText(std::u16string_view text, unsigned rules, const KTXPathNode* node,
                  KTOutputError::Site site = KTOutputError::kSiteName) {
    if (encoding_.RepresentsAll() && !xml11_) {
      const uint64_t looked = kLookedAt[rules & (kRuleCombinations - 1)];
      const char16_t* units = text.data();
      const std::size_t size = text.size();
      std::size_t i = 0;
      while (i < size && !IsLookedAt(units[i], looked)) ++i;
      if (i == size) {
        AppendRun(units, static_cast<int>(size));
        return;
      }
    }
    AppendEscaped(text, rules, node, site);
  }
  // The same for a text that ends at its NUL (a node's name or value): the
  // scan finds its end too, since the NUL is looked at under every rule.
  void AppendText(const char16_t* text, unsigned rules, const KTXPathNode* node,
                  KTOutputError::Site site = KTOutputError::kSiteName) {
    if (encoding_.RepresentsAll() && !xml11_) {
      const uint64_t looked = kLookedAt[rules & (kRuleCombinations - 1)];
      std::size_t i = 0;
      while (!IsLookedAt(text[i], looked)) ++i;
      if (text[i] == 0) {
        AppendRun(text, static_cast<int>(i));
        return;
      }
    }
    AppendEscaped(std::u16string_view(text), rules, node, site);
  }
  static bool IsLookedAt(char16_t c, uint64_t looked) {
    return c >= 64 ? c >= 0xD800 : ((looked >> c) & 1) != 0;
  }
  void AppendEscaped(std::u16string_view text, unsigned rules, const KTXPathNode* node,
                     KTOutputError::Site site);
  void AppendName(const KTXPathNode* node);
  // What Serialize writes before the nodes; the rest goes by the walks.
  void BeginDocument(const KTOutputSettings& settings);
  // Whether the output can begin while the root is still open: the method
  // and what the declarations before the nodes need are settled.
  bool CanBeginInParts(const KTOutputSettings& settings) const;
  // Writes the nodes of the method chosen, resuming a walk that stopped.
  WalkEnd WriteNodes();
  // Frees the children the walks are done with, keeping the last child of
  // every open element.
  void DropWrittenNodes();
  void DropWrittenChildren(const KTXPathNode* parent, int count);
  void DropWrittenHtmlNodes();
  // Whether the first html or head element at the top no longer changes
  // what FindHtmlMetaPlace finds.
  bool HtmlMetaPlaceSettled(const KTXPathNode* element, bool open);
  // Whether child, the last child of an open element, may be started: its
  // start tag can no longer change and its layout needs no later child.
  bool XmlStartsOpen(const KTXPathNode* child, XmlFlags flags);
  bool HtmlStartsOpen(const KTXPathNode* child, const HtmlFrame& parent);
  // The first node in a scan over an open element's children not yet
  // looked at, kept so that scans of a held element stay linear.
  int ScanStart(const KTXPathNode* element);
  void ScanReached(const KTXPathNode* element, int count);
  WalkEnd RunXmlWalk(std::vector<XmlFrame>& stack, const KTXPathNode* node, XmlFlags flags, bool open);
  WalkEnd RunHtmlWalk(std::vector<HtmlFrame>& stack, const KTXPathNode* node, bool open);
  WalkEnd RunTextWalk(std::vector<TextFrame>& stack);
  void WriteXmlDeclaration();
  // True when it wrote a document type declaration.
  bool WriteXmlDoctype();
  // The nodes of the result root, with the line breaks that go between
  // them; the root itself when it is some other node.
  WalkEnd WriteXmlDocument(bool topBreaks);
  void ParseCdataList();
  bool InCdataSectionElement(const KTXPathNode* textNode) const;
  // Writes a text or CDATA node: as a CDATA section when its parent is listed
  // in cdata-section-elements, else escaped unless escape is false.
  void WriteTextContent(const KTXPathNode* node, bool escape);
  // ' name="value"' of an attribute or namespace node, by the xml method.
  void WriteXmlAttribute(const KTXPathNode* node);
  // "<?target data" of a processing instruction (the xml and html methods
  // end it differently) and a whole comment.
  void WriteProcessingInstructionStart(const KTXPathNode* node);
  void WriteComment(const KTXPathNode* node);
  void WriteHtmlAttribute(const KTXPathNode* node);
  void WriteHtmlMeta();
  // Finds the head at the top that gets the META, or the META of the result
  // that already declares the content type there, which is written as the
  // serialiser's (OpenHtmlElement sees to the other heads).
  void FindHtmlMetaPlace();
  // A meta element in no namespace with http-equiv="Content-Type".
  bool IsContentTypeMeta(const KTXPathNode* element) const;
  // A further content-type META beside the one written: left out.
  bool IsLeftOutMeta(const KTXPathNode* element) const;
  void OpenHtmlElement(const KTXPathNode* node, std::vector<HtmlFrame>& stack);
  // Writes the '>' of the start tag, and the META in the head that gets it.
  void FinishHtmlStartTag(HtmlFrame& frame);
  void CloseHtmlElement(HtmlFrame& frame);

  KTString output_;
  int outputLength_ = 0;
  // The writable slots of output_ and their number (capacity, not counting
  // the one for the NUL); null and 0 until the first append after a clear.
  char16_t* outputBuffer_ = nullptr;
  int outputCapacity_ = 0;
  KTOutputSink* sink_ = nullptr;
  const KTXPathNode* resultRoot_ = nullptr;
  KTOutputSettings settings_;
  bool html_ = false;
  bool xml_ = true;
  bool text_ = false;
  int depth_ = 0;
  bool indent_ = false;
  // The declaration names XML 1.1: C1 controls, NEL and LINE SEPARATOR are
  // written as references where they may be.
  bool xml11_ = false;
  // The head element whose content starts with the META of the html method,
  // or the result's own content-type META, which is written as the
  // serialiser's instead; null when there is none. Further content-type
  // METAs among the children of the html element at the top (metaHtml_) and
  // of its head (metaScope_) are left out.
  const KTXPathNode* metaHead_ = nullptr;
  const KTXPathNode* ownMeta_ = nullptr;
  const KTXPathNode* metaHtml_ = nullptr;
  const KTXPathNode* metaScope_ = nullptr;
  // ---- The state of a part-written output ----
  bool inParts_ = false;
  // The rest is final: the run has ended (always so outside the parts).
  bool final_ = true;
  bool topBreaks_ = false;
  bool rootHasContent_ = false;
  // The html method's META places are found once the first html or head
  // element at the top is settled.
  bool metaPlaceFound_ = false;
  // The xml method's place among the root's children and whether it wrote
  // any; the walk of the child it is in.
  int rootNext_ = 0;
  bool rootAny_ = false;
  bool rootChildStarted_ = false;
  std::vector<XmlFrame> xmlStack_;
  std::vector<HtmlFrame> htmlStack_;
  std::vector<TextFrame> textStack_;
  const KTXPathNode* scanElement_ = nullptr;
  int scanCount_ = 0;
  // Written nodes the META places still name, kept so that no new node
  // takes their address.
  std::vector<std::unique_ptr<KTXPathNode>> keptNodes_;
  KTString defaultEncoding_;
  KTOutputEncoding encoding_;
  std::vector<CdataToken> cdataTokens_;
  KTString cdataList_;
  KTString escapeBuffer_;
  KTString uriBuffer_;
};
