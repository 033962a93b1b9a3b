// KTXSLTProcessor: expression evaluation for the executors and the
// command-line parameters. Every text is compiled once into a syntax tree
// that later evaluations borrow; the variables in scope are looked up
// through the frames' binding layers, never copied.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/ktstring.h"
#include "platform/ktutf8.h"
#include "platform/ktwchar.h"
#include "xml/ktxpathtreecontext.h"
#include "xpath/ktxpathparser.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xpath/ktxpathprogram.h"
#include "xslt/ktexecframe.h"
#include "xslt/ktinstructionexecutor.h"
#include "xslt/ktkeytable.h"
#include "xpath/ktxpathsimpleselect.h"
#include "xslt/ktstaticcheck.h"
#include "xslt/ktxslterror.h"
#include "xslt/ktxsltprocessor.h"
#include "xslt/ktxsltxpathexpression.h"

namespace {

// The caller's bindings, then the global variables, then the global
// parameters; by slot, the caller's local slots or the top-level ones.
class EvaluationScope : public KTVariableSource {
 public:
  EvaluationScope(const KTVariableSource* local, const KTXSLTProcessor* processor, const KTBindingMap* variables,
                  const KTBindingMap* parameters)
      : local_(local), processor_(processor), variables_(variables), parameters_(parameters) {}

  const KTBindingRecord* FindBinding(const KTString& name) const override {
    if (local_)
      if (const KTBindingRecord* found = local_->FindBinding(name)) return found;
    if (const KTBindingRecord* found = variables_.FindBinding(name)) return found;
    return parameters_.FindBinding(name);
  }
  // A caller that does not read slots (one that records the names it is
  // asked for) is asked by name, for top-level bindings as well. A local
  // slot goes straight to the caller: one that does not read slots has
  // none to give.
  const KTBindingRecord* FindSlot(const void* scope, int slot) const override {
    if (scope) return local_ ? local_->FindSlot(scope, slot) : nullptr;
    if (local_ && !local_->ReadsSlots()) return nullptr;
    return processor_->GlobalSlot(slot);
  }
  bool ReadsSlots() const override { return true; }

 private:
  const KTVariableSource* local_;
  const KTXSLTProcessor* processor_;
  KTBindingMapSource variables_;
  KTBindingMapSource parameters_;
};

const KTPrefixMap kNoPrefixes;
const KTXPathExpression::UriList kNoUris;

constexpr int kShapeTree = KTCompiledExpression::kShapeTree;
constexpr int kShapeSelf = KTCompiledExpression::kShapeSelf;
constexpr int kShapeVariable = KTCompiledExpression::kShapeVariable;
constexpr int kShapeSteps = KTCompiledExpression::kShapeSteps;
constexpr int kShapeKey = KTCompiledExpression::kShapeKey;

// A variable's result-tree fragment: one root the processor built.
bool IsFragment(const KTXPathValue& value) {
  if (!value.IsNodeSet() || value.ItemCount() != 1) return false;
  const KTXPathNode* node = value.Items()[0].GetNode();
  return node && node->GetKind() == kXPathRoot && node->GetXNode() == nullptr;
}

// The shapes of the entry's program into the entry's fields.
void ReadProgram(KTCompiledExpression& entry) {
  const KTXPathProgram& program = entry.program;
  const int restrictions = entry.restrictions;
  entry.shape = program.GetShape();
  entry.readsVariables = program.ReadsVariables();
  // Only xsl:number's patterns ask (their sets are kept while the variables
  // they read keep their values); patterns and keys refuse variables.
  if (restrictions == KTXPathExpression::kRestrictNumberPattern) entry.namesVariables = program.NamesVariables();
  // The select shapes of key tables and sort keys (".", "name", "@name")
  // are among the shapes above; name() is none of them.
  entry.hasSimpleSelect = program.ReadSimpleSelect(entry.simpleSelect);
  entry.contextFunction = program.GetContextFunction();
  entry.isNameOfContext = entry.contextFunction == KTSimpleSelect::ContextFunction::kName;
}

}  // namespace

