// KTResultSerializer: the serialiser object, the choice of output method, the
// XML declaration and document type declaration, the escaping shared by all
// methods, CDATA sections and the XML writer. The HTML and text writers are in
// ktresultserializer_html.cpp.
#include "xslt/output/ktresultserializer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/ktstring.h"
#include "xml/ktxpathnode.h"

namespace {

// Growth step of the output buffer; the buffer also grows by half its size
// at least (KTString::AppendAtLength), so appends stay linear overall.
constexpr int kOutputGrowBy = 16000;

// Appends units to a buffer whose length the caller keeps (the buffer's
// own record of it is left unknown: its readers go by that length or by the
// NUL). Within the room already there it is a copy and the NUL; beyond it
// the buffer grows as KTString grows.
void AppendUnits(KTString& out, int& length, const char16_t* units, int count) {
  if (count <= 0) return;
  if (length + count <= out.GetCapacity()) {
    char16_t* buffer = out.GetBuffer();
    std::memmove(buffer + length, units, static_cast<size_t>(count) * sizeof(char16_t));
    length += count;
    buffer[length] = 0;
    return;
  }
  out.AppendAtLength(units, length, kOutputGrowBy, count);
}

bool IsAttributeLike(int kind) { return kind == kXPathAttribute || kind == kXPathNamespace; }
bool IsTextLike(int kind) { return kind == kXPathText || kind == kXPathCData; }
// xsl:value-of of an empty string appends a text node with no characters;
// it writes nothing and does not count as content.
bool IsEmptyText(const KTXPathNode* node) {
  if (node->GetKind() != kXPathText) return false;
  const char16_t* value = node->GetValue();
  return !value || !*value;
}

// Whether a root writes anything: a node other than empty text below it.
bool HasContent(const KTXPathNode* root) {
  if (root->GetKind() != kXPathRoot) return true;
  return std::any_of(root->Children().begin(), root->Children().end(),
                     [](const auto& child) { return child && !IsEmptyText(child.get()); });
}

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

std::u16string_view LocalPart(std::u16string_view name) {
  std::size_t colon = name.find(u':');
  return colon == std::u16string_view::npos ? name : name.substr(colon + 1);
}

// XML 1.1 §2.2: the C1 controls but NEL (RestrictedChar) may stand in an
// XML 1.1 document only as character references.
bool IsXml11Restricted(char32_t c) { return c >= 0x7F && c <= 0x9F && c != 0x85; }
// XML 1.1 §2.11: a reader takes NEL and LINE SEPARATOR for line feeds.
bool IsXml11LineEnd(char32_t c) { return c == 0x85 || c == 0x2028; }

// "&#N;" in decimal into buffer (at least 16 units); returns the length.
int FormatCharacterReference(char32_t c, char16_t* buffer) {
  char16_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + c % 10);
    c /= 10;
  } while (c != 0);
  int length = 0;
  buffer[length++] = u'&';
  buffer[length++] = u'#';
  while (n > 0) buffer[length++] = digits[--n];
  buffer[length++] = u';';
  return length;
}

}  // namespace

// The characters below 64 that AppendText may replace under some rules or
// refuse, as bits by code: markup, the quote and every control character.
constexpr uint64_t kMayBeReplaced = (uint64_t{1} << u'<') | (uint64_t{1} << u'>') | (uint64_t{1} << u'&') |
                                    (uint64_t{1} << u'"') | ((uint64_t{1} << 0x20) - 1);

// Their parts: the control characters XML 1.0 §2.2 refuses (all below the
// space but tab, LF and CR), '<' and '>', and tab, LF and CR.
constexpr uint64_t kLineEndBits = (uint64_t{1} << u'\t') | (uint64_t{1} << u'\n') | (uint64_t{1} << u'\r');
constexpr uint64_t kRefusedControls = ((uint64_t{1} << 0x20) - 1) & ~kLineEndBits;
constexpr uint64_t kMarkupBits = (uint64_t{1} << u'<') | (uint64_t{1} << u'>');

// The characters below 64 AppendText looks at under each combination of
// rule bits, worked out once (as a run of tests it costs more than the scan
// of a short name).
constexpr std::array<uint64_t, KTResultSerializer::kRuleCombinations> KTResultSerializer::kLookedAt = [] {
  std::array<uint64_t, kRuleCombinations> table{};
  for (unsigned rules = 0; rules < kRuleCombinations; ++rules) {
    uint64_t looked = kRefusedControls;
    if (rules & kEscapeMarkup) looked |= kMarkupBits;
    if (rules & (kEscapeAmpersand | kAmpersandBeforeBrace)) looked |= uint64_t{1} << u'&';
    if (rules & kEscapeQuote) looked |= uint64_t{1} << u'"';
    if (rules & kEscapeLineEnds) looked |= kLineEndBits;
    if (rules & kEscapeCarriageReturn) looked |= uint64_t{1} << u'\r';
    table[rules] = looked;
  }
  return table;
}();


