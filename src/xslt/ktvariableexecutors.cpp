// xsl:variable, xsl:param, xsl:with-param and xsl:call-template.
#include "xslt/ktvariableexecutors.h"

#include <algorithm>

#include "xslt/ktcompiledtemplate.h"
#include "xslt/ktdeclrecord.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xslt/ktexecframe.h"
#include "xslt/ktstylesheetcompiler.h"
#include "xslt/kttemplateexecutors.h"
#include "xslt/kttemplateruleindex.h"
#include "xslt/ktxslterror.h"
#include "xslt/ktxsltprocessor.h"

namespace {

constexpr int kVariableExists = KTXSLTError::kVariableExists;
constexpr int kParameterExists = KTXSLTError::kParameterExists;
constexpr int kUndefinedTemplate = KTXSLTError::kUndefinedTemplate;
constexpr int kRecursiveVariable = KTXSLTError::kRecursiveVariable;

bool IsContentNode(const KTXPathNode* node) {
  int kind = node->GetKind();
  return kind != kXPathAttribute && kind != kXPathNamespace && kind != kXPathPI && kind != kXPathComment;
}

}  // namespace

// ---- Shared helpers ----

KTFragmentBuild::~KTFragmentBuild() {
  if (root_ && run_) run_->RegisterTree(std::move(root_));
}

KTXPathNode* KTFragmentBuild::Start(KTRunContext* run, const KTXPathNode* scope) {
  if (root_ && run_) run_->RegisterTree(std::move(root_));
  run_ = run;
  root_ = std::make_unique<KTXPathNode>(nullptr, kXPathRoot);
  if (scope) root_->SetMaps(scope->InheritedElementMap(), scope->InheritedAttributeMap());
  return root_.get();
}

KTXPathValue KTFragmentBuild::Finish() { return KTXPathValue::OwningTree(std::move(root_)); }

KTXPathNode* KTFirstContentChild(const KTXPathNode* element) {
  for (const auto& child : element->Children())
    if (IsContentNode(child.get())) return child.get();
  return nullptr;
}

KTExecFrame* KTPushFrameFor(KTRunContext* run, KTExecFrame* parent, KTXPathNode* resultParent,
                            KTXPathNode* node) {
  auto child = std::make_unique<KTExecFrame>(parent, resultParent);
  child->SetNodeToRun(node);
  child->SetLastFinished(nullptr);
  KTExecFrame* raw = child.get();
  run->PushFrame(std::move(child));
  return raw;
}

bool KTPopFrameAfter(KTRunContext* run, KTXPathNode* own) {
  run->PopFrame();
  if (KTExecFrame* top = run->TopFrame()) top->SetLastFinished(own);
  return true;
}

bool KTPushNextInstruction(KTRunContext* run, KTExecFrame* frame, KTXPathNode* resultParent) {
  KTXPathNode* next = KTInstructionExecutor::NextInstructionSibling(frame->CurrentChild());
  if (!next) return false;
  KTPushChildFrame(run, frame, resultParent, next);
  return true;
}

KTExecFrame* KTPushChildFrame(KTRunContext* run, KTExecFrame* frame, KTXPathNode* resultParent,
                              KTXPathNode* child) {
  KTExecFrame* pushed = KTPushFrameFor(run, frame, resultParent, child);
  frame->SetCurrentChild(child);
  return pushed;
}


bool KTBindWithParamInPlace(KTRunContext* run, KTExecFrame* frame, KTXPathNode* resultParent,
                            KTXPathNode* child, const KTDeclRecord* record, const KTXPathValue& nodeList,
                            int position) {
  if (!record || record->elementId != kXSLTWithParam) return false;
  const auto* withParam = static_cast<const KTDeclWithParam*>(record);
  if (!withParam->selectNode || !run->MayRunInPlace(kInstructionInPlace)) return false;
  KTXPathNode* nodeToRun = frame->NodeToRun();
  try {
    // As KTWithParamExecutor::Start would, with this frame standing in for
    // the child's: same bindings in scope, the given list and position, and
    // the xsl:with-param as the instruction being run.
    KTBindingScope& passed = frame->OwnWithParams();
    if (passed.FindOwnPassed(withParam->nameId, withParam->name))
      throw KTXSLTError::About(kParameterExists, withParam->nameNode);
    frame->SetNodeToRun(child);
    KTXPathValue result;
    run->CompileExpression(*withParam->select,
                                 {.stylesheetNode = withParam->selectNode,
                                  .contextValue = &nodeList,
                                  .position = position,
                                  .variables = frame,
                                  .allowFragment = true},
                                 &result);
    frame->SetNodeToRun(nodeToRun);
    passed.BindPassedNew(withParam->name, withParam->nameId, KTBindingRecord{withParam->nameNode, std::move(result)});
  } catch (const KTXSLTError&) {
    // The error is raised with the child's frame on the stack, as it would
    // have been.
    frame->SetNodeToRun(nodeToRun);
    KTExecFrame* pushed = KTPushChildFrame(run, frame, resultParent, child);
    pushed->SetNodeList(nodeList);
    pushed->SetContextPosition(position);
    throw;
  }
  // The child's frame would have popped now.
  frame->SetLastFinished(child);
  return true;
}

