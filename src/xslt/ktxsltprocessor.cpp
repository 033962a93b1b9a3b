// KTXSLTProcessor: preparing and starting a run, the step of the stack
// machine, the frame stack and the processor state executors share.
#include "xslt/ktxsltprocessor.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/ktutf8.h"
#include "xml/ktxnode.h"
#include "xml/ktxpathtreecontext.h"
#include "xslt/ktcompiledtemplate.h"
#include "xslt/ktexecframe.h"
#include "xslt/ktkeytable.h"
#include "xslt/ktnumberexecutors.h"
#include "xslt/ktnumberformatter.h"
#include "xslt/ktstaticcheck.h"
#include "xslt/kttemplateruleindex.h"
#include "xslt/ktstylesheetcompiler.h"
#include "xslt/ktinstructionexecutor.h"
#include "xslt/ktwhitespacestripper.h"
#include "xslt/ktxslterror.h"
#include "xslt/ktxsltxpathexpression.h"
#include "xslt/output/ktoutputerror.h"

KTXSLTProcessor::KTXSLTProcessor() { serializer_.SetDefaultEncoding(u"UTF-8"); }

namespace {

// A -param value's text came from the command line, not from the
// stylesheet: its errors name the option as it was given.
KTString ParameterOrigin(const KTString& name, const KTString& expressionText) {
  KTString origin(u"-param ");
  origin += name;
  origin += u'=';
  origin += expressionText;
  return origin;
}

}  // namespace

KTXSLTProcessor::~KTXSLTProcessor() {
  // Frames refer to registered trees and to the result tree; they go first.
  DeleteFrames();
}

void KTXSLTProcessor::DeleteFrames() {
  hosted_.clear();
  while (!frames_.empty()) frames_.pop_back();
  templateDepth_ = 0;
  while (!finished_.empty()) finished_.pop_back();
}

void KTXSLTProcessor::ForgetFrames() {
  DeleteFrames();
  includeStack_.clear();
  namespacesByTemplate_.clear();
  memoTemplate_ = nullptr;
  memoTemplateSets_ = nullptr;
  memoTemplateBefore_ = nullptr;
  memoTemplateSetsBefore_ = nullptr;
}

void KTXSLTProcessor::SetTreeContext(KTXPathTreeContext* context) {
  treeContext_ = context;
  stylesheet_.BuildBuiltinRules();
}

void KTXSLTProcessor::Prepare(KTXPathNode* stylesheetRoot, KTXPathNode* sourceRoot) {
  // The first frame runs the stylesheet's document element.
  if (!stylesheetRoot || stylesheetRoot->FirstChildOfKind(kXPathElement) == stylesheetRoot->GetChildCount())
    throw KTXSLTError(KTXSLTError::kNotRootElement, stylesheetRoot);
  KTWhitespaceStripper().StripStylesheet(stylesheetRoot);
  // The records, keys, decimal formats and namespace sets of the previous
  // stylesheet go.
  stylesheet_.Clear();
  // The records that pointed at the compiled expressions went with them.
  valueTemplatesByText_.clear();
  valueTemplates_.clear();
  for (auto& shared : compiledByText_) shared.clear();
  compiled_.clear();
  parametersCompiled_ = false;
  lastCompiled_ = nullptr;
  // The included and imported stylesheets of the previous stylesheet go
  // with their records; no frame may refer to them any longer.
  ForgetFrames();
  movedModules_.clear();
  claimedModules_.clear();
  stylesheetDocuments_.clear();
  elementIndexes_.clear();
  KTStylesheetCompiler& compiler = stylesheet_.Compiler();
  compiler.CompileElement(KTStylesheetCompiler::kRootParentId, stylesheetRoot, KTStylesheetCompiler::kVersionDecides);
  if (KTXPathNode* builtinRules = stylesheet_.BuiltinRulesRoot())
    compiler.CompileElement(KTStylesheetCompiler::kRootParentId, builtinRules, KTStylesheetCompiler::kVersionDecides);
  for (KTXPathNode* root : {stylesheetRoot, sourceRoot}) {
    if (root && treeContext_ && !KTXPathNode::GetDocumentUri(root)) root->SetDocumentUri(treeContext_->InternUri(u""));
  }
  // The source loses whitespace-only text only where the stylesheet's
  // xsl:strip-space says so, before anything (a parameter, a key, a
  // template) sees it; every document that document() loads likewise.
  stylesheet_.CollectSpaceRules(stylesheetRoot);
  compiler.CheckVariableScopes(stylesheetRoot);
  if (sourceRoot) KTWhitespaceStripper().StripDocument(sourceRoot, &stylesheet_.SpaceRules());
  stylesheetRoot_ = stylesheetRoot;
  sourceRoot_ = sourceRoot;
  elementIndexes_.clear();
  Start();
}