KTResultSerializer::KTResultSerializer() : defaultEncoding_(u"UTF-8") {}

KTResultSerializer::~KTResultSerializer() = default;

void KTResultSerializer::ClearOutput() {
  outputLength_ = 0;
  output_.ClearAndReserve(0);
  outputBuffer_ = nullptr;
  outputCapacity_ = 0;
}

void KTResultSerializer::SyncOutputBuffer() {
  outputBuffer_ = output_.GetBuffer();
  outputCapacity_ = output_.GetCapacity();
}

void KTResultSerializer::AppendToOutput(const char16_t* units, int count) {
  AppendUnits(output_, outputLength_, units, count);
  SyncOutputBuffer();
  FlushIfFull();
}

void KTResultSerializer::AppendEscaped(std::u16string_view text, unsigned rules, const KTXPathNode* node,
                                       KTOutputError::Site site) {
  AppendText(output_, outputLength_, text, rules, node, site);
  SyncOutputBuffer();
  FlushIfFull();
}

void KTResultSerializer::FlushToSink() {
  if (outputLength_ > 0) sink_->WriteOutput(output_.c_str(), static_cast<size_t>(outputLength_));
  outputLength_ = 0;
}

void KTResultSerializer::WriteNewline() { Append(u'\n'); }

// Two spaces a level: the unit xsltproc and most XSLT processors indent
// with, so that an indented result reads and compares as theirs does.
void KTResultSerializer::WriteIndent() {
  for (int i = 0; i < depth_; ++i) Append(std::u16string_view(u"  "));
}

// ---- Serialize and the method ----

void KTResultSerializer::BeginDocument(const KTOutputSettings& settings) {
  ClearOutput();
  settings_ = settings;
  ChooseMethod();
  depth_ = 0;
  metaHead_ = nullptr;
  ownMeta_ = nullptr;
  metaHtml_ = nullptr;
  metaScope_ = nullptr;
  metaPlaceFound_ = false;
  xml11_ = false;
  rootNext_ = 0;
  rootAny_ = false;
  rootChildStarted_ = false;
  xmlStack_.clear();
  htmlStack_.clear();
  textStack_.clear();
  scanElement_ = nullptr;
  keptNodes_.clear();
  encoding_.Select(settings_.IsEncodingSpecified() ? settings_.GetEncoding().c_str()
                                                   : defaultEncoding_.c_str());
  ParseCdataList();
  if (sink_) sink_->BeginOutput(encoding_.GetId(), encoding_.GetByteOrder());
  rootHasContent_ = HasContent(resultRoot_);

  if (xml_) {
    indent_ = settings_.IsIndentSpecified() && settings_.GetIndent();
    // Line breaks part the declarations and the nodes at the top of the
    // document unless indent="no" says otherwise: the layout xsltproc
    // writes, so that results compare equal line by line.
    topBreaks_ = !settings_.IsIndentSpecified() || settings_.GetIndent();
    if (!(settings_.IsOmitXmlDeclarationSpecified() && settings_.GetOmitXmlDeclaration())) {
      WriteXmlDeclaration();
      // An empty result is the declaration alone.
      if (rootHasContent_) WriteNewline();
    }
    if (WriteXmlDoctype() && topBreaks_) WriteNewline();
  } else if (html_) {
    indent_ = settings_.IsIndentSpecified() ? settings_.GetIndent() : true;
    if (WriteHtmlDoctype()) WriteNewline();
    // A part-written output finds the META places once the element they
    // depend on is settled (RunHtmlWalk).
    if (final_) {
      FindHtmlMetaPlace();
      metaPlaceFound_ = true;
    }
  }
}

const char16_t* KTResultSerializer::Serialize(const KTOutputSettings& settings) {
  if (!resultRoot_) return output_.c_str();
  final_ = true;
  if (!inParts_) BeginDocument(settings);
  inParts_ = false;
  const bool written = WriteNodes() == WalkEnd::kDone;
  // The document ends with a line break, as a text file does.
  if (written && html_ && rootHasContent_) WriteNewline();
  if (!written) ClearOutput();
  if (sink_) {
    FlushToSink();
    // The piece buffer is not needed until the next Serialize.
    ClearOutput();
  }
  xmlStack_.clear();
  htmlStack_.clear();
  textStack_.clear();
  keptNodes_.clear();
  scanElement_ = nullptr;
  return output_.c_str();
}

