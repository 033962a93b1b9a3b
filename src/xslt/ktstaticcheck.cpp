// The checks of compiled trees before the run (see ktstaticcheck.h): one
// walk of each tree for function calls, prefixes and variable references,
// one walk of the whole stylesheet for the scope of the references, and one
// for bindings of one name that XSLT 1.0 §11 forbids.
#include "xslt/ktstaticcheck.h"

#include <algorithm>
#include <string>

#include "platform/ktwchar.h"
#include "platform/ktworkcount.h"
#include "xml/ktxpathnode.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xpath/ktxpathprogram.h"
#include "xslt/ktstylesheetcompiler.h"
#include "xslt/ktxslterror.h"
#include "xslt/ktxsltkeywords.h"
#include "xslt/ktxsltprocessor.h"

namespace {

constexpr std::u16string_view kXmlNamespace = u"http://www.w3.org/XML/1998/namespace";

// Whether the prefix is bound where the expression stands, and to what
// (empty: bound to no namespace). The prefix xml is bound everywhere
// (Namespaces in XML §3).
bool LookUpPrefix(const KTXPathNode* node, std::u16string_view prefix, std::u16string_view& uri) {
  if (const KTPrefixMap* map = KTXPathNode::GetNodeNamespaceMap(node)) {
    auto found = map->find(prefix);
    if (found != map->end()) {
      uri = found->second ? found->second->View() : std::u16string_view();
      return true;
    }
  }
  if (prefix != u"xml") return false;
  uri = kXmlNamespace;
  return true;
}

// The expanded name as the run keys variables: URI ':' local for a prefix
// bound to a namespace, else the local name.
std::u16string ExpandedName(std::u16string_view uri, std::u16string_view local) {
  std::u16string name;
  if (!uri.empty()) {
    name.reserve(uri.size() + 1 + local.size());
    name += uri;
    name += u':';
  }
  name += local;
  return name;
}

// A name as written: its prefix and local part, or the local part alone.
KTString WrittenName(std::u16string_view prefix, std::u16string_view local) {
  KTString written(prefix);
  if (!prefix.empty()) written += u':';
  written += KTString(local);
  return written;
}

// The offset in the trimmed text of the character at which a name starts,
// given as the characters left from there to the end.
int OffsetOf(int sourcePosition, int length) { return length - std::min(sourcePosition, length); }

[[noreturn]] void Fail(KTXPathNode* stylesheetNode, int kind, int functionIndex, const KTString& subject,
                       const KTString& text, int offset) {
  KTXSLTError error(KTXSLTError::kXPathError, stylesheetNode);
  error.SetXPathError(kind, functionIndex);
  if (!subject.IsEmpty()) error.SetSubject(subject);
  error.SetExpression(text, offset);
  throw error;
}

// The binding's name expanded with the namespaces of its element; empty
// when it has none or its prefix is unbound (the compiler reports that).
std::u16string BindingName(const KTXPathNode* binding) {
  for (int i = 0; i < binding->GetChildCount(); ++i) {
    const KTXPathNode* attribute = binding->GetChild(i);
    // Attributes and namespace declarations lead the children, in the order
    // written; a declaration is no attribute and is passed over.
    if (attribute->GetKind() == kXPathNamespace) continue;
    if (attribute->GetKind() != kXPathAttribute) break;
    if (attribute->GetNamespaceUri() || std::u16string_view(attribute->GetName()) != u"name") continue;
    const std::u16string_view name = KTStaticCheck::TrimmedText(attribute->GetValue());
    const size_t colon = name.find(u':');
    if (colon == std::u16string_view::npos) return std::u16string(name);
    std::u16string_view uri;
    if (!LookUpPrefix(binding, name.substr(0, colon), uri)) return std::u16string();
    return ExpandedName(uri, name.substr(colon + 1));
  }
  return std::u16string();
}

}  // namespace

// The checks of one program at one place: each name the program visits is
// checked as it comes; a variable reference is kept for the scope check.
class KTStaticCheck::TreeCheck : public KTXPathNameVisitor {
 public:
  TreeCheck(KTStaticCheck& check, KTXPathNode* stylesheetNode, std::u16string_view text)
      : check_(check), stylesheetNode_(stylesheetNode), trimmedView_(KTStaticCheck::TrimmedText(text)),
        length_(static_cast<int>(trimmedView_.size())) {}

  // Whether a prefix was looked up or a reference kept.
  bool PlaceBound() const { return placeBound_; }

