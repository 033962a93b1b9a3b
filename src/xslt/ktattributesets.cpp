// KTAttributeSets: attribute-set declarations by name and their flattening
// into the xsl:attribute instructions a use-attribute-sets attribute runs.
#include "xslt/ktattributesets.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "xml/ktnamespace.h"
#include "xml/ktxpathnode.h"
#include "xslt/ktdeclarationexecutors.h"
#include "xslt/ktdeclrecord.h"
#include "xslt/ktinstructionexecutor.h"
#include "xslt/ktvariableexecutors.h"
#include "xslt/ktxslterror.h"
#include "xslt/ktxsltkeywords.h"
#include "xslt/ktxsltnames.h"
#include "xslt/ktxsltprocessor.h"

namespace {

constexpr int kUndefinedAttributeSet = KTXSLTError::kUndefinedAttributeSet;
constexpr int kUnexpectedValue = KTXSLTError::kUnexpectedValue;
constexpr int kNotQName = KTXSLTError::kNotQName;

// Separates namespace URI and local name in a key; no XML text holds it.
constexpr char16_t kKeySeparator = u'\uFFFF';

// The expanded names of the sets a use-attribute-sets attribute names, in
// order, prefixes resolved where the attribute stands.
std::vector<KTString> SetNames(KTXPathNode* useAttribute) {
  std::vector<KTString> names;
  std::u16string_view text(useAttribute->GetValue());
  const KTPrefixMap* scope = KTInstructionExecutor::NamespaceMapOf(useAttribute);
  for (std::u16string_view token : SplitNameList(text)) {
    KTString name(token);
    if (!IsQName(name.c_str())) throw KTXSLTError::About(kNotQName, useAttribute);
    names.push_back(KTAttributeSetExecutor::ExpandSetName(name.View(), scope, useAttribute));
  }
  return names;
}

// Builds a kUnexpectedValue error at the attribute whose message is "Attribute set ", the expanded
// name, then `what` (for example " uses itself").
KTXSLTError SetError(KTXPathNode* useAttribute, const KTString& expandedName, const char16_t* what) {
  KTXSLTError error(kUnexpectedValue, useAttribute);
  error.SetMessageText(KTString(u"Attribute set ") + expandedName + what);
  return error;
}

// Clears the mark of a set being flattened when the flattening fails, so
// that the set is not taken for one that uses itself later.
class ExpandingMark {
 public:
  // Sets the flag now and clears it in the destructor, so the flag is cleared both on a normal
  // return and when an exception leaves Expand.
  explicit ExpandingMark(bool* expanding) : expanding_(expanding) { *expanding_ = true; }
  ~ExpandingMark() { *expanding_ = false; }
  ExpandingMark(const ExpandingMark&) = delete;
  ExpandingMark& operator=(const ExpandingMark&) = delete;

 private:
  bool* expanding_;
};

}  // namespace

// Declarations of one name pile up and are merged later by import precedence. Both caches are
// dropped so that the next Instructions call recomputes everything with the new declaration.
void KTAttributeSets::Add(const KTString& expandedName, KTXPathNode* declaration, int importPrecedence) {
  declarations_[expandedName].push_back(Declaration{declaration, importPrecedence});
  expansions_.clear();
  instructions_.clear();
}

void KTAttributeSets::Clear() {
  declarations_.clear();
  expansions_.clear();
  instructions_.clear();
}

// Results are cached per use-attribute-sets node. The sets it names become one Part without a
// declaration, so Merge treats them like the uses of an anonymous declaration with nothing of its
// own.
const std::vector<KTXPathNode*>& KTAttributeSets::Instructions(KTXPathNode* useAttribute,
                                                                const KTXSLTProcessor& processor) {
  auto found = instructions_.find(useAttribute);
  if (found != instructions_.end()) return found->second;
  std::vector<Part> parts(1);
  parts.front().uses = Used(useAttribute, processor, 0);
  Expansion merged;
  const Expansion* run = &merged;
  // A single named set is already merged, so its expansion is read directly instead of being
  // copied through Merge.
  if (parts.front().uses.size() == 1) run = parts.front().uses.front();
  else Merge(parts, merged, processor);
  std::vector<KTXPathNode*> instructions;
  // When any name is computed, only the last-wins order is built (Merge leaves firstMade empty),
  // so that order is used; otherwise the first-made order is used.
  const std::vector<Entry>& order = run->computedNames ? run->lastWins : run->firstMade;
  instructions.reserve(order.size());
  for (const Entry& entry : order) instructions.push_back(entry.instruction);
  return instructions_.emplace(useAttribute, std::move(instructions)).first->second;
}

