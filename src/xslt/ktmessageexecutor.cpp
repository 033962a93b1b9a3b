// xsl:message runs its content one child frame at a time into its own
// fragment; xsl:key only marks its frame done.
#include "xslt/ktmessageexecutor.h"

#include "xslt/ktdeclrecord.h"
#include "xslt/ktexecframe.h"
#include "xslt/ktvariableexecutors.h"
#include "xslt/ktxsltprocessor.h"

KTMessageExecutor::KTMessageExecutor(KTRunContext* run) : KTInstructionExecutor(run, kXSLTMessage) {}

// Pushes a child frame only for the first content child. Continue then pushes each later sibling
// as the previous one finishes, and all of them write into the same fragment root.
bool KTMessageExecutor::Start() {
  KTExecFrame* frame = TopFrame();
  frame->SetStarted();
  KTXPathNode* message = frame->NodeToRun();
  frame->SetOwnNode(message);
  KTXPathNode* first = nullptr;
  // Attribute, namespace and comment children are not content. The first other child starts the
  // content; if there is none, messageRoot_ stays null.
  for (const auto& child : message->Children()) {
    int kind = child->GetKind();
    if (kind != kXPathAttribute && kind != kXPathNamespace && kind != kXPathComment) {
      first = child.get();
      break;
    }
  }
  if (first) {
    // The content's names resolve as in the stylesheet.
    auto root = std::make_unique<KTXPathNode>(nullptr, kXPathRoot);
    root->SetMaps(message->InheritedElementMap(), message->InheritedAttributeMap());
    messageRoot_ = root.get();
    // The run takes ownership of the moved tree, so messageRoot_ stays valid after this function
    // returns.
    run_->RegisterTree(std::move(root));
    auto child = std::make_unique<KTExecFrame>(frame, messageRoot_);
    child->SetNodeToRun(first);
    run_->PushFrame(std::move(child));
    frame->SetCurrentChild(first);
  }
  frame->SetLastFinished(message);
  frame->SetNodeToRun(nullptr);
  return true;
}

bool KTMessageExecutor::Continue() {
  KTExecFrame* frame = TopFrame();
  if (messageRoot_) {
    if (KTXPathNode* next = NextInstructionSibling(frame->CurrentChild())) {
      auto child = std::make_unique<KTExecFrame>(frame, messageRoot_);
      child->SetNodeToRun(next);
      run_->PushFrame(std::move(child));
      frame->SetCurrentChild(next);
      return true;
    }
    frame->SetCurrentChild(nullptr);
  }
  // Once no sibling is left, the fragment's string value becomes the message text. A message with
  // no content gives empty text.
  KTString text;
  if (messageRoot_) {
    KTXPathValue value;
    value.PushItem(KTXPathNodeItem(messageRoot_));
    value.ToString(&text);
  }
  const KTDeclRecord* record = Declaration();
  // The static_cast is reached only after elementId shows an xsl:message record. A missing or
  // different record gives false.
  bool terminate = record && record->elementId == kXSLTMessage && static_cast<const KTDeclMessage*>(record)->terminate;
  KTXPathNode* message = frame->OwnNode();
  SetMessage(text, terminate, message);
  // The frame is popped first, so that TopFrame then returns the parent that is told the message
  // finished.
  run_->PopFrame();
  if (KTExecFrame* top = TopFrame()) top->SetLastFinished(message);
  return true;
}

KTKeyExecutor::KTKeyExecutor(KTRunContext* run) : KTInstructionExecutor(run, kXSLTKey) {}

// Nothing is evaluated at run time: the frame is opened and closed at once.
bool KTKeyExecutor::Start() {
  KTExecFrame* frame = TopFrame();
  KTOpenFrame(frame);
  KTEndStart(frame);
  return true;
}
