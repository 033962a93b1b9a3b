// KTExecutorFactory: the creators by kind, and the list of the executor
// families the processor has.
#include "xslt/ktexecutorfactory.h"

#include "xslt/ktconditionalexecutors.h"
#include "xslt/ktdeclarationexecutors.h"
#include "xslt/ktforeachexecutors.h"
#include "xslt/ktimportexecutors.h"
#include "xslt/ktinstructionexecutor.h"
#include "xslt/ktmessageexecutor.h"
#include "xslt/ktnodeexecutors.h"
#include "xslt/ktnumberexecutors.h"
#include "xslt/ktoutputexecutor.h"
#include "xslt/ktresultexecutors.h"
#include "xslt/kttemplateexecutors.h"
#include "xslt/ktvariableexecutors.h"

// The constructor fills the table through RegisterStandardExecutors. Register can replace any
// entry afterwards, and the later call wins.
KTExecutorFactory::KTExecutorFactory() { RegisterStandardExecutors(*this); }

void KTExecutorFactory::Register(int kind, Creator creator) {
  // A kind outside 0..kKindCount-1 is dropped without notice. A null creator clears the slot, so
  // Create then gives null for that kind.
  if (kind >= 0 && kind < kKindCount) creators_[kind] = creator;
}

std::unique_ptr<KTInstructionExecutor> KTExecutorFactory::Create(int kind, KTRunContext* run) const {
  // CreatorFor checks the range itself, so an out-of-range kind reaches this point as a null
  // creator and Create returns null rather than indexing past the array.
  const Creator creator = CreatorFor(kind);
  return creator ? creator(run) : nullptr;
}

namespace {

// The lambda captures nothing, so it converts to the plain function pointer that Creator names.
// Each T yields its own function, which builds T from the run context; T must be constructible
// from a KTRunContext*.
template <typename T>
KTExecutorFactory::Creator CreatorOf() {
  return [](KTRunContext* run) -> std::unique_ptr<KTInstructionExecutor> {
    return std::make_unique<T>(run);
  };
}

}  // namespace

// Each kind indexes its own slot, so the order of these calls does not matter. Registering one
// kind twice keeps only the second creator. Kinds not listed here keep a null creator.
void RegisterStandardExecutors(KTExecutorFactory& factory) {
  factory.Register(kXSLTKey, CreatorOf<KTKeyExecutor>());
  factory.Register(kXSLTDecimalFormat, CreatorOf<KTDecimalFormatExecutor>());
  factory.Register(kXSLTNumber, CreatorOf<KTNumberExecutor>());
  factory.Register(kXSLTMessage, CreatorOf<KTMessageExecutor>());
  factory.Register(kXSLTStylesheet, CreatorOf<KTStylesheetExecutor>());
  factory.Register(kXSLTTemplate, CreatorOf<KTTemplateExecutor>());
  factory.Register(kXSLTApplyTemplates, CreatorOf<KTApplyTemplatesExecutor>());
  factory.Register(kXSLTOutput, CreatorOf<KTOutputExecutor>());
  factory.Register(kXSLTLiteralResult, CreatorOf<KTLiteralResultElementExecutor>());
  factory.Register(kXSLTValueOf, CreatorOf<KTValueOfExecutor>());
  factory.Register(kXSLTText, CreatorOf<KTTextExecutor>());
  factory.Register(kXSLTCopyOf, CreatorOf<KTCopyOfExecutor>());
  factory.Register(kXSLTNamespaceAlias, CreatorOf<KTNamespaceAliasExecutor>());
  factory.Register(kXSLTAttributeSet, CreatorOf<KTAttributeSetExecutor>());
  // This kind is not an element id. It sits just past the element ids and runs a
  // use-attribute-sets attribute.
  factory.Register(KTExecutorFactory::kUseAttributeSets, CreatorOf<KTUseAttributeSetsExecutor>());
  factory.Register(kXSLTCopy, CreatorOf<KTCopyExecutor>());
  factory.Register(kXSLTAttribute, CreatorOf<KTAttributeExecutor>());
  factory.Register(kXSLTElement, CreatorOf<KTElementExecutor>());
  factory.Register(kXSLTFallback, CreatorOf<KTFallbackExecutor>());
  // The second kind past the element ids runs an XSLT element that is unknown in
  // forwards-compatible mode.
  factory.Register(KTExecutorFactory::kForwardsCompatible, CreatorOf<KTForwardsCompatibleExecutor>());
  factory.Register(kXSLTVariable, CreatorOf<KTVariableExecutor>());
  factory.Register(kXSLTParam, CreatorOf<KTParamExecutor>());
  factory.Register(kXSLTWithParam, CreatorOf<KTWithParamExecutor>());
  factory.Register(kXSLTCallTemplate, CreatorOf<KTCallTemplateExecutor>());
  factory.Register(kXSLTIf, CreatorOf<KTIfExecutor>());
  factory.Register(kXSLTChoose, CreatorOf<KTChooseExecutor>());
  factory.Register(kXSLTWhen, CreatorOf<KTWhenExecutor>());
  factory.Register(kXSLTOtherwise, CreatorOf<KTOtherwiseExecutor>());
  factory.Register(kXSLTForEach, CreatorOf<KTForEachExecutor>());
  factory.Register(kXSLTSort, CreatorOf<KTSortExecutor>());
  factory.Register(kXSLTComment, CreatorOf<KTCommentExecutor>());
  factory.Register(kXSLTProcessingInstruction, CreatorOf<KTProcessingInstructionExecutor>());
  factory.Register(kXSLTImport, CreatorOf<KTImportExecutor>());
  factory.Register(kXSLTApplyImports, CreatorOf<KTApplyImportsExecutor>());
}
