// The documents a schema load reads: the DTDs, schemas and external
// entities fetched through the document manager, the failure of the last
// one that did not load, the refusal of a document whose DTD is not
// well-formed, and the places messages name.
#include "schema/ktschemadocuments.h"

#include <algorithm>
#include <new>

#include "net/ktnetmessages.h"
#include "net/ktnetorigin.h"
#include "platform/ktwchar.h"
#include "schema/ktschemaerrors.h"
#include "schema/ktschemamodel.h"
#include "xml/ktdocloader.h"
#include "xml/ktdocmanager.h"
#include "xml/ktdocsource.h"
#include "xml/ktdocwellformed.h"
#include "xml/ktgrammarcache.h"
#include "xml/ktxnode.h"

namespace {

// TextDecl ::= '<?xml' VersionInfo? EncodingDecl S? '?>' (XML 1.0 §4.3.1):
// `end` becomes the place after it (0 when the text opens with none); false,
// with `fault` saying why and `end` where, for a declaration of another form.
bool SkipTextDeclaration(const KTString& text, int& end, KTString& fault) {
  end = 0;
  const int n = text.GetLength();
  if (KTStrNCmp(text.c_str(), u"<?xml", 5) != 0 || n < 6 || !KTIsXmlSpace(text[5])) return true;
  int i = 5;
  auto skipSpace = [&] {
    int from = i;
    while (i < n && KTIsXmlSpace(text[i])) ++i;
    return i > from;
  };
  auto keyword = [&](const char16_t* word) {
    int length = KTStrLen(word);
    if (i + length > n || KTStrNCmp(text.c_str() + i, word, length) != 0) return false;
    i += length;
    return true;
  };
  // Eq and a quoted value whose characters `allowed` accepts; the value's
  // first character is checked by `first`.
  auto quoted = [&](bool (*first)(char16_t), bool (*rest)(char16_t), KTString& value) {
    skipSpace();
    if (i >= n || text[i] != u'=') return false;
    ++i;
    skipSpace();
    if (i >= n || (text[i] != u'"' && text[i] != u'\'')) return false;
    char16_t quote = text[i++];
    int start = i;
    while (i < n && text[i] != quote) {
      if (!(i == start ? first(text[i]) : rest(text[i]))) return false;
      ++i;
    }
    if (i >= n || i == start) return false;
    value = text.Mid(start, i - start);
    ++i;
    return true;
  };
  auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  auto isLetter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  auto isEncChar = [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'_' || c == u'-';
  };
  auto isVersionChar = [](char16_t c) { return (c >= u'0' && c <= u'9') || c == u'.'; };
  KTString value;
  skipSpace();
  bool spaced = true;
  if (keyword(u"version")) {
    if (!quoted(isDigit, isVersionChar, value) || KTStrNCmp(value.c_str(), u"1.", 2) != 0 || value.GetLength() < 3 ||
        value.Find(u'.', 2) >= 0) {
      fault = KTString(u"the text declaration has a malformed version");
      end = i;
      return false;
    }
    spaced = skipSpace();
  }
  if (!keyword(u"encoding")) {
    fault = KTString(u"a text declaration must name the encoding (XML 1.0 §4.3.1)");
    end = i;
    return false;
  }
  if (!spaced) {
    fault = KTString(u"the text declaration needs a blank before its encoding");
    end = i;
    return false;
  }
  if (!quoted(isLetter, isEncChar, value)) {
    fault = KTString(u"the text declaration has a malformed encoding name");
    end = i;
    return false;
  }
  skipSpace();
  if (!keyword(u"?>")) {
    fault = KTString(u"the text declaration holds more than a version and an encoding, or does not end with '?>'");
    end = i;
    return false;
  }
  end = i;
  return true;
}

}  // namespace

KTXNode* KTSchemaDocuments::LoadExternalDocument(const KTString& identifier, const KTString& url, KTXNode* contextNode,
                                             int grammarId) {
  if (!manager_) return nullptr;
  KTString resolved = ResolveAgainstDocument(url, contextNode);
  KTLoadStatus refusal;
  if (RefusesNetworkReference(resolved, contextNode, refusal)) {
    lastLoadFailure_ = refusal;
    lastLoadUrl_ = resolved;
    return nullptr;
  }
  KTDocumentRecord* record = nullptr;
  if (!identifier.IsEmpty()) record = manager_->FindByIdentifiers(resolved, identifier, nullptr);
  KTXNode* document = record ? record->GetDocument() : nullptr;
  if (!document) {
    KTLoadStatus status;
    document = manager_->LoadDocument(resolved, status, nullptr, nullptr, nullptr, grammarId);
    // Memory that ran out is not a problem of the schema: it ends the run as
    // such instead of becoming a warning about the document.
    if (status.IsNoMemory()) throw std::bad_alloc();
    if (!document || status.HasError()) {
      lastLoadFailure_ = status;
      if (!status.HasError()) {
        lastLoadFailure_.SetError(KTLoadStatus::kLoader, KTLoadStatus::kNoDocument);
        lastLoadFailure_.SetMessage(KTString(u"No document came out of it"));
      }
      lastLoadUrl_ = resolved;
      return nullptr;
    }
    record = manager_->FindByDocument(document);
  }
  if (record && std::find(loadedDocuments_.begin(), loadedDocuments_.end(), record) == loadedDocuments_.end()) {
    loadedDocuments_.push_back(record);
  }
  return document;
}