  void FunctionCall(std::u16string_view prefix, std::u16string_view local, int argumentCount,
                    int sourcePosition) override {
    auto written = [&] {
      KTString name = WrittenName(prefix, local);
      name += u"()";
      return name;
    };
    if (!prefix.empty()) {
      // A prefixed name is an extension function: whether it exists is
      // for the run to find (function-available() guards such calls),
      // but its prefix must be bound.
      std::u16string_view uri;
      placeBound_ = true;
      if (!LookUpPrefix(stylesheetNode_, prefix, uri))
        Fail(stylesheetNode_, kXPathErrInvalidPrefix, -1, written(), Text(), OffsetOf(sourcePosition, length_));
      return;
    }
    const KTXPathFunctionInfo* function = KTXPathFunctionLibrary::FindFunction(local, true);
    if (!function)
      Fail(stylesheetNode_, kXPathErrUnknownFunction, -1, written(), Text(), OffsetOf(sourcePosition, length_));
    if (argumentCount < function->minArgs)
      Fail(stylesheetNode_, kXPathErrTooFewParameters, function->index, KTString(), Text(),
           OffsetOf(sourcePosition, length_));
    if (argumentCount > function->maxArgs)
      Fail(stylesheetNode_, kXPathErrTooManyParameters, function->index, KTString(), Text(),
           OffsetOf(sourcePosition, length_));
  }

  void VariableReference(const VariableReferenceNode* node, std::u16string_view prefix, std::u16string_view local,
                         int sourcePosition) override {
    placeBound_ = true;
    const int offset = OffsetOf(sourcePosition, length_);
    std::u16string_view uri;
    if (!prefix.empty() && !LookUpPrefix(stylesheetNode_, prefix, uri))
      Fail(stylesheetNode_, kXPathErrInvalidPrefix, -1, KTXPathProgram::WrittenReference(node), Text(), offset);
    if (!kept_) {
      auto [found, added] = check_.references_.try_emplace(stylesheetNode_);
      if (added) check_.referenceOrder_.push_back(stylesheetNode_);
      kept_ = &found->second;
      keptText_ = &check_.texts_.emplace_back(trimmedView_);
    }
    Reference reference;
    if (uri.empty()) {
      reference.name = local;
    } else {
      reference.name = check_.expandedNames_.emplace_back(ExpandedName(uri, local));
    }
    reference.reference = node;
    reference.text = keptText_;
    reference.offset = offset;
    kept_->push_back(std::move(reference));
  }

  void PrefixedNameTest(std::u16string_view prefix, std::u16string_view local, int sourcePosition) override {
    std::u16string_view uri;
    placeBound_ = true;
    if (LookUpPrefix(stylesheetNode_, prefix, uri)) return;
    Fail(stylesheetNode_, kXPathErrInvalidPrefix, -1, WrittenName(prefix, local), Text(),
         OffsetOf(sourcePosition, length_));
  }

 private:
  // The trimmed text is copied only for an error: most programs have none.
  KTString Text() const { return KTString(trimmedView_); }

  KTStaticCheck& check_;
  KTXPathNode* stylesheetNode_;
  const std::u16string_view trimmedView_;
  const int length_;
  bool placeBound_ = false;
  // The kept references of the program and the one copy of its text they
  // share, made at the first reference.
  std::vector<Reference>* kept_ = nullptr;
  const KTString* keptText_ = nullptr;
};

