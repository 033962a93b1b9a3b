// KTResultSerializer: the html output method (HTML 4 end tags, minimised
// boolean attributes, escaped URI attributes, the META element in the head,
// line breaks around block elements) and the text output method.
#include <algorithm>

#include "xslt/output/ktresultserializer.h"
#include "xml/ktxpathnode.h"

namespace {

bool IsAttributeLike(int kind) { return kind == kXPathAttribute || kind == kXPathNamespace; }
bool IsTextLike(int kind) { return kind == kXPathText || kind == kXPathCData; }
bool IsEmptyText(const KTXPathNode* node) {
  if (node->GetKind() != kXPathText) return false;
  const char16_t* value = node->GetValue();
  return !value || !*value;
}

bool IsNamed(std::u16string_view name, std::u16string_view lowerCase) {
  if (name.size() != lowerCase.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != lowerCase[i]) return false;
  }
  return true;
}

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

bool IsNotXmlChar(char32_t c) { return (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE; }

// XSLT 1.0 §16.2: the non-ASCII characters of a URI attribute value are
// written as their UTF-8 bytes, each as "%HH" (RFC 2396 §5.1.1 / HTML 4.01
// §B.2.1). Every ASCII character, white space included, stays as it is: it
// is the author's value, and escaping it would change the link. Characters
// that XML does not allow are left for the caller to refuse.
void EscapeUriValue(std::u16string_view value, KTString& out) {
  out.ClearAndReserve(static_cast<int>(value.size()));
  int length = 0;
  auto appendByte = [&](unsigned byte) {
    const char16_t escaped[3] = {u'%', kHexDigits[(byte >> 4) & 0xF], kHexDigits[byte & 0xF]};
    out.AppendAtLength(escaped, length, 64, 3);
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    char32_t c = value[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < value.size() && value[i + 1] >= 0xDC00 &&
        value[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(value[++i]) - 0xDC00);
    } else if (c < 0x80 || IsNotXmlChar(c)) {
      out.AppendCharAtLength(static_cast<char16_t>(c), length, 64);
      continue;
    }
    if (c < 0x800) {
      appendByte(0xC0 | (c >> 6));
      appendByte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      appendByte(0xE0 | (c >> 12));
      appendByte(0x80 | ((c >> 6) & 0x3F));
      appendByte(0x80 | (c & 0x3F));
    } else {
      appendByte(0xF0 | (c >> 18));
      appendByte(0x80 | ((c >> 12) & 0x3F));
      appendByte(0x80 | ((c >> 6) & 0x3F));
      appendByte(0x80 | (c & 0x3F));
    }
  }
}

bool IsNamedLocal(const KTXPathNode* node, std::u16string_view lowerCase) {
  std::u16string_view name = node->GetName();
  const std::size_t colon = name.find(u':');
  if (colon != std::u16string_view::npos) name.remove_prefix(colon + 1);
  return IsNamed(name, lowerCase);
}

bool InNamespace(const KTXPathNode* node) {
  const KTString* uri = node->GetNamespaceUri();
  return uri && !uri->IsEmpty();
}

}  // namespace


bool KTResultSerializer::WriteHtmlDoctype() {
  if (resultRoot_->FirstChildOfKind(kXPathElement) >= resultRoot_->GetChildCount()) return false;
  if (!settings_.IsDoctypeSystemSpecified() && !settings_.IsDoctypePublicSpecified()) {
    // HTML 5 has one document type declaration, without identifiers.
    if (!settings_.IsVersionSpecified() || settings_.GetVersion().View() != u"5") return false;
    Append(u"<!DOCTYPE html>");
    return true;
  }
  Append(u"<!DOCTYPE html");
  if (settings_.IsDoctypePublicSpecified()) {
    Append(u" PUBLIC \"");
    AppendText(settings_.GetDoctypePublic().View(), kNoReferences, nullptr);
    if (settings_.IsDoctypeSystemSpecified()) {
      Append(u"\" \"");
      AppendText(settings_.GetDoctypeSystem().View(), kNoReferences, nullptr);
    }
  } else {
    Append(u" SYSTEM \"");
    AppendText(settings_.GetDoctypeSystem().View(), kNoReferences, nullptr);
  }
  Append(u"\">");
  return true;
}

bool KTResultSerializer::IsContentTypeMeta(const KTXPathNode* element) const {
  if (element->GetKind() != kXPathElement || InNamespace(element) || !IsNamedLocal(element, u"meta")) return false;
  for (const auto& child : element->Children()) {
    if (child->GetKind() != kXPathAttribute) continue;
    if (IsNamed(child->GetName(), u"http-equiv") && IsNamed(child->GetValue(), u"content-type")) return true;
  }
  return false;
}

