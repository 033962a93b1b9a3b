// KTXSLTProcessor: the engine object of a transformation. It owns the frame
// stack of the stack machine and the state of one run (bindings of top-level
// variables and parameters, registered trees, messages), keeps the
// command-line parameters across runs, and gives executors their executor
// factory. Prepare strips the stylesheet and starts a run; every Step runs
// one Start or Continue of the top frame's executor; when the last frame is
// popped the result tree stays with the processor (ResultRoot) until
// Serialize writes it.
#pragma once

#include <algorithm>
#include <utility>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ktstring.h"
#include "xml/ktxpathnode.h"
#include "xpath/ktxpathelementindex.h"
#include "xpath/ktxpathvalue.h"
#include "xpath/ktxsltfunctionservices.h"
#include "xslt/ktattributesets.h"
#include "xslt/ktbindings.h"
#include "xslt/ktcompiledstylesheet.h"
#include "xslt/ktcompiledexpression.h"
#include "xslt/ktexecframe.h"
#include "xslt/ktexecutorfactory.h"
#include "xslt/ktruncontext.h"
#include "xslt/ktspacerules.h"
#include "xslt/ktxsltengine.h"
#include "xslt/ktxsltkeywords.h"
#include "xslt/output/ktoutputsettings.h"
#include "xslt/output/ktresultserializer.h"

class KTCompiledTemplate;
class KTDeclKey;
class KTDeclRecord;
class KTDecimalFormat;
class KTKeyTable;
struct KTNumberingSet;
class KTExecFrame;
class KTXPathExpression;
class KTXSLTError;
class KTTemplatePattern;
class KTTemplateRuleIndex;
class KTXPathNodeFilters;
class KTStaticCheck;
class KTSchemaServices;
class KTStaticCheck;
class KTStylesheetCompiler;
class KTXNode;
class KTXPathTreeContext;
struct KTWrapOptions;
class KTXSLTXPathExpression;

// One evaluation of a compiled expression: the stylesheet node it belongs
// to (whose in-scope prefixes resolved it and for which errors are
// reported), the root absolute paths start at (null: the context node's
// document), the current node list and the 1-based context position in it
// (-1 makes every node of the list a context node at once: position and
// size 1, the first node the XSLT current node), the variables in scope
// before the global variables and parameters, and whether the value may be
// a result tree fragment.
struct KTEvaluationRequest {
  KTXPathNode* stylesheetNode = nullptr;
  KTXPathNode* evaluationRoot = nullptr;
  const KTXPathValue* contextValue = nullptr;
  int position = 0;
  const KTVariableSource* variables = nullptr;
  bool allowFragment = false;
  // Only whether the value is true counts (an xsl:if or xsl:when test): a
  // location path may stop at the first node it finds.
  bool existence = false;
};

// Where a pattern is evaluated: the context nodes (in document order) of
// the document of `root`, all at once; the stylesheet node that resolves
// its prefixes and that its errors point at; whether in the private
// expression object; the variables only the patterns of xsl:number see.
struct KTPatternRequest {
  KTXPathNode* root = nullptr;
  const KTXPathValue* contexts = nullptr;
  KTXPathNode* stylesheetNode = nullptr;
  bool privateEvaluation = false;
  const KTVariableSource* variables = nullptr;
};

class KTXSLTProcessor : public KTXSLTEngine, public KTXSLTFunctionServices, public KTRunContext {
 public:
  using NodeMap = std::map<KTString, KTXPathNode*>;

  KTXSLTProcessor();
  ~KTXSLTProcessor() override;
  KTXSLTProcessor(const KTXSLTProcessor&) = delete;
  KTXSLTProcessor& operator=(const KTXSLTProcessor&) = delete;

  // ---- KTXSLTEngine ----
  void SetTreeContext(KTXPathTreeContext* context) override;
  // Strips and compiles the stylesheet (compile errors are thrown as
  // KTXSLTError), gives both roots a document URI when they have none and
  // starts a run. A stylesheet root without an element child is
  // refused with KTXSLTError code 38 ("Not a root element") for the root.
  void Prepare(KTXPathNode* stylesheetRoot, KTXPathNode* sourceRoot) override;
  void SetGlobalVariables(KTBindingMap map) override {
    globalVariables_ = std::move(map);
    globalSlots_.clear();
  }
  KTBindingMap* GlobalVariables() override { return &globalVariables_; }
  void SetGlobalParameters(KTBindingMap map) override {
    globalParameters_ = std::move(map);
    globalSlots_.clear();
  }
  KTBindingMap* GlobalParameters() override { return &globalParameters_; }
  // The top-level slot of the name (see KTVariableSlots) follows the maps
  // above: called whenever a binding of the name is made or dropped there.
  void UpdateGlobalSlot(const KTString& name);
  // The top-level binding in a slot, or null (none made yet, or the slot is
  // not kept: the caller then looks the name up).
  const KTBindingRecord* GlobalSlot(int slot) const {
    return slot >= 0 && static_cast<size_t>(slot) < globalSlots_.size() ? globalSlots_[static_cast<size_t>(slot)]
                                                                         : nullptr;
  }
  // Serialises the result tree with the settings xsl:output gave; the text
  // stays valid until the next Serialize.
  const char16_t* Serialize() override;
  // Discards the previous run (everything but the command-line parameters,
  // the tree context and the executor factory) and pushes the first frame.
  void Start() override;
  // One step of the top frame; false when the stack is empty. Errors of the
  // executors pass through as KTXSLTError (a refused result-tree placement
  // becomes code 7 for the current instruction), the stack left as it was.
  bool Step() override;
  // Steps until a step reports failure (false), or the run is terminated,
  // the stack empties, or the stack holds more than `frames` frames or
  // more than `templates` templates are being run (true): the run loop's
  // steps between its checks, without a call of its own each.
  bool StepWithin(int frames, int templates);
  // Sets the top frame's node to run; false on an empty stack.
  bool SetCurrentInstruction(KTXPathNode* node) override;
  KTXPathNode* CurrentInstruction() override;
  KTEvaluationRecord& LastEvaluation(KTEvaluationRecord& out) override;
  const KTFrameStack* FrameStack() override { return &frames_; }

