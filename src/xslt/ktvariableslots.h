// KTVariableSlots: the compile's resolution of variable references to slots.
// Each local xsl:variable and xsl:param gets a slot in the body that holds
// it (a template, an attribute set, a top-level binding's content), each
// top-level name a slot of the processor's table, and each reference the
// slot of the binding it names where it stands, so that the run reads
// values by number instead of looking names up.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ktstring.h"

class KTXPathNode;
class KTStaticCheck;
class KTStylesheetCompiler;

class KTVariableSlots {
 public:
  // Once the tree under `subtree` is compiled and the top-level names are
  // known (the static check's kept references and globals): gives the local
  // bindings in it their slots and resolves each kept reference in it to
  // the local binding visible where it stands (XSLT 1.0 §11.5), else to the
  // top-level name. A reference to neither is left to the name lookup (the
  // static check reports it). One walk of the subtree; none when the
  // compile met no local binding in it (`localBindings` false): each
  // reference then names a top-level binding or none.
  //
  // The walk learns on the way what the static checks that follow would
  // walk the subtree again to find (KTStaticCheck::CheckVariableScopes and
  // CheckLocalBindings): when it tells that one of them can refuse nothing,
  // its walk is spared. It answers only where its names are those the
  // checks compare (unprefixed names of compiled bindings); anywhere else
  // it answers "not clear", and the check walks as before.
  struct Findings {
    // Every kept reference in the subtree names a local binding visible
    // where it stands or a top-level one.
    bool scopesClear = false;
    // No local binding takes a name a binding of its template holds in
    // scope, and no two xsl:with-param of one instruction share a name.
    bool bindingsClear = false;
  };
  Findings Resolve(const KTXPathNode* subtree, const KTStaticCheck& check, const KTStylesheetCompiler& compiler,
                   bool localBindings = true);

  // The slot of a top-level name in the processor's table; -1 when no
  // reference reads it by slot.
  int GlobalSlot(const KTString& name) const {
    if (globals_.empty()) return -1;
    auto found = globals_.find(std::u16string_view(name.View()));
    return found == globals_.end() ? -1 : found->second;
  }
  // The number of top-level slots.
  size_t GlobalCount() const { return globals_.size(); }
  void Clear() { globals_.clear(); }

 private:
  std::unordered_map<std::u16string, int, KTTextViewHash, std::equal_to<>> globals_;
};