void KTXSLTProcessor::Start() {
  // Documents that document() loaded belong to the registered trees, which
  // go below, so the expression that maps them goes too.
  expression_ = std::make_unique<KTXSLTXPathExpression>(this);
  expression_->EnableXSLTFunctions(true);
  lastEvaluation_.resultSize = 0;
  topLevelVariable_ = false;
  inEvaluation_.clear();
  evaluated_.clear();
  deferringGlobals_ = true;
  startedModules_.clear();
  restartFrames_.clear();
  topLevelDeclarations_.clear();
  ForgetFrames();
  // What the modules registered in the previous run goes (the key tables'
  // indexes, which refer to its trees, with it); the built-in rules come
  // first.
  stylesheet_.ClearModules();
  patternContexts_.clear();
  elementIndexes_.clear();
  numberingSets_.clear();
  unparsedEntities_.clear();
  registeredTrees_.clear();
  resultRoot_.reset();

  // The state of the previous run goes before the first frame is made, so
  // that the command-line parameters are evaluated in a clean run.
  generatedPrefixCounter_ = 0;
  declarationOrders_.clear();
  ownedStrings_.clear();
  globalVariables_.clear();
  globalParameters_.clear();
  globalSlots_.clear();
  variableOwners_.clear();
  parameterOwners_.clear();
  serializer_.SetResultRoot(nullptr);
  serializer_.EndParts();
  mainResultStarted_ = false;
  stepsSinceWrite_ = 0;
  outputErrorKept_ = false;
  keptOutputError_ = KTString();
  peakLiveResultNodes_ = 0;
  message_ = u"";
  terminatingMessage_ = u"";
  terminate_ = false;
  terminatingInstruction_ = nullptr;
  unknownVariableName_ = u"";
  warnedNodes_.clear();
  warnedSubjects_.clear();

  if (!stylesheetRoot_) return;
  auto frame = std::make_unique<KTExecFrame>(this);
  if (treeContext_ && !treeContext_->GetUriTable().empty()) {
    const KTString* xmlUri = treeContext_->GetUriTable().front().get();
    auto elementMap = std::make_shared<KTPrefixMap>();
    elementMap->emplace(KTString(u"xml"), xmlUri);
    auto attributeMap = std::make_shared<KTPrefixMap>(*elementMap);
    frame->OwnedResultRoot()->SetMaps(std::move(elementMap), std::move(attributeMap));
  }
  int first = stylesheetRoot_->FirstChildOfKind(kXPathElement);
  frame->SetNodeToRun(first < stylesheetRoot_->GetChildCount() ? stylesheetRoot_->GetChild(first) : nullptr);
  KTXPathValue list;
  if (sourceRoot_) list.PushItem(KTXPathNodeItem(sourceRoot_, 1));
  frame->SetNodeList(std::move(list));
  frame->SetContextPosition(1);
  frame->SetOwnWithParams(std::make_shared<KTBindingScope>());
  PushFrame(std::move(frame));
  // The command-line parameters become the first frame's with-param values,
  // which a top-level xsl:param of the same name takes.
  KTBindingScope& withParams = TopFrame()->OwnWithParams();
  if (!parametersCompiled_) {
    // Compiled once, in the namespaces of the node the first frame runs,
    // before any instruction runs.
    parameterExpressions_.clear();
    lastCompiled_ = nullptr;
    KTXPathNode* node = TopFrame()->NodeToRun();
    KTPrefixMap prefixes;
    if (const KTPrefixMap* inScope = KTXPathNode::GetNodeNamespaceMap(node)) prefixes = *inScope;
    prefixes.erase(KTString());
    for (const auto& [name, expressionText] : parameters_) {
      KTString text(expressionText);
      text.Replace(u'\n', u' ');
      text.Replace(u'\r', u' ');
      try {
        parameterExpressions_.push_back(CompileText(*expression_, node, &prefixes, text, 0));
        // Checked as the stylesheet's own expressions are (a call of a
        // function that does not exist, a prefix without a binding), and
        // more strictly for variables: none is in scope where a -param value
        // is evaluated. Either fault is in the command line, so it is found
        // here rather than when the value is first evaluated.
        KTStaticCheck check;
        check.CheckTree(node, text.View(), &parameterExpressions_.back()->program);
        check.RefuseVariables(node, u" (no variable is in scope for a -param value)");
        parameterExpressions_.back()->ownText = std::move(text);
      } catch (KTXSLTError& error) {
        lastEvaluation_.text = text;  // the record of the failure keeps its text
        error.SetOrigin(ParameterOrigin(name, expressionText));
        // Not compiled: the command line gave no expression.
        error.SetCommandLineError(true);
        throw;
      }
    }
    parametersCompiled_ = true;
  }
  size_t index = 0;
  for (const auto& [name, expressionText] : parameters_) {
    KTBindingRecord record;
    try {
      EvaluateParameterValue(&record.value, *parameterExpressions_[index++]);
    } catch (KTXSLTError& error) {
      error.SetOrigin(ParameterOrigin(name, expressionText));
      throw;
    }
    // Numbered as the stylesheet's parameter names are, so that a
    // top-level xsl:param of the name finds it.
    withParams.BindPassedCopy(name, stylesheet_.Compiler().ParamNameId(name), std::move(record));
  }
}