std::vector<const KTAttributeSets::Expansion*> KTAttributeSets::Used(KTXPathNode* useAttribute,
                                                                     const KTXSLTProcessor& processor, int depth) {
  std::vector<const Expansion*> used;
  for (const KTString& name : SetNames(useAttribute)) used.push_back(&Expand(name, useAttribute, processor, depth));
  return used;
}

const KTAttributeSets::Expansion& KTAttributeSets::Expand(const KTString& expandedName, KTXPathNode* useAttribute,
                                                          const KTXSLTProcessor& processor, int depth) {
  auto declared = declarations_.find(expandedName);
  if (declared == declarations_.end()) {
    KTXSLTError error(kUndefinedAttributeSet, useAttribute);
    // The name as the attribute writes it (the expanded name holds a URI).
    KTString written = expandedName;
    // Recovers the name as written by expanding each token again and matching it against the
    // missing name. If no token matches, or there is no attribute, the message shows the expanded
    // name.
    const KTPrefixMap* scope = useAttribute ? KTInstructionExecutor::NamespaceMapOf(useAttribute) : nullptr;
    for (std::u16string_view token : SplitNameList(useAttribute ? useAttribute->GetValue() : u"")) {
      if (KTAttributeSetExecutor::ExpandSetName(token, scope, useAttribute) == expandedName) {
        written = KTString(token);
        break;
      }
    }
    KTString subject(u"no attribute set named \"");
    subject += written;
    subject += u'"';
    error.SetSubject(subject);
    throw error;
  }
  // References stay valid while the map grows, so the slot can be filled
  // after the sets it uses have been added.
  Expansion& slot = expansions_[expandedName];
  // Each set is expanded once; later uses share the finished slot.
  if (slot.done) return slot;
  // A set reached again while its own expansion is still running forms a cycle. For example, if A
  // uses B and B uses A, Expand(A) marks A, Expand(B) marks B, and the second Expand(A) finds A's
  // mark and throws.
  if (slot.expanding) throw SetError(useAttribute, expandedName, u" uses itself");
  // Depth counts nested use-attribute-sets: the top-level call starts at 0, and each declaration's
  // own uses add 1.
  if (depth >= kMaxNesting) throw SetError(useAttribute, expandedName, u" is nested too deeply");
  // Resets the slot, dropping entries an earlier failed attempt may have left half-built.
  slot = Expansion();
  ExpandingMark mark(&slot.expanding);

  std::vector<Part> parts;
  parts.reserve(declared->second.size());
  for (const Declaration& declaration : declared->second) {
    Part part;
    part.importPrecedence = declaration.importPrecedence;
    part.declaration = declaration.node;
    // Every declaration stored under a set name must have an attribute-set record; anything else
    // is reported as an unexpected failure.
    const KTDeclRecord* record = processor.Stylesheet().FindDeclaration(declaration.node);
    if (!record || record->elementId != kXSLTAttributeSet)
      throw KTXSLTError(KTXSLTError::kUnexpectedFailure, declaration.node);
    // The sets a declaration uses are expanded, depth plus one, before the merge that needs their
    // lastWins and firstMade.
    if (KTXPathNode* uses = static_cast<const KTDeclAttributeSet*>(record)->useAttributeSetsNode)
      part.uses = Used(uses, processor, depth + 1);
    parts.push_back(std::move(part));
  }
  // Merge fills the slot in place; `done` is set only after it succeeds, and the mark's destructor
  // then clears `expanding`.
  Merge(parts, slot, processor);
  slot.done = true;
  return slot;
}

