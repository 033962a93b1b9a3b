// KTXSLTProcessor: the services key(), format-number() and
// unparsed-entity-uri() call (the key tables and decimal formats are
// KTCompiledStylesheet's).
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/ktstring.h"
#include "xml/ktxnode.h"
#include "xml/ktxpathtreecontext.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xslt/ktdeclrecord.h"
#include "xslt/ktkeytable.h"
#include "xslt/ktnumberformatter.h"
#include "xslt/ktxsltprocessor.h"
#include "xslt/ktxsltxpathexpression.h"

namespace {

// The text with each character a URI may not hold written as the %XX of its
// UTF-8 bytes: controls, space, '"', '<', '>', '\\', '^', '`', '{', '|', '}'
// and every non-ASCII character (XML 1.0 §4.2.2); '%' too unless
// `keepPercent`.
KTString EscapedForUri(const KTString& text, bool keepPercent) {
  constexpr std::u16string_view kDisallowed = u"\"<>\\^`{|}";
  auto needsEscape = [&](char16_t c) {
    return c <= 0x20 || c >= 0x7F || (c == u'%' && !keepPercent) || kDisallowed.find(c) != std::u16string_view::npos;
  };
  const std::u16string_view view = text.View();
  if (std::none_of(view.begin(), view.end(), needsEscape)) return text;
  KTString bytes(text);
  bytes.EncodeUtf8Bytes();
  constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  out.reserve(static_cast<size_t>(bytes.GetLength()) * 3);
  for (char16_t b : bytes.View()) {
    if (needsEscape(b)) {
      out += u'%';
      out += kHex[(b >> 4) & 0xF];
      out += kHex[b & 0xF];
    } else {
      out += b;
    }
  }
  return KTString(std::u16string_view(out));
}

}  // namespace

bool KTXSLTProcessor::MatchKeyPattern(KTXPathValue* out, const KTCompiledExpression& pattern, KTXPathNode* root,
                                      KTXPathNode* keyElement, const KTXPathValue* contexts) {
  out->SetNodeSet();
  if (!root) return true;
  static const KTBindingMap noBindings;
  KTBindingMapSource variables(&noBindings);
  if (!keyExpression_) {
    keyExpression_ = std::make_unique<KTXSLTXPathExpression>(this, true);
    keyExpression_->EnableXSLTFunctions(true);
  }
  return Evaluate(*keyExpression_, KTXPathNode::GetNodeNamespaceMap(keyElement), pattern,
                  {.stylesheetNode = keyElement,
                   .evaluationRoot = root,
                   .contextValue = contexts ? contexts : &PatternContexts(root),
                   .position = -1,
                   .variables = &variables},
                  out);
}

bool KTXSLTProcessor::EvaluateKeyUse(KTXPathValue* out, const KTCompiledExpression& use, KTXPathNode* keyElement,
                                     const KTXPathValue& nodes, int position) {
  static const KTBindingMap noBindings;
  KTBindingMapSource variables(&noBindings);
  if (!keyExpression_) {
    keyExpression_ = std::make_unique<KTXSLTXPathExpression>(this, true);
    keyExpression_->EnableXSLTFunctions(true);
  }
  return Evaluate(*keyExpression_, KTXPathNode::GetNodeNamespaceMap(keyElement), use,
                  {.stylesheetNode = keyElement, .contextValue = &nodes, .position = position, .variables = &variables},
                  out);
}

bool KTXSLTProcessor::LookupKey(const KTString& keyName, const KTXPathValue& value, const KTXPathNodeItem& node,
                                KTXPathValue& result) {
  KTKeyTable* table = stylesheet_.FindKeyTable(keyName);
  if (!table) return false;
  result.SetNodeSet();
  if (!node.GetNode()) return true;
  IndexDocumentOf(table, node.GetNode());
  result = table->Lookup(value, node);
  return true;
}

void KTXSLTProcessor::IndexDocumentOf(KTKeyTable* table, KTXPathNode* node) {
  KTXPathNode* root = node;
  while (root->GetParent()) root = root->GetParent();
  if (!table->IsIndexed(root)) {
    // The index is built inside the caller's evaluation: its record of the
    // last evaluation (shown when a stylesheet error is reported) is kept.
    KTEvaluationRecord saved = lastEvaluation_;
    const KTCompiledExpression* savedCompiled = lastCompiled_;
    table->BuildIndex(nullptr, root, this);
    lastEvaluation_ = std::move(saved);
    lastCompiled_ = savedCompiled;
  }
}