bool KTXSLTProcessor::EvaluateSimple(const KTCompiledExpression& entry, const KTXPathValue& contextValue, int position,
                                     const KTVariableSource* variables, bool allowFragment,
                                     KTXPathValue* result) const {
  if (entry.shape == kShapeVariable) {
    // Without any node to start from, the tree run reports the failure.
    const KTXPathNodeItem* first = contextValue.NodeItemAt(position == -1 ? 0 : position - 1);
    bool haveContext = first != contextValue.ItemsEnd() && first->GetNode();
    if (!haveContext && !sourceRoot_) return false;
    EvaluationScope scope(variables, this, &globalVariables_, &globalParameters_);
    const KTBindingRecord* record = nullptr;
    const KTXPathProgram& program = entry.program;
    if (const int slot = program.VariableSlot(); slot >= 0) record = scope.FindSlot(program.VariableSlotScope(), slot);
    if (!record) record = scope.FindBinding(program.Name());
    if (!record || (!allowFragment && IsFragment(record->value))) return false;
    *result = record->value;
    if (result->IsNodeSet() && result->ItemCount() > 0) result->SortDocumentOrder();
    return true;
  }
  // The steps run from the one context node at the position.
  if (position == -1) return false;
  const KTXPathNodeItem* item = contextValue.NodeItemAt(position - 1);
  if (item == contextValue.ItemsEnd() || !item->GetNode()) return false;
  entry.program.SelectFrom(*item, result);
  return true;
}

bool KTXSLTProcessor::StringOfSimpleShape(const KTCompiledExpression& compiled, const KTXPathValue& contextValue,
                                          int position, KTString& out) {
  const int restrictions = compiled.restrictions;
  if (compiled.error || (restrictions != 0 && restrictions != KTXPathExpression::kRestrictKey) || position == -1)
    return false;
  if (compiled.shape != kShapeSelf && (compiled.shape != kShapeSteps || compiled.program.StepCount() != 1))
    return false;
  const KTXPathNodeItem* item = contextValue.NodeItemAt(position - 1);
  if (item == contextValue.ItemsEnd() || !item->GetNode()) return false;
  // Only the first selected node is found: the evaluation gives a string,
  // so it records no nodes, as the string of a context function does.
  const KTXPathNode* first = compiled.program.FirstSelected(item->GetNode());
  lastCompiled_ = &compiled;
  lastEvaluation_.contextPosition = position;
  lastEvaluation_.contextSize = contextValue.ItemCount();
  lastEvaluation_.resultSize = 0;
  int length = 0;
  out.ClearAndReserve(0);
  if (first) KTXPathFunctionLibrary::AppendStringValue(first, out, length);
  return true;
}

bool KTXSLTProcessor::StringOfContextFunction(const KTCompiledExpression& compiled, const KTXPathValue& contextValue,
                                              int position, KTString& out) {
  const int restrictions = compiled.restrictions;
  if (compiled.error || (restrictions != 0 && restrictions != KTXPathExpression::kRestrictKey) || position == -1)
    return false;
  const KTXPathNodeItem* item = contextValue.NodeItemAt(position - 1);
  if (item == contextValue.ItemsEnd() || !item->GetNode()) return false;
  const KTXPathNode* node = item->GetNode();
  // A string: the evaluation records no nodes.
  lastCompiled_ = &compiled;
  lastEvaluation_.contextPosition = position;
  lastEvaluation_.contextSize = contextValue.ItemCount();
  lastEvaluation_.resultSize = 0;
  compiled.program.StringOfContextFunction(node, out);
  return true;
}