// Kept out of line: the loop of KTPushInstructionFrom, which runs at
// nearly every instruction, then needs few registers.
__attribute__((noinline)) bool KTBindDeclarationInPlace(KTRunContext* run, KTExecFrame* frame,
                                                        KTXPathNode* resultParent, KTXPathNode* child,
                                                        const KTDeclRecord* record, int position) {
  if (!record) return false;
  const bool param = record->elementId == kXSLTParam;
  const KTString* name = nullptr;
  int nameId = -1;
  KTXPathNode* nameNode = nullptr;
  KTXPathNode* selectNode = nullptr;
  const KTCompiledExpression* select = nullptr;
  int slot = -1;
  const KTXPathNode* slotScope = nullptr;
  if (record->elementId == kXSLTVariable) {
    const auto* variable = static_cast<const KTDeclVariable*>(record);
    if (variable->topLevel) return false;
    name = &variable->name;
    nameNode = variable->nameNode;
    selectNode = variable->selectNode;
    select = variable->select;
    slot = variable->slot;
    slotScope = variable->slotScope;
  } else if (param) {
    const auto* declaration = static_cast<const KTDeclParam*>(record);
    if (declaration->topLevel) return false;
    name = &declaration->name;
    nameId = declaration->nameId;
    nameNode = declaration->nameNode;
    selectNode = declaration->selectNode;
    select = declaration->select;
    slot = declaration->slot;
    slotScope = declaration->slotScope;
  } else {
    return false;
  }
  if (!run->MayRunInPlace(kInstructionInPlace)) return false;
  if (!selectNode && KTFirstContentChild(child)) return false;
  KTXPathNode* nodeToRun = frame->NodeToRun();
  try {
    // No shadowing check here: a local name shadowing another local
    // variable or parameter in scope (XSLT 1.0 §11.5) is refused when the
    // stylesheet is compiled (KTStaticCheck::CheckLocalBindings), and the
    // layers of a frame that binds in place hold only the bindings of its
    // own body in scope (a template or attribute set starts with none; an
    // xsl:for-each drops one iteration's before the next).
    KTXPathValue value;
    const KTBindingRecord* passed =
        param && frame->WithParams() ? frame->WithParams()->FindPassed(nameId, *name) : nullptr;
    if (passed) {
      value = passed->value;
    } else if (selectNode) {
      // Evaluated as in the child's frame: the same list, position and
      // bindings, and the declaration as the instruction being run.
      frame->SetNodeToRun(child);
      run->CompileExpression(*select,
                                   {.stylesheetNode = selectNode,
                                    .contextValue = &frame->NodeList(),
                                    .position = position,
                                    .variables = frame,
                                    .allowFragment = true},
                                   &value);
      frame->SetNodeToRun(nodeToRun);
      if (!param && value.GetKind() == kValueNodeSet && value.ItemCount() > 0) value.SortDocumentOrder();
    } else {
      value = KTXPathValue::String(KTString());
    }
    KTBindingScope& scope = param ? frame->OwnParameters() : frame->OwnVariables();
    KTBindingRecord bound{nameNode, std::move(value)};
    if (slot >= 0) frame->BindSlot(slotScope, slot, bound);
    // The compile's check leaves the name in none of the layers in scope,
    // this one among them.
    scope.BindLastingNew(*name, std::move(bound));
  } catch (const KTXSLTError&) {
    frame->SetNodeToRun(nodeToRun);
    KTPushChildFrame(run, frame, resultParent, child);
    throw;
  }
  frame->SetLastFinished(child);
  return true;
}