// Every head in no namespace gets the META after its start tag. For the head
// of the html element at the top of the result (or a head at the top), a
// META of the result that already declares the
// content type, in that head or before it, takes its place: it is written as
// the serialiser's, naming the output encoding, and any further one there is
// left out, so that the page never carries two declarations.
void KTResultSerializer::FindHtmlMetaPlace() {
  const KTXPathNode* head = nullptr;
  const KTXPathNode* html = nullptr;
  for (const auto& child : resultRoot_->Children()) {
    if (child->GetKind() != kXPathElement) continue;
    if (InNamespace(child.get())) continue;
    if (IsNamedLocal(child.get(), u"html")) {
      html = child.get();
      break;
    }
    if (IsNamedLocal(child.get(), u"head")) {
      head = child.get();
      break;
    }
  }
  metaHtml_ = html;
  if (html) {
    for (const auto& child : html->Children()) {
      if (child->GetKind() != kXPathElement) continue;
      if (!InNamespace(child.get()) && IsNamedLocal(child.get(), u"head")) {
        head = child.get();
        break;
      }
      if (!ownMeta_ && IsContentTypeMeta(child.get())) ownMeta_ = child.get();
    }
  }
  metaScope_ = head;
  if (!head || ownMeta_) return;
  for (const auto& child : head->Children()) {
    if (IsContentTypeMeta(child.get())) {
      ownMeta_ = child.get();
      return;
    }
  }
  metaHead_ = head;
}

bool KTResultSerializer::IsLeftOutMeta(const KTXPathNode* element) const {
  if (!ownMeta_ || element == ownMeta_) return false;
  const KTXPathNode* parent = element->GetParent();
  return (parent == metaHtml_ || parent == metaScope_) && IsContentTypeMeta(element);
}