  // ---- Documents, loaded by the subclass ----
  // The document at an absolute URL, loaded once per URL; null (after the
  // subclass has reported why) when it cannot be loaded.
  virtual KTXNode* LoadDocument(const char16_t* url) = 0;
  // The document document() names (XSLT 1.0 §12.1): as LoadDocument, but a
  // failure is left to the caller, which may go on with an empty node-set;
  // `reason` then says why, when the subclass can tell.
  virtual KTXNode* LoadReferencedDocument(const char16_t* url, KTString& reason) { return LoadDocument(url); }
  // A module's document for GetDocument: as LoadDocument. `stylesheetWalk`
  // says that the walk wrapping modules as stylesheets asks, which may be
  // given a tree whose lone white-space texts its view leaves out are
  // already deleted.
  virtual KTXNode* LoadModule(const char16_t* url, bool stylesheetWalk) { return LoadDocument(url); }
  // Makes the next LoadDocument of the URL load the document afresh, leaving
  // the tree loaded before to its holders; false when the processor cannot
  // (its documents are then never changed after they are loaded).
  virtual bool ForgetDocument(const char16_t* url) { return false; }
  // What the load of `document` (by LoadModule or LoadReferencedDocument)
  // found of its text, for its wrap (KTWrapOptions::textsWithoutCr,
  // textsPlain): a text without a CR or a reference spares the wrap its
  // searches for them. Here: nothing is known.
  virtual void DescribeLoadedText(const KTXNode* document, KTWrapOptions& options) const {}
  // A new schema model for a document about to be wrapped.
  virtual std::unique_ptr<KTSchemaServices> NewSchemaModel() = 0;
  // The unparsed entities of the document of `root` by name, each with the
  // absolute URI of its system identifier, resolved against the resource
  // that declares it (XML 1.0 §4.2.2). Here: those of the internal subset,
  // resolved against the document's URI; a subclass that loads documents
  // reads the external subset too.
  virtual void CollectUnparsedEntities(const KTXPathNode* root, std::unordered_map<KTString, KTString>& entities);
  // The system identifier of an unparsed entity from its definition as
  // written ('SYSTEM "uri" NDATA n' or 'PUBLIC "id" "uri" NDATA n'); false
  // for a parsed entity.
  static bool UnparsedSystemId(std::u16string_view definition, KTString& systemId);
  // `systemId` made absolute against the URI or path `base` (unchanged when
  // it is absolute already or there is no base), as a URI: a local file's
  // path becomes a "file:" URI, and characters a URI may not hold are
  // escaped (XML 1.0 §4.2.2).
  static KTString ResolveSystemId(const KTString& systemId, const KTString* base);

  // ---- Included and imported stylesheets ----
  // The XPath view of the document at `href` (resolved against `baseUri`
  // when it is relative), stripped by the stylesheet walk when
  // `stylesheetWalk` is set, else by the document walk. One view per URL,
  // kept until the next Prepare (the compiled records, key definitions and
  // decimal formats of a stylesheet refer to its nodes); null when the
  // document cannot be loaded (the subclass has said why). KTXSLTError 7
  // when a loaded document cannot be wrapped; kCannotLoad, placed at
  // `hrefNode`, when a module that came from the network names a local file.
  KTXPathNode* GetDocument(const KTString* baseUri, const KTString& href, bool stylesheetWalk,
                           KTXPathNode* hrefNode = nullptr);
  // The URL GetDocument gives an href found in a module of URL baseUri (the
  // key of its module cache and the base of the module's own hrefs).
  static KTString ModuleUrl(const KTString* baseUri, const KTString& href);
  // Throws error 42, naming the document, when its schema model says that
  // some of its entity references could not be expanded.
  static void ThrowIfExpansionStopped(const KTSchemaServices& model, const KTString& url);
  // Replaces every xsl:include child of `element` by the top-level elements
  // of the included stylesheet (its own includes first); xsl:import
  // elements of included stylesheets move to `topStylesheet`, after its own
  // imports. The first include of a module moves its nodes; later ones copy
  // them. Nodes placed under `topStylesheet` are compiled there.
  // KTXSLTError 49 (xsl:import after another element), 23 (no href), 44
  // (not loadable, at the href) and 45 (a stylesheet that is already being
  // included or imported).
  void ResolveIncludes(KTXPathNode* element, KTXPathNode* topStylesheet);
  // True the first time a module's document is asked for by an include or
  // an import: its own top-level nodes have not been placed anywhere yet,
  // so an include may move them instead of copying them.
  bool ClaimModule(const KTXPathNode* root) { return claimedModules_.insert(root).second; }
  // The stylesheet element of a stylesheet document: the first xsl:stylesheet
  // or xsl:transform child of the root, else its first child after leading
  // attribute, namespace, processing-instruction and comment nodes; the root
  // itself when it has no other child.
  KTXPathNode* FindStylesheetElement(KTXPathNode* root) const;
  // Refuses a stylesheet document whose document element is neither an
  // xsl:stylesheet or xsl:transform element in the XSLT namespace nor a
  // literal result element with an xsl:version attribute (XSLT 1.0 §2.2,
  // §2.3): KTXSLTError 38 at that element, or at the root without one.
  void CheckStylesheetDocument(KTXPathNode* root) const;
  // Gives a module whose document element is a literal result element with
  // xsl:version the shape XSLT 1.0 §2.3 says it stands for: an
  // xsl:stylesheet element of that version holding one template rule for
  // "/" whose content is the literal result element.
  void WrapSimplifiedStylesheet(KTXPathNode* root);
  // The documents of the stylesheets being run or included, innermost last
  // (the stylesheet executor enters its document's root at its start and
  // leaves it when it finishes); emptied by Start.
  void EnterStylesheetDocument(KTXPathNode* root) { includeStack_.push_back(root); }
  // Leaves the innermost document entered; nothing when none is.
  void LeaveStylesheetDocument() {
    if (!includeStack_.empty()) includeStack_.pop_back();
  }
  // How many documents are entered, and whether that many are as many as
  // may include or import one another in a chain (kMaxIncludeDepth), so
  // that no further one may be loaded.
  size_t IncludeDepth() const { return includeStack_.size(); }
  bool IsIncludeChainFull() const { return includeStack_.size() >= kMaxIncludeDepth; }
  // The stylesheet element whose own child a top-level element is: that of
  // the document it was written in, also for a node an xsl:include placed
  // in another stylesheet.
  KTXPathNode* OwningStylesheetElement(KTXPathNode* topLevelElement) const;
  // The namespace sets of a stylesheet element (KTCompiledStylesheet).
  using StylesheetNamespaces = KTCompiledStylesheet::StylesheetNamespaces;
  // Remembers the sets of a template element found at its first start, so
  // that later starts need not walk to its stylesheet again (forgotten with
  // the sets, and by Start).
  void RememberTemplateNamespaces(const KTXPathNode* element, const StylesheetNamespaces* sets) {
    namespacesByTemplate_.emplace(element, sets);
  }
  // The sets found for a template element (null when none yet), through a
  // memo of the last two elements asked for: a run starts one template
  // after another, often the same one, or goes back and forth between two
  // (an element's rule and its text's).
  const StylesheetNamespaces* FindTemplateNamespaces(const KTXPathNode* element) {
    if (element == memoTemplate_) return memoTemplateSets_;
    if (element == memoTemplateBefore_) {
      std::swap(memoTemplate_, memoTemplateBefore_);
      std::swap(memoTemplateSets_, memoTemplateSetsBefore_);
      return memoTemplateSets_;
    }
    auto found = namespacesByTemplate_.find(element);
    if (found == namespacesByTemplate_.end()) return nullptr;
    memoTemplateBefore_ = memoTemplate_;
    memoTemplateSetsBefore_ = memoTemplateSets_;
    memoTemplate_ = element;
    memoTemplateSets_ = found->second;
    return memoTemplateSets_;
  }
  // How many stylesheet documents may include or import one another in a
  // chain: includes resolve by recursion and each is checked against the
  // whole stack, so a longer chain is refused as a document that cannot be
  // included or imported.
  static constexpr size_t kMaxIncludeDepth = 1000;
  // How many nodes the includes of one stylesheet may copy in all: a file
  // included twice by a file included twice ... grows geometrically, so a
  // larger total is refused as a document that cannot be included.
  static constexpr size_t kMaxIncludedNodes = size_t{1} << 22;
  // True when the document of `root` (the same tree, or one loaded from the
  // same URI) is on the include stack.
  bool IsBeingIncluded(const KTXPathNode* root) const;
  // The root of the stylesheet document a stylesheet node comes from (what
  // document('') gives): the root of its tree, or, for a node an include
  // placed, the root of the document it came from (filled again first when
  // its nodes were moved out).
  KTXPathNode* StylesheetRootOf(KTXPathNode* node) const;
  // An included module whose top-level nodes an include moved out of its
  // document (instead of copying them): its stylesheet element keeps its
  // leading attributes and namespace nodes; the nodes are listed in their
  // order with what they showed there.
  struct MovedModule {
    struct Entry {
      KTXPathNode* node;
      // False for a node the module's own includes had placed there.
      bool own;
      KTPrefixMapRef elementMap;  // the maps the node showed in the module
      KTPrefixMapRef attributeMap;
    };
    KTXPathNode* element;
    KTPrefixMapRef elementMap;  // the element's maps when they were moved
    KTPrefixMapRef attributeMap;
    std::vector<Entry> entries;
  };
  // Records the nodes just taken out of a module's stylesheet element.
  void RecordMovedModule(KTXPathNode* root, MovedModule moved) { movedModules_[root] = std::move(moved); }
  void ForgetMovedModule(const KTXPathNode* root) { movedModules_.erase(root); }