// Kept out of line for the same reason as KTBindDeclarationInPlace.
__attribute__((noinline)) int KTTestIfInPlace(KTRunContext* run, KTExecFrame* frame,
                                              KTXPathNode* resultParent, KTXPathNode* child,
                                              const KTDeclRecord* record, int position) {
  if (!record || record->elementId != kXSLTIf) return -1;
  const auto* test = static_cast<const KTDeclIf*>(record);
  if (!test->test || !run->MayRunInPlace(kInstructionInPlace)) return -1;
  KTXPathNode* nodeToRun = frame->NodeToRun();
  bool passed = false;
  try {
    // Evaluated as in the child's frame: the same list, position and
    // bindings, and the xsl:if as the instruction being run.
    frame->SetNodeToRun(child);
    passed = KTInstructionExecutor::EvaluateTestIn(run, test->testNode, &frame->NodeList(), position, *test->test,
                                                   frame);
  } catch (const KTXSLTError&) {
    frame->SetNodeToRun(nodeToRun);
    KTPushChildFrame(run, frame, resultParent, child);
    throw;
  }
  frame->SetNodeToRun(nodeToRun);
  // A false test: the child's frame would have popped now.
  if (!passed) frame->SetLastFinished(child);
  return passed ? 1 : 0;
}

namespace {

// Whether `element` has an xsl:variable or xsl:param child: content that
// declares runs in a frame of its own, whose bindings go with it.
bool DeclaresAsChild(const KTStylesheetCompiler& compiler, const KTXPathNode* element) {
  for (const auto& child : element->Children()) {
    const int id = compiler.FindElementId(child.get());
    if (id == kXSLTVariable || id == kXSLTParam) return true;
  }
  return false;
}

bool IfRunsInPlace(const KTStylesheetCompiler& compiler, const KTDeclIf* record, const KTXPathNode* element) {
  if (record->inPlace == KTInPlace::kUnknown)
    record->inPlace = DeclaresAsChild(compiler, element) ? KTInPlace::kNo : KTInPlace::kYes;
  return record->inPlace == KTInPlace::kYes;
}

// The checks of KTChooseExecutor::PushBranchFrom, made once for all the
// branches, and no branch declaring: a choice that passes them is made
// without the xsl:choose frame, which would raise no error of its own.
bool ChooseRunsInPlace(const KTStylesheetCompiler& compiler, const KTDeclChoose* record, const KTXPathNode* element) {
  if (record->inPlace != KTInPlace::kUnknown) return record->inPlace == KTInPlace::kYes;
  bool fits = true;
  bool first = true;
  for (KTXPathNode* child = KTFirstContentChild(element); child && fits;
       child = KTInstructionExecutor::NextInstructionSibling(child), first = false) {
    KTDeclRecord* found = nullptr;
    const int id = compiler.FindElementId(child, &found);
    if (id == kXSLTWhen) {
      fits = found && found->elementId == kXSLTWhen && static_cast<const KTDeclWhen*>(found)->test;
    } else {
      fits = !first && id == kXSLTOtherwise && found && found->elementId == kXSLTOtherwise &&
             !KTInstructionExecutor::NextInstructionSibling(child);
    }
    if (fits) fits = !DeclaresAsChild(compiler, child);
  }
  record->inPlace = fits && !first ? KTInPlace::kYes : KTInPlace::kNo;
  return record->inPlace == KTInPlace::kYes;
}

// Chooses the branch of the xsl:choose `choose` (its record `record`) from
// `frame`, the frame that runs its parent, as the xsl:choose's frame would
// in its first step with the tests evaluated in place: the chosen
// xsl:when or xsl:otherwise, or null when none is chosen. Done only where
// the check before each step would pass the steps of the choice's frame and
// of its branch's by, and no top-level declaration is being evaluated;
// `*handled` is false, with nothing done, otherwise. A failing test pushes
// the xsl:choose's frame and the xsl:when's before the error passes on, so
// the error shows the stack it would have shown.
KTXPathNode* ChooseInPlace(KTRunContext* run, KTExecFrame* frame, KTXPathNode* resultParent,
                           KTXPathNode* choose, const KTDeclRecord* record, bool* handled) {
  *handled = false;
  if (!record || record->elementId != kXSLTChoose) return nullptr;
  if (!run->MayRunInPlace(kChoiceInPlace)) return nullptr;
  const KTStylesheetCompiler& compiler = run->Stylesheet().Compiler();
  if (!ChooseRunsInPlace(compiler, static_cast<const KTDeclChoose*>(record), choose)) return nullptr;
  *handled = true;
  KTXPathNode* nodeToRun = frame->NodeToRun();
  for (KTXPathNode* child = KTFirstContentChild(choose); child;
       child = KTInstructionExecutor::NextInstructionSibling(child)) {
    KTDeclRecord* found = nullptr;
    if (compiler.FindElementId(child, &found) == kXSLTOtherwise) return child;
    const auto* when = static_cast<const KTDeclWhen*>(found);
    bool passed = false;
    try {
      // Evaluated as in the xsl:when's frame: the same list, position and
      // bindings, and the xsl:when as the instruction being run.
      frame->SetNodeToRun(child);
      passed = KTInstructionExecutor::EvaluateTestIn(run, when->testNode, &frame->NodeList(), frame->ContextPosition(),
                                                     *when->test, frame);
    } catch (const KTXSLTError&) {
      frame->SetNodeToRun(nodeToRun);
      KTExecFrame* chooseFrame = KTPushChildFrame(run, frame, resultParent, choose);
      chooseFrame->SetStarted();
      chooseFrame->SetOwnNode(choose);
      KTPushChildFrame(run, chooseFrame, resultParent, child);
      throw;
    }
    frame->SetNodeToRun(nodeToRun);
    if (passed) return child;
  }
  return nullptr;
}

}  // namespace

