// xsl:if, xsl:choose, xsl:when and xsl:otherwise.
#include "xslt/ktconditionalexecutors.h"

#include "xslt/ktdeclrecord.h"
#include "xslt/ktexecframe.h"
#include "xslt/ktvariableexecutors.h"
#include "xslt/ktxslterror.h"
#include "xslt/ktxsltprocessor.h"

namespace {

// Local names for the three xsl:choose structure errors thrown by Start and PushBranchFrom.
constexpr int kChooseNeedsWhen = KTXSLTError::kWhenExpected;
constexpr int kUnexpectedOtherwise = KTXSLTError::kUnexpectedOtherwise;
constexpr int kNotWhenOrOtherwise = KTXSLTError::kNotWhenOrOtherwise;

}  // namespace

// ---- Content ----

KTContentExecutor::KTContentExecutor(KTRunContext* run, int elementId)
    : KTInstructionExecutor(run, elementId) {}

void KTContentExecutor::StartContent(KTExecFrame* frame) {
  KTXPathNode* own = frame->OwnNode();
  // The last-finished node becomes the pushed instruction when content exists. Otherwise it
  // becomes the frame's own node, and the frame has nothing left to run.
  if (KTPushInstructionFrom(run_, frame, resultParent_, KTFirstContentChild(own))) {
    frame->SetLastFinished(frame->CurrentChild());
  } else {
    frame->SetLastFinished(own);
  }
  frame->SetNodeToRun(nullptr);
}

bool KTContentExecutor::Continue() {
  return KTContinueWithNextInstruction(run_, TopFrame(), resultParent_);
}

bool KTContentExecutor::Test(KTExecFrame* frame) {
  const KTDeclRecord* record = Declaration();
  // Only xsl:if and xsl:when records carry a test. Both evaluate it with the frame's node list and
  // context position. Any other record, or none, is an unexpected failure.
  if (record && record->elementId == kXSLTIf) {
    const auto* test = static_cast<const KTDeclIf*>(record);
    return EvaluateTest(test->testNode, &frame->NodeList(), frame->ContextPosition(), *test->test, frame);
  }
  if (record && record->elementId == kXSLTWhen) {
    const auto* test = static_cast<const KTDeclWhen*>(record);
    return EvaluateTest(test->testNode, &frame->NodeList(), frame->ContextPosition(), *test->test, frame);
  }
  throw KTXSLTError(KTXSLTError::kUnexpectedFailure, frame->OwnNode());
}

// ---- xsl:if ----

KTIfExecutor::KTIfExecutor(KTRunContext* run) : KTContentExecutor(run, kXSLTIf) {}

bool KTIfExecutor::Start() {
  KTExecFrame* frame = TopFrame();
  KTOpenFrame(frame);
  // A test already passed was evaluated by the parent frame.
  if (frame->TestPassed() || Test(frame)) {
    StartContent(frame);
  } else {
    // A false test finishes the frame at once, without running any content.
    frame->SetLastFinished(frame->OwnNode());
    frame->SetNodeToRun(nullptr);
  }
  return true;
}

// ---- xsl:when and xsl:otherwise ----

KTWhenExecutor::KTWhenExecutor(KTRunContext* run) : KTContentExecutor(run, kXSLTWhen) {}

bool KTWhenExecutor::Start() {
  KTExecFrame* frame = TopFrame();
  KTOpenFrame(frame);
  // A test already passed was evaluated, and the match noted, by the
  // xsl:choose frame.
  if (frame->TestPassed()) {
    StartContent(frame);
    return true;
  }
  if (!Test(frame)) {
    frame->SetLastFinished(frame->OwnNode());
    frame->SetNodeToRun(nullptr);
    return true;
  }
  KTExecFrame* parent = frame->Parent();
  KTInstructionExecutor* parentExecutor = parent ? parent->Executor() : nullptr;
  // Only an xsl:choose parent can be told of the match. Setting whenMatched_ makes its Continue
  // skip the later branches.
  if (!parentExecutor || parentExecutor->GetElementId() != kXSLTChoose)
    throw KTXSLTError(KTXSLTError::kUnexpectedFailure, nullptr);
  static_cast<KTChooseExecutor*>(parentExecutor)->SetWhenMatched();
  StartContent(frame);
  return true;
}

KTOtherwiseExecutor::KTOtherwiseExecutor(KTRunContext* run) : KTContentExecutor(run, kXSLTOtherwise) {}

bool KTOtherwiseExecutor::Start() {
  KTExecFrame* frame = TopFrame();
  KTOpenFrame(frame);
  // xsl:otherwise has no test; its content always starts.
  StartContent(frame);
  return true;
}

// ---- xsl:choose ----

KTChooseExecutor::KTChooseExecutor(KTRunContext* run) : KTInstructionExecutor(run, kXSLTChoose) {}