KTResultSerializer::WalkEnd KTResultSerializer::WriteNodes() {
  if (xml_) return WriteXmlDocument(topBreaks_);
  if (html_) {
    if (!rootChildStarted_) {
      rootChildStarted_ = true;
      return RunHtmlWalk(htmlStack_, resultRoot_, !final_);
    }
    return RunHtmlWalk(htmlStack_, nullptr, false);
  }
  if (text_) {
    if (!rootChildStarted_) {
      rootChildStarted_ = true;
      if (resultRoot_->GetKind() != kXPathRoot && resultRoot_->GetKind() != kXPathElement)
        return WriteTextNode(resultRoot_) ? WalkEnd::kDone : WalkEnd::kFailed;
      textStack_.push_back(TextFrame{resultRoot_, 0, !final_});
    }
    return RunTextWalk(textStack_);
  }
  return WalkEnd::kFailed;
}

// ---- Writing while the result is made ----

namespace {

// Sets each frame's open flag: the root is open until the run ends, and
// below it a frame is open while its node is the last child of an open one.
template <typename Frame>
void MarkOpenFrames(std::vector<Frame>& stack, bool baseOpen) {
  bool open = baseOpen;
  const KTXPathNode* parent = nullptr;
  for (Frame& frame : stack) {
    if (parent) open = open && frame.node->GetIndexInParent() == parent->GetChildCount() - 1;
    frame.open = open && frame.open;
    parent = frame.node;
  }
}

// The children the walk is done with: all before the next one in the frame
// it stopped in; in the frames below it, all before the one being walked.
// The last child of an open element stays whatever the walk did.
template <typename Frame>
int DoneChildren(const Frame& frame, bool top) {
  int done = top ? frame.next : frame.next - 1;
  if (frame.open) done = std::min(done, frame.node->GetChildCount() - 1);
  return std::max(done, 0);
}

}  // namespace

bool KTResultSerializer::CanBeginInParts(const KTOutputSettings& settings) const {
  if (!resultRoot_ || resultRoot_->GetKind() != kXPathRoot) return false;
  bool xml = false, html = false, text = false;
  if (settings.IsMethodSpecified()) {
    const KTString method = settings.GetMethod();
    xml = EqualsIgnoringAsciiCase(method.View(), u"xml");
    html = !xml && EqualsIgnoringAsciiCase(method.View(), u"html");
    text = !xml && !html && EqualsIgnoringAsciiCase(method.View(), u"text");
  }
  // The default rule (ChooseMethod) is settled by the first element, or by
  // text other than white space before any.
  bool hasElement = false;
  bool onlySpaceBefore = true;
  bool hasContent = false;
  for (const auto& child : resultRoot_->Children()) {
    if (!child) return false;
    if (child->GetKind() == kXPathElement) {
      hasElement = true;
      hasContent = true;
      break;
    }
    if (IsTextLike(child->GetKind()) && !KTIsXmlSpaceOnly(child->GetValue())) onlySpaceBefore = false;
    if (!IsEmptyText(child.get())) hasContent = true;
  }
  if (!xml && !html && !text) {
    if (!hasElement && onlySpaceBefore) return false;
    // Either way the html method needs an element, as below.
    html = hasElement && onlySpaceBefore;
    xml = !html;
  }
  if (text) return true;
  // The html document type declaration is written when there is an element.
  if (html) return hasElement;
  // The xml declaration's line break needs content; the document type
  // declaration the name of the first element.
  return hasContent && (hasElement || !settings.IsDoctypeSystemSpecified());
}

void KTResultSerializer::WriteFinalPart(const KTOutputSettings& settings) {
  if (!resultRoot_ || !sink_ || resultRoot_->GetKind() != kXPathRoot) return;
  if (!inParts_) {
    if (!CanBeginInParts(settings)) return;
    final_ = false;
    BeginDocument(settings);
    inParts_ = true;
  }
  struct FinalAgain {
    bool& final;
    ~FinalAgain() { final = true; }
  } finalAgain{final_};
  final_ = false;
  if (WriteNodes() == WalkEnd::kOpen) DropWrittenNodes();
}

void KTResultSerializer::EndParts() {
  inParts_ = false;
  final_ = true;
  xmlStack_.clear();
  htmlStack_.clear();
  textStack_.clear();
  keptNodes_.clear();
  scanElement_ = nullptr;
  ClearOutput();
}

int KTResultSerializer::ScanStart(const KTXPathNode* element) {
  return element == scanElement_ ? scanCount_ : 0;
}

void KTResultSerializer::ScanReached(const KTXPathNode* element, int count) {
  scanElement_ = element;
  scanCount_ = count;
}