KTString KTSchemaDocuments::ResolveAgainstDocument(const KTString& url, KTXNode* contextNode) {
  if (!manager_ || !contextNode) return url.WithoutDotSegments();
  KTDocumentRecord* base = manager_->FindByDocument(model_.BaseDocumentOf(contextNode));
  const char16_t* baseUrl = base && base->GetSource() ? base->GetSource()->GetUrl().c_str() : nullptr;
  if (!baseUrl || !url.IsRelativeTo(baseUrl)) return url.WithoutDotSegments();
  return url.MakeAbsolute(baseUrl, u"").WithoutDotSegments();
}

bool KTSchemaDocuments::RefusesNetworkReference(const KTString& resolved, KTXNode* contextNode, KTLoadStatus& status) {
  if (!manager_ || !contextNode) return false;
  KTDocumentRecord* base = manager_->FindByDocument(model_.BaseDocumentOf(contextNode));
  if (!base || !base->GetSource()) return false;
  const KTString& referrer = base->GetSource()->GetUrl();
  if (!KTNetworkReferenceToLocalFile(referrer.View(), resolved.View())) return false;
  status.Set(KTLoadStatus::kLoader, KTLoadStatus::kSourceRefused, 0,
             KTNetworkReferenceRefusal(referrer.View(), resolved.View()));
  return true;
}

bool KTSchemaDocuments::ReadExternalText(const KTString& systemId, KTXNode* contextNode, KTString& text, KTString* why,
                                     bool* notWellFormed) {
  if (notWellFormed) *notWellFormed = false;
  if (!manager_ || systemId.IsEmpty()) return false;
  KTString resolved = ResolveAgainstDocument(systemId, contextNode);
  KTLoadStatus status;
  if (!RefusesNetworkReference(resolved, contextNode, status)) {
    std::unique_ptr<KTDocumentLoader> loader = manager_->NewLoader();
    text = loader->ReadText(resolved.c_str(), status, nullptr);
  }
  if (status.IsNoMemory()) throw std::bad_alloc();
  // Characters XML does not allow are refused, as in every loaded document.
  if (!status.HasError()) KTCheckDocumentCharacters(text.c_str(), text.GetLength(), status);
  if (status.HasError()) {
    if (why) *why = DescribeLoadFailure(status, resolved);
    if (notWellFormed) *notWellFormed = IsNotWellFormed(status);
    return false;
  }
  // The text declaration is no part of the replacement text (XML 1.0 §4.3.1).
  int end = 0;
  KTString fault;
  if (!SkipTextDeclaration(text, end, fault)) {
    if (why) *why = resolved + LineAndColumn(KTLineMap(text.View()), end) + u": " + fault;
    if (notWellFormed) *notWellFormed = true;
    return false;
  }
  if (end > 0) text = text.Mid(end);
  text.NormalizeLineEnds(u"\n");  // XML 1.0 §2.11
  return true;
}

bool KTSchemaDocuments::IsNotWellFormed(const KTLoadStatus& status) {
  // A file or URL that could not be read fails in the file or loader
  // category; decoding and the parse fail on what was read.
  return status.GetCategory() == KTLoadStatus::kParse || status.GetCategory() == KTLoadStatus::kEncoding;
}

KTString KTSchemaDocuments::DescribeLoadFailure(const KTLoadStatus& status, const KTString& url) {
  KTString message = status.GetMessage();
  if (message.IsEmpty()) message = KTString(u"it could not be loaded");
  // The text follows a comma or a colon: "No such file or directory" reads
  // on in lower case (an acronym such as "URL" stays).
  if (message[0] >= u'A' && message[0] <= u'Z' && !(message.GetLength() > 1 && message[1] >= u'A' && message[1] <= u'Z'))
    message = KTString(static_cast<char16_t>(message[0] - u'A' + u'a')) + message.Mid(1);
  return IsNotWellFormed(status) ? url + u", " + message : message;
}