KTExecFrame* KTPushInstructionFrom(KTRunContext* run, KTExecFrame* frame, KTXPathNode* resultParent,
                                   KTXPathNode* child) {
  const KTStylesheetCompiler& compiler = run->Stylesheet().Compiler();
  for (;;) {
    while (child) {
      // KTCompiledStylesheet::ElementIdOf, with the compiler's index read inline.
      KTDeclRecord* found = nullptr;
      int id = compiler.FindElementId(child, &found);
      if (!id) id = compiler.ElementRecognizer().ElementId(child);
      const KTDeclRecord* record = found;
      if ((id == kXSLTVariable || id == kXSLTParam) &&
          KTBindDeclarationInPlace(run, frame, resultParent, child, record, frame->ContextPosition())) {
        child = KTInstructionExecutor::NextInstructionSibling(child);
        continue;
      }
      int passed = -1;
      if (id == kXSLTIf) {
        passed = KTTestIfInPlace(run, frame, resultParent, child, record, frame->ContextPosition());
        if (passed == 0) {
          child = KTInstructionExecutor::NextInstructionSibling(child);
          continue;
        }
        if (passed == 1 && IfRunsInPlace(compiler, static_cast<const KTDeclIf*>(record), child)) {
          // The content runs from here, in place of the xsl:if's frame,
          // and the sequence goes on after the xsl:if once it has run.
          run->HostFrame(frame, child, child, 1);
          child = KTFirstContentChild(child);
          continue;
        }
      } else if (id == kXSLTChoose) {
        bool handled = false;
        KTXPathNode* branch = ChooseInPlace(run, frame, resultParent, child, record, &handled);
        if (handled) {
          if (!branch) {
            // No branch: the choice's frame would have popped now.
            frame->SetLastFinished(child);
            child = KTInstructionExecutor::NextInstructionSibling(child);
            continue;
          }
          // The branch's content runs from here, in place of the frames
          // of the choice and of the branch.
          run->HostFrame(frame, child);
          run->HostFrame(frame, branch, child, 2);
          child = KTFirstContentChild(branch);
          continue;
        }
      }
      // The id and record found here spare the new frame its own lookup.
      auto pushed = std::make_unique<KTExecFrame>(frame, resultParent);
      pushed->SetNodeToRun(child, id, record);
      if (passed == 1) pushed->SetTestPassed();
      KTExecFrame* raw = pushed.get();
      run->PushFrame(std::move(pushed));
      frame->SetCurrentChild(child);
      return raw;
    }
    // The sequence has run out: content run in place of a frame goes on
    // in the sequence around it.
    KTXPathNode* after = run->EndHostedContent(frame);
    if (!after) break;
    frame->SetLastFinished(after);
    child = KTInstructionExecutor::NextInstructionSibling(after);
  }
  frame->SetCurrentChild(nullptr);
  return nullptr;
}

// ---- xsl:variable and xsl:param ----