void KTResultSerializer::DropWrittenNodes() {
  if (xml_) {
    DropWrittenChildren(resultRoot_, rootNext_);
    rootNext_ = 0;
    if (!rootChildStarted_) return;
    for (size_t k = 0; k < xmlStack_.size(); ++k) {
      XmlFrame& frame = xmlStack_[k];
      const int done = DoneChildren(frame, k + 1 == xmlStack_.size());
      DropWrittenChildren(frame.node, done);
      frame.next -= done;
    }
  } else if (html_) {
    DropWrittenHtmlNodes();
  } else {
    for (size_t k = 0; k < textStack_.size(); ++k) {
      TextFrame& frame = textStack_[k];
      const int done = DoneChildren(frame, k + 1 == textStack_.size());
      DropWrittenChildren(frame.node, done);
      frame.next -= done;
    }
  }
}

void KTResultSerializer::DropWrittenChildren(const KTXPathNode* parent, int count) {
  if (count <= 0) return;
  // The nodes are the processor's main result, handed over to be written
  // and freed as they are (see WriteFinalPart).
  KTXPathNode* owner = const_cast<KTXPathNode*>(parent);
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<KTXPathNode> child = owner->TakeChildAt(i);
    const KTXPathNode* node = child.get();
    if (node == metaHtml_ || node == metaScope_ || node == metaHead_ || node == ownMeta_)
      keptNodes_.push_back(std::move(child));
  }
  owner->CloseChildGaps();
}

bool KTResultSerializer::XmlStartsOpen(const KTXPathNode* child, XmlFlags flags) {
  if (child->GetKind() != kXPathElement) return false;
  // Attributes and namespace nodes come first: the start tag is final once
  // the last child is content.
  const int count = child->GetChildCount();
  if (count == 0 || IsAttributeLike(child->GetChild(count - 1)->GetKind())) return false;
  if (!flags.format) return true;
  // Indented children need the whole content free of text (WriteXmlNode):
  // settled once a text is there. Only the last child may still change.
  for (int i = ScanStart(child); i < count; ++i) {
    if (IsTextLike(child->GetChild(i)->GetKind()) && !IsEmptyText(child->GetChild(i))) return true;
  }
  ScanReached(child, count - 1);
  return false;
}

void KTResultSerializer::ChooseMethod() {
  if (settings_.IsMethodSpecified()) {
    const KTString method = settings_.GetMethod();
    const std::u16string_view name = method.View();
    const bool isXml = EqualsIgnoringAsciiCase(name, u"xml");
    const bool isHtml = !isXml && EqualsIgnoringAsciiCase(name, u"html");
    const bool isText = !isXml && !isHtml && EqualsIgnoringAsciiCase(name, u"text");
    if (isXml || isHtml || isText) {
      xml_ = isXml;
      html_ = isHtml;
      text_ = isText;
      return;
    }
  }
  // XSLT 1.0 §16: html when the first element child of the root is named
  // html (any case) in no namespace and only white space text precedes it.
  bool html = false;
  if (resultRoot_) {
    bool onlySpaceBefore = true;
    for (const auto& child : resultRoot_->Children()) {
      const int kind = child->GetKind();
      if (kind == kXPathElement) {
        html = onlySpaceBefore && !child->GetNamespaceUri() &&
               EqualsIgnoringAsciiCase(LocalPart(child->GetName()), u"html");
        break;
      }
      if (IsTextLike(kind) && !KTIsXmlSpaceOnly(child->GetValue())) onlySpaceBefore = false;
    }
  }
  html_ = html;
  xml_ = !html;
  text_ = false;
  settings_.SetMethod(html ? KTString(u"html") : KTString(u"xml"));
}

// ---- Escaping ----

