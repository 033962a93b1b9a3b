// KTXSLTXPathExpression: the callbacks of the XPath engine into the
// processor.
#include "xslt/ktxsltxpathexpression.h"

#include "xml/ktschemaservices.h"
#include "xslt/ktbindings.h"
#include "xslt/ktexecframe.h"
#include "xml/ktxpathtreecontext.h"
#include "xslt/ktwhitespacestripper.h"
#include "xslt/ktxslterror.h"
#include "xslt/ktxsltprocessor.h"

KTXSLTXPathExpression::KTXSLTXPathExpression(KTXSLTProcessor* processor, bool privateEvaluation)
    : processor_(processor), private_(privateEvaluation) {}

KTXSLTXPathExpression::~KTXSLTXPathExpression() = default;

void KTXSLTXPathExpression::UnknownVariable(const KTString& name) {
  if (!private_) processor_->SetUnknownVariableName(name);
}

const KTXPathValue* KTXSLTXPathExpression::FindVariable(const KTString& name) const {
  const KTBindingRecord* record = variables_ ? variables_->FindBinding(name) : nullptr;
  return record ? &record->value : nullptr;
}

const KTXPathValue* KTXSLTXPathExpression::FindVariableAt(const void* scope, int slot) const {
  // A local slot of the caller's frame is read from the frame, as the
  // variable source would read it, without the two calls through it:
  // references are read by the million in recursive stylesheets.
  if (scope && local_) {
    if (!localFrameRead_) {
      localFrame_ = local_->SlotFrame();
      localFrameRead_ = true;
    }
    if (localFrame_) {
      const KTBindingRecord* record = localFrame_->SlotAt(scope, slot);
      return record ? &record->value : nullptr;
    }
  }
  const KTBindingRecord* record = variables_ ? variables_->FindSlot(scope, slot) : nullptr;
  return record ? &record->value : nullptr;
}

KTXSLTFunctionServices* KTXSLTXPathExpression::XSLTServices() const { return processor_; }

KTXPathNode* KTXSLTXPathExpression::LoadDocument(const KTString& uri) {
  KTXPathTreeContext* context = processor_->TreeContext();
  if (private_ || !context) return nullptr;
  // One URI is one document (XSLT 1.0 §12.1): document() of the source's
  // own file gives the source tree, not a second copy of it.
  if (KTXPathNode* source = processor_->SourceRoot()) {
    const KTString* sourceUri = KTXPathNode::GetDocumentUri(source);
    if (sourceUri && !sourceUri->IsEmpty() &&
        sourceUri->WithoutDotSegments() == uri.WithoutDotSegments())
      return source;
  }
  KTString reason;
  KTXNode* document = processor_->LoadReferencedDocument(uri.c_str(), reason);
  if (!document) {
    WarnNotLoaded(uri, reason);
    return nullptr;
  }
  auto known = loaded_.find(document);
  if (known != loaded_.end()) return known->second;
  // A document loaded before needs no model: only a first wrap reads one.
  std::unique_ptr<KTSchemaServices> model = processor_->NewSchemaModel();
  std::unique_ptr<KTXPathNode> view;
  KTWrapOptions options;
  processor_->DescribeLoadedText(document, options);
  try {
    view = context->WrapTree(document, model.get(), true, uri, options);
  } catch (const KTXTreeException& refused) {
    // The URL, then what the placement rules refused.
    KTXSLTError error(KTXSLTError::kCannotLoad, nullptr);
    error.SetSubject(uri + u": " + KTString(refused.GetText()));
    throw error;
  }
  if (!view) return nullptr;
  if (model) KTXSLTProcessor::ThrowIfExpansionStopped(*model, uri);
  KTWhitespaceStripper().StripDocument(view.get(), &processor_->Stylesheet().SpaceRules());
  KTXPathNode* root = view.get();
  processor_->RegisterTree(std::move(view));
  loaded_.emplace(document, root);
  return root;
}

void KTXSLTXPathExpression::DocumentRefused(const KTString& uri, const KTString& reason) {
  // An evaluation outside the run has no instruction to place a warning at.
  if (private_) {
    KTXPathExpression::DocumentRefused(uri, reason);
    return;
  }
  WarnNotLoaded(uri, reason);
}

void KTXSLTXPathExpression::WarnNotLoaded(const KTString& uri, const KTString& reason) {
  // XSLT 1.0 §12.1 lets a processor recover from a resource it cannot
  // retrieve by ignoring it: a warning at the instruction that called
  // document(), and the run goes on with an empty node-set. One warning per
  // document for the run: a node-set naming three missing files gives
  // three, a loop asking for one missing file again and again gives one.
  std::u16string text = u"document() cannot load " + std::u16string(uri.View());
  if (!reason.IsEmpty()) text += u": " + std::u16string(reason.View());
  text += u"; the run goes on with an empty node-set";
  processor_->WarnAbout(uri.WithoutDotSegments(), processor_->CurrentInstruction(),
                        KTString(std::u16string_view(text)));
}