bool KTXSLTProcessor::Step() {
  if (frames_.empty()) return false;
  bool result = false;
  try {
    result = TopFrame()->Step();
  } catch (const KTXTreeException& refused) {
    // A result node the placement rules refuse, which its executor did not
    // drop: a stylesheet error at the instruction that made it; what was
    // placed where follows the code's text.
    RestoreHostedFrames();
    KTXSLTError error(KTXSLTError::kUnexpectedFailure, CurrentInstruction());
    error.SetSubject(KTString(refused.GetText()));
    throw error;
  } catch (const KTXSLTError&) {
    RestoreHostedFrames();
    throw;
  }
  // A terminating xsl:message ends the run with the stack as it stands.
  if (terminate_) RestoreHostedFrames();
  if (!finished_.empty()) DropFinishedFrames();
  if (writeInParts_ && ++stepsSinceWrite_ >= stepsBetweenWrites_) WriteFinishedResult();
  return result;
}

void KTXSLTProcessor::WriteFinishedResult() {
  stepsSinceWrite_ = 0;
  if (!mainResultStarted_ || outputErrorKept_ || frames_.empty() || !serializer_.HasOutputSink()) return;
  KTXPathNode* root = frames_.front()->OwnedResultRoot();
  if (!root) return;
  // The node the top frame adds to, when it is in the main result, is the
  // end of the chain of last children the serialiser takes for open; were
  // it not, nothing is written this time.
  if (KTXPathNode* parent = TopFrame()->ResultParent()) {
    const KTXPathNode* node = parent;
    bool onChain = true;
    while (node->GetParent()) {
      const KTXPathNode* up = node->GetParent();
      if (node->GetIndexInParent() != up->GetChildCount() - 1) onChain = false;
      node = up;
    }
    if (node == root && !onChain) return;
  }
  if (countLiveResultNodes_) peakLiveResultNodes_ = std::max(peakLiveResultNodes_, root->SubtreeSize());
  serializer_.SetResultRoot(root);
  try {
    serializer_.WriteFinalPart(stylesheet_.OutputSettings());
  } catch (const KTOutputError& error) {
    // Reported by Serialize, as when the whole result is written at the
    // end: a later stylesheet error still comes first.
    outputErrorKept_ = true;
    keptOutputError_ = KTString(error.GetMessage());
  }
  serializer_.SetResultRoot(nullptr);
}

bool KTXSLTProcessor::StepWithin(int frames, int templates) {
  for (;;) {
    if (!KTXSLTProcessor::Step()) return false;
    const int depth = FrameDepth();
    if (terminate_ || depth == 0 || depth > frames || templateDepth_ > templates) return true;
  }
}

void KTXSLTProcessor::RestoreHostedFrames() {
  // A host's frames go above it in the order they were hosted, each above
  // the one before.
  const KTExecFrame* host = nullptr;
  auto below = frames_.end();
  for (const HostedFrame& hosted : hosted_) {
    if (hosted.host != host) {
      host = hosted.host;
      below = std::find_if(frames_.begin(), frames_.end(),
                           [&](const std::unique_ptr<KTExecFrame>& frame) { return frame.get() == host; });
    }
    if (below == frames_.end()) continue;
    auto frame = std::make_unique<KTExecFrame>(below->get(), hosted.host->ResultParent());
    frame->SetStarted();
    frame->SetOwnNode(hosted.child);
    below = frames_.insert(std::next(below), std::move(frame));
  }
  hosted_.clear();
}

void KTXSLTProcessor::DropFinishedFrames() {
  // When the run has ended, the result tree outlives the first frame.
  if (frames_.empty()) {
    for (auto& frame : finished_) {
      if (frame->OwnedResultRoot() && !frame->Parent()) {
        resultRoot_ = frame->ReleaseResultRoot();
        break;
      }
    }
  }
  while (!finished_.empty()) finished_.pop_back();
}