void KTResultSerializer::AppendText(KTString& out, int& length, std::u16string_view text,
                                    unsigned rules, const KTXPathNode* node,
                                    KTOutputError::Site site) {
  const bool representsAll = encoding_.RepresentsAll();
  // xml and html results are read by XML and HTML parsers, which take only
  // the characters of XML 1.0 §2.2. Text output is plain text (XSLT 1.0
  // §16.3): any character. (Values end at NUL, so none holds one.)
  const bool xmlCharsOnly = !text_;
  const std::size_t size = text.size();
  std::size_t runStart = 0;
  char16_t reference[16];
  // XML 1.0 output through an encoding that writes every character: the
  // common case, whose characters from 64 below the surrogates are let by
  // on one comparison.
  const bool plain = representsAll && !xml11_;
  // Of the characters below 64, those these rules replace or may refuse:
  // the others (the line ends of text, the quote outside attributes) are let
  // by as the loop below would let them by.
  const uint64_t looked = kLookedAt[rules & (kRuleCombinations - 1)];
  std::size_t first = 0;
  if (plain) {
    // Most texts and names hold no character the rules look at: one tight
    // scan finds the first that may be, and a text without one is copied
    // whole. The loop below starts at that character, since it lets every
    // character before it by.
    const char16_t* units = text.data();
    while (first < size) {
      const char16_t c = units[first];
      if (c >= 64 ? c >= 0xD800 : ((looked >> c) & 1) != 0) break;
      ++first;
    }
    if (first == size) {
      AppendUnits(out, length, units, static_cast<int>(size));
      return;
    }
  }
  for (std::size_t i = first; i < size; ++i) {
    const char16_t c = text[i];
    // An encoding that writes every character leaves only the characters
    // the rules may replace or refuse to look at: those below 64 and from
    // the surrogates up.
    if (plain && (c >= 64 ? c < 0xD800 : ((looked >> c) & 1) == 0)) continue;
    if (representsAll && (c >= 64 ? c < 0xD800 && !(xml11_ && (IsXml11Restricted(c) || IsXml11LineEnd(c)))
                                  : ((kMayBeReplaced >> c) & 1) == 0)) {
      continue;
    }
    const char16_t* replacement = nullptr;
    int replacementLength = 0;
    std::size_t units = 1;
    char32_t code = c;
    if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r' && xmlCharsOnly) {
      throw KTOutputError(code, site, node);
    }
    if (c >= 0xD800) {
      if (c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        code = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
        units = 2;
      } else if (xmlCharsOnly && (c <= 0xDFFF || c >= 0xFFFE)) {
        throw KTOutputError(code, site, node);
      }
      if (representsAll) {
        i += units - 1;
        continue;
      }
    }
    if (xml11_ && (IsXml11Restricted(c) || IsXml11LineEnd(c))) {
      // A line end of XML 1.1 where no reference may stand is written as it
      // is, as a CR is in a comment.
      if (rules & kNoReferences) {
        if (IsXml11Restricted(c)) throw KTOutputError(code, site, node, true);
        if (representsAll || encoding_.CanRepresent(c)) continue;
        throw KTOutputError(code, site, encoding_.GetName(), node);
      }
      replacementLength = FormatCharacterReference(code, reference);
      replacement = reference;
    } else if (c < 0x80) {
      switch (c) {
        case u'<':
          if (rules & kEscapeMarkup) replacement = u"&lt;";
          break;
        case u'>':
          if (rules & kEscapeMarkup) replacement = u"&gt;";
          break;
        case u'&':
          if ((rules & kEscapeAmpersand) ||
              ((rules & kAmpersandBeforeBrace) && (i + 1 >= size || text[i + 1] != u'{'))) {
            replacement = u"&amp;";
          }
          break;
        case u'"':
          if (rules & kEscapeQuote) replacement = u"&quot;";
          break;
        case u'\r':
          if (rules & (kEscapeLineEnds | kEscapeCarriageReturn)) replacement = u"&#13;";
          break;
        case u'\n':
          if (rules & kEscapeLineEnds) replacement = u"&#10;";
          break;
        case u'\t':
          if (rules & kEscapeLineEnds) replacement = u"&#9;";
          break;
        default:
          break;
      }
      if (replacement) {
        replacementLength = static_cast<int>(std::char_traits<char16_t>::length(replacement));
      } else if (representsAll || encoding_.CanRepresent(c)) {
        continue;
      }
    } else if (representsAll) {
      continue;
    }
    if (!replacement) {
      if (encoding_.CanRepresent(code)) {
        i += units - 1;
        continue;
      }
      if (rules & kNoReferences) throw KTOutputError(code, site, encoding_.GetName(), node);
      replacementLength = FormatCharacterReference(code, reference);
      replacement = reference;
    }
    if (i > runStart) AppendUnits(out, length, text.data() + runStart, int(i - runStart));
    AppendUnits(out, length, replacement, replacementLength);
    i += units - 1;
    runStart = i + 1;
  }
  if (size > runStart) AppendUnits(out, length, text.data() + runStart, int(size - runStart));
}

void KTResultSerializer::EscapeMarkup(KTString& text, bool quotes, bool lineFeeds, bool ampersands) {
  unsigned rules = kEscapeMarkup | (ampersands ? kEscapeAmpersand : kAmpersandBeforeBrace);
  if (quotes) rules |= kEscapeQuote;
  if (lineFeeds) rules |= kEscapeLineEnds;
  int length = 0;
  escapeBuffer_.ClearAndReserve(text.GetLength());
  AppendText(escapeBuffer_, length, text.View(), rules, nullptr, KTOutputError::kSiteName);
  text = escapeBuffer_;
}