  // The expression object of the run (made by Start).
  KTXSLTXPathExpression* Expression() const { return expression_.get(); }

  // ---- Frame stack ----
  KTExecFrame* TopFrame() const { return frames_.empty() ? nullptr : frames_.back().get(); }
  void PushFrame(std::unique_ptr<KTExecFrame> frame);
  // Moves the top frame to the finished frames, which the end of the current
  // Step deletes; the caller may use it until then. Null on an empty stack.
  KTExecFrame* PopFrame();
  // Frames hosted in place (HostFrame) count as if they were on the stack.
  int FrameDepth() const { return static_cast<int>(frames_.size() + hosted_.size()); }
  // `host`, the top frame, runs the content of `child` itself, in place of
  // the frame `child` would have above it (or above the frame of the
  // previous call's child, for the same host): until the content is done
  // (EndHostedContent) or `host` is popped, that frame counts in
  // FrameDepth, and an error that passes Step meanwhile puts it back (as
  // started, with `child` as its own node), as does a terminating
  // xsl:message, so that the stack shows what it would have shown.
  // `resumeAfter`, when given, is the instruction of the host's own
  // sequence after which it goes on once the content is done; `closes`
  // is the number of hosted frames that end then, this one included.
  // Called only for frames MayRunInPlace allowed to be left out.
  void HostFrame(KTExecFrame* host, KTXPathNode* child, KTXPathNode* resumeAfter = nullptr, int closes = 0) {
    hosted_.push_back({host, child, resumeAfter, closes});
  }
  // The content run by `host` in place of the innermost frame it hosts has
  // run: when that frame was hosted with an instruction to resume after,
  // the frames it closes end and the instruction is returned; else null.
  KTXPathNode* EndHostedContent(const KTExecFrame* host) {
    if (hosted_.empty() || hosted_.back().host != host || !hosted_.back().resumeAfter) return nullptr;
    KTXPathNode* after = hosted_.back().resumeAfter;
    hosted_.resize(hosted_.size() - static_cast<size_t>(hosted_.back().closes));
    return after;
  }
  // The number of template rules and named templates being run (frames that
  // run an xsl:template, the built-in rules' included): the depth that
  // -xslstack limits.
  int TemplateDepth() const { return templateDepth_; }
  // Called once by the template executor of the top frame.
  void EnterTemplateFrame() { ++templateDepth_; }
  // The depths within which the run loop's check before each step is known
  // to pass and to change nothing (-1: none are known, as when the
  // processor is stepped by hand or every step is checked). Set by the run
  // loop (KTStepToEnd) for the run.
  void SetQuietDepths(int frames, int templates) {
    quietFrames_ = frames;
    quietTemplates_ = templates;
  }
  // The one question an executor asks before it does in place the work of
  // frames it would otherwise push (templates and bodies run without frames
  // of their own): whether that work, which would take `work.frames` more
  // frames with `work.templates` more templates among them (the kinds of
  // work are named in ktruncontext.h), may be done here. Yes only
  // when every one of those steps would have stayed within the quiet depths,
  // so that the run loop's check would have passed each of them unchanged
  // (the depth limit holds for work done in place as for steps), and no
  // top-level binding is being evaluated (its frames step with recovery
  // from forward references).
  bool MayRunInPlace(KTInPlaceWork work) const {
    return FrameDepth() + work.frames <= quietFrames_ && templateDepth_ + work.templates <= quietTemplates_ &&
           !topLevelVariable_;
  }
  // Keeps a tree made during the run until the next Start.
  void RegisterTree(std::unique_ptr<KTXPathNode> root);

  // The root of the result tree: the first frame's while the run goes on,
  // the processor's own once the last frame has been popped; null before a
  // run.
  KTXPathNode* ResultRoot() const;

  // ---- Output ----
  // The settings of the last Serialize (the method chosen, the encoding);
  // the front end reads the output encoding here.
  KTOutputSettings& GetOutputSettings() { return serializer_.GetOutputSettings(); }
  // The front end sets the serialiser's newline and default encoding.
  KTResultSerializer& Serializer() { return serializer_; }
  // With an output sink set on the serialiser before the run, the main
  // result is written while it is made: every kStepsBetweenWrites steps
  // once the template for the root has started, the serialiser writes and
  // frees what is final (KTResultSerializer::WriteFinalPart), so that a
  // large result of small nodes is never held whole. Serialize writes the
  // rest. An output error met on the way is kept and thrown by Serialize,
  // as it would have been at the end.
  void SetWriteResultInParts(bool inParts) { writeInParts_ = inParts; }
  void SetMainResultStarted() { mainResultStarted_ = true; }
  // For tests: the steps between writes (0: the default), and the most
  // result nodes alive at any write (counted only when asked for).
  void SetStepsBetweenWrites(int steps) { stepsBetweenWrites_ = steps > 0 ? steps : kStepsBetweenWrites; }
  void SetCountLiveResultNodes(bool count) { countLiveResultNodes_ = count; }
  size_t PeakLiveResultNodes() const { return peakLiveResultNodes_; }

  // ---- Command-line parameters ----
  // "name=expression": the text is split at the first '=', neither part
  // trimmed; the first parameter of a name wins. Without '=' throws
  // KTXSLTError code 6 with no node.
  void AddParameter(const char16_t* text);
  const std::map<KTString, KTString>& Parameters() const { return parameters_; }