bool KTXSLTProcessor::EvaluateKeyPath(const KTCompiledExpression& entry, const KTXPathValue& contextValue, int position,
                                      bool allowFragment, KTXPathValue* result) {
  if (position == -1) return false;
  const KTXPathNodeItem* item = contextValue.NodeItemAt(position - 1);
  if (item == contextValue.ItemsEnd() || !item->GetNode()) return false;
  // An unknown key is the tree's error to report.
  const KTXPathProgram& program = entry.program;
  KTKeyTable* table = stylesheet_.FindKeyTable(program.Name());
  if (!table) return false;
  KTXPathNode* node = item->GetNode();
  IndexDocumentOf(table, node);
  // The key's nodes, read in place from the index where the argument gives
  // one value (a literal, the context node, or one node of its step).
  KTXPathNodeItem one;
  KTString scratch;
  KTXPathValue nodes;  // the key's node-set where the argument gives several values
  std::span<const KTXPathNodeItem> found;
  if (program.GetKeyArgument() == KTXPathProgram::kArgumentLiteral) {
    found = table->LookupText(program.KeyLiteral().View(), *item, one);
  } else if (program.GetKeyArgument() == KTXPathProgram::kArgumentSelf) {
    found = table->LookupText(KTXPathFunctionLibrary::StringValueView(node, scratch), *item, one);
  } else {
    KTXPathValue::ItemVector selected;
    program.SelectKeyArgument(node, selected);
    if (selected.size() == 1) {
      found = table->LookupText(KTXPathFunctionLibrary::StringValueView(selected[0].GetNode(), scratch), *item, one);
    } else if (selected.size() > 1) {
      KTXPathValue argument;
      argument.SetNodeSet(std::move(selected));
      nodes = table->Lookup(argument, *item);
      found = nodes.Items();
    }
  }
  // Then the steps after the call.
  KTXPathValue::ItemVector items(found.begin(), found.end());
  program.FollowKeySteps(items);
  KTXPathValue value;
  value.SetNodeSet(std::move(items));
  if (!allowFragment && IsFragment(value)) return false;
  *result = std::move(value);
  return true;
}

bool KTXSLTProcessor::CompileExpression(const KTCompiledExpression& compiled, const KTEvaluationRequest& request,
                                        KTXPathValue* result) {
  if (!expression_) expression_ = std::make_unique<KTXSLTXPathExpression>(this);
  return Evaluate(*expression_, KTXPathNode::GetNodeNamespaceMap(request.stylesheetNode), compiled, request, result);
}

bool KTXSLTProcessor::CompileScalar(const KTCompiledExpression& compiled, const KTEvaluationRequest& request,
                                    KTXPathValue* result, KTXPathTypedValue* scalar) {
  if (!expression_) expression_ = std::make_unique<KTXSLTXPathExpression>(this);
  return EvaluateAs<true>(*expression_, KTXPathNode::GetNodeNamespaceMap(request.stylesheetNode), compiled, request,
                          result, scalar);
}

bool KTXSLTProcessor::EvaluateExpression(const KTCompiledExpression& compiled, const KTEvaluationRequest& request,
                                         KTXPathValue* result) {
  if (!privateExpression_) {
    privateExpression_ = std::make_unique<KTXSLTXPathExpression>(this, true);
    privateExpression_->EnableXSLTFunctions(true);
  }
  return Evaluate(*privateExpression_, KTXPathNode::GetNodeNamespaceMap(request.stylesheetNode), compiled, request,
                  result);
}

bool KTXSLTProcessor::Evaluate(KTXSLTXPathExpression& expression, const KTPrefixMap* namespaces,
                               const KTCompiledExpression& compiled, const KTEvaluationRequest& request,
                               KTXPathValue* result) {
  return EvaluateAs<false>(expression, namespaces, compiled, request, result, nullptr);
}