void KTAttributeSets::Merge(std::vector<Part>& parts, Expansion& out, const KTXSLTProcessor& processor) {
  // Stable sort, so declarations of equal precedence keep the order Add gave them.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return a.importPrecedence < b.importPrecedence; });
  std::vector<std::vector<Entry>> own(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    // A null declaration is the Part Instructions builds; it has uses but no own attributes.
    if (!parts[i].declaration) continue;
    for (KTXPathNode* child = KTFirstContentChild(parts[i].declaration); child;
         child = KTInstructionExecutor::NextInstructionSibling(child)) {
      if (!processor.Stylesheet().ElementRecognizer().IsXSLAttribute(child))
        throw KTXSLTError(KTXSLTError::kUnexpectedFailure, child);
      Entry entry{child, KeyOf(child, processor)};
      // An empty key means the name is not known before run time.
      if (entry.key.IsEmpty()) out.computedNames = true;
      own[i].push_back(std::move(entry));
    }
  }
  // A computed name anywhere in a used set makes this expansion computed as well.
  for (const Part& part : parts)
    for (const Expansion* used : part.uses)
      if (used->computedNames) out.computedNames = true;

  // XSLT 1.0 §7.1.4: declarations by increasing import precedence, each the
  // sets it uses and then its own attributes, the last value of a name
  // standing. An instruction whose name is computed is kept once, at its
  // last place: run again in the same context it makes the same attribute.
  std::vector<const Entry*> sequence;
  for (size_t i = 0; i < parts.size(); ++i) {
    for (const Expansion* used : parts[i].uses)
      for (const Entry& entry : used->lastWins) sequence.push_back(&entry);
    for (const Entry& entry : own[i]) sequence.push_back(&entry);
  }
  std::unordered_set<KTString> seenKeys;
  std::unordered_set<const KTXPathNode*> seenInstructions;
  std::unordered_map<KTString, KTXPathNode*> winners;
  // Walking backwards, the first sighting of a key is its last occurrence. Keyed entries are
  // deduplicated by key, computed ones by instruction node. For example, [x from P, y, x from Q]
  // keeps Q's x and y and drops P, which after reversing gives [y, x from Q].
  for (auto it = sequence.rbegin(); it != sequence.rend(); ++it) {
    const Entry& entry = **it;
    bool last = entry.key.IsEmpty() ? seenInstructions.insert(entry.instruction).second : seenKeys.insert(entry.key).second;
    if (!last) continue;
    out.lastWins.push_back(entry);
    // Records which instruction wins each name, for the first-made order below.
    if (!entry.key.IsEmpty()) winners.emplace(entry.key, entry.instruction);
  }
  std::reverse(out.lastWins.begin(), out.lastWins.end());
  // Instructions never reads firstMade here, so it stays empty.
  if (out.computedNames) return;

  // xsltproc's order: each name where it is first made, the levels of
  // import precedence from the highest, each level its own attributes
  // first, then the sets its declarations use.
  std::unordered_set<KTString> made;
  // A name takes the position where it first appears, but the instruction placed there is the one
  // the last-wins pass kept.
  auto take = [&](const Entry& entry) {
    if (made.insert(entry.key).second) out.firstMade.push_back(Entry{winners[entry.key], entry.key});
  };
  // Parts are sorted by ascending precedence, so walking `end` down visits the highest level
  // first. `begin` moves back over the parts that share that level.
  for (size_t end = parts.size(); end > 0;) {
    size_t begin = end;
    while (begin > 0 && parts[begin - 1].importPrecedence == parts[end - 1].importPrecedence) --begin;
    for (size_t i = begin; i < end; ++i)
      for (const Entry& entry : own[i]) take(entry);
    for (size_t i = begin; i < end; ++i)
      for (const Expansion* used : parts[i].uses)
        for (const Entry& entry : used->firstMade) take(entry);
    end = begin;
  }
}

// Returns an empty key for any name that cannot be fixed before run time: a non-attribute record,
// a missing name, braces (an attribute value template) in the name or namespace, a name that is
// not a QName, "xmlns", or a prefix with no non-empty binding in scope.
KTString KTAttributeSets::KeyOf(KTXPathNode* instruction, const KTXSLTProcessor& processor) {
  const KTDeclRecord* record = processor.Stylesheet().FindDeclaration(instruction);
  if (!record || record->elementId != kXSLTAttribute) return KTString();
  const auto* attribute = static_cast<const KTDeclAttribute*>(record);
  if (!attribute->nameNode) return KTString();
  KTString name(attribute->nameNode->GetValue());
  std::u16string_view view = name.View();
  if (view.find_first_of(u"{}") != std::u16string_view::npos || !IsQName(name.c_str()) || view == u"xmlns")
    return KTString();
  size_t colon = view.find(u':');
  std::u16string_view local = colon == std::u16string_view::npos ? view : view.substr(colon + 1);
  std::u16string_view prefix = colon == std::u16string_view::npos ? std::u16string_view() : view.substr(0, colon);
  KTString uri;
  // An explicit namespace attribute decides the URI, and the prefix is then ignored.
  if (attribute->namespaceNode) {
    uri = KTString(attribute->namespaceNode->GetValue());
    if (uri.View().find_first_of(u"{}") != std::u16string_view::npos) return KTString();
  } else if (prefix == u"xml") {
    uri = KTString(kXmlNamespaceUri);
  } else if (!prefix.empty()) {
    const KTPrefixMap* scope = KTXPathNode::GetNodeNamespaceMap(instruction);
    if (!scope || prefix == u"xmlns") return KTString();
    auto found = scope->find(prefix);
    if (found == scope->end() || !found->second || found->second->IsEmpty()) return KTString();
    uri = *found->second;
  }
  KTString key;
  // A name with no namespace keys by its local name alone. For example, "a" gives "a", while "p:a"
  // with p bound to URI u gives u, the separator, then "a".
  if (!uri.IsEmpty()) {
    key = uri;
    key += kKeySeparator;
  }
  key += KTString(local);
  return key;
}