  // ---- Expression evaluation ----
  // Evaluates the compiled expression as `request` says (see
  // KTEvaluationRequest) into `result`. An expression compiled with
  // restrictions evaluates a pattern. Throws KTXSLTError: the compile error
  // a forwards-compatible text kept, code 1 with the XPath error kind and
  // function index when the evaluation fails. Returns true.
  bool CompileExpression(const KTCompiledExpression& compiled, const KTEvaluationRequest& request,
                         KTXPathValue* result);
  // The same for a caller that reads the value as a boolean, a number or a
  // string: where the program's top is an operator expression, its number
  // or boolean goes into `scalar` (kind kNumber or kBoolean) without a
  // KTXPathValue and `result` is left alone; otherwise `scalar`'s kind is
  // kNodeSet and the value is in `result`.
  bool CompileScalar(const KTCompiledExpression& compiled, const KTEvaluationRequest& request, KTXPathValue* result,
                     KTXPathTypedValue* scalar);
  // The string value of "." or of one child or attribute step ("name",
  // "@name", "text()", "*", "node()") at the context position, as
  // CompileExpression and string() would give it, without its node-set: the
  // first node the step selects. False, having changed nothing, for any
  // other expression or context; the caller then evaluates it in full.
  // The same for name(), local-name() and normalize-space() of the context
  // node.
  bool StringOfSimpleExpression(const KTCompiledExpression& compiled, const KTXPathValue& contextValue, int position,
                                KTString& out) {
    if (compiled.shape == KTCompiledExpression::kShapeSelf || compiled.shape == KTCompiledExpression::kShapeSteps)
      return StringOfSimpleShape(compiled, contextValue, position, out);
    return compiled.contextFunction != KTSimpleSelect::ContextFunction::kNone &&
           StringOfContextFunction(compiled, contextValue, position, out);
  }
  // Compiles a text of the stylesheet when the stylesheet is compiled: a
  // syntax error anywhere is reported before the run (code 6, 46 for a
  // refused variable reference), at `stylesheetNode`. Equal texts of equal
  // restrictions share one compiled expression, which the processor owns.
  // With `deferErrors` (a forwards-compatible part of the stylesheet) the
  // error is kept in the result for its evaluation to throw.
  const KTCompiledExpression* PrecompileExpression(KTXPathNode* stylesheetNode, const KTString& text,
                                                   int restrictions, bool deferErrors = false);
  // The same for the place `stylesheetNode`, which the compile resolves
  // variable references for: a text that names variables and was compiled
  // for another place is compiled again, as the slots its references read
  // may differ there. The text stays shared for later lookups.
  const KTCompiledExpression* PrecompileExpressionAt(KTXPathNode* stylesheetNode, const KTString& text,
                                                     int restrictions, bool deferErrors = false);
  // The same for a pattern, which must also keep to the pattern grammar
  // (XSLT 1.0 §5.2): error 6 at the first part outside it, or error 1 with
  // XPath kind 12 for an axis other than child or attribute. A template
  // rule's pattern is only checked (its alternatives are compiled apart):
  // null then.
  // With `check`, a pattern that compiles is also read by the checks of
  // function calls and prefixes.
  const KTCompiledExpression* PrecompilePattern(KTXPathNode* stylesheetNode, const KTString& text,
                                                int restrictions, bool deferErrors = false,
                                                KTStaticCheck* check = nullptr);
  // Cuts an attribute value template into its runs and compiles each
  // expression in it. A value without braces shares one plain template,
  // which stands for the attribute's own value.
  const KTCompiledValueTemplate* PrecompileValueTemplate(KTXPathNode* attribute, bool deferErrors = false);
  // The same as CompileExpression in a private expression object, which
  // loads no documents.
  bool EvaluateExpression(const KTCompiledExpression& compiled, const KTEvaluationRequest& request,
                          KTXPathValue* result);
  // The value of one command-line parameter's compiled text in the context
  // of the top frame; unprefixed names in it are in no namespace, whatever
  // default namespace the stylesheet declares.
  KTXPathValue* EvaluateParameterValue(KTXPathValue* result, const KTCompiledExpression& compiled);

  // ---- The compiled stylesheet ----
  KTCompiledStylesheet& Stylesheet() { return stylesheet_; }
  const KTCompiledStylesheet& Stylesheet() const { return stylesheet_; }

  // ---- State shared with the executors ----
  KTExecutorFactory& Executors() { return executors_; }
  KTXPathTreeContext* TreeContext() const { return treeContext_; }
  KTXPathNode* StylesheetRoot() const { return stylesheetRoot_; }
  KTXPathNode* SourceRoot() const { return sourceRoot_; }
  int NextGeneratedPrefixNumber() { return ++generatedPrefixCounter_; }
  // The prefixes of a namespace scope in the order its bindings are declared
  // on a copy (ktresulttree.cpp), by the prefix map's address; the entry
  // holds the map, so that the address stays its own. Made once per map and
  // run.
  struct DeclarationOrder {
    KTPrefixMapRef map;
    std::vector<KTString> prefixes;
  };
  // The order worked out for a prefix map; null when none yet.
  const std::vector<KTString>* FindDeclarationOrder(const KTPrefixMap* map) const {
    auto found = declarationOrders_.find(map);
    return found == declarationOrders_.end() ? nullptr : &found->second.prefixes;
  }
  // Keeps the order of a map's prefixes for the rest of the run.
  void KeepDeclarationOrder(KTPrefixMapRef map, std::vector<KTString> prefixes) {
    const KTPrefixMap* key = map.get();
    declarationOrders_[key] = DeclarationOrder{std::move(map), std::move(prefixes)};
  }
  // A string made during the run, kept until the next Start (a namespace
  // URI when there is no tree context to intern it).
  const KTString* KeepString(const KTString& text) {
    ownedStrings_.push_back(std::make_unique<KTString>(text));
    return ownedStrings_.back().get();
  }

  // Top-level xsl:variable and xsl:param declarations under evaluation (the
  // frames then step with recovery) and those already evaluated.
  bool TopLevelVariableFlag() const { return topLevelVariable_; }
  void SetTopLevelVariableFlag(bool value) { topLevelVariable_ = value; }
  // A top-level declaration's evaluation starts (it joins the stack of those
  // under evaluation) and ends (its last entry leaves the stack, it counts
  // as evaluated, and the flag above says whether others still are).
  void BeginGlobalEvaluation(KTXPathNode* declaration) { inEvaluation_.push_back(declaration); }
  void EndGlobalEvaluation(KTXPathNode* declaration);
  bool IsBeingEvaluated(const KTXPathNode* declaration) const {
    return std::find(inEvaluation_.begin(), inEvaluation_.end(), declaration) != inEvaluation_.end();
  }
  bool EvaluatingGlobals() const { return !inEvaluation_.empty(); }
  // A set: a stylesheet with many top-level declarations asks once for each.
  bool IsGlobalEvaluated(const KTXPathNode* declaration) const { return evaluated_.count(declaration) != 0; }
  // The top-level binding of a name, a parameter's or a variable's, made by
  // a declaration of the stylesheet element `owner` (null: no owner is
  // recorded).
  void BindGlobal(const KTString& name, bool parameter, KTBindingRecord record, KTXPathNode* owner);
  // Makes way for a top-level binding of `name` by the stylesheet element
  // `stylesheet`: a binding of the name (variable or parameter) that
  // another stylesheet element made is dropped, as a later module's binding
  // replaces it. False when the name stays bound by `stylesheet` itself
  // (two bindings of one import precedence); true when nothing binds it.
  bool MakeWayForGlobal(const KTString& name, bool parameter, const KTXPathNode* stylesheet);
  // Drops every top-level binding of `name`, its owners, and the evaluated
  // mark of `declaration`: a module imported again binds its names anew.
  void UnbindGlobal(const KTString& name, const KTXPathNode* declaration);
  // Top-level variables and parameters are gathered while the modules are
  // processed (KTCompiledStylesheet::RegisterGlobal) and evaluated once all
  // are.
  bool DeferringGlobals() const { return deferringGlobals_; }
  void SetDeferringGlobals(bool value) { deferringGlobals_ = value; }
  // Records that the module of a stylesheet element starts in this run:
  // false when it had started already (it is being imported again).
  bool StartModule(const KTXPathNode* stylesheet) { return startedModules_.insert(stylesheet).second; }
  // A declaration whose evaluation a forward reference interrupted, with
  // the frame that evaluates it again: it stays on the in-evaluation stack,
  // so that a declaration met again before its restart is a cycle.
  void ExpectRestart(const KTXPathNode* declaration, const KTExecFrame* frame) {
    restartFrames_[declaration] = frame;
  }
  // True, the restart then forgotten, when `frame` is the one expected to
  // evaluate `declaration` again.
  bool TakeRestart(const KTXPathNode* declaration, const KTExecFrame* frame);
  // The first top-level variable or parameter named `name` of a stylesheet
  // element (null: none), through an index of its declarations made on the
  // first ask (by the forward-reference recovery), emptied by Start.
  KTXPathNode* FirstTopLevelDeclaration(KTXPathNode* stylesheet, const KTString& name);
  using DeclarationsByName = std::unordered_map<KTString, KTXPathNode*>;
  const KTString& UnknownVariableName() const { return unknownVariableName_; }
  void SetUnknownVariableName(const KTString& name) { unknownVariableName_ = name; }