bool KTChooseExecutor::Start() {
  KTExecFrame* frame = TopFrame();
  KTOpenFrame(frame);
  KTXPathNode* own = frame->OwnNode();
  KTXPathNode* first = KTFirstContentChild(own);
  // An xsl:choose without any content child is an error at the xsl:choose itself.
  if (!first) throw KTXSLTError(kChooseNeedsWhen, own);
  frame->SetLastFinished(own);
  // When no branch is left, for example every xsl:when was false in place and there is no
  // xsl:otherwise, the choose frame pops at once.
  if (!PushBranchFrom(frame, first, true)) return KTPopFrameAfter(run_, own);
  frame->SetNodeToRun(nullptr);
  return true;
}

bool KTChooseExecutor::TestInPlace(KTExecFrame* frame, KTXPathNode* child, const KTDeclWhen* when) {
  KTXPathNode* nodeToRun = frame->NodeToRun();
  bool passed = false;
  try {
    // The xsl:when's frame would share this frame's list, position and
    // bindings, with the xsl:when as the instruction being run.
    frame->SetNodeToRun(child);
    passed = EvaluateTest(when->testNode, &frame->NodeList(), frame->ContextPosition(), *when->test, frame);
  } catch (const KTXSLTError&) {
    frame->SetNodeToRun(nodeToRun);
    // Pushing the xsl:when's frame before rethrowing makes the error show the same stack that the
    // xsl:when's own Start would have shown.
    KTPushChildFrame(run_, frame, resultParent_, child);
    throw;
  }
  frame->SetNodeToRun(nodeToRun);
  return passed;
}

bool KTChooseExecutor::PushBranchFrom(KTExecFrame* frame, KTXPathNode* child, bool first) {
  // `first` turns false after the first pass, so only the first child must be an xsl:when.
  // Example: when, otherwise passes. An otherwise followed by any sibling throws at the otherwise.
  // A first child that is not a when throws at the xsl:choose.
  for (; child; child = NextInstructionSibling(child), first = false) {
    const KTDeclRecord* record = nullptr;
    const int id = run_->Stylesheet().ElementIdOf(child, &record);
    if (first) {
      if (id != kXSLTWhen) throw KTXSLTError(kChooseNeedsWhen, frame->OwnNode());
    } else {
      if (id == kXSLTOtherwise && NextInstructionSibling(child)) throw KTXSLTError(kUnexpectedOtherwise, child);
      if (id != kXSLTWhen && id != kXSLTOtherwise) throw KTXSLTError(kNotWhenOrOtherwise, child);
    }
    const auto* when = id == kXSLTWhen && record && record->elementId == kXSLTWhen
                           ? static_cast<const KTDeclWhen*>(record)
                           : nullptr;
    // Without in-place running, every branch gets its own frame, and the xsl:when's own Start
    // evaluates the test.
    const bool inPlace = run_->MayRunInPlace(kInstructionInPlace);
    if (inPlace && id == kXSLTOtherwise && record && record->elementId == kXSLTOtherwise)
      return HostBranch(frame, child);
    // An xsl:when with no compiled test, or a record of another kind, goes through its own frame.
    if (!when || !when->test || !inPlace) {
      KTPushChildFrame(run_, frame, resultParent_, child);
      return true;
    }
    if (TestInPlace(frame, child, when)) {
      whenMatched_ = true;
      return HostBranch(frame, child);
    }
    // The xsl:when's frame would have popped now.
    frame->SetCurrentChild(child);
    frame->SetLastFinished(child);
  }
  return false;
}

bool KTChooseExecutor::HostBranch(KTExecFrame* frame, KTXPathNode* branch) {
  // hosted_ is set before the content is pushed, so Continue treats this frame as the branch's
  // frame from then on. An empty branch returns false, and the caller pops.
  hosted_ = branch;
  run_->HostFrame(frame, branch);
  return KTPushInstructionFrom(run_, frame, resultParent_, KTFirstContentChild(branch)) != nullptr;
}

bool KTChooseExecutor::Continue() {
  KTExecFrame* frame = TopFrame();
  if (hosted_) {
    // As the branch's frame would: the next instruction of its content
    // after the one that finished, and when none is left, the branch is
    // done and with it the choice.
    if (IsAncestor(hosted_, frame->LastFinished()) && frame->CurrentChild() &&
        KTPushInstructionFrom(run_, frame, resultParent_, NextInstructionSibling(frame->CurrentChild())))
      return true;
    return KTPopFrameAfter(run_, frame->OwnNode());
  }
  // Once an xsl:when matched, the remaining siblings are never tried, and the choose frame pops.
  if (!whenMatched_ && frame->CurrentChild() &&
      PushBranchFrom(frame, NextInstructionSibling(frame->CurrentChild()), false))
    return true;
  return KTPopFrameAfter(run_, frame->OwnNode());
}
