// KTOutputExecutor: copies each attribute present in the xsl:output record
// into the processor's KTOutputSettings, in attribute order.
#include "xslt/ktoutputexecutor.h"

#include "xslt/ktdeclrecord.h"
#include "xslt/ktexecframe.h"
#include "xslt/output/ktoutputsettings.h"

KTOutputExecutor::KTOutputExecutor(KTRunContext* run)
    : KTInstructionExecutor(run, kXSLTOutput) {}

// Start does all its work in one step: it marks the frame started and owned by its node, then
// copies only the attributes the record holds into the shared output settings, so values an
// earlier record set stay unless this one sets them too.
bool KTOutputExecutor::Start() {
  KTExecFrame* frame = TopFrame();
  frame->SetStarted();
  frame->SetOwnNode(frame->NodeToRun());
  // A declaration of another record type gives null here, and no setting changes.
  const auto* record = dynamic_cast<const KTDeclOutput*>(Declaration());
  if (record) {
    KTOutputSettings& settings = OutputSettings();
    if (record->methodNode) settings.SetMethod(record->method);
    if (record->versionNode) settings.SetVersion(record->version);
    if (record->encodingNode) settings.SetEncoding(record->encoding);
    if (record->omitXmlDeclarationNode) settings.SetOmitXmlDeclaration(record->omitXmlDeclaration);
    if (record->standaloneNode) settings.SetStandalone(record->standalone);
    if (record->doctypePublicNode) settings.SetDoctypePublic(record->doctypePublic);
    if (record->doctypeSystemNode) settings.SetDoctypeSystem(record->doctypeSystem);
    // The element list is appended to rather than replaced, so lists from several records
    // accumulate.
    if (record->cdataSectionElementsNode) settings.AppendCdataSectionElements(record->cdataSectionElements);
    if (record->indentNode) settings.SetIndent(record->indent);
  }
  // Recording the node as finished and clearing the node to run leaves nothing pending in this
  // frame.
  frame->SetLastFinished(frame->NodeToRun());
  frame->SetNodeToRun(nullptr);
  return true;
}
