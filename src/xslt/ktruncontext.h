// KTRunContext: what an instruction's executor may ask of the run, and
// nothing more. Executors (KTInstructionExecutor and its families),
// their frames (KTExecFrame) and the template lookups hold a KTRunContext,
// never the processor: the members below are named for what an
// instruction needs (push a frame, bind a top-level name, evaluate an
// expression, look up a template rule in the compiled stylesheet, warn).
//
// The processor is the one run context (KTXSLTProcessor derives from
// this class, which holds no state of its own); the members are inline
// and not virtual, defined after KTXSLTProcessor in ktxsltprocessor.h, so
// that a call costs what the processor's own member costs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ktstring.h"
#include "xml/ktxpathnode.h"
#include "xslt/ktcompiledstylesheet.h"

struct KTBindingRecord;
struct KTCompiledExpression;
struct KTCompiledValueTemplate;
struct KTEvaluationRequest;
class KTExecFrame;
class KTExecutorFactory;
struct KTNumberingSet;
class KTOutputSettings;
struct KTPatternRequest;
class KTTemplatePattern;
class KTXPathNodeFilters;
class KTXPathTreeContext;
class KTXPathValue;
struct KTXPathTypedValue;
class KTXSLTProcessor;

// Work an executor does in place of frames it would otherwise push: the
// frames left out, and how many of them would run a template. The one
// question executors ask about it is KTRunContext::MayRunInPlace.
struct KTInPlaceWork {
  int frames;
  int templates;
};
// One instruction's frame: a binding, an xsl:if's test, an xsl:when's test
// or the xsl:when or xsl:otherwise whose content runs in place.
inline constexpr KTInPlaceWork kInstructionInPlace{1, 0};
// An xsl:choose's frame and that of the branch it chooses.
inline constexpr KTInPlaceWork kChoiceInPlace{2, 0};
// A template rule's frame, its template's body empty.
inline constexpr KTInPlaceWork kEmptyTemplateInPlace{1, 1};
// A template rule's frame and that of the one xsl:value-of of its body.
inline constexpr KTInPlaceWork kValueOfTemplateInPlace{2, 1};

class KTRunContext {
 public:
  KTRunContext(const KTRunContext&) = delete;
  KTRunContext& operator=(const KTRunContext&) = delete;

  // ---- Frames ----
  KTExecFrame* TopFrame() const;
  void PushFrame(std::unique_ptr<KTExecFrame> frame);
  // The top frame moves to the frames the end of the step deletes.
  KTExecFrame* PopFrame();
  // Frames on the stack and frames hosted in place.
  int FrameDepth() const;
  // Called once by the template executor of the top frame.
  void EnterTemplateFrame();
  // Frames run in place (KTXSLTProcessor::HostFrame, EndHostedContent).
  void HostFrame(KTExecFrame* host, KTXPathNode* child, KTXPathNode* resumeAfter = nullptr, int closes = 0);
  KTXPathNode* EndHostedContent(const KTExecFrame* host);
  // Whether the work of `work`'s frames may be done without them: the run
  // decides, from the limits its loop checks (KTXSLTProcessor::MayRunInPlace).
  bool MayRunInPlace(KTInPlaceWork work) const;
  // The executor of each kind of node.
  const KTExecutorFactory& Executors() const;
  // Keeps a tree made during the run until the next run.
  void RegisterTree(std::unique_ptr<KTXPathNode> root);

  // ---- The compiled stylesheet (rules, records, keys, aliases, ...) ----
  // Read-only: what a module's declarations add while the run walks them
  // goes through the members below.
  const KTCompiledStylesheet& Stylesheet() const;
  // Compiles a module's stylesheet document when xsl:import or xsl:include
  // first enters it.
  void CompileModule(KTXPathNode* root);
  // A module's xsl:template rules, the import precedence of the next
  // module, the first precedence of the modules a module imports
  // (xsl:apply-imports), and the rule order once a module is done.
  void RegisterModuleTemplate(KTXPathNode* templateElement, int precedence);
  void AdvanceImportPrecedence();
  void SetImportSubtreeStart(int precedence, int start);
  void SortTemplateRules();
  // A top-level xsl:variable or xsl:param declaration, recorded as it is met.
  void RegisterGlobal(const KTString& name, KTXPathNode* declaration);
  // An xsl:attribute-set declaration, and what a use-attribute-sets
  // attribute runs (worked out on first use).
  void AddAttributeSet(const KTString& expandedName, KTXPathNode* declaration);
  const std::vector<KTXPathNode*>& AttributeSetInstructions(KTXPathNode* useAttribute);
  // An xsl:namespace-alias declaration, by prefix and by namespace URI.
  void AddNamespaceAlias(const char16_t* key, const char16_t* value);
  void AddNamespaceAliasUri(const KTString& stylesheetUri, const KTString& resultPrefix, const KTString* resultUri);
  // The namespace sets of a stylesheet element, kept once worked out.
  const KTCompiledStylesheet::StylesheetNamespaces& KeepStylesheetNamespaces(
      const KTXPathNode* stylesheet, KTCompiledStylesheet::StylesheetNamespaces sets);
  // The settings xsl:output declarations fill.
  KTOutputSettings& OutputSettings();