KTDeclarationExecutor::KTDeclarationExecutor(KTRunContext* run, int elementId)
    : KTInstructionExecutor(run, elementId) {}

KTVariableExecutor::KTVariableExecutor(KTRunContext* run) : KTDeclarationExecutor(run, kXSLTVariable) {}

KTParamExecutor::KTParamExecutor(KTRunContext* run) : KTDeclarationExecutor(run, kXSLTParam) {}

bool KTDeclarationExecutor::Start() {
  KTExecFrame* frame = TopFrame();
  frame->SetStarted();
  KTXPathNode* node = frame->NodeToRun();
  frame->SetOwnNode(node);
  declarationNode_ = node;

  const KTDeclRecord* record = Declaration();
  KTXPathNode* selectNode = nullptr;
  const KTCompiledExpression* select = nullptr;
  if (record && record->elementId == kXSLTVariable && !IsParam()) {
    const auto* variable = static_cast<const KTDeclVariable*>(record);
    name_ = &variable->name;
    nameNode_ = variable->nameNode;
    selectNode = variable->selectNode;
    select = variable->select;
    topLevel_ = variable->topLevel;
    slot_ = variable->slot;
    slotScope_ = variable->slotScope;
  } else if (record && record->elementId == kXSLTParam && IsParam()) {
    const auto* param = static_cast<const KTDeclParam*>(record);
    name_ = &param->name;
    nameId_ = param->nameId;
    nameNode_ = param->nameNode;
    selectNode = param->selectNode;
    select = param->select;
    topLevel_ = param->topLevel;
    slot_ = param->slot;
    slotScope_ = param->slotScope;
  } else {
    throw KTXSLTError(KTXSLTError::kUnexpectedFailure, node);
  }
  auto finishStart = [&] {
    frame->SetLastFinished(node);
    frame->SetNodeToRun(nullptr);
    return true;
  };

  KTXPathNode* parentElement = node->GetParent();
  if (topLevel_ && run_->DeferringGlobals()) {
    // While the modules are processed a declaration is only recorded; the
    // winners are evaluated once every module is in (see RegisterGlobal).
    // Two bindings of one name in one stylesheet element have the same
    // import precedence: an error (XSLT 1.0 §11.4).
    KTXPathNode* winner = run_->Stylesheet().GlobalWinner(*name_);
    if (winner && winner != node && winner->GetParent() == parentElement)
      throw KTXSLTError::About(IsParam() ? kParameterExists : kVariableExists, nameNode_);
    run_->RegisterGlobal(*name_, node);
    return finishStart();
  }
  if (topLevel_) {
    // Evaluated early because another declaration referred to it.
    if (run_->IsGlobalEvaluated(node)) {
      // The frame step set the flag for this declaration; nothing is being
      // evaluated unless another declaration is.
      run_->SetTopLevelVariableFlag(run_->EvaluatingGlobals());
      return finishStart();
    }
    if (run_->IsBeingEvaluated(node)) {
      if (!run_->TakeRestart(node, frame)) {
        KTXSLTError error(kRecursiveVariable, node);
        if (nameNode_) error.SetSubject(KTString(u"$") + KTString(nameNode_->GetValue()));
        throw error;
      }
    } else {
      run_->BeginGlobalEvaluation(node);
    }
    inEvaluation_ = true;
    run_->SetTopLevelVariableFlag(true);
    // Locals in the content take the slots of this declaration.
    frame->StartSlots(node);
    // Content runs with its own stylesheet's excluded namespaces, whichever
    // frame asked for the value.
    KTUseStylesheetNamespaces(run_, frame, node);

    // A top-level name is bound once per stylesheet element, variables and
    // parameters together; a binding made by another stylesheet element
    // gives way to the one that runs later.
    if (!run_->MakeWayForGlobal(*name_, IsParam(), parentElement))
      throw KTXSLTError::About(IsParam() ? kParameterExists : kVariableExists, nameNode_);
  } else {
    // A local name may not shadow another local variable or parameter in
    // scope (XSLT 1.0 §11.5); top-level bindings may be shadowed.
    KTExecFrame* parent = frame->Parent();
    bool bound = parent && ((parent->Variables() && parent->Variables()->Find(*name_)) ||
                            (parent->Parameters() && parent->Parameters()->Find(*name_)));
    if (bound) throw KTXSLTError::About(IsParam() ? kParameterExists : kVariableExists, nameNode_);
  }

  if (IsParam()) {
    // A value passed by xsl:with-param (or -param) wins; the default is
    // then never evaluated.
    KTExecFrame* parent = frame->Parent();
    const KTBindingRecord* passed =
        parent && parent->WithParams() ? parent->WithParams()->FindPassed(nameId_, *name_) : nullptr;
    if (passed) {
      // Owned like any top-level binding, so that a declaration of the name
      // in another module replaces it by import precedence instead of
      // clashing with it.
      Bind(frame, KTXPathValue(passed->value), true);
      return finishStart();
    }
  }

  if (selectNode) {
    KTXPathValue result;
    frame->EvaluateExpression(selectNode, *select, &frame->NodeList(), &result, true);
    // A variable holds its nodes in document order, whatever axis chose them.
    if (!IsParam() && result.GetKind() == kValueNodeSet && result.ItemCount() > 0) result.SortDocumentOrder();
    Bind(frame, std::move(result), true);
  } else if (KTXPathNode* first = KTFirstContentChild(node)) {
    fragmentRoot_ = fragment_.Start(run_, resultParent_);
    KTPushFrameFor(run_, frame, fragmentRoot_, first);
    frame->SetCurrentChild(first);
  } else {
    Bind(frame, KTXPathValue::String(KTString()), true);
  }
  return finishStart();
}