void KTResultSerializer::WriteHtmlMeta() {
  Append(u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=");
  Append(encoding_.GetName().View());
  Append(u"\">");
}

void KTResultSerializer::WriteHtmlAttribute(const KTXPathNode* node) {
  const KTXPathNode* parent = node->GetParent();
  // The result's own content-type META is written as the serialiser's.
  if (parent && parent == ownMeta_) return;
  const bool xmlForm = !parent || InNamespace(parent);
  if (node->GetKind() == kXPathNamespace || xmlForm) {
    Append(u' ');
    AppendName(node);
    Append(u"=\"");
    AppendText(node->GetValue(), kXmlAttributeRules, node, KTOutputError::kSiteAttribute);
    Append(u'"');
    return;
  }
  // The name measured once for the lookup, the writing and the checks.
  const std::u16string_view name = node->GetName();
  const unsigned flags = KTHtmlVocabulary::AttributeFlags(name);
  Append(u' ');
  AppendText(name, kNoReferences, node, KTOutputError::kSiteName);
  // XSLT 1.0 §16.2 minimises a boolean attribute whose value is its own
  // name (checked="checked"); any other value (checked="yes") is written.
  if ((flags & KTHtmlVocabulary::kBooleanAttribute) && SameIgnoringCase(node->GetValue(), name)) return;
  Append(u"=\"");
  if (((flags & KTHtmlVocabulary::kUriAttribute) && KTHtmlVocabulary::IsUriAttributeOf(parent->GetName(), name)) ||
      ((flags & KTHtmlVocabulary::kNameAttribute) && IsNamed(parent->GetName(), u"a"))) {
    EscapeUriValue(node->GetValue(), uriBuffer_);
    AppendText(uriBuffer_.View(), kHtmlAttributeRules, node, KTOutputError::kSiteAttribute);
  } else {
    AppendText(node->GetValue(), kHtmlAttributeRules, node, KTOutputError::kSiteAttribute);
  }
  Append(u'"');
}

void KTResultSerializer::OpenHtmlElement(const KTXPathNode* node, std::vector<HtmlFrame>& stack) {
  const std::u16string_view name = node->GetName();
  const bool parentVerbatim = !stack.empty() && stack.back().verbatim;
  HtmlFrame frame{node};
  frame.element = true;
  const int childCount = node->GetChildCount();
  // XSLT 1.0 §16.2: an element whose name has a namespace URI is not HTML's,
  // whatever its name: it is written as the xml method writes it (escaped
  // text, no end-tag rules and no line breaks inside), but for its end tag,
  // which it has even when empty: an HTML reader takes "<div/>" for a start
  // tag alone and leaves the element open over what follows.
  if (InNamespace(node)) {
    frame.xmlForm = true;
    frame.verbatim = parentVerbatim;
    Append(u'<');
    AppendName(node);
    // Namespace declarations first, then the attributes, as the xml method.
    int leading = 0;
    while (leading < childCount && IsAttributeLike(node->GetChild(leading)->GetKind())) ++leading;
    for (int kind : {static_cast<int>(kXPathNamespace), static_cast<int>(kXPathAttribute)}) {
      for (int i = 0; i < leading; ++i) {
        if (node->GetChild(i)->GetKind() == kind) WriteHtmlAttribute(node->GetChild(i));
      }
    }
    frame.next = leading;
    stack.push_back(frame);
    return;
  }
  const unsigned flags = KTHtmlVocabulary::ElementFlags(name);
  frame.empty = (flags & KTHtmlVocabulary::kEmptyElement) != 0;
  frame.block = (flags & KTHtmlVocabulary::kBlockElement) != 0;
  frame.raw = (flags & KTHtmlVocabulary::kRawTextElement) != 0;
  frame.meta = node == metaHead_;
  // The name's length is known here: its local part is read without
  // measuring the name again (IsNamedLocal).
  const std::u16string_view local = name.substr(name.find(u':') + 1);
  // Every other head the method writes gets its META too, or has its own
  // content-type META written as the serialiser's.
  if (!frame.meta && node != metaScope_ && IsNamed(local, u"head")) {
    for (const auto& child : node->Children()) {
      if (IsContentTypeMeta(child.get())) {
        frame.ownMeta = child.get();
        break;
      }
    }
    frame.meta = frame.ownMeta == nullptr;
  }
  frame.verbatim = parentVerbatim || (flags & KTHtmlVocabulary::kVerbatimElement) != 0;
  frame.breaksBetween = indent_ && !frame.verbatim && !frame.empty && !local.empty() && local[0] != u'p';
  if (frame.breaksBetween && frame.block) {
    // The content as written: no attributes, no empty text, the META first.
    int first = 0;
    while (first < childCount && (IsAttributeLike(node->GetChild(first)->GetKind()) ||
                                  IsEmptyText(node->GetChild(first)))) {
      ++first;
    }
    int last = childCount - 1;
    while (last >= first && IsEmptyText(node->GetChild(last))) --last;
    const bool anyChild = first <= last;
    // An element still being built (HtmlStartsOpen) has two such children
    // already: several is settled, and so is its first child. Whether the
    // last one is text is known only at its end (CloseHtmlElement).
    frame.several = frame.meta ? anyChild : first < last;
    const bool textFirst = !frame.meta && anyChild && IsTextLike(node->GetChild(first)->GetKind());
    frame.breakAfterStart = frame.several && !textFirst;
  }
  if (node == ownMeta_ || (!stack.empty() && stack.back().ownMeta == node)) {
    // The result's own content-type META gives way to the serialiser's,
    // which names the encoding the bytes are really in; its attributes are
    // not written.
    WriteHtmlMeta();
    frame.closed = true;
    frame.replaced = true;
  } else {
    Append(u'<');
    AppendText(name, kNoReferences, node, KTOutputError::kSiteName);
  }
  stack.push_back(frame);
}

void KTResultSerializer::FinishHtmlStartTag(HtmlFrame& frame) {
  Append(u'>');
  frame.closed = true;
  if (frame.breakAfterStart) WriteNewline();
  if (frame.meta) {
    WriteHtmlMeta();
    frame.afterBlock = true;
  }
}

void KTResultSerializer::CloseHtmlElement(HtmlFrame& frame) {
  if (frame.xmlForm) {
    Append(frame.closed ? u"</" : u"></");
    AppendName(frame.node);
    Append(u'>');
    return;
  }
  if (frame.empty) {
    // An empty element of HTML is its start tag alone (XSLT 1.0 §16.2).
    if (!frame.closed) Append(u'>');
    return;
  }
  // Any other element has an end tag even without content: HTML knows no
  // empty-element tag, so "<p />" would leave p open over what follows. A
  // head element without content still gets its META.
  if (!frame.closed) FinishHtmlStartTag(frame);
  if (frame.several && !frame.lastText) WriteNewline();
  Append(u"</");
  AppendName(frame.node);
  Append(u'>');
}

bool KTResultSerializer::WriteHtmlNode(const KTXPathNode* top) {
  if (!top) return false;
  std::vector<HtmlFrame> stack;
  return RunHtmlWalk(stack, top, false) == WalkEnd::kDone;
}

// As RunXmlWalk: node null resumes the walk where it stopped.
KTResultSerializer::WalkEnd KTResultSerializer::RunHtmlWalk(std::vector<HtmlFrame>& stack, const KTXPathNode* node,
                                                            bool open) {
  bool raw = false;  // node is a child of script or style
  if (!node) {
    bool parentOpen = !final_;
    const KTXPathNode* parent = nullptr;
    for (HtmlFrame& frame : stack) {
      if (parent) parentOpen = parentOpen && frame.node->GetIndexInParent() == parent->GetChildCount() - 1;
      frame.open = parentOpen && frame.open;
      parent = frame.node;
    }
  }
  for (;;) {
    if (node) switch (node->GetKind()) {
      case kXPathRoot:
      case kXPathDoctype:
      case kXPathDoctypeExternalId:
      case kXPathDoctypeElement:
      case kXPathDoctypeAttlist:
      case kXPathDoctypeEntity:
      case kXPathDoctypeNotation:
        stack.push_back(HtmlFrame{node});
        stack.back().open = open;
        break;
      case kXPathElement:
        if (node == scanElement_) scanElement_ = nullptr;
        OpenHtmlElement(node, stack);
        stack.back().open = open;
        break;
      case kXPathAttribute:
      case kXPathNamespace:
        WriteHtmlAttribute(node);
        break;
      case kXPathText:
      case kXPathCData:
        WriteTextContent(node, node->GetOutputFlag() && !raw);
        break;
      case kXPathPI:
        // An HTML processing instruction ends with '>' (XSLT 1.0 §16.2).
        WriteProcessingInstructionStart(node);
        Append(u'>');
        stack.push_back(HtmlFrame{node});
        break;
      case kXPathComment:
        WriteComment(node);
        stack.push_back(HtmlFrame{node});
        break;
      default:  // the XML declaration and unknown kinds write nothing
        break;
    }

    node = nullptr;
    while (!stack.empty()) {
      HtmlFrame& frame = stack.back();
      const int count = frame.node->GetChildCount();
      if (frame.next < count) {
        const KTXPathNode* child = frame.node->GetChild(frame.next);
        if (!child) return WalkEnd::kFailed;
        const bool childOpen = frame.open && frame.next == count - 1;
        if (!metaPlaceFound_ && frame.node == resultRoot_ && child->GetKind() == kXPathElement &&
            !InNamespace(child) && (IsNamedLocal(child, u"html") || IsNamedLocal(child, u"head"))) {
          if (!HtmlMetaPlaceSettled(child, childOpen)) return WalkEnd::kOpen;
          FindHtmlMetaPlace();
          metaPlaceFound_ = true;
        }
        if (childOpen && !HtmlStartsOpen(child, frame)) return WalkEnd::kOpen;
        ++frame.next;
        const int kind = child->GetKind();
        if (frame.replaced && IsAttributeLike(kind)) continue;
        if (!IsAttributeLike(kind)) {
          // An empty text node (value-of of an empty string) writes nothing
          // and leaves the layout as it is.
          if (IsEmptyText(child)) continue;
          frame.lastText = IsTextLike(kind);
          if (kind == kXPathElement && IsLeftOutMeta(child)) continue;
          if (kind == kXPathElement && frame.ownMeta && child != frame.ownMeta && IsContentTypeMeta(child)) continue;
          if (frame.element && !frame.closed) FinishHtmlStartTag(frame);
          if (frame.afterBlock && frame.breaksBetween && !IsTextLike(kind)) WriteNewline();
          frame.afterBlock = false;
        }
        raw = frame.raw;
        node = child;
        open = childOpen;
        break;
      }
      if (frame.open) return WalkEnd::kOpen;
      HtmlFrame done = frame;
      stack.pop_back();
      if (!done.element) continue;
      CloseHtmlElement(done);
      if (!stack.empty()) stack.back().afterBlock = done.block;
    }
    if (!node) return WalkEnd::kDone;
  }
}

bool KTResultSerializer::HtmlMetaPlaceSettled(const KTXPathNode* element, bool open) {
  if (!open) return true;
  if (!IsNamedLocal(element, u"html")) return false;
  // Settled once the html element's first head is followed by more: the
  // META before it and the content of the head can no longer change.
  const int count = element->GetChildCount();
  for (int i = ScanStart(element); i < count; ++i) {
    const KTXPathNode* child = element->GetChild(i);
    if (child->GetKind() == kXPathElement && !InNamespace(child) && IsNamedLocal(child, u"head")) {
      if (i < count - 1) return true;
      ScanReached(element, i);
      return false;
    }
  }
  ScanReached(element, count);
  return false;
}

bool KTResultSerializer::HtmlStartsOpen(const KTXPathNode* child, const HtmlFrame& parent) {
  if (child->GetKind() != kXPathElement) return false;
  const int count = child->GetChildCount();
  if (count == 0 || IsAttributeLike(child->GetChild(count - 1)->GetKind())) return false;
  // Written as the xml method writes it: nothing looks ahead.
  if (InNamespace(child)) return true;
  const std::u16string_view name = child->GetName();
  // A head looks for its content-type META among all its children.
  if (IsNamedLocal(child, u"head")) return false;
  const unsigned flags = KTHtmlVocabulary::ElementFlags(name);
  const bool verbatim = parent.verbatim || (flags & KTHtmlVocabulary::kVerbatimElement) != 0;
  const bool empty = (flags & KTHtmlVocabulary::kEmptyElement) != 0;
  const std::u16string_view local = name.substr(name.find(u':') + 1);
  const bool breaksBetween = indent_ && !verbatim && !empty && !local.empty() && local[0] != u'p';
  if (!(breaksBetween && (flags & KTHtmlVocabulary::kBlockElement) != 0)) return true;
  // The break after a block element's start tag depends on its having more
  // than one child of content (no attribute, no empty text) and on whether
  // the first is text (OpenHtmlElement): settled once two are there, as
  // children are only added at the end and only the last may change (an
  // empty text may still be joined by more). A later scan starts again at
  // the first child of content found.
  int found = -1;
  for (int i = ScanStart(child); i < count; ++i) {
    const KTXPathNode* grandchild = child->GetChild(i);
    if (IsAttributeLike(grandchild->GetKind()) || IsEmptyText(grandchild)) continue;
    if (found >= 0) return true;
    found = i;
  }
  ScanReached(child, found >= 0 ? found : count - 1);
  return false;
}

void KTResultSerializer::DropWrittenHtmlNodes() {
  for (size_t k = 0; k < htmlStack_.size(); ++k) {
    HtmlFrame& frame = htmlStack_[k];
    int done = k + 1 == htmlStack_.size() ? frame.next : frame.next - 1;
    if (frame.open) done = std::min(done, frame.node->GetChildCount() - 1);
    if (done <= 0) continue;
    DropWrittenChildren(frame.node, done);
    frame.next -= done;
  }
}


// ---- text method ----

bool KTResultSerializer::WriteTextNode(const KTXPathNode* top) {
  if (!top) return false;
  const int kind = top->GetKind();
  if (kind == kXPathRoot || kind == kXPathElement) {
    std::vector<TextFrame> stack{TextFrame{top, 0, false}};
    return RunTextWalk(stack) == WalkEnd::kDone;
  }
  if (IsTextLike(kind)) AppendText(top->GetValue(), kNoReferences, top, KTOutputError::kSiteTextOutput);
  return true;
}

// The text nodes in document order; an open one waits, as text may still
// join it.
KTResultSerializer::WalkEnd KTResultSerializer::RunTextWalk(std::vector<TextFrame>& stack) {
  bool parentOpen = !final_;
  const KTXPathNode* parent = nullptr;
  for (TextFrame& frame : stack) {
    if (parent) parentOpen = parentOpen && frame.node->GetIndexInParent() == parent->GetChildCount() - 1;
    frame.open = parentOpen && frame.open;
    parent = frame.node;
  }
  while (!stack.empty()) {
    TextFrame& frame = stack.back();
    const int count = frame.node->GetChildCount();
    if (frame.next < count) {
      const KTXPathNode* child = frame.node->GetChild(frame.next);
      if (!child) return WalkEnd::kFailed;
      const bool childOpen = frame.open && frame.next == count - 1;
      const int kind = child->GetKind();
      if (childOpen && kind != kXPathElement) return WalkEnd::kOpen;
      ++frame.next;
      if (kind == kXPathRoot || kind == kXPathElement) {
        stack.push_back(TextFrame{child, 0, childOpen});
      } else if (IsTextLike(kind)) {
        AppendText(child->GetValue(), kNoReferences, child, KTOutputError::kSiteTextOutput);
      }
      continue;
    }
    if (frame.open) return WalkEnd::kOpen;
    stack.pop_back();
  }
  return WalkEnd::kDone;
}