  // ---- Patterns ----
  // The node-set the pattern selects in the document of `node`: the
  // pattern is evaluated with the root and every node but attributes and
  // namespace nodes as context nodes at once.
  bool MatchesPattern(KTXPathValue* out, const KTCompiledExpression& pattern, KTXPathNode* node,
                      KTXPathNode* stylesheetNode, bool privateEvaluation);
  using PatternRequest = KTPatternRequest;
  // The node-set the pattern selects as `request` says.
  bool EvaluatePattern(KTXPathValue* out, const KTCompiledExpression& pattern, const PatternRequest& request);

  // ---- Keys ----
  // Key definitions are evaluated in an expression object of their own,
  // since an index is built from inside a key() call of any evaluation.
  // The nodes the pattern selects in the document of `root`, evaluated
  // from the nodes of `contexts` (null: every node PatternContexts lists):
  bool MatchKeyPattern(KTXPathValue* out, const KTCompiledExpression& pattern, KTXPathNode* root,
                       KTXPathNode* keyElement, const KTXPathValue* contexts = nullptr);
  // The use expression's value for the node at `position` of `nodes`:
  bool EvaluateKeyUse(KTXPathValue* out, const KTCompiledExpression& use, KTXPathNode* keyElement,
                      const KTXPathValue& nodes, int position);

  // xsl:number's sets of matching nodes, by pattern (or default test) and
  // document; emptied by Start. The set kept under a key (null when there
  // is none), keeping a new one under a key (replacing any), and how many
  // sets there are.
  KTNumberingSet* FindNumberingSet(const std::string& key);
  KTNumberingSet* KeepNumberingSet(const std::string& key, std::unique_ptr<KTNumberingSet>&& set);
  void ForgetNumberingSet(const std::string& key);
  size_t NumberingSetCount() const { return numberingSets_.size(); }
  // The root and every node but attributes and namespace nodes of the
  // document of `root`, in document order (kept until the next Start).
  const KTXPathValue& PatternContexts(KTXPathNode* root);
  // Calls `visit` with each node PatternContexts lists, in its order: from
  // the kept list where one was made, else by a walk that keeps none, so
  // that a caller wanting each node once leaves no list of the whole
  // document behind.
  void VisitPatternContexts(KTXPathNode* root, const std::function<void(KTXPathNode*)>& visit);
  // Calls `visit` with each node of the document of `root` that `pattern`
  // matches, in document order, each node tested alone: the pattern is
  // direct (`filters` null) or its predicates decide by the node and
  // `filters` holds them (KTTemplatePattern::ReadNodeFilters). Where the
  // last step names an element and the document has an element index, only
  // the elements of that local name are tested.
  void VisitNodeMatches(KTXPathNode* root, const KTTemplatePattern& pattern, const KTXPathNodeFilters* filters,
                        const std::function<void(KTXPathNode*)>& visit);

  // ---- KTXSLTFunctionServices: key(), format-number(), unparsed-entity-uri() ----
  bool LookupKey(const KTString& keyName, const KTXPathValue& value, const KTXPathNodeItem& node,
                 KTXPathValue& result) override;
  int FormatNumber(double number, const KTString& pattern, const KTString& formatName, KTString& out) override;
  const KTString* UnparsedEntityUri(const KTXPathNode* node, const KTString& name) override;
  // The source and the documents loaded for document(): none changes while
  // the processor holds it.
  KTXPathElementIndex* ElementIndexOf(KTXPathNode* root) override;

  // xsl:message: the text of the last message, and of a terminating one.
  // Each message is also handed to the message sink at once, so that the
  // program can show it while the run goes on; `instruction` is the
  // xsl:message element, kept for the report of a terminating one.
  using MessageSink = std::function<void(const KTString& text, bool terminate)>;
  void SetMessageSink(MessageSink sink) { messageSink_ = std::move(sink); }
  void SetMessage(const char16_t* text, bool terminate, KTXPathNode* instruction = nullptr);
  // The xsl:message element that ended the run; null when none did.
  KTXPathNode* TerminatingInstruction() const { return terminatingInstruction_; }
  const KTString& Message() const { return message_; }
  const KTString& TerminatingMessage() const { return terminatingMessage_; }
  bool Terminated() const { return terminate_; }

  // Warnings of the run: an instruction that XSLT 1.0 lets the processor
  // ignore was ignored. The sink receives the stylesheet node concerned and
  // the text, and says where the node stands; without one the text goes to
  // standard error after "Warning: ". Each node warns once per run, so an
  // instruction in a loop does not repeat it.
  using WarningSink = std::function<void(const KTXPathNode* node, const KTString& text)>;
  void SetWarningSink(WarningSink sink) { warningSink_ = std::move(sink); }
  void Warn(const KTXPathNode* node, const KTString& text);
  // The same for a warning about a subject rather than a node (a document
  // that document() cannot load): each subject warns once per run, at the
  // node of the first instruction that met it.
  void WarnAbout(const KTString& subject, const KTXPathNode* node, const KTString& text);

 private:
  // A warning's text to the sink, or to standard error after "Warning: ".
  void WriteWarning(const KTXPathNode* node, const KTString& text);
  void DeleteFrames();
  // Deletes the frames popped during a step, once the step is over (their
  // executors ran until then); kept out of the step itself, which then
  // needs few registers.
  void DropFinishedFrames();
  // Puts the frames hosted in place back on the stack, each above its
  // host, when an error or a terminating xsl:message leaves the stack as it
  // stands.
  void RestoreHostedFrames();
  // DeleteFrames, and what refers to the frames or to the templates they
  // ran goes too: the include stack, the namespace sets found per template
  // and the last template looked up.
  void ForgetFrames();
  // CompileExpression in `expression`, with `namespaces` bound for the
  // evaluation (null: none).
  bool Evaluate(KTXSLTXPathExpression& expression, const KTPrefixMap* namespaces, const KTCompiledExpression& compiled,
                const KTEvaluationRequest& request, KTXPathValue* result);
  // What Evaluate and CompileScalar share; with kScalar, `scalar` as
  // CompileScalar says (apart, so that the evaluations that want a value
  // test nothing more).
  template <bool kScalar>
  bool EvaluateAs(KTXSLTXPathExpression& expression, const KTPrefixMap* namespaces,
                  const KTCompiledExpression& compiled, const KTEvaluationRequest& request, KTXPathValue* result,
                  KTXPathTypedValue* scalar);
  // The error of an expression that did not compile or evaluate, with the
  // expression's error kind, what it names (a function, a variable) and the
  // place in its text; `compiling` tells that the parse failed.
  // `text` is the expression's own (the expression object may hold another
  // text when it only runs a compiled tree).
  static KTXSLTError ExpressionError(int code, KTXPathNode* node, const KTXPathExpression& expression, bool compiling,
                                     const KTString& text);