template <bool kScalar>
bool KTXSLTProcessor::EvaluateAs(KTXSLTXPathExpression& expression, const KTPrefixMap* namespaces,
                                 const KTCompiledExpression& compiled, const KTEvaluationRequest& request,
                                 KTXPathValue* result, KTXPathTypedValue* scalar) {
  if constexpr (kScalar) {
    // The value is in `result` unless an operator expression at the top
    // gives its number or boolean below.
    scalar->kind = KTXPathTypedValue::kNodeSet;
    scalar->value = nullptr;
  }
  KTXPathNode* stylesheetNode = request.stylesheetNode;
  const KTXPathValue* contextValue = request.contextValue;
  int position = request.position;
  const KTVariableSource* variables = request.variables;
  const bool allowFragment = request.allowFragment;
  static const KTXPathValue kEmpty;
  if (!contextValue) contextValue = &kEmpty;
  if (compiled.error) throw *compiled.error;
  lastCompiled_ = &compiled;
  lastEvaluation_.contextPosition = position;
  lastEvaluation_.contextSize = contextValue->ItemCount();
  lastEvaluation_.resultSize = 0;

  // A key's use expression refuses only variables and key(), which no
  // simple shape but the key shape holds (that one runs unrestricted only);
  // other restrictions change how steps run.
  const int restrictions = compiled.restrictions;
  const bool simpleAllowed = restrictions == 0 || restrictions == KTXPathExpression::kRestrictKey;
  if (simpleAllowed && compiled.shape != kShapeTree &&
      (compiled.shape == kShapeKey
           ? restrictions == 0 && EvaluateKeyPath(compiled, *contextValue, position, allowFragment, result)
           : EvaluateSimple(compiled, *contextValue, position, variables, allowFragment, result))) {
    lastEvaluation_.resultSize = result->ItemCount();
    return true;
  }
  expression.Rebind(namespaces ? namespaces : &kNoPrefixes, treeContext_ ? &treeContext_->GetUriTable() : &kNoUris,
                    restrictions);
  compiled.program.AttachTo(expression, KTXPathExpression::kModeExpr);

  EvaluationScope scope(variables, this, &globalVariables_, &globalParameters_);
  // The scope lives on this stack frame only, whichever way the evaluation
  // ends.
  struct ScopeGuard {
    KTXSLTXPathExpression& expression;
    ~ScopeGuard() {
      expression.SetVariableSource(nullptr);
      expression.SetLocalSource(nullptr);
    }
  } guard{expression};
  expression.SetVariableSource(&scope);
  expression.SetLocalSource(variables);

  KTExecFrame* top = TopFrame();
  KTXPathNode* frameNode = top ? (top->NodeToRun() ? top->NodeToRun() : top->OwnNode()) : nullptr;
  // At a context position the context node-set is that item alone (empty
  // past the end), handed over as the item: no value is built for it.
  const KTXPathNodeItem* startItem = nullptr;
  const bool atItem = position != -1;
  KTXPathNode* contextNode = nullptr;
  int size = 1;
  if (!atItem) {
    const KTXPathNodeItem* first = contextValue->NodeItemAt(0);
    contextNode = first != contextValue->ItemsEnd() ? first->GetNode() : nullptr;
    position = 1;
  } else {
    const KTXPathNodeItem* item = contextValue->NodeItemAt(position - 1);
    if (item != contextValue->ItemsEnd()) {
      contextNode = item->GetNode();
      startItem = item;
    }
    size = contextValue->ItemCount();
  }
  expression.SetXSLTContext(contextNode, frameNode);
  expression.SetStylesheetRootOf(
      frameNode,
      [](const void* processor, KTXPathNode* instruction) {
        return static_cast<const KTXSLTProcessor*>(processor)->StylesheetRootOf(instruction);
      },
      this);

  // Absolute paths start at the root of the context node's own document
  // (XPath 1.0 §2), which for a document() node or a fragment is not the
  // source.
  KTXPathNode* rootLookup =
      request.evaluationRoot ? request.evaluationRoot : (contextNode ? contextNode : sourceRoot_);
  bool done;
  if (kScalar && atItem)
    done = rootLookup && expression.EvaluateScalarAtItem(rootLookup, rootLookup, result, scalar, startItem, position,
                                                         size, request.existence);
  else
    done = rootLookup && (atItem ? expression.EvaluateAtItem(rootLookup, rootLookup, result, startItem, position,
                                                             size, allowFragment)
                                 : expression.Evaluate(rootLookup, rootLookup, result, contextValue, position,
                                                       size, allowFragment));
  // A number or a boolean holds no nodes.
  if constexpr (kScalar)
    lastEvaluation_.resultSize = scalar->kind != KTXPathTypedValue::kNodeSet ? 0 : result->ItemCount();
  else
    lastEvaluation_.resultSize = result->ItemCount();
  if (!done) {
    // Trimmed as the compile trimmed it, where the error's place is counted.
    KTString text(*compiled.text);
    text.TrimLeft();
    text.TrimRight();
    throw ExpressionError(KTXSLTError::kXPathError, stylesheetNode, expression, false, text);
  }
  return true;
}