void KTResultSerializer::AppendName(const KTXPathNode* node) {
  AppendText(node->GetName(), kNoReferences, node, KTOutputError::kSiteName);
}

// ---- CDATA sections ----

void KTResultSerializer::ParseCdataList() {
  cdataTokens_.clear();
  if (!settings_.IsCdataSectionElementsSpecified()) return;
  cdataList_ = settings_.GetCdataSectionElements();
  const std::u16string_view list = cdataList_.View();
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && KTIsXmlSpace(list[i])) ++i;
    std::size_t start = i;
    while (i < list.size() && !KTIsXmlSpace(list[i])) ++i;
    if (i > start) {
      CdataToken token;
      token.text = KTString(list.substr(start, i - start));
      token.hasColon = token.text.Find(u':') >= 0;
      cdataTokens_.push_back(std::move(token));
    }
  }
}

bool KTResultSerializer::InCdataSectionElement(const KTXPathNode* textNode) const {
  const KTXPathNode* parent = textNode->GetParent();
  if (cdataTokens_.empty() || !parent || parent->GetKind() != kXPathElement) return false;
  const std::u16string_view name = parent->GetName();
  const KTString* uri = parent->GetNamespaceUri();
  for (const CdataToken& token : cdataTokens_) {
    const std::u16string_view t = token.text.View();
    if (!uri) {
      if (!token.hasColon && t == name) return true;
    } else {
      const std::u16string_view u = uri->View();
      const std::u16string_view local = LocalPart(name);
      if (t.size() == u.size() + 1 + local.size() && t.substr(0, u.size()) == u &&
          t[u.size()] == u':' && t.substr(u.size() + 1) == local) {
        return true;
      }
    }
  }
  return false;
}

void KTResultSerializer::WriteXmlAttribute(const KTXPathNode* node) {
  Append(u' ');
  AppendName(node);
  Append(u"=\"");
  AppendText(node->GetValue(), kXmlAttributeRules, node, KTOutputError::kSiteAttribute);
  Append(u'"');
}

void KTResultSerializer::WriteProcessingInstructionStart(const KTXPathNode* node) {
  Append(u"<?");
  AppendName(node);
  // An instruction without data ends right after its target: "<?p?>".
  if (node->GetValue() && *node->GetValue()) Append(u' ');
  AppendText(node->GetValue(), kNoReferences, node, KTOutputError::kSiteProcessingInstruction);
}

void KTResultSerializer::WriteComment(const KTXPathNode* node) {
  Append(u"<!--");
  AppendText(node->GetValue(), kNoReferences, node, KTOutputError::kSiteComment);
  Append(u"-->");
}

void KTResultSerializer::WriteTextContent(const KTXPathNode* node, bool escape) {
  // Without cdata-section-elements (the common case) the value is written
  // as it ends at its NUL, without measuring it first.
  if (cdataTokens_.empty()) {
    AppendText(node->GetValue(), escape ? kTextRules : 0u, node, KTOutputError::kSiteText);
    return;
  }
  const std::u16string_view value = node->GetValue();
  if (InCdataSectionElement(node)) {
    // "]]>" cannot stand inside a section: it is split between "]]" and ">".
    // A CR would reach a reader as a line feed (XML 1.0 §2.11), so it leaves
    // the section as a character reference; so do the characters XML 1.1
    // reads as line ends or takes only as references, and a character the
    // output encoding cannot hold (a section has no references of its own).
    // A character XML does not allow stays in the section, whose writing
    // refuses it.
    const bool representsAll = encoding_.RepresentsAll();
    auto leavesSection = [&](char32_t c) {
      if (c == u'\r' || (xml11_ && (IsXml11Restricted(c) || IsXml11LineEnd(c)))) return true;
      if (representsAll || (c < 0x20 && c != u'\t' && c != u'\n') || (c >= 0xD800 && c <= 0xDFFF) ||
          c == 0xFFFE || c == 0xFFFF) {
        return false;
      }
      return !encoding_.CanRepresent(c);
    };
    auto appendPiece = [&](std::u16string_view piece) {
      std::size_t start = 0;
      for (std::size_t i = 0; i < piece.size(); ++i) {
        char32_t c = piece[i];
        // With every character writable only CR and the XML 1.1 line ends
        // leave: the common case looks at nothing else.
        if (representsAll && c != u'\r' && !xml11_) continue;
        std::size_t units = 1;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < piece.size() && piece[i + 1] >= 0xDC00 && piece[i + 1] <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(piece[i + 1]) - 0xDC00);
          units = 2;
        }
        if (!leavesSection(c)) {
          i += units - 1;
          continue;
        }
        AppendText(piece.substr(start, i - start), kNoReferences, node, KTOutputError::kSiteCData);
        char16_t reference[16];
        Append(u"]]>");
        Append(std::u16string_view(reference, FormatCharacterReference(c, reference)));
        Append(u"<![CDATA[");
        i += units - 1;
        start = i + 1;
      }
      AppendText(piece.substr(start), kNoReferences, node, KTOutputError::kSiteCData);
    };
    Append(u"<![CDATA[");
    std::size_t start = 0;
    for (std::size_t end = value.find(u"]]>"); end != std::u16string_view::npos;
         end = value.find(u"]]>", start)) {
      appendPiece(value.substr(start, end - start));
      Append(u"]]]]><![CDATA[>");
      start = end + 3;
    }
    appendPiece(value.substr(start));
    Append(u"]]>");
    return;
  }
  AppendText(value, escape ? kTextRules : 0u, node, KTOutputError::kSiteText);
}