  std::vector<std::unique_ptr<KTString>> ownedStrings_;
  std::unique_ptr<KTXSLTXPathExpression> expression_;
  std::unique_ptr<KTXSLTXPathExpression> privateExpression_;
  std::unique_ptr<KTXSLTXPathExpression> keyExpression_;
  // By document root; null for a loaded root that gets no index. Emptied
  // at every Prepare and Start, when the documents may go.
  std::unordered_map<const KTXPathNode*, std::unique_ptr<KTXPathElementIndex>> elementIndexes_;
  std::unordered_map<std::string, std::unique_ptr<KTNumberingSet>> numberingSets_;
  // The unparsed entities of each document root that unparsed-entity-uri()
  // asked about (name to URI), gathered on the first call; emptied by Start.
  std::unordered_map<const KTXPathNode*, std::unordered_map<KTString, KTString>> unparsedEntities_;
  // Every compiled expression of the stylesheet, owned here; records and
  // rules point at them. While compiling, equal texts of equal restrictions
  // share one (a map per restrictions value, 0 to 4); the run never looks a
  // text up.
  std::vector<std::unique_ptr<KTCompiledExpression>> compiled_;
  static constexpr int kRestrictionKinds = 5;
  // Texts are told apart by length and memcmp.
  struct TextEqual {
    bool operator()(const KTString& a, const KTString& b) const noexcept {
      const std::u16string_view x = a.View();
      const std::u16string_view y = b.View();
      return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(char16_t)) == 0;
    }
  };
  // Not declared noexcept, so that the map keeps each text's hash in its
  // entry: with a hash that cannot throw, libstdc++ keeps none and hashes
  // every text again at each rehash, and each text of a bucket at each
  // look-up, while a compile looks texts up by the thousand.
  struct TextHash {
    size_t operator()(const KTString& text) const { return std::hash<KTString>()(text); }
  };
  template <typename T>
  using TextMap = std::unordered_map<KTString, T, TextHash, TextEqual>;
  std::array<TextMap<const KTCompiledExpression*>, kRestrictionKinds> compiledByText_;
  // Compiles a text new to `shared` into the place just taken for it there
  // (the text is hashed once): the place is filled, or given back when the
  // compile fails (an error, deferred or not, is not shared).
  const KTCompiledExpression* CompileIntoPlace(TextMap<const KTCompiledExpression*>& shared,
                                               std::pair<const KTString, const KTCompiledExpression*>& place,
                                               KTXPathNode* stylesheetNode, int restrictions, bool deferErrors);
  std::vector<std::unique_ptr<KTCompiledValueTemplate>> valueTemplates_;
  // Equal template texts share one compiled template as well (an imported
  // module is compiled again at every run); one that keeps an error is its
  // node's own.
  TextMap<const KTCompiledValueTemplate*> valueTemplatesByText_;
  // The command-line parameters' texts, compiled by the first Start after
  // they change (in the stylesheet element's namespaces, the default one
  // left out).
  std::vector<std::unique_ptr<KTCompiledExpression>> parameterExpressions_;
  bool parametersCompiled_ = false;
  // The value of a key() call of the shape above, as the tree would give
  // it; false when the tree must run (no key of that name, the whole node
  // list as context, a fragment where none is allowed).
  bool EvaluateKeyPath(const KTCompiledExpression& entry, const KTXPathValue& contextValue, int position,
                       bool allowFragment, KTXPathValue* result);
  // Indexes the document of `node` for the key unless it is indexed.
  void IndexDocumentOf(KTKeyTable* table, KTXPathNode* node);
  // The value of an expression of a simple shape (kept beside its tree), as
  // the tree would give it: the same nodes, positions and order. False when
  // the tree must run (the whole node list as context, an unbound
  // variable, a fragment where none is allowed).
  bool EvaluateSimple(const KTCompiledExpression& entry, const KTXPathValue& contextValue, int position,
                      const KTVariableSource* variables, bool allowFragment, KTXPathValue* result) const;
  // StringOfSimpleExpression for an expression of shape "." or steps.
  bool StringOfSimpleShape(const KTCompiledExpression& compiled, const KTXPathValue& contextValue, int position,
                           KTString& out);
  // StringOfSimpleExpression for a function of the context node.
  bool StringOfContextFunction(const KTCompiledExpression& compiled, const KTXPathValue& contextValue, int position,
                               KTString& out);
  // Compiles the text in `expression` into a new compiled expression; error
  // 6 (46 for a refused variable) at `stylesheetNode` when it does not
  // compile.
  std::unique_ptr<KTCompiledExpression> CompileText(KTXSLTXPathExpression& expression, KTXPathNode* stylesheetNode,
                                                    const KTPrefixMap* namespaces, const KTString& text,
                                                    int restrictions);
  // Compiles the text in `expression`, which keeps the tree; the same
  // errors as CompileText.
  void CompileChecked(KTXSLTXPathExpression& expression, KTXPathNode* stylesheetNode, const KTPrefixMap* namespaces,
                      const KTString& text, int restrictions);
  // The expression of the last evaluation (LastEvaluation reports its text).
  const KTCompiledExpression* lastCompiled_ = nullptr;
  KTEvaluationRecord lastEvaluation_;
  KTBindingMap globalVariables_;
  KTBindingMap globalParameters_;
  // The binding of each top-level slot in the maps above (the variable's
  // when both hold the name, as the lookup by name finds it), null for none.
  std::vector<const KTBindingRecord*> globalSlots_;
  std::map<KTString, KTString> parameters_;
  NodeMap variableOwners_;
  NodeMap parameterOwners_;
  KTFrameStack frames_;
  // The frames hosted in place (HostFrame), innermost last.
  struct HostedFrame {
    KTExecFrame* host;
    KTXPathNode* child;
    KTXPathNode* resumeAfter;
    int closes;
  };
  std::vector<HostedFrame> hosted_;
  int templateDepth_ = 0;  // frames of frames_ that run a template
  int quietFrames_ = -1;
  int quietTemplates_ = -1;
  KTFrameStack finished_;
  std::vector<std::unique_ptr<KTXPathNode>> registeredTrees_;
  std::unique_ptr<KTXPathNode> resultRoot_;
  KTString terminatingMessage_;
  bool terminate_ = false;
  KTString message_;
  KTXPathNode* terminatingInstruction_ = nullptr;
  MessageSink messageSink_;
  WarningSink warningSink_;
  std::unordered_set<const KTXPathNode*> warnedNodes_;
  std::unordered_set<KTString> warnedSubjects_;
  bool topLevelVariable_ = false;
  KTXPathTreeContext* treeContext_ = nullptr;
  int generatedPrefixCounter_ = 0;
  std::unordered_map<const KTPrefixMap*, DeclarationOrder> declarationOrders_;
  KTString unknownVariableName_;
  std::vector<KTXPathNode*> inEvaluation_;
  std::unordered_set<const KTXPathNode*> evaluated_;
  bool deferringGlobals_ = true;
  std::unordered_set<const KTXPathNode*> startedModules_;
  std::unordered_map<const KTXPathNode*, const KTExecFrame*> restartFrames_;
  std::unordered_map<const KTXPathNode*, DeclarationsByName> topLevelDeclarations_;
  KTXPathNode* stylesheetRoot_ = nullptr;
  KTXPathNode* sourceRoot_ = nullptr;
  KTResultSerializer serializer_;
  // Writing the result while it is made (SetWriteResultInParts). A step
  // makes a few nodes at most (a copy of a subtree aside), so the nodes
  // alive between writes stay within a constant times this.
  static constexpr int kStepsBetweenWrites = 1024;
  void WriteFinishedResult();
  bool writeInParts_ = false;
  bool mainResultStarted_ = false;
  int stepsBetweenWrites_ = kStepsBetweenWrites;
  int stepsSinceWrite_ = 0;
  bool outputErrorKept_ = false;
  KTString keptOutputError_;
  bool countLiveResultNodes_ = false;
  size_t peakLiveResultNodes_ = 0;
  KTExecutorFactory executors_;
  // Document root -> the root and every non-attribute node, in document
  // order: the context of pattern evaluation.
  std::unordered_map<const KTXPathNode*, KTXPathValue> patternContexts_;
  // GetDocument's views by absolute URL (until the next Prepare) and the
  // include stack.
  std::unordered_map<KTString, std::unique_ptr<KTXPathNode>> stylesheetDocuments_;
  std::vector<KTXPathNode*> includeStack_;
  // Module documents an include or an import has used, and those whose
  // top-level nodes an include moved away: anything that reads such a
  // module's document afterwards (a second include, an import, document(''))
  // first gets it filled again with copies of the moved nodes
  // (RestoreModule).
  std::unordered_set<const KTXPathNode*> claimedModules_;
  mutable std::unordered_map<const KTXPathNode*, MovedModule> movedModules_;
  void RestoreModule(KTXPathNode* root) const;
  // The module document of a stylesheet node, as StylesheetRootOf, without
  // filling a moved module again.
  KTXPathNode* ModuleRootOf(KTXPathNode* node) const;
  std::unordered_map<const KTXPathNode*, const StylesheetNamespaces*> namespacesByTemplate_;
  const KTXPathNode* memoTemplate_ = nullptr;  // emptied with namespacesByTemplate_
  const StylesheetNamespaces* memoTemplateSets_ = nullptr;
  const KTXPathNode* memoTemplateBefore_ = nullptr;  // the one asked for before it
  const StylesheetNamespaces* memoTemplateSetsBefore_ = nullptr;
  // Last: it refers to the processor, which compiles its expressions.
  KTCompiledStylesheet stylesheet_{*this};
};