std::unique_ptr<KTCompiledExpression> KTXSLTProcessor::CompileText(KTXSLTXPathExpression& expression,
                                                                  KTXPathNode* stylesheetNode,
                                                                  const KTPrefixMap* namespaces,
                                                                  const KTString& text, int restrictions) {
  CompileChecked(expression, stylesheetNode, namespaces, text, restrictions);
  auto entry = std::make_unique<KTCompiledExpression>();
  entry->restrictions = restrictions;
  entry->program.Take(expression);
  ReadProgram(*entry);
  return entry;
}

void KTXSLTProcessor::CompileChecked(KTXSLTXPathExpression& expression, KTXPathNode* stylesheetNode,
                                     const KTPrefixMap* namespaces, const KTString& text, int restrictions) {
  expression.Init(namespaces ? namespaces : &kNoPrefixes, treeContext_ ? &treeContext_->GetUriTable() : &kNoUris, text,
                  restrictions);
  if (!expression.Compile(true, KTXPathExpression::kModeExpr))
    throw ExpressionError(expression.RefusedVariable() ? KTXSLTError::kVariablesInPattern
                                                       : KTXSLTError::kInvalidXPathExpression,
                          stylesheetNode, expression, true, expression.GetText());
}

const KTCompiledExpression* KTXSLTProcessor::PrecompileExpression(KTXPathNode* stylesheetNode,
                                                                  const KTString& text, int restrictions,
                                                                  bool deferErrors) {
  // Texts are shared by restrictions as well: a number pattern runs its
  // steps otherwise than an expression of the same text.
  auto& shared = compiledByText_[static_cast<size_t>(restrictions) % kRestrictionKinds];
  // The place is taken before the compile, so that the text is hashed once.
  auto [slot, added] = shared.try_emplace(text, nullptr);
  if (!added) return slot->second;
  return CompileIntoPlace(shared, *slot, stylesheetNode, restrictions, deferErrors);
}

const KTCompiledExpression* KTXSLTProcessor::CompileIntoPlace(
    TextMap<const KTCompiledExpression*>& shared, std::pair<const KTString, const KTCompiledExpression*>& place,
    KTXPathNode* stylesheetNode, int restrictions, bool deferErrors) {
  const KTString& text = place.first;
  struct GiveBack {
    TextMap<const KTCompiledExpression*>& map;
    const KTString& text;
    bool keep = false;
    ~GiveBack() {
      // By its position: the text is the key of the entry that goes.
      if (keep) return;
      auto found = map.find(text);
      if (found != map.end()) map.erase(found);
    }
  } giveBack{shared, text};
  if (!expression_) expression_ = std::make_unique<KTXSLTXPathExpression>(this);
  std::unique_ptr<KTCompiledExpression> entry;
  try {
    entry = CompileText(*expression_, stylesheetNode, KTXPathNode::GetNodeNamespaceMap(stylesheetNode), text,
                        restrictions);
  } catch (KTXSLTError& error) {
    if (!deferErrors) throw;
    // Not shared: another node of the same text reports its own place.
    entry = std::make_unique<KTCompiledExpression>();
    entry->ownText = text;
    entry->restrictions = restrictions;
    entry->error = std::make_unique<KTXSLTError>(error);
    compiled_.push_back(std::move(entry));
    return compiled_.back().get();
  }
  KTCompiledExpression* made = entry.get();
  compiled_.push_back(std::move(entry));
  place.second = made;
  made->text = &place.first;
  giveBack.keep = true;
  return made;
}

const KTCompiledExpression* KTXSLTProcessor::PrecompileExpressionAt(KTXPathNode* stylesheetNode,
                                                                    const KTString& text, int restrictions,
                                                                    bool deferErrors) {
  auto& shared = compiledByText_[static_cast<size_t>(restrictions) % kRestrictionKinds];
  auto [found, added] = shared.try_emplace(text, nullptr);
  if (added) return CompileIntoPlace(shared, *found, stylesheetNode, restrictions, deferErrors);
  // A shared compile (never one with an error) serves every place whose
  // bindings cannot change it, without a second look-up.
  if (!found->second->readsVariables) return found->second;
  // The text compiled before names variables: this place gets a tree of its
  // own, as the bindings its references see may differ from the other's: a
  // copy of the first one's (which passed its compile).
  // The copy is the tree a compile of the text gives, without the parse.
  auto entry = std::make_unique<KTCompiledExpression>();
  entry->restrictions = restrictions;
  entry->program.CopyOf(found->second->program);
  ReadProgram(*entry);
  entry->text = &found->first;
  compiled_.push_back(std::move(entry));
  return compiled_.back().get();
}