std::u16string_view KTStaticCheck::TrimmedText(std::u16string_view text) {
  while (!text.empty() && KTIsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && KTIsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool KTStaticCheck::CheckTree(KTXPathNode* stylesheetNode, std::u16string_view text, const KTXPathProgram* program) {
  if (!program) return true;
  TreeCheck check(*this, stylesheetNode, text);
  program->VisitNames(check, walk_);
  return !check.PlaceBound();
}

void KTStaticCheck::CollectGlobals(KTXSLTProcessor& processor, const KTXPathNode* stylesheetRoot) {
  globals_.clear();
  globalsKnown_ = true;
  if (!stylesheetRoot) return;
  const KTStylesheetCompiler& compiler = processor.Stylesheet().Compiler();
  // A module's document root is taken once however often it is included
  // or imported.
  // The stylesheet elements still to read with the depth of their module
  // (the top one 1), loaded only within the depth the run allows.
  std::vector<std::pair<const KTXPathNode*, size_t>> sheets;
  std::unordered_set<const KTXPathNode*> seenRoots;
  auto addModule = [&](KTXPathNode* root, size_t depth) {
    if (!root || !seenRoots.insert(root).second) return;
    const KTXPathNode* element = processor.FindStylesheetElement(root);
    if (element != root && processor.Stylesheet().ElementIdOf(element) == kXSLTStylesheet) sheets.emplace_back(element, depth);
  };
  addModule(const_cast<KTXPathNode*>(stylesheetRoot), 1);
  while (!sheets.empty()) {
    const auto [sheet, depth] = sheets.back();
    sheets.pop_back();
    for (int i = 0; i < sheet->GetChildCount(); ++i) {
      const KTXPathNode* child = sheet->GetChild(i);
      if (child->GetKind() != kXPathElement) continue;
      const int id = processor.Stylesheet().ElementIdOf(child);
      if (id == kXSLTVariable || id == kXSLTParam) {
        globals_.insert(BindingName(child));
      } else if (id == kXSLTStylesheet) {
        sheets.emplace_back(child, depth);
      } else if ((id == kXSLTImport || id == kXSLTInclude) && depth < KTXSLTProcessor::kMaxIncludeDepth) {
        const KTXPathNode* href = compiler.FindAttribute(child, u"href", nullptr);
        if (href)
          addModule(processor.GetDocument(KTXPathNode::GetDocumentUri(child), KTString(href->GetValue()), true),
                    depth + 1);
      }
    }
  }
}

void KTStaticCheck::CheckVariableScopes(const KTXPathNode* subtree, const KTStylesheetCompiler& compiler) {
  if (!globalsKnown_ || references_.empty() || !subtree) return;
  // Most references name top-level bindings; the walk is needed only for
  // the others.
  bool localsNeeded = false;
  for (auto& [node, references] : references_) {
    for (Reference& reference : references) {
      reference.global = globals_.contains(reference.name);
      if (!reference.global) localsNeeded = true;
    }
  }
  if (!localsNeeded) {
    ForgetReferences();
    return;
  }
  auto isBinding = [&](const KTXPathNode* node) {
    if (node->GetKind() != kXPathElement) return false;
    const int id = compiler.FindElementId(node);
    return id == kXSLTVariable || id == kXSLTParam;
  };

  // Depth first in document order. A local binding enters the scope once
  // its own subtree is done (its select and content do not see it) and
  // leaves with its parent; the children of xsl:stylesheet are the
  // top-level bindings, known already.
  struct Frame {
    const KTXPathNode* node;
    int next;
    size_t scopeMark;
    bool topLevel;
  };
  std::vector<std::u16string> scope;
  // Looked up by view, like the globals.
  std::unordered_map<std::u16string, int, KTTextViewHash, std::equal_to<>> visible;
  std::vector<Frame> stack;
  uint64_t steps = 0;
  auto enter = [&](const KTXPathNode* node) {
    ++steps;
    auto found = references_.find(node);
    if (found != references_.end()) {
      for (const Reference& reference : found->second) {
        ++steps;
        if (reference.global) continue;
        auto local = visible.find(reference.name);
        if (local != visible.end() && local->second > 0) continue;
        KTString written = KTXPathProgram::WrittenReference(reference.reference);
        KTString text = *reference.text;
        const int offset = reference.offset;
        ForgetReferences();
        Fail(const_cast<KTXPathNode*>(node), kXPathErrInvalidVariable, -1, written, text, offset);
      }
    }
    if (node->GetChildCount() > 0) {
      const bool topLevel = node->GetKind() == kXPathElement && compiler.FindElementId(node) == kXSLTStylesheet;
      stack.push_back({node, 0, scope.size(), topLevel});
    }
  };
  enter(subtree);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next > 0 && !frame.topLevel) {
      const KTXPathNode* done = frame.node->GetChild(frame.next - 1);
      if (isBinding(done)) {
        scope.push_back(BindingName(done));
        ++visible[scope.back()];
      }
    }
    if (frame.next == frame.node->GetChildCount()) {
      while (scope.size() > frame.scopeMark) {
        --visible[scope.back()];
        scope.pop_back();
      }
      stack.pop_back();
      continue;
    }
    const KTXPathNode* child = frame.node->GetChild(frame.next++);
    enter(child);
  }
  KTWorkCount::Add(steps);
  ForgetReferences();
}

void KTStaticCheck::RefuseVariables(const KTXPathNode* stylesheetNode, std::u16string_view note) {
  auto found = references_.find(stylesheetNode);
  if (found == references_.end() || found->second.empty()) {
    ForgetReferences();
    return;
  }
  const Reference& first = found->second.front();
  KTString written = KTXPathProgram::WrittenReference(first.reference);
  written += KTString(note);
  KTString text = *first.text;
  const int offset = first.offset;
  ForgetReferences();
  Fail(const_cast<KTXPathNode*>(stylesheetNode), kXPathErrInvalidVariable, -1, written, text, offset);
}

// ---- Bindings of one name ----