// ---- XML method ----

void KTResultSerializer::WriteXmlDeclaration() {
  // XSLT 1.0 §16.1: a version of XML that is not supported (any but 1.0 and
  // 1.1) gives way to one that is. The document after the declaration is
  // then read by the rules of its version.
  xml11_ = settings_.IsVersionSpecified() && settings_.GetVersion().View() == u"1.1";
  Append(xml11_ ? u"<?xml version=\"1.1\" encoding=\"" : u"<?xml version=\"1.0\" encoding=\"");
  Append(encoding_.GetName().View());
  Append(u'"');
  if (settings_.IsStandaloneSpecified()) {
    Append(settings_.GetStandalone() ? u" standalone=\"yes\"" : u" standalone=\"no\"");
  }
  Append(u"?>");
}

bool KTResultSerializer::WriteXmlDoctype() {
  if (!settings_.IsDoctypeSystemSpecified()) return false;
  const int first = resultRoot_->FirstChildOfKind(kXPathElement);
  if (first >= resultRoot_->GetChildCount()) return false;
  Append(u"<!DOCTYPE ");
  AppendName(resultRoot_->GetChild(first));
  const unsigned rules = kNoReferences;
  if (settings_.IsDoctypePublicSpecified()) {
    Append(u" PUBLIC \"");
    AppendText(settings_.GetDoctypePublic().View(), rules, nullptr);
    Append(u"\" \"");
  } else {
    Append(u" SYSTEM \"");
  }
  AppendText(settings_.GetDoctypeSystem().View(), rules, nullptr);
  Append(u"\">");
  return true;
}

KTResultSerializer::WalkEnd KTResultSerializer::WriteXmlDocument(bool topBreaks) {
  if (resultRoot_->GetKind() != kXPathRoot) {
    std::vector<XmlFrame> stack;
    return RunXmlWalk(stack, resultRoot_, XmlFlags{false, indent_}, false);
  }
  // The nodes at the top stand at the start of their lines as written: a
  // line break follows a comment that is followed by more, and the last node.
  MarkOpenFrames(xmlStack_, !final_ && rootNext_ == resultRoot_->GetChildCount() - 1);
  for (;;) {
    const int count = resultRoot_->GetChildCount();
    const KTXPathNode* child = nullptr;
    WalkEnd end;
    if (rootChildStarted_) {
      child = resultRoot_->GetChild(rootNext_);
      end = RunXmlWalk(xmlStack_, nullptr, XmlFlags{}, false);
    } else {
      if (rootNext_ >= count) break;
      child = resultRoot_->GetChild(rootNext_);
      if (!child) return WalkEnd::kFailed;
      const bool open = !final_ && rootNext_ == count - 1;
      if (open && !XmlStartsOpen(child, XmlFlags{false, indent_})) return WalkEnd::kOpen;
      if (IsEmptyText(child)) {
        ++rootNext_;
        continue;
      }
      if (!final_ && topBreaks && child->GetKind() == kXPathComment) {
        // Its line break waits for a node after it.
        int next = rootNext_ + 1;
        while (next < count && resultRoot_->GetChild(next) && IsEmptyText(resultRoot_->GetChild(next))) ++next;
        if (next >= count) return WalkEnd::kOpen;
      }
      rootChildStarted_ = true;
      xmlStack_.clear();
      end = RunXmlWalk(xmlStack_, child, XmlFlags{false, indent_}, open);
    }
    if (end != WalkEnd::kDone) return end;
    rootChildStarted_ = false;
    rootAny_ = true;
    ++rootNext_;
    if (topBreaks && child->GetKind() == kXPathComment) {
      int next = rootNext_;
      while (next < count && resultRoot_->GetChild(next) && IsEmptyText(resultRoot_->GetChild(next))) ++next;
      if (next < count) WriteNewline();
      rootNext_ = next;
    }
  }
  if (!final_) return WalkEnd::kOpen;
  if (rootAny_ && topBreaks) WriteNewline();
  return WalkEnd::kDone;
}