const KTCompiledExpression* KTXSLTProcessor::PrecompilePattern(KTXPathNode* stylesheetNode, const KTString& text,
                                                               int restrictions, bool deferErrors,
                                                               KTStaticCheck* check) {
  if (deferErrors) {
    try {
      return PrecompilePattern(stylesheetNode, text, restrictions, false, check);
    } catch (KTXSLTError& error) {
      auto entry = std::make_unique<KTCompiledExpression>();
      entry->ownText = text;
      entry->restrictions = restrictions;
      entry->error = std::make_unique<KTXSLTError>(error);
      compiled_.push_back(std::move(entry));
      return compiled_.back().get();
    }
  }
  // A template rule is matched by its alternatives, which are compiled
  // apart: the tree of the whole text is only checked.
  KTXSLTXPathExpression checked(this);
  const KTCompiledExpression* compiled = nullptr;
  const KTXPathProgram* program = nullptr;
  // A pattern of one alternative, written without the white space and line
  // ends that the rules trim, is that alternative's text as well: its tree,
  // once it passes the checks, is shared with the alternative's compile
  // rather than parsed twice.
  std::unique_ptr<KTCompiledExpression> whole;
  bool shareWhole = false;
  auto& sharedPatterns = compiledByText_[static_cast<size_t>(restrictions) % kRestrictionKinds];
  if (restrictions == KTXPathExpression::kRestrictPattern) {
    auto found = sharedPatterns.find(text);
    if (found != sharedPatterns.end()) {
      program = &found->second->program;
    } else {
      whole = CompileText(checked, stylesheetNode, KTXPathNode::GetNodeNamespaceMap(stylesheetNode), text,
                          restrictions);
      program = &whole->program;
      const std::u16string_view view = text.View();
      shareWhole = !view.empty() && view.find_first_of(u"|\r\n") == std::u16string_view::npos &&
                   view.front() != u' ' && view.front() != u'\t' && view.back() != u' ' && view.back() != u'\t';
    }
  } else {
    compiled = PrecompileExpression(stylesheetNode, text, restrictions);
    program = &compiled->program;
  }
  if (program->KeepsToPatterns()) {
    if (check) check->CheckTree(stylesheetNode, text.View(), program);
    if (shareWhole) {
      KTCompiledExpression* made = whole.get();
      compiled_.push_back(std::move(whole));
      made->text = &sharedPatterns.emplace(text, made).first->first;
    }
    return compiled;
  }
  // The text and the place as the expression's own errors show them.
  const KTXPathProgramProblem problem = program->FindPatternProblem();
  KTString trimmed(KTStaticCheck::TrimmedText(text.View()));
  const int length = static_cast<int>(trimmed.GetLength());
  const int offset = length - std::min(problem.sourcePosition, length);
  if (problem.wrongAxis) {
    KTXSLTError error(KTXSLTError::kXPathError, stylesheetNode);
    error.SetXPathError(kXPathErrPatternAxis, -1);
    error.SetSubject(problem.axis);
    error.SetExpression(trimmed, offset);
    throw error;
  }
  KTXSLTError error(KTXSLTError::kInvalidXPathExpression, stylesheetNode);
  error.SetSubject(KTString(u"not a pattern"));
  error.SetExpression(trimmed, offset);
  throw error;
}