void KTDeclarationExecutor::Bind(KTExecFrame* frame, KTXPathValue&& value, bool recordOwner) {
  KTBindingRecord record{nameNode_, std::move(value)};
  if (topLevel_) {
    run_->BindGlobal(*name_, IsParam(), std::move(record), recordOwner ? declarationNode_->GetParent() : nullptr);
    return;
  }
  KTExecFrame* parent = frame->Parent();
  if (!parent) throw KTXSLTError(KTXSLTError::kUnexpectedFailure, declarationNode_);
  if (slot_ >= 0) parent->BindSlot(slotScope_, slot_, record);
  KTBindingScope& scope = IsParam() ? parent->OwnParameters() : parent->OwnVariables();
  scope.BindLasting(*name_, std::move(record));
}

void KTDeclarationExecutor::LeaveEvaluation() {
  if (!inEvaluation_) return;
  inEvaluation_ = false;
  run_->EndGlobalEvaluation(declarationNode_);
}

bool KTDeclarationExecutor::Continue() {
  KTExecFrame* frame = TopFrame();
  if (fragmentRoot_ && frame->CurrentChild()) {
    if (KTPushNextInstruction(run_, frame, fragmentRoot_)) return true;
    Bind(frame, fragment_.Finish(), true);
    frame->SetCurrentChild(nullptr);
  }
  LeaveEvaluation();
  return KTPopFrameAfter(run_, declarationNode_);
}

// ---- xsl:with-param ----

KTWithParamExecutor::KTWithParamExecutor(KTRunContext* run)
    : KTInstructionExecutor(run, kXSLTWithParam) {}

bool KTWithParamExecutor::Start() {
  KTExecFrame* frame = TopFrame();
  frame->SetStarted();
  KTXPathNode* node = frame->NodeToRun();
  frame->SetOwnNode(node);
  const KTDeclRecord* record = Declaration();
  KTExecFrame* parent = frame->Parent();
  if (!record || record->elementId != kXSLTWithParam || !parent)
    throw KTXSLTError(KTXSLTError::kUnexpectedFailure, node);
  const auto* withParam = static_cast<const KTDeclWithParam*>(record);
  name_ = &withParam->name;
  nameId_ = withParam->nameId;
  nameNode_ = withParam->nameNode;

  KTBindingScope& passed = parent->OwnWithParams();
  if (passed.FindOwnPassed(nameId_, *name_)) throw KTXSLTError::About(kParameterExists, nameNode_);
  if (withParam->selectNode) {
    KTXPathValue result;
    frame->EvaluateExpression(withParam->selectNode, *withParam->select, &frame->NodeList(), &result, true);
    passed.BindPassed(*name_, nameId_, KTBindingRecord{nameNode_, std::move(result)});
  } else if (KTXPathNode* first = KTFirstContentChild(node)) {
    fragmentRoot_ = fragment_.Start(run_, resultParent_);
    KTPushFrameFor(run_, frame, fragmentRoot_, first);
    frame->SetCurrentChild(first);
  } else {
    passed.BindPassed(*name_, nameId_, KTBindingRecord{nameNode_, KTXPathValue::String(KTString())});
  }
  frame->SetLastFinished(node);
  frame->SetNodeToRun(nullptr);
  return true;
}