KTXPathNode* KTXSLTProcessor::ResultRoot() const {
  if (frames_.empty()) return resultRoot_.get();
  KTExecFrame* bottom = frames_.front().get();
  return bottom->OwnedResultRoot() ? bottom->OwnedResultRoot() : bottom->ResultParent();
}

const char16_t* KTXSLTProcessor::Serialize() {
  if (outputErrorKept_) {
    serializer_.EndParts();
    KTXSLTError report(KTXSLTError::kOutputError, nullptr);
    report.SetMessageText(keptOutputError_);
    throw report;
  }
  serializer_.SetResultRoot(ResultRoot());
  const char16_t* text = nullptr;
  try {
    text = serializer_.Serialize(stylesheet_.OutputSettings());
  } catch (const KTOutputError& error) {
    // A character the output encoding cannot write where no reference may
    // stand: a stylesheet error with the serialiser's message.
    serializer_.SetResultRoot(nullptr);
    KTXSLTError report(KTXSLTError::kOutputError, nullptr);
    report.SetMessageText(KTString(error.GetMessage()));
    throw report;
  }
  serializer_.SetResultRoot(nullptr);
  return text;
}

bool KTXSLTProcessor::SetCurrentInstruction(KTXPathNode* node) {
  KTExecFrame* top = TopFrame();
  if (!top) return false;
  top->SetNodeToRun(node);
  return true;
}

KTXPathNode* KTXSLTProcessor::CurrentInstruction() {
  KTExecFrame* top = TopFrame();
  if (!top) return nullptr;
  return top->NodeToRun() ? top->NodeToRun() : top->OwnNode();
}

KTEvaluationRecord& KTXSLTProcessor::LastEvaluation(KTEvaluationRecord& out) {
  out = lastEvaluation_;
  if (lastCompiled_) out.text = *lastCompiled_->text;
  return out;
}

void KTXSLTProcessor::PushFrame(std::unique_ptr<KTExecFrame> frame) { frames_.push_back(std::move(frame)); }

KTExecFrame* KTXSLTProcessor::PopFrame() {
  if (frames_.empty()) return nullptr;
  if (frames_.back()->Root() == frames_.back().get()) --templateDepth_;
  // A frame that hosted frames in place is done with them.
  while (!hosted_.empty() && hosted_.back().host == frames_.back().get()) hosted_.pop_back();
  finished_.push_back(std::move(frames_.back()));
  frames_.pop_back();
  return finished_.back().get();
}

void KTXSLTProcessor::RegisterTree(std::unique_ptr<KTXPathNode> root) { registeredTrees_.push_back(std::move(root)); }

// Out of line: the compiler's interface stays out of the run context's header.
void KTRunContext::CompileModule(KTXPathNode* root) {
  Processor().Stylesheet().Compiler().CompileElement(KTStylesheetCompiler::kRootParentId, root,
                                                     KTStylesheetCompiler::kVersionDecides);
}

void KTXSLTProcessor::AddParameter(const char16_t* text) {
  KTString all(text);
  int equals = all.Find(u'=');
  if (equals < 0) throw KTXSLTError(KTXSLTError::kInvalidXPathExpression, nullptr);
  parameters_.emplace(all.Left(equals), all.Mid(equals + 1));
  parametersCompiled_ = false;
}

void KTXSLTProcessor::SetMessage(const char16_t* text, bool terminate, KTXPathNode* instruction) {
  if (terminate) {
    terminatingMessage_ = text;
    message_ = u"";
    terminate_ = true;
    terminatingInstruction_ = instruction;
  } else {
    message_ = text;
    terminatingMessage_ = u"";
  }
  if (messageSink_) messageSink_(terminate ? terminatingMessage_ : message_, terminate);
}

void KTXSLTProcessor::Warn(const KTXPathNode* node, const KTString& text) {
  if (!warnedNodes_.insert(node).second) return;
  WriteWarning(node, text);
}

void KTXSLTProcessor::WarnAbout(const KTString& subject, const KTXPathNode* node, const KTString& text) {
  if (!warnedSubjects_.insert(subject).second) return;
  WriteWarning(node, text);
}