// ---- KTRunContext: each member is the processor's own ----

inline KTXSLTProcessor& KTRunContext::Processor() { return static_cast<KTXSLTProcessor&>(*this); }
inline const KTXSLTProcessor& KTRunContext::Processor() const { return static_cast<const KTXSLTProcessor&>(*this); }
inline KTExecFrame* KTRunContext::TopFrame() const { return Processor().TopFrame(); }
inline void KTRunContext::PushFrame(std::unique_ptr<KTExecFrame> frame) { Processor().PushFrame(std::move(frame)); }
inline KTExecFrame* KTRunContext::PopFrame() { return Processor().PopFrame(); }
inline int KTRunContext::FrameDepth() const { return Processor().FrameDepth(); }
inline void KTRunContext::EnterTemplateFrame() { Processor().EnterTemplateFrame(); }
inline void KTRunContext::HostFrame(KTExecFrame* host, KTXPathNode* child, KTXPathNode* resumeAfter, int closes) {
  Processor().HostFrame(host, child, resumeAfter, closes);
}
inline KTXPathNode* KTRunContext::EndHostedContent(const KTExecFrame* host) {
  return Processor().EndHostedContent(host);
}
inline bool KTRunContext::MayRunInPlace(KTInPlaceWork work) const {
  return Processor().MayRunInPlace(work);
}
inline const KTExecutorFactory& KTRunContext::Executors() const {
  return const_cast<KTXSLTProcessor&>(Processor()).Executors();
}
inline void KTRunContext::RegisterTree(std::unique_ptr<KTXPathNode> root) { Processor().RegisterTree(std::move(root)); }
inline const KTCompiledStylesheet& KTRunContext::Stylesheet() const { return Processor().Stylesheet(); }
inline void KTRunContext::RegisterModuleTemplate(KTXPathNode* templateElement, int precedence) {
  Processor().Stylesheet().RegisterTemplate(templateElement, precedence);
}
inline void KTRunContext::AdvanceImportPrecedence() { Processor().Stylesheet().AdvanceImportPrecedence(); }
inline void KTRunContext::SetImportSubtreeStart(int precedence, int start) {
  Processor().Stylesheet().SetImportSubtreeStart(precedence, start);
}
inline void KTRunContext::SortTemplateRules() { Processor().Stylesheet().SortTemplateRules(); }
inline void KTRunContext::RegisterGlobal(const KTString& name, KTXPathNode* declaration) {
  Processor().Stylesheet().RegisterGlobal(name, declaration);
}
inline void KTRunContext::AddAttributeSet(const KTString& expandedName, KTXPathNode* declaration) {
  Processor().Stylesheet().AddAttributeSet(expandedName, declaration);
}
inline const std::vector<KTXPathNode*>& KTRunContext::AttributeSetInstructions(KTXPathNode* useAttribute) {
  return Processor().Stylesheet().AttributeSetInstructions(useAttribute);
}
inline void KTRunContext::AddNamespaceAlias(const char16_t* key, const char16_t* value) {
  Processor().Stylesheet().AddNamespaceAlias(key, value);
}
inline void KTRunContext::AddNamespaceAliasUri(const KTString& stylesheetUri, const KTString& resultPrefix,
                                               const KTString* resultUri) {
  Processor().Stylesheet().AddNamespaceAliasUri(stylesheetUri, resultPrefix, resultUri);
}
inline const KTCompiledStylesheet::StylesheetNamespaces& KTRunContext::KeepStylesheetNamespaces(
    const KTXPathNode* stylesheet, KTCompiledStylesheet::StylesheetNamespaces sets) {
  return Processor().Stylesheet().KeepStylesheetNamespaces(stylesheet, std::move(sets));
}
inline KTOutputSettings& KTRunContext::OutputSettings() { return Processor().Stylesheet().OutputSettings(); }
inline bool KTRunContext::CompileExpression(const KTCompiledExpression& compiled, const KTEvaluationRequest& request,
                                            KTXPathValue* result) {
  return Processor().CompileExpression(compiled, request, result);
}
inline bool KTRunContext::CompileScalar(const KTCompiledExpression& compiled, const KTEvaluationRequest& request,
                                        KTXPathValue* result, KTXPathTypedValue* scalar) {
  return Processor().CompileScalar(compiled, request, result, scalar);
}
inline bool KTRunContext::StringOfSimpleExpression(const KTCompiledExpression& compiled,
                                                   const KTXPathValue& contextValue, int position, KTString& out) {
  return Processor().StringOfSimpleExpression(compiled, contextValue, position, out);
}
inline const KTCompiledExpression* KTRunContext::PrecompileExpressionAt(KTXPathNode* stylesheetNode,
                                                                        const KTString& text, int restrictions,
                                                                        bool deferErrors) {
  return Processor().PrecompileExpressionAt(stylesheetNode, text, restrictions, deferErrors);
}
inline const KTCompiledValueTemplate* KTRunContext::PrecompileValueTemplate(KTXPathNode* attribute,
                                                                            bool deferErrors) {
  return Processor().PrecompileValueTemplate(attribute, deferErrors);
}
inline bool KTRunContext::EvaluatePattern(KTXPathValue* out, const KTCompiledExpression& pattern,
                                          const KTPatternRequest& request) {
  return Processor().EvaluatePattern(out, pattern, request);
}
inline const KTXPathValue& KTRunContext::PatternContexts(KTXPathNode* root) {
  return Processor().PatternContexts(root);
}
inline void KTRunContext::VisitPatternContexts(KTXPathNode* root,
                                               const std::function<void(KTXPathNode*)>& visit) {
  Processor().VisitPatternContexts(root, visit);
}
inline void KTRunContext::VisitNodeMatches(KTXPathNode* root, const KTTemplatePattern& pattern,
                                           const KTXPathNodeFilters* filters,
                                           const std::function<void(KTXPathNode*)>& visit) {
  Processor().VisitNodeMatches(root, pattern, filters, visit);
}
inline KTXPathTreeContext* KTRunContext::TreeContext() const { return Processor().TreeContext(); }
inline bool KTRunContext::TopLevelVariableFlag() const { return Processor().TopLevelVariableFlag(); }
inline void KTRunContext::SetTopLevelVariableFlag(bool value) { Processor().SetTopLevelVariableFlag(value); }
inline bool KTRunContext::DeferringGlobals() const { return Processor().DeferringGlobals(); }
inline void KTRunContext::SetDeferringGlobals(bool value) { Processor().SetDeferringGlobals(value); }
inline void KTRunContext::BeginGlobalEvaluation(KTXPathNode* declaration) {
  Processor().BeginGlobalEvaluation(declaration);
}
inline void KTRunContext::EndGlobalEvaluation(KTXPathNode* declaration) {
  Processor().EndGlobalEvaluation(declaration);
}
inline bool KTRunContext::IsBeingEvaluated(const KTXPathNode* declaration) const {
  return Processor().IsBeingEvaluated(declaration);
}
inline bool KTRunContext::EvaluatingGlobals() const { return Processor().EvaluatingGlobals(); }
inline bool KTRunContext::IsGlobalEvaluated(const KTXPathNode* declaration) const {
  return Processor().IsGlobalEvaluated(declaration);
}
inline void KTRunContext::BindGlobal(const KTString& name, bool parameter, KTBindingRecord record, KTXPathNode* owner) {
  Processor().BindGlobal(name, parameter, std::move(record), owner);
}
inline bool KTRunContext::MakeWayForGlobal(const KTString& name, bool parameter, const KTXPathNode* stylesheet) {
  return Processor().MakeWayForGlobal(name, parameter, stylesheet);
}
inline void KTRunContext::UnbindGlobal(const KTString& name, const KTXPathNode* declaration) {
  Processor().UnbindGlobal(name, declaration);
}
inline void KTRunContext::ExpectRestart(const KTXPathNode* declaration, const KTExecFrame* frame) {
  Processor().ExpectRestart(declaration, frame);
}
inline bool KTRunContext::TakeRestart(const KTXPathNode* declaration, const KTExecFrame* frame) {
  return Processor().TakeRestart(declaration, frame);
}
inline KTXPathNode* KTRunContext::FirstTopLevelDeclaration(KTXPathNode* stylesheet, const KTString& name) {
  return Processor().FirstTopLevelDeclaration(stylesheet, name);
}
inline const KTString& KTRunContext::UnknownVariableName() const { return Processor().UnknownVariableName(); }
inline bool KTRunContext::StartModule(const KTXPathNode* stylesheet) { return Processor().StartModule(stylesheet); }
inline KTXPathNode* KTRunContext::GetDocument(const KTString* baseUri, const KTString& href, bool stylesheetWalk,
                                              KTXPathNode* hrefNode) {
  return Processor().GetDocument(baseUri, href, stylesheetWalk, hrefNode);
}
inline void KTRunContext::ResolveIncludes(KTXPathNode* element, KTXPathNode* topStylesheet) {
  Processor().ResolveIncludes(element, topStylesheet);
}
inline bool KTRunContext::ClaimModule(const KTXPathNode* root) { return Processor().ClaimModule(root); }
inline void KTRunContext::CheckStylesheetDocument(KTXPathNode* root) const {
  Processor().CheckStylesheetDocument(root);
}
inline bool KTRunContext::IsBeingIncluded(const KTXPathNode* root) const { return Processor().IsBeingIncluded(root); }
inline bool KTRunContext::IsIncludeChainFull() const { return Processor().IsIncludeChainFull(); }
inline void KTRunContext::EnterStylesheetDocument(KTXPathNode* root) { Processor().EnterStylesheetDocument(root); }
inline void KTRunContext::LeaveStylesheetDocument() { Processor().LeaveStylesheetDocument(); }
inline KTXPathNode* KTRunContext::OwningStylesheetElement(KTXPathNode* topLevelElement) const {
  return Processor().OwningStylesheetElement(topLevelElement);
}
inline const KTCompiledStylesheet::StylesheetNamespaces* KTRunContext::FindTemplateNamespaces(
    const KTXPathNode* element) {
  return Processor().FindTemplateNamespaces(element);
}
inline void KTRunContext::RememberTemplateNamespaces(const KTXPathNode* element,
                                                     const KTCompiledStylesheet::StylesheetNamespaces* sets) {
  Processor().RememberTemplateNamespaces(element, sets);
}
inline void KTRunContext::SetMainResultStarted() { Processor().SetMainResultStarted(); }
inline int KTRunContext::NextGeneratedPrefixNumber() { return Processor().NextGeneratedPrefixNumber(); }
inline const KTString* KTRunContext::KeepString(const KTString& text) { return Processor().KeepString(text); }
inline const std::vector<KTString>* KTRunContext::FindDeclarationOrder(const KTPrefixMap* map) const {
  return Processor().FindDeclarationOrder(map);
}
inline void KTRunContext::KeepDeclarationOrder(KTPrefixMapRef map, std::vector<KTString> prefixes) {
  Processor().KeepDeclarationOrder(std::move(map), std::move(prefixes));
}
inline KTNumberingSet* KTRunContext::FindNumberingSet(const std::string& key) {
  return Processor().FindNumberingSet(key);
}
inline KTNumberingSet* KTRunContext::KeepNumberingSet(const std::string& key, std::unique_ptr<KTNumberingSet>&& set) {
  return Processor().KeepNumberingSet(key, std::move(set));
}
inline void KTRunContext::ForgetNumberingSet(const std::string& key) { Processor().ForgetNumberingSet(key); }
inline void KTRunContext::SetMessage(const char16_t* text, bool terminate, KTXPathNode* instruction) {
  Processor().SetMessage(text, terminate, instruction);
}
inline void KTRunContext::Warn(const KTXPathNode* node, const KTString& text) { Processor().Warn(node, text); }