bool KTResultSerializer::WriteXmlNode(const KTXPathNode* top, XmlFlags topFlags) {
  if (!top) return false;
  std::vector<XmlFrame> stack;
  return RunXmlWalk(stack, top, topFlags, false) == WalkEnd::kDone;
}

// Starts node (null: resumes the walk where it stopped), then walks on. A
// walk over open nodes stops before a child it may not start yet and at
// the end of an open element's children.
KTResultSerializer::WalkEnd KTResultSerializer::RunXmlWalk(std::vector<XmlFrame>& stack, const KTXPathNode* node,
                                                           XmlFlags flags, bool open) {
  for (;;) {
    // Write the start of node (all of it for a node without children to walk).
    if (node) switch (node->GetKind()) {
      case kXPathRoot:
      case kXPathXmlDecl:
      case kXPathDoctype:
      case kXPathDoctypeExternalId:
      case kXPathDoctypeElement:
      case kXPathDoctypeAttlist:
      case kXPathDoctypeEntity:
      case kXPathDoctypeNotation:
        stack.push_back(XmlFrame{node, 0, flags, false, false, open});
        break;
      case kXPathElement: {
        if (node == scanElement_) scanElement_ = nullptr;
        if (flags.lineBreak) {
          WriteNewline();
          WriteIndent();
        }
        Append(u'<');
        AppendName(node);
        // Namespace declarations first, then the attributes, each in the
        // order the tree holds them (as xsltproc writes a start tag).
        int leading = 0;
        while (leading < node->GetChildCount() && IsAttributeLike(node->GetChild(leading)->GetKind())) ++leading;
        for (int kind : {static_cast<int>(kXPathNamespace), static_cast<int>(kXPathAttribute)}) {
          for (int i = 0; i < leading; ++i) {
            const KTXPathNode* attribute = node->GetChild(i);
            if (attribute->GetKind() == kind) WriteXmlAttribute(attribute);
          }
        }
        // Mixed content keeps its white space exactly: no indentation inside
        // it, down to its deepest elements.
        bool hasText = false;
        if (flags.format) {
          for (const auto& child : node->Children()) {
            if (IsTextLike(child->GetKind()) && !IsEmptyText(child.get())) {
              hasText = true;
              break;
            }
          }
        }
        const XmlFlags childFlags = flags.format && !hasText ? XmlFlags{true, true} : XmlFlags{};
        stack.push_back(XmlFrame{node, leading, childFlags, true, false, open});
        break;
      }
      case kXPathAttribute:
      case kXPathNamespace:
        WriteXmlAttribute(node);
        break;
      case kXPathText:
      case kXPathCData:
        WriteTextContent(node, node->GetOutputFlag());
        break;
      case kXPathPI:
      case kXPathComment:
        if (flags.lineBreak) {
          WriteNewline();
          WriteIndent();
        }
        if (node->GetKind() == kXPathPI) {
          WriteProcessingInstructionStart(node);
          Append(u"?>");
        } else {
          WriteComment(node);
        }
        stack.push_back(XmlFrame{node, 0, flags, false, false, false});
        break;
      default:
        break;
    }

    // Find the next node to start, finishing the elements left behind.
    node = nullptr;
    while (!stack.empty()) {
      XmlFrame& frame = stack.back();
      const int count = frame.node->GetChildCount();
      if (frame.next < count) {
        const KTXPathNode* child = frame.node->GetChild(frame.next);
        if (!child) return WalkEnd::kFailed;
        const bool childOpen = frame.open && frame.next == count - 1;
        if (childOpen && !XmlStartsOpen(child, frame.childFlags)) return WalkEnd::kOpen;
        ++frame.next;
        // An empty text node (xsl:value-of of an empty string) is no content:
        // the element keeps its empty-element tag.
        if (IsEmptyText(child)) continue;
        if (frame.element && !frame.closed && !IsAttributeLike(child->GetKind())) {
          Append(u'>');
          frame.closed = true;
          ++depth_;
        }
        node = child;
        flags = frame.childFlags;
        open = childOpen;
        break;
      }
      if (frame.open) return WalkEnd::kOpen;
      const XmlFrame done = frame;
      stack.pop_back();
      if (!done.element) continue;
      if (done.closed) {
        --depth_;
        if (done.childFlags.lineBreak) {
          WriteNewline();
          WriteIndent();
        }
        Append(u"</");
        AppendName(done.node);
        Append(u'>');
      } else {
        Append(u"/>");
      }
    }
    if (!node) return WalkEnd::kDone;
  }
}