namespace {

// The error for `binding`, whose name is bound already where it stands:
// at its name attribute, naming the element and the name as written.
[[noreturn]] void ThrowBoundAgain(const KTXPathNode* binding, int id, const KTStylesheetCompiler& compiler) {
  KTXPathNode* nameNode = compiler.FindAttribute(binding, u"name", KTStylesheetCompiler::kNoNamespace);
  const int code = id == kXSLTVariable ? KTXSLTError::kVariableExists : KTXSLTError::kParameterExists;
  KTXSLTError error(code, nameNode ? nameNode : const_cast<KTXPathNode*>(binding));
  KTString subject(binding->GetName());
  if (nameNode) subject += u" " + KTXSLTError::Describe(nameNode);
  error.SetSubject(subject);
  error.SetFoundCompiling(true);
  throw error;
}

bool IsBindingId(int id) { return id == kXSLTVariable || id == kXSLTParam; }

}  // namespace

void KTStaticCheck::CheckLocalBindings(const KTXPathNode* subtree, const KTStylesheetCompiler& compiler) {
  if (!subtree) return;
  // Depth first in document order, as CheckVariableScopes walks: a local
  // binding is checked against the names in scope when it is met, and its
  // name enters the scope once its own subtree is done (its content does
  // not see it) until its parent ends. Shadowing being an error, a name is
  // in scope once at most.
  struct Frame {
    const KTXPathNode* node;
    int next;
    size_t scopeMark;
    bool topLevel;  // the children of xsl:stylesheet, bound at the top level
    // The name of the local binding last entered among its children, read
    // when it enters the scope: its id and name are found once, on entry.
    bool childIsBinding = false;
    std::u16string childName;
  };
  std::vector<std::u16string> scope;
  std::unordered_set<std::u16string> inScope;
  std::vector<Frame> stack;
  uint64_t steps = 0;
  auto isStylesheet = [&](const KTXPathNode* node) {
    return node && node->GetKind() == kXPathElement && compiler.FindElementId(node) == kXSLTStylesheet;
  };
  // Checks `node` where it stands; returns whether it is a local binding,
  // its name (possibly empty) in `name`.
  auto enter = [&](const KTXPathNode* node, bool topLevel, std::u16string& name) {
    ++steps;
    const int id = node->GetKind() == kXPathElement ? compiler.FindElementId(node) : kXSLTNoElement;
    const bool localBinding = IsBindingId(id) && !topLevel;
    if (localBinding) {
      name = BindingName(node);
      if (!name.empty() && inScope.contains(name)) ThrowBoundAgain(node, id, compiler);
    }
    if (id == kXSLTCallTemplate || id == kXSLTApplyTemplates) {
      // A set of its own for each instruction: emptying a shared one costs
      // the buckets the largest instruction left in it.
      std::unordered_set<std::u16string> passed;
      for (const auto& child : node->Children()) {
        ++steps;
        if (child->GetKind() != kXPathElement || compiler.FindElementId(child.get()) != kXSLTWithParam) continue;
        std::u16string withParamName = BindingName(child.get());
        if (!withParamName.empty() && !passed.insert(std::move(withParamName)).second)
          ThrowBoundAgain(child.get(), kXSLTWithParam, compiler);
      }
    }
    if (node->GetChildCount() > 0) stack.push_back({node, 0, scope.size(), id == kXSLTStylesheet, false, {}});
    return localBinding;
  };
  std::u16string subtreeName;
  enter(subtree, isStylesheet(subtree->GetParent()), subtreeName);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.childIsBinding) {
      frame.childIsBinding = false;
      if (!frame.childName.empty() && inScope.insert(frame.childName).second)
        scope.push_back(std::move(frame.childName));
    }
    if (frame.next == frame.node->GetChildCount()) {
      while (scope.size() > frame.scopeMark) {
        inScope.erase(scope.back());
        scope.pop_back();
      }
      stack.pop_back();
      continue;
    }
    const bool topLevel = frame.topLevel;
    const KTXPathNode* child = frame.node->GetChild(frame.next++);
    const size_t at = stack.size() - 1;
    std::u16string name;
    // The frame is read again by its place: entering may grow the stack.
    if (enter(child, topLevel, name)) {
      stack[at].childIsBinding = true;
      stack[at].childName = std::move(name);
    }
  }
  KTWorkCount::Add(steps);
}

void KTStaticCheck::CheckTopLevelBindings(const KTXPathNode* stylesheet, const KTStylesheetCompiler& compiler) {
  if (!stylesheet) return;
  std::unordered_set<std::u16string> bound;
  for (const auto& child : stylesheet->Children()) {
    if (child->GetKind() != kXPathElement) continue;
    const int id = compiler.FindElementId(child.get());
    if (!IsBindingId(id)) continue;
    std::u16string name = BindingName(child.get());
    if (!name.empty() && !bound.insert(std::move(name)).second) ThrowBoundAgain(child.get(), id, compiler);
  }
  KTWorkCount::Add(stylesheet->GetChildCount());
}