int KTXSLTProcessor::FormatNumber(double number, const KTString& pattern, const KTString& formatName, KTString& out) {
  const KTDecimalFormat* format = stylesheet_.FindDecimalFormat(formatName);
  if (!format) return kXPathErrUnknownDecimalFormat;
  KTNumberFormatter formatter(format);
  const char16_t* position = pattern.c_str();
  if (!formatter.ParsePattern(position) || *position != 0) return kXPathErrInvalidFormatPattern;
  out = formatter.Format(number);
  return kXPathErrNone;
}

KTXPathElementIndex* KTXSLTProcessor::ElementIndexOf(KTXPathNode* root) {
  // A root the processor built (a result-tree fragment) may go while the
  // run goes on and another take its address: it is never indexed.
  if (!root || root->GetKind() != kXPathRoot || !root->GetXNode()) return nullptr;
  auto [slot, added] = elementIndexes_.try_emplace(root);
  // The source, and the documents document() loaded, which are kept until
  // the next Start, when the indexes go with them.
  if (added && (root == sourceRoot_ || (expression_ && expression_->LoadedDocument(root))))
    slot->second = KTXPathElementIndex::Build(root);
  return slot->second.get();
}

const KTString* KTXSLTProcessor::UnparsedEntityUri(const KTXPathNode* node, const KTString& name) {
  const KTXPathNode* root = node;
  while (root->GetParent()) root = root->GetParent();
  auto [entry, added] = unparsedEntities_.try_emplace(root);
  if (added) CollectUnparsedEntities(root, entry->second);
  auto found = entry->second.find(name);
  return found == entry->second.end() ? nullptr : &found->second;
}

bool KTXSLTProcessor::UnparsedSystemId(std::u16string_view definition, KTString& uri) {
  size_t at = 0;
  auto skipSpace = [&] {
    while (at < definition.size() && KTIsXmlSpace(definition[at])) ++at;
  };
  auto literal = [&](std::u16string_view& out) {
    skipSpace();
    if (at >= definition.size() || (definition[at] != u'"' && definition[at] != u'\'')) return false;
    size_t close = definition.find(definition[at], at + 1);
    if (close == std::u16string_view::npos) return false;
    out = definition.substr(at + 1, close - at - 1);
    at = close + 1;
    return true;
  };
  skipSpace();
  std::u16string_view keyword = definition.substr(at, 6);
  at += keyword.size();
  std::u16string_view systemId;
  if (keyword == u"PUBLIC") {
    std::u16string_view publicId;
    if (!literal(publicId)) return false;
  } else if (keyword != u"SYSTEM") {
    return false;
  }
  if (!literal(systemId)) return false;
  skipSpace();
  if (definition.substr(at, 5) != u"NDATA") return false;
  uri = KTString(systemId);
  return true;
}

KTString KTXSLTProcessor::ResolveSystemId(const KTString& systemId, const KTString* base) {
  // A system identifier is a URI reference: its '%' already begins an
  // escape. A path names its characters as they are, '%' among them.
  const KTString reference = EscapedForUri(systemId, true);
  if (!base || base->IsEmpty() || !systemId.IsRelativeTo(base->c_str())) return reference;
  const bool baseIsPath = base->View().front() == u'/';
  const KTString baseUri = baseIsPath ? EscapedForUri(*base, false) : *base;
  const KTString resolved = reference.MakeAbsolute(baseUri.c_str(), u"").WithoutDotSegments();
  if (baseIsPath && !resolved.IsEmpty() && resolved[0] == u'/') return u"file://" + resolved;
  return resolved;
}

void KTXSLTProcessor::CollectUnparsedEntities(const KTXPathNode* root,
                                              std::unordered_map<KTString, KTString>& entities) {
  const KTXNode* document = root->GetXNode();
  if (!document) return;
  const KTString* base = KTXPathNode::GetDocumentUri(root);
  // The first declaration of a name binds (XML 1.0 §4.2), so later ones do
  // not replace it.
  for (const KTXNode* child = document->GetFirstChild(); child; child = child->GetNextSibling()) {
    if (child->GetKind() != kDoctype) continue;
    for (const KTXNode* d = child->GetFirstChild(); d; d = d->GetNextSibling()) {
      if (d->GetKind() != kDoctypeEntity || !d->GetName() || !d->GetValue()) continue;
      KTString systemId;
      if (UnparsedSystemId(d->GetValue(), systemId))
        entities.try_emplace(KTString(d->GetName()), ResolveSystemId(systemId, base));
    }
  }
}