  // ---- Expressions ----
  bool CompileExpression(const KTCompiledExpression& compiled, const KTEvaluationRequest& request,
                         KTXPathValue* result);
  bool CompileScalar(const KTCompiledExpression& compiled, const KTEvaluationRequest& request, KTXPathValue* result,
                     KTXPathTypedValue* scalar);
  bool StringOfSimpleExpression(const KTCompiledExpression& compiled, const KTXPathValue& contextValue, int position,
                                KTString& out);
  const KTCompiledExpression* PrecompileExpressionAt(KTXPathNode* stylesheetNode, const KTString& text,
                                                     int restrictions, bool deferErrors = false);
  const KTCompiledValueTemplate* PrecompileValueTemplate(KTXPathNode* attribute, bool deferErrors = false);
  // Patterns over a whole document (KTXSLTProcessor::EvaluatePattern).
  bool EvaluatePattern(KTXPathValue* out, const KTCompiledExpression& pattern, const KTPatternRequest& request);
  const KTXPathValue& PatternContexts(KTXPathNode* root);
  void VisitPatternContexts(KTXPathNode* root, const std::function<void(KTXPathNode*)>& visit);
  void VisitNodeMatches(KTXPathNode* root, const KTTemplatePattern& pattern, const KTXPathNodeFilters* filters,
                        const std::function<void(KTXPathNode*)>& visit);
  KTXPathTreeContext* TreeContext() const;

  // ---- Top-level variables and parameters ----
  bool TopLevelVariableFlag() const;
  void SetTopLevelVariableFlag(bool value);
  bool DeferringGlobals() const;
  void SetDeferringGlobals(bool value);
  void BeginGlobalEvaluation(KTXPathNode* declaration);
  void EndGlobalEvaluation(KTXPathNode* declaration);
  bool IsBeingEvaluated(const KTXPathNode* declaration) const;
  bool EvaluatingGlobals() const;
  bool IsGlobalEvaluated(const KTXPathNode* declaration) const;
  void BindGlobal(const KTString& name, bool parameter, KTBindingRecord record, KTXPathNode* owner);
  bool MakeWayForGlobal(const KTString& name, bool parameter, const KTXPathNode* stylesheet);
  void UnbindGlobal(const KTString& name, const KTXPathNode* declaration);
  void ExpectRestart(const KTXPathNode* declaration, const KTExecFrame* frame);
  bool TakeRestart(const KTXPathNode* declaration, const KTExecFrame* frame);
  KTXPathNode* FirstTopLevelDeclaration(KTXPathNode* stylesheet, const KTString& name);
  const KTString& UnknownVariableName() const;
  bool StartModule(const KTXPathNode* stylesheet);

  // ---- Modules ----
  KTXPathNode* GetDocument(const KTString* baseUri, const KTString& href, bool stylesheetWalk,
                           KTXPathNode* hrefNode = nullptr);
  void ResolveIncludes(KTXPathNode* element, KTXPathNode* topStylesheet);
  bool ClaimModule(const KTXPathNode* root);
  void CheckStylesheetDocument(KTXPathNode* root) const;
  bool IsBeingIncluded(const KTXPathNode* root) const;
  // Whether the chain of documents entered is as long as the limit allows.
  bool IsIncludeChainFull() const;
  void EnterStylesheetDocument(KTXPathNode* root);
  void LeaveStylesheetDocument();
  KTXPathNode* OwningStylesheetElement(KTXPathNode* topLevelElement) const;
  // The namespace sets a template element runs with, once its first start
  // has found them.
  const KTCompiledStylesheet::StylesheetNamespaces* FindTemplateNamespaces(const KTXPathNode* element);
  void RememberTemplateNamespaces(const KTXPathNode* element, const KTCompiledStylesheet::StylesheetNamespaces* sets);

  // ---- The result ----
  void SetMainResultStarted();
  int NextGeneratedPrefixNumber();
  const KTString* KeepString(const KTString& text);
  const std::vector<KTString>* FindDeclarationOrder(const KTPrefixMap* map) const;
  void KeepDeclarationOrder(KTPrefixMapRef map, std::vector<KTString> prefixes);
  // xsl:number's sets of matching nodes: the one kept under a key (null
  // when there is none), and keeping a new one under a key.
  KTNumberingSet* FindNumberingSet(const std::string& key);
  KTNumberingSet* KeepNumberingSet(const std::string& key, std::unique_ptr<KTNumberingSet>&& set);
  void ForgetNumberingSet(const std::string& key);

  // ---- Messages and warnings ----
  void SetMessage(const char16_t* text, bool terminate, KTXPathNode* instruction = nullptr);
  void Warn(const KTXPathNode* node, const KTString& text);

 protected:
  KTRunContext() = default;
  ~KTRunContext() = default;

 private:
  KTXSLTProcessor& Processor();
  const KTXSLTProcessor& Processor() const;
};
