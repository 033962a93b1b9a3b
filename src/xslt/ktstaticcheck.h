// KTStaticCheck: the checks of compiled expression, pattern and attribute
// value template trees that need no evaluation, run by the stylesheet
// compiler so that a fault in a template that never runs is still reported
// before the run: function calls against the function table, prefixes
// against the namespaces in scope, and variable references against the
// bindings visible where they stand (XSLT 1.0 §11).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ktstring.h"

class KTXPathNode;
class KTXPathProgram;
class VariableReferenceNode;
class KTStylesheetCompiler;
class KTXSLTProcessor;

class KTStaticCheck {
 public:
  // A text without the white space (KTIsSpace) at either end: an
  // expression's text as its errors show it and count their offsets in, a
  // name as an attribute gives it.
  static std::u16string_view TrimmedText(std::u16string_view text);

  // Checks the program compiled from `text` (an expression, a pattern or one
  // expression of an attribute value template) that stands at
  // `stylesheetNode`, whose namespace bindings resolve its prefixes. Throws
  // KTXSLTError at the first call of a core function with the wrong number
  // of arguments (XPath 1.0 §3.2), call of an unprefixed function outside
  // the core library, or prefix with no binding (Namespaces in XML, XSLT 1.0
  // §2.4). Its variable references are kept for CheckVariableScopes.
  // Returns true when the outcome does not depend on the place: the tree
  // has no prefix to resolve and no variable reference, so the check of
  // the same program anywhere else would pass as well and keep nothing.
  bool CheckTree(KTXPathNode* stylesheetNode, std::u16string_view text, const KTXPathProgram* program);

  // The names of the top-level variables and parameters of the stylesheet
  // at `stylesheetRoot` and of every module it includes or imports, at any
  // depth (XSLT 1.0 §11.4: they are visible everywhere). Modules are read
  // through the processor's document cache, once each; a module that
  // cannot be loaded is passed over (its import reports that). From then on
  // CheckVariableScopes checks the references it is given.
  void CollectGlobals(KTXSLTProcessor& processor, const KTXPathNode* stylesheetRoot);

  // Once the tree under `subtree` is compiled (a whole module, or the
  // top-level elements that an include placed): throws KTXSLTError at the
  // first kept variable reference in it that no binding is visible to, in
  // document order, and forgets the kept references. A local variable or
  // parameter is visible to its following siblings and their descendants
  // (XSLT 1.0 §11.5). One walk of the subtree; nothing before
  // CollectGlobals.
  void CheckVariableScopes(const KTXPathNode* subtree, const KTStylesheetCompiler& compiler);
  // In place of CheckVariableScopes where the resolution of the references
  // to slots found a binding for each one (KTVariableSlots::Findings): it
  // would refuse none, and forgets the kept references as that check does.
  void PassVariableScopes() { ForgetReferences(); }

  // For an expression that no binding is visible to (a -param value):
  // throws KTXSLTError at the first variable reference CheckTree kept for
  // `stylesheetNode`, its subject followed by `note`; forgets the kept
  // references either way.
  void RefuseVariables(const KTXPathNode* stylesheetNode, std::u16string_view note);
  // Throws KTXSLTError (code 13 for an xsl:variable, 14 for an xsl:param,
  // at its name attribute, the subject naming the element and the name) at
  // the first local binding under `subtree` whose name a binding of the same
  // template holds in scope where it stands: XSLT 1.0 §11.5 forbids a
  // binding within a template to shadow another one within it, two
  // xsl:param of one name among them. Throws code 14 at the first
  // xsl:with-param whose name an earlier xsl:with-param of the same
  // xsl:call-template or xsl:apply-templates passes already. One walk of
  // the compiled subtree; names compare expanded.
  static void CheckLocalBindings(const KTXPathNode* subtree, const KTStylesheetCompiler& compiler);
  // The same for the top-level bindings of one stylesheet element, its
  // includes in place: all of one import precedence, so two of one name
  // are an error (XSLT 1.0 §11.4), reported at the second.
  static void CheckTopLevelBindings(const KTXPathNode* stylesheet, const KTStylesheetCompiler& compiler);
  // For the resolution of the references to slots (KTVariableSlots), which
  // runs before CheckVariableScopes forgets them: calls visit(reference,
  // name) for each kept reference at `node` (the handle that
  // KTXPathProgram::ResolveVariable takes and its expanded name); whether a
  // name is that of a top-level binding.
  template <class Visit>
  void VisitReferencesAt(const KTXPathNode* node, Visit&& visit) const {
    auto found = references_.find(node);
    if (found == references_.end()) return;
    for (const Reference& reference : found->second) visit(reference.reference, reference.name);
  }
  // The places of kept references, in the order checked.
  const std::vector<const KTXPathNode*>& ReferencePlaces() const { return referenceOrder_; }
  bool HasReferences() const { return globalsKnown_ && !references_.empty(); }
  bool IsGlobalName(std::u16string_view name) const { return globals_.contains(name); }

  // The node leaves the stylesheet (an xsl:include replaced by its copies).
  void Forget(const KTXPathNode* node) {
    if (!references_.empty()) references_.erase(node);
  }
  void Clear() {
    ForgetReferences();
    globals_.clear();
    globalsKnown_ = false;
  }

 private:
  // The visitor CheckTree runs over one program.
  class TreeCheck;
  // A kept variable reference. What only a message shows is found again
  // when one is written: the name as written (from the reference, whose
  // program lives as long as the compiled stylesheet) and the expression's
  // text, kept once per program.
  struct Reference {
    // Expanded: URI ':' local (kept in expandedNames_), or the local name
    // alone, read from the reference's own text.
    std::u16string_view name;
    const VariableReferenceNode* reference = nullptr;  // the "$" and the name
    const KTString* text = nullptr;                  // the trimmed expression, in texts_
    int offset = 0;                           // of the "$" in the expression
    bool global = false;                      // names a top-level binding (set by CheckVariableScopes)
  };
  void ForgetReferences() {
    references_.clear();
    referenceOrder_.clear();
    texts_.clear();
    expandedNames_.clear();
  }
  std::unordered_map<const KTXPathNode*, std::vector<Reference>> references_;
  // The places of references_ in the order their references were kept (a
  // place Forget dropped stays listed; it has no references).
  std::vector<const KTXPathNode*> referenceOrder_;
  // The texts of the trees with kept references, one each. A deque: the
  // references point into it as it grows.
  std::deque<KTString> texts_;
  // The expanded names of prefixed references, one each.
  std::deque<std::u16string> expandedNames_;
  // Looked up by view: a reference's name is not copied to be looked up.
  std::unordered_set<std::u16string, KTTextViewHash, std::equal_to<>> globals_;
  bool globalsKnown_ = false;
  // CheckTree's walk stack (KTXPathProgram::VisitNames), kept from one
  // program to the next.
  std::vector<const void*> walk_;
};
