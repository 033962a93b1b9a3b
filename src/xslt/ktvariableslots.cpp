// KTVariableSlots: one walk of a compiled subtree that numbers the local
// bindings of each body and resolves the kept variable references to them
// or to the top-level names (see ktvariableslots.h).
#include "xslt/ktvariableslots.h"

#include <algorithm>
#include <unordered_set>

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

KTVariableSlots::Findings KTVariableSlots::Resolve(const KTXPathNode* subtree, const KTStaticCheck& check,
                                                   const KTStylesheetCompiler& compiler, bool localBindings) {
  Findings findings;
  if (!subtree || !check.HasReferences()) return findings;
  // Without local bindings no walk is needed: the kept references are all
  // in the subtree, and none sees a binding of its own body. Whether the
  // name is a top-level one.
  auto resolveTopLevel = [&](const VariableReferenceNode* reference, std::u16string_view name) {
    if (!reference) return false;
    if (check.IsGlobalName(name)) {
      auto [entry, added] = globals_.try_emplace(std::u16string(name), static_cast<int>(globals_.size()));
      KTXPathProgram::ResolveVariable(reference, nullptr, entry->second);
      return true;
    }
    KTXPathProgram::ResolveVariable(reference, nullptr, -1);
    return false;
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
    return findings;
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
  // What the static checks would find, learnt on the way: a reference that
  // resolves to no binding, a binding whose name one in scope holds, two
  // xsl:with-param of one name; or a name this walk cannot compare as the
  // checks do (a prefixed one, a binding without its record).
  bool scopesClear = true;
  bool bindingsClear = true;
  std::vector<std::u16string_view> passed;
  auto resolveAt = [&](const KTXPathNode* node) {
    check.VisitReferencesAt(node, [&](const VariableReferenceNode* reference, std::u16string_view name) {
      ++steps;
      if (!reference) {
        scopesClear = false;
        return;
      }
      auto local = visible.find(name);
      if (local != visible.end() && !local->second.empty()) {
        const Visible& binding = local->second.back();
        KTXPathProgram::ResolveVariable(reference, binding.scope, binding.scope ? binding.slot : -1);
      } else if (!resolveTopLevel(reference, name)) {
        scopesClear = false;
      }
    });
  };
  // The names of the xsl:with-param children of an xsl:call-template or
  // xsl:apply-templates, compared as written: the first few by a scan, the
  // rest of a long list through a set, so that each name costs about the
  // same.
  auto checkPassed = [&](const KTXPathNode* node) {
    constexpr size_t kScanned = 8;
    passed.clear();
    std::unordered_set<std::u16string_view> manyPassed;
    for (const auto& child : node->Children()) {
      ++steps;
      if (child->GetKind() != kXPathElement || compiler.FindElementId(child.get()) != kXSLTWithParam) continue;
      const KTXPathNode* name = compiler.FindAttribute(child.get(), u"name", KTStylesheetCompiler::kNoNamespace);
      if (!name) {
        bindingsClear = false;
        return;
      }
      const std::u16string_view written(name->GetValue());
      if (written.find(u':') != std::u16string_view::npos) {
        bindingsClear = false;
        return;
      }
      bool repeated;
      if (passed.size() < kScanned) {
        repeated = std::find(passed.begin(), passed.end(), written) != passed.end();
        passed.push_back(written);
      } else {
        if (manyPassed.empty()) manyPassed.insert(passed.begin(), passed.end());
        repeated = !manyPassed.insert(written).second;
      }
      if (repeated) {
        bindingsClear = false;
        return;
      }
    }
  };
  auto enter = [&](const KTXPathNode* node, bool topLevelChild) {
    ++steps;
    resolveAt(node);
    if (node->GetChildCount() == 0) return;
    const int id = node->GetKind() == kXPathElement ? compiler.FindElementId(node) : kXSLTNoElement;
    if (bindingsClear && (id == kXSLTCallTemplate || id == kXSLTApplyTemplates)) checkPassed(node);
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
      if ((id == kXSLTVariable || id == kXSLTParam) &&
          (!binding.name || binding.name->View().find(u':') != std::u16string_view::npos)) {
        // The checks expand a prefixed name on their own; one without a
        // record is unknown here.
        scopesClear = false;
        bindingsClear = false;
      }
      if (binding.name) {
        // In scope at its end as where it starts: its own content's
        // bindings have left with their parents.
        auto held = visible.find(binding.name->View());
        if (held != visible.end() && !held->second.empty()) bindingsClear = false;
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
  findings.scopesClear = scopesClear;
  findings.bindingsClear = bindingsClear;
  return findings;
}