void KTXSLTProcessor::WriteWarning(const KTXPathNode* node, const KTString& text) {
  if (warningSink_) {
    warningSink_(node, text);
    return;
  }
  std::string line = "Warning: " + KTUtf16ToUtf8(text.View()) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void KTXSLTProcessor::UpdateGlobalSlot(const KTString& name) {
  const int slot = stylesheet_.Compiler().VariableSlots().GlobalSlot(name);
  if (slot < 0) return;
  const auto index = static_cast<size_t>(slot);
  if (index >= globalSlots_.size())
    globalSlots_.resize(std::max(index + 1, stylesheet_.Compiler().VariableSlots().GlobalCount()));
  const KTBindingRecord* record = nullptr;
  if (auto variable = globalVariables_.find(name); variable != globalVariables_.end()) {
    record = &variable->second;
  } else if (auto parameter = globalParameters_.find(name); parameter != globalParameters_.end()) {
    record = &parameter->second;
  }
  globalSlots_[index] = record;
}

// ---- Top-level bindings ----

void KTXSLTProcessor::EndGlobalEvaluation(KTXPathNode* declaration) {
  auto at = std::find(inEvaluation_.rbegin(), inEvaluation_.rend(), declaration);
  if (at != inEvaluation_.rend()) inEvaluation_.erase(std::next(at).base());
  evaluated_.insert(declaration);
  topLevelVariable_ = !inEvaluation_.empty();
}

void KTXSLTProcessor::BindGlobal(const KTString& name, bool parameter, KTBindingRecord record, KTXPathNode* owner) {
  KTBindingMap& own = parameter ? globalParameters_ : globalVariables_;
  own.insert_or_assign(name, std::move(record));
  UpdateGlobalSlot(name);
  if (owner) (parameter ? parameterOwners_ : variableOwners_)[name] = owner;
}

bool KTXSLTProcessor::MakeWayForGlobal(const KTString& name, bool parameter, const KTXPathNode* stylesheet) {
  KTBindingMap& own = parameter ? globalParameters_ : globalVariables_;
  KTBindingMap& other = parameter ? globalVariables_ : globalParameters_;
  if (!own.count(name) && !other.count(name)) return true;
  NodeMap& ownOwners = parameter ? parameterOwners_ : variableOwners_;
  NodeMap& otherOwners = parameter ? variableOwners_ : parameterOwners_;
  auto ownOwner = ownOwners.find(name);
  auto otherOwner = otherOwners.find(name);
  if (ownOwner != ownOwners.end() && ownOwner->second != stylesheet) {
    ownOwners.erase(ownOwner);
    own.erase(name);
    UpdateGlobalSlot(name);
    return true;
  }
  if (otherOwner != otherOwners.end() && otherOwner->second != stylesheet) {
    otherOwners.erase(otherOwner);
    other.erase(name);
    UpdateGlobalSlot(name);
    return true;
  }
  return false;
}

void KTXSLTProcessor::UnbindGlobal(const KTString& name, const KTXPathNode* declaration) {
  globalVariables_.erase(name);
  globalParameters_.erase(name);
  UpdateGlobalSlot(name);
  variableOwners_.erase(name);
  parameterOwners_.erase(name);
  evaluated_.erase(declaration);
}

bool KTXSLTProcessor::TakeRestart(const KTXPathNode* declaration, const KTExecFrame* frame) {
  auto restart = restartFrames_.find(declaration);
  if (restart == restartFrames_.end() || restart->second != frame) return false;
  restartFrames_.erase(restart);
  return true;
}

KTXPathNode* KTXSLTProcessor::FirstTopLevelDeclaration(KTXPathNode* stylesheet, const KTString& name) {
  auto [entry, made] = topLevelDeclarations_.try_emplace(stylesheet);
  DeclarationsByName& byName = entry->second;
  if (made) {
    for (const auto& child : stylesheet->Children()) {
      int kind = child->GetKind();
      if (kind == kXPathAttribute || kind == kXPathNamespace || kind == kXPathPI || kind == kXPathComment) continue;
      if (const KTString* declared = KTInstructionExecutor::DeclaredName(stylesheet_.FindDeclaration(child.get())))
        byName.try_emplace(*declared, child.get());
    }
  }
  auto found = byName.find(name);
  return found == byName.end() ? nullptr : found->second;
}

// ---- xsl:number ----

KTNumberingSet* KTXSLTProcessor::FindNumberingSet(const std::string& key) {
  auto found = numberingSets_.find(key);
  return found == numberingSets_.end() ? nullptr : found->second.get();
}

KTNumberingSet* KTXSLTProcessor::KeepNumberingSet(const std::string& key, std::unique_ptr<KTNumberingSet>&& set) {
  std::unique_ptr<KTNumberingSet>& slot = numberingSets_[key];
  slot = std::move(set);
  return slot.get();
}

void KTXSLTProcessor::ForgetNumberingSet(const std::string& key) { numberingSets_.erase(key); }