KTXSLTError KTXSLTProcessor::ExpressionError(int code, KTXPathNode* node, const KTXPathExpression& expression,
                                             bool compiling, const KTString& text) {
  KTXSLTError error(code, node);
  if (code != KTXSLTError::kVariablesInPattern)
    error.SetXPathError(expression.GetErrorCode(), expression.GetFunctionIndex());
  if (!expression.GetErrorSubject().IsEmpty()) error.SetSubject(expression.GetErrorSubject());
  // A text refused for its depth alone may be well formed: the message says
  // why and names the limit.
  if (compiling && code == KTXSLTError::kInvalidXPathExpression && expression.GetParser().NestingExceeded())
    error.SetSubject(KTString(std::u16string_view(u"nested too deep (the limit is " +
                                                  KTUtf8ToUtf16(std::to_string(KTXPathParser::kMaxNesting)) +
                                                  u" levels)")));
  if (text.IsEmpty()) {
    error.SetSubject(KTString(u"the expression is empty"));
    return error;
  }
  // A parse that failed is marked at the first character after the
  // farthest token it read (the end of the text when none is left). An
  // evaluation error, or a variable a pattern may not name, is marked where
  // its node starts; one without a place (a result-tree fragment where none
  // may stand) shows the text alone.
  const int length = static_cast<int>(text.GetLength());
  int offset = -1;
  if (compiling && code == KTXSLTError::kInvalidXPathExpression) {
    // The parser and the text are the expression's own: the parse that
    // failed was the last one.
    offset = length - std::min(expression.GetParser().GetMinRemainingAfterToken(), length);
    const char16_t* chars = text.c_str();
    while (offset < length && KTIsXmlSpace(chars[offset])) ++offset;
  } else if (expression.GetErrorMark() > 0) {
    offset = length - std::min(expression.GetErrorMark(), length);
  }
  error.SetExpression(text, offset);
  return error;
}

KTXPathValue* KTXSLTProcessor::EvaluateParameterValue(KTXPathValue* result, const KTCompiledExpression& compiled) {
  KTExecFrame* top = TopFrame();
  KTXPathNode* node = top ? (top->NodeToRun() ? top->NodeToRun() : top->OwnNode()) : nullptr;
  while (node && node->GetKind() != kXPathElement && node->GetKind() != kXPathAttribute) node = node->GetParent();
  // XSLT 1.0 §2.4: an unprefixed name in an expression is in no namespace,
  // so the stylesheet's default namespace is left out of the bindings.
  KTPrefixMap prefixes;
  if (const KTPrefixMap* inScope = KTXPathNode::GetNodeNamespaceMap(node)) prefixes = *inScope;
  prefixes.erase(KTString());
  if (!expression_) expression_ = std::make_unique<KTXSLTXPathExpression>(this);
  Evaluate(*expression_, &prefixes, compiled,
           {.stylesheetNode = node,
            .contextValue = top ? &top->NodeList() : nullptr,
            .position = top ? top->ContextPosition() : -1,
            .variables = top,
            .allowFragment = true},
           result);
  return result;
}

const KTCompiledValueTemplate* KTXSLTProcessor::PrecompileValueTemplate(KTXPathNode* attribute, bool deferErrors) {
  static const KTCompiledValueTemplate kPlain;
  if (std::u16string_view(attribute->GetValue()).find_first_of(u"{}") == std::u16string_view::npos) return &kPlain;
  KTString text(attribute->GetValue());
  auto found = valueTemplatesByText_.find(text);
  // A template whose expressions name variables is this place's own (see
  // PrecompileExpressionAt).
  if (found != valueTemplatesByText_.end() &&
      std::none_of(found->second->parts.begin(), found->second->parts.end(),
                   [](const auto& part) { return part.expression && part.expression->readsVariables; }))
    return found->second;
  auto compiled = std::make_unique<KTCompiledValueTemplate>();
  KTInstructionExecutor::CompileAttributeValueTemplate(this, attribute, deferErrors, *compiled);
  valueTemplates_.push_back(std::move(compiled));
  const KTCompiledValueTemplate* made = valueTemplates_.back().get();
  const bool ownError = made->error || std::any_of(made->parts.begin(), made->parts.end(), [](const auto& part) {
                          return part.expression && part.expression->error;
                        });
  if (!ownError && found == valueTemplatesByText_.end()) valueTemplatesByText_.emplace(std::move(text), made);
  return made;
}
