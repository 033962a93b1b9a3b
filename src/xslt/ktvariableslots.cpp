// KTVariableSlots: one walk of a compiled subtree that numbers the local
// bindings of each body and resolves the kept variable references to them
// or to the top-level names (see ktvariableslots.h).
#include "xslt/ktvariableslots.h"

#include "platform/ktworkcount.h"
#include "xml/ktxpathnode.h"
#include "xpath/ktxpathprogram.h"
#include "xslt/ktdeclrecord.h"
#include "xslt/ktstaticcheck.h"
#include "xslt/ktstylesheetcompiler.h"
#include "xslt/ktxsltkeywords.h"

namespace {

// The record of a local binding: its expanded name and slot fields.
struct Binding {
  const KTString* name = nullptr;
  int* slot = nullptr;
  const KTXPathNode** slotScope = nullptr;
};

Binding BindingOf(KTDeclRecord* record) {
  if (!record) return {};
  if (record->elementId == kXSLTVariable) {
    auto* variable = static_cast<KTDeclVariable*>(record);
    return {&variable->name, &variable->slot, &variable->slotScope};
  }
  if (record->elementId == kXSLTParam) {
    auto* param = static_cast<KTDeclParam*>(record);
    return {&param->name, &param->slot, &param->slotScope};
  }
  return {};
}

}  // namespace

void KTVariableSlots::Resolve(const KTXPathNode* subtree, const KTStaticCheck& check,
                              const KTStylesheetCompiler& compiler, bool localBindings) {
  if (!subtree || !check.HasReferences()) return;
  // Without local bindings no walk is needed: the kept references are all
  // in the subtree, and none sees a binding of its own body.
  auto resolveTopLevel = [&](const VariableReferenceNode* reference, std::u16string_view name) {
    if (!reference) return;
    if (check.IsGlobalName(name)) {
      auto [entry, added] = globals_.try_emplace(std::u16string(name), static_cast<int>(globals_.size()));
      KTXPathProgram::ResolveVariable(reference, nullptr, entry->second);
    } else {
      KTXPathProgram::ResolveVariable(reference, nullptr, -1);
    }
  };
  if (!localBindings) {
    uint64_t steps = 0;
    for (const KTXPathNode* place : check.ReferencePlaces()) {
      // Only the places in the subtree, as the walk would meet them.
      const KTXPathNode* at = place;
      while (at && at != subtree) {
        ++steps;
        at = at->GetParent();
      }
      if (!at) continue;
      check.VisitReferencesAt(place, [&](const VariableReferenceNode* reference, std::u16string_view name) {
        ++steps;
        resolveTopLevel(reference, name);
      });
    }
    KTWorkCount::Add(steps);
    return;
  }
  // Depth first in document order, as the static check walks: a local
  // binding enters the scope once its own subtree is done (its select and
  // content do not see it) and leaves with its parent. A body (template,
  // attribute set, top-level binding) numbers the bindings in it from 0.
  struct Frame {
    const KTXPathNode* node;
    int next;
    size_t scopeMark;
    bool topLevel;  // the children of xsl:stylesheet
    bool body;      // the node holds slots of its own
  };
  struct Body {
    const KTXPathNode* node;
    int count;
  };
  struct Visible {
    const KTXPathNode* scope;  // null: the binding has no slot
    int slot;
  };
  std::vector<std::u16string_view> scope;
  std::unordered_map<std::u16string_view, std::vector<Visible>> visible;
  std::vector<Frame> stack;
  std::vector<Body> bodies;
  uint64_t steps = 0;
  auto resolveAt = [&](const KTXPathNode* node) {
    check.VisitReferencesAt(node, [&](const VariableReferenceNode* reference, std::u16string_view name) {
      ++steps;
      if (!reference) return;
      auto local = visible.find(name);
      if (local != visible.end() && !local->second.empty()) {
        const Visible& binding = local->second.back();
        KTXPathProgram::ResolveVariable(reference, binding.scope, binding.scope ? binding.slot : -1);
      } else {
        resolveTopLevel(reference, name);
      }
    });
  };
  auto enter = [&](const KTXPathNode* node, bool topLevelChild) {
    ++steps;
    resolveAt(node);
    if (node->GetChildCount() == 0) return;
    const int id = node->GetKind() == kXPathElement ? compiler.FindElementId(node) : kXSLTNoElement;
    const bool body = id == kXSLTTemplate || id == kXSLTAttributeSet ||
                      (topLevelChild && (id == kXSLTVariable || id == kXSLTParam));
    if (body) bodies.push_back({node, 0});
    stack.push_back({node, 0, scope.size(), id == kXSLTStylesheet, body});
  };
  // A top-level element compiled alone (one an include placed) is a body.
  const KTXPathNode* parent = subtree->GetParent();
  enter(subtree, parent && parent->GetKind() == kXPathElement && compiler.FindElementId(parent) == kXSLTStylesheet);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next > 0 && !frame.topLevel) {
      const KTXPathNode* done = frame.node->GetChild(frame.next - 1);
      KTDeclRecord* record = nullptr;
      const int id = done->GetKind() == kXPathElement ? compiler.FindElementId(done, &record) : kXSLTNoElement;
      const Binding binding = id == kXSLTVariable || id == kXSLTParam ? BindingOf(record) : Binding{};
      if (binding.name) {
        Visible entry{nullptr, -1};
        if (!bodies.empty()) {
          entry = {bodies.back().node, bodies.back().count++};
          *binding.slot = entry.slot;
          *binding.slotScope = entry.scope;
        }
        scope.push_back(binding.name->View());
        visible[scope.back()].push_back(entry);
      }
    }
    if (frame.next == frame.node->GetChildCount()) {
      while (scope.size() > frame.scopeMark) {
        visible[scope.back()].pop_back();
        scope.pop_back();
      }
      if (frame.body) bodies.pop_back();
      stack.pop_back();
      continue;
    }
    const bool topLevelChild = frame.topLevel;
    const KTXPathNode* child = frame.node->GetChild(frame.next++);
    enter(child, topLevelChild);
  }
  KTWorkCount::Add(steps);
}