KTXNode* KTSchemaDocuments::LoadExternalSubset(const KTString& keyword, const KTString& idText, KTXNode* contextNode,
                                           bool dtdGrammar, KTString* systemIdOut, bool report) {
  int position = 0;
  KTString first = idText.Tokenize(u" \t\r\n", position, u"'\"");
  KTString publicId, systemId;
  auto unquote = [](const KTString& s) { return s.GetLength() >= 2 ? s.Mid(1, s.GetLength() - 2) : KTString(); };
  if (keyword == u"SYSTEM") {
    systemId = unquote(first);
  } else {
    publicId = unquote(first);
    systemId = unquote(idText.Tokenize(u" \t\r\n", position, u"'\""));
  }
  KTXNode* root = LoadExternalDocument(publicId, systemId, contextNode, dtdGrammar ? KTGrammarCache::kDtd : KTGrammarCache::kEntity);
  if (systemIdOut) *systemIdOut = systemId;
  if (!root && report) model_.ReportError(kSchemaLoadFailed, contextNode, nullptr, systemId);
  return root;
}

void KTSchemaDocuments::AddSchemaDocuments(const std::vector<KTXNode*>& roots) {
  if (!manager_) return;
  for (KTXNode* root : roots) {
    if (!root) continue;
    KTDocumentRecord* record = manager_->FindByDocument(model_.DocumentRootOf(root));
    if (record && std::find(loadedDocuments_.begin(), loadedDocuments_.end(), record) == loadedDocuments_.end()) {
      loadedDocuments_.push_back(record);
    }
  }
}

void KTSchemaDocuments::RefuseDocument(const KTString& why) {
  if (!refusal_.IsEmpty()) return;
  // The reason quotes system identifiers as written; it is shown as it is
  // kept, so credentials in a URL are masked here.
  refusal_ = why.IsEmpty() ? KTString(u"The DTD is not well-formed") : KTTextForMessage(why.View());
  if (refusal_[0] >= u'a' && refusal_[0] <= u'z') {
    refusal_ = KTString(static_cast<char16_t>(refusal_[0] - u'a' + u'A')) + refusal_.Mid(1);
  }
}

KTString KTSchemaDocuments::LineAndColumn(const KTLineMap& lines, int offset) {
  int line = 0, column = 0;
  if (!lines.Locate(offset, line, column, {KTLineMap::Columns::kUnits, KTLineMap::PairMiddle::kOnNextLine}))
    return KTString();
  KTString position;
  position.Format(u", line %d, column %d", line, column);
  return position;
}

const KTLineMap& KTSchemaDocuments::LinesOf(const KTDocumentLoader* loader) { return loader->GetLineMap(); }

bool KTSchemaDocuments::DocumentRefused(KTString& why) const {
  if (refusal_.IsEmpty()) return false;
  why = refusal_;
  return true;
}

KTString KTSchemaDocuments::PlaceOf(KTXNode* node) {
  // The offset of the place in the text of the tree `at` belongs to.
  int offset = node ? node->GetStartOffset() : -1;
  for (KTXNode* at = node; at && manager_;) {
    KTXNode* top = at;
    while (top->GetParent()) top = top->GetParent();
    if (KTDocumentRecord* record = manager_->FindByDocument(top)) {
      KTDocumentSource* source = record->GetSource();
      KTString place = source && !source->GetUrl().IsEmpty() ? source->GetUrl() : DocumentNameOf(node);
      const KTDocumentLoader* loader = record->GetLoader();
      // An offset past the text the map covers gives no line.
      if (!loader || offset < 0) return place;
      return place + LineAndColumn(LinesOf(loader), offset);
    }
    // The root of a tree parsed from DTD text stands where that text was: a
    // section's body at its own place in the section, any other text (an
    // entity's value) at the node it came from.
    at = model_.ParentOf(top);
    if (!at) break;
    const int* base = model_.FindFragmentOffset(top);
    if (base && offset >= 0 && at->GetStartOffset() >= 0) {
      offset = at->GetStartOffset() + *base + offset;
    } else {
      offset = at->GetStartOffset();
    }
  }
  return DocumentNameOf(node);
}

KTString KTSchemaDocuments::DocumentNameOf(KTXNode* node) {
  if (manager_) {
    KTDocumentRecord* record = node ? manager_->FindByDocument(model_.DocumentRootOf(node)) : nullptr;
    if (record && record->GetSource() && !record->GetSource()->GetUrl().IsEmpty()) {
      return record->GetSource()->GetUrl();
    }
    // A tree the manager does not hold (one built in memory) is named by the
    // first document the schema load read: the document itself when the
    // manager holds it, else the DTD or schema its declarations came from.
    for (KTDocumentRecord* loaded : loadedDocuments_) {
      if (loaded->GetSource() && !loaded->GetSource()->GetUrl().IsEmpty()) return loaded->GetSource()->GetUrl();
    }
  }
  return KTString(u"a document without a URL");
}