bool KTWithParamExecutor::Continue() {
  KTExecFrame* frame = TopFrame();
  if (fragmentRoot_ && frame->CurrentChild()) {
    if (KTPushNextInstruction(run_, frame, fragmentRoot_)) return true;
    frame->Parent()->OwnWithParams().BindPassed(*name_, nameId_, KTBindingRecord{nameNode_, fragment_.Finish()});
    frame->SetCurrentChild(nullptr);
  }
  return KTPopFrameAfter(run_, frame->OwnNode());
}

// ---- xsl:call-template ----

KTCallTemplateExecutor::KTCallTemplateExecutor(KTRunContext* run)
    : KTInstructionExecutor(run, kXSLTCallTemplate) {}

bool KTCallTemplateExecutor::PushChild(KTExecFrame* frame, KTXPathNode* child) {
  for (; child; child = NextInstructionSibling(child)) {
    const KTDeclRecord* record = nullptr;
    if (run_->Stylesheet().ElementIdOf(child, &record) != kXSLTWithParam) {
      KTPushChildFrame(run_, frame, resultParent_, child);
      return true;
    }
    if (!KTBindWithParamInPlace(run_, frame, resultParent_, child, record, savedNodeList_, savedPosition_)) {
      // Parameters are evaluated in the context the call was made in.
      KTExecFrame* pushed = KTPushChildFrame(run_, frame, resultParent_, child);
      pushed->SetNodeList(savedNodeList_);
      pushed->SetContextPosition(savedPosition_);
      return true;
    }
    frame->SetCurrentChild(child);
  }
  return false;
}

bool KTCallTemplateExecutor::Start() {
  KTExecFrame* frame = TopFrame();
  frame->SetStarted();
  KTXPathNode* node = frame->NodeToRun();
  frame->SetOwnNode(node);
  savedNodeList_ = frame->NodeList();
  savedPosition_ = frame->ContextPosition();
  // The called template sees only the parameters this call passes.
  frame->ShareWithParams(nullptr);
  if (node->FirstChildOfKind(kXPathElement) == node->GetChildCount()) {
    CallTemplate(frame);
  } else if (!PushChild(frame, KTFirstContentChild(node))) {
    CallTemplate(frame);
  }
  frame->SetLastFinished(node);
  frame->SetNodeToRun(nullptr);
  return true;
}

void KTCallTemplateExecutor::CallTemplate(KTExecFrame* frame) {
  const KTDeclRecord* record = Declaration();
  if (!record || record->elementId != kXSLTCallTemplate)
    throw KTXSLTError(KTXSLTError::kUnexpectedFailure, frame->OwnNode());
  const auto* call = static_cast<const KTDeclCallTemplate*>(record);
  const unsigned long long generation = run_->Stylesheet().TemplateIndex().Generation();
  if (call->foundIn != generation) {
    call->foundPosition = FindNamedTemplate(call->expandedName);
    call->foundIn = generation;
  }
  const int position = call->foundPosition;
  if (position == KTExecFrame::kNoTemplate) {
    KTXSLTError error(kUndefinedTemplate, call->nameNode);
    KTString subject(u"no template named \"");
    if (call->nameNode) subject += call->nameNode->GetValue();
    subject += u'"';
    error.SetSubject(subject);
    throw error;
  }
  KTCompiledTemplate* rule = run_->Stylesheet().TemplateRules()[position].get();
  auto child = std::make_unique<KTExecFrame>(frame, resultParent_);
  child->SetCurrentTemplate(position, rule);
  child->SetNodeToRun(rule->TemplateElement());
  child->SetLastFinished(nullptr);
  run_->PushFrame(std::move(child));
  frame->SetCurrentChild(rule->TemplateElement());
  frame->SetNodeToRun(nullptr);
}

bool KTCallTemplateExecutor::Continue() {
  KTExecFrame* frame = TopFrame();
  KTXPathNode* own = frame->OwnNode();
  // The template's frame has finished: its node lies outside the call.
  if (!IsAncestor(own, frame->LastFinished())) return KTPopFrameAfter(run_, own);
  if (!frame->CurrentChild()) return KTPopFrameAfter(run_, own);
  if (!PushChild(frame, NextInstructionSibling(frame->CurrentChild()))) CallTemplate(frame);
  return true;
}
