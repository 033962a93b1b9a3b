// KTCompiledStylesheet: the stylesheet as compiled, apart from any run of
// it: the declaration records of its elements (the compiler), its template
// rules with their index and the built-in rules, the modes, the key
// definitions, decimal formats, attribute sets, namespace aliases, the
// settings its xsl:output declarations give, the space rules, the namespace
// sets of its stylesheet elements and its top-level variables and
// parameters in the order its modules declare them.
//
// Prepare compiles the records, keys, decimal formats and space rules
// (Clear first). The stylesheet's modules are processed at the start of
// every run, in import order, so the parts they register as they are
// processed (template rules, attribute sets, aliases, xsl:output, top-level
// declarations, import precedences) are gathered again at each Start
// (ClearModules). The run reads the rest; key tables also hold the indexes
// the run builds, cleared at each Start.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ktstring.h"
#include "xml/ktxpathnode.h"
#include "xslt/ktattributesets.h"
#include "xslt/ktspacerules.h"
#include "xslt/output/ktoutputsettings.h"

class KTCompiledTemplate;
class KTDeclKey;
class KTDeclRecord;
class KTDecimalFormat;
class KTKeyTable;
class KTStylesheetCompiler;
class KTTemplateRuleIndex;
class KTXNode;
class KTXSLTAttributeRecognizer;
class KTXSLTElementRecognizer;
class KTXSLTProcessor;

// One binding of a literal result element's scope that its copies may
// declare (KTCompiledStylesheet::FindLiteralNamespaces).
struct KTLiteralNamespace {
  KTString prefix;
  // Null for the empty prefix bound to no namespace (xmlns=""), which a
  // copy may need to undeclare a default namespace.
  const KTString* uri = nullptr;
  // The element's name or one of its literal attributes uses the prefix:
  // it stays declared even where its namespace is excluded.
  bool used = false;
  // The element declares the prefix itself.
  bool own = false;
};

class KTCompiledStylesheet {
 public:
  // `processor` compiles the expressions, loads the modules and makes the
  // trees this stylesheet is compiled from.
  explicit KTCompiledStylesheet(KTXSLTProcessor& processor);
  ~KTCompiledStylesheet();
  KTCompiledStylesheet(const KTCompiledStylesheet&) = delete;
  KTCompiledStylesheet& operator=(const KTCompiledStylesheet&) = delete;

  // Forgets the records, keys, decimal formats and namespace sets of the
  // stylesheet compiled before (Prepare), and what its modules registered.
  void Clear();
  // Forgets what the modules registered in the last run (Start): rules,
  // named templates, attribute sets, aliases, xsl:output settings,
  // top-level declarations, import precedences; the built-in rules are
  // registered again. The key tables forget their indexes.
  void ClearModules();

  // ---- Declaration records ----
  // The compiler's id of a compiled node, else the recogniser's.
  int ElementIdOf(const KTXPathNode* node) const;
  // ElementIdOf and FindDeclaration in one lookup of the compiler's index.
  int ElementIdOf(const KTXPathNode* node, const KTDeclRecord** record) const;
  int AttributeIdOf(const KTXPathNode* node) const;
  // The compiled declaration of a stylesheet node, null when it has none.
  const KTDeclRecord* FindDeclaration(const KTXPathNode* node) const;
  const KTXSLTElementRecognizer& ElementRecognizer() const;
  KTStylesheetCompiler& Compiler() { return *compiler_; }
  const KTStylesheetCompiler& Compiler() const { return *compiler_; }

  // ---- Template rules ----
  using TemplateRuleList = std::vector<std::unique_ptr<KTCompiledTemplate>>;
  // Registers one rule per alternative of the template's match pattern, at
  // precedence -1 (built-in rules) or the current import precedence. Throws
  // KTXSLTError 16 (mode without match), 31 (a pattern ending in '|'), 11
  // (a name used twice in one stylesheet document) and the rule's own errors.
  void RegisterTemplate(KTXPathNode* templateElement, int precedence);
  // Registers every xsl:template child of `parent`.
  void RegisterTemplatesOf(KTXPathNode* parent, int precedence);
  // The alternatives of a match pattern: line ends become spaces, the
  // text is trimmed and cut at every '|' outside quotes, brackets and
  // parentheses; a trailing '|' is error 31 at `matchNode`.
  static std::vector<KTString> MatchAlternatives(const KTString& match, KTXPathNode* matchNode);
  // Appends a rule; KTXSLTError 11 for a second template of the same name in
  // one stylesheet document (alternatives of one template share its name).
  void AddTemplateRule(std::unique_ptr<KTCompiledTemplate> rule);
  // Orders the rules: higher import precedence, higher priority, later
  // declaration first. Lookups take the first rule that matches. The sort
  // waits for the next read of the rules, so that a stylesheet of many
  // modules, each of which asks for it, sorts once instead of once a module.
  void SortTemplateRules();
  // A read: a sort still waiting is done first (the order is a cache of
  // the rule list, so the sorted list and its index are mutable).
  const TemplateRuleList& TemplateRules() const {
    if (rulesToSort_ != 0) SortPendingRules();
    return templateRules_;
  }
  // The rule index by mode and node name or kind, built after the last
  // change of the rule list (inline: apply-templates asks at every node).
  const KTTemplateRuleIndex& TemplateIndex() const {
    if (rulesToSort_ == 0 && templateIndex_) return *templateIndex_.get();
    return BuildTemplateIndex();
  }
  // The stylesheet of built-in rules (made when the processor gets its tree
  // context) and their registration, at every Start, with precedence -1.
  void BuildBuiltinRules();
  bool RegisterBuiltinRules();
  KTXPathNode* BuiltinRulesRoot() const { return builtinRules_.get(); }
  // The expanded form of a mode QName in `namespaces`: "uri:local" for a
  // bound prefix, the local name for a prefix bound to no URI, the text as
  // written otherwise; an unprefixed mode never takes the default namespace.
  static KTString ExpandMode(const KTString& mode, const KTPrefixMap* namespaces);
  // One stable string per mode text (frames keep the mode they run in);
  // a read that keeps the text on first sight.
  const KTString* InternMode(const KTString& mode) const {
    // The default mode is asked for at every node apply-templates visits.
    if (mode.IsEmpty()) {
      if (!defaultMode_) defaultMode_ = &*modes_.insert(mode).first;
      return defaultMode_;
    }
    return &*modes_.insert(mode).first;
  }

  // ---- Import precedence ----
  int ImportPrecedence() const { return importPrecedence_; }
  void AdvanceImportPrecedence() { ++importPrecedence_; }
  // A module's import precedence is its place in the post-order walk of the
  // import tree (XSLT 1.0 §2.6.2), so the modules it imports, directly or
  // not, hold the precedences from its subtree's start up to its own minus
  // one: the rules xsl:apply-imports may choose from (§5.6).
  void SetImportSubtreeStart(int precedence, int start) {
    if (precedence < 0) return;
    if (static_cast<size_t>(precedence) >= importSubtreeStarts_.size())
      importSubtreeStarts_.resize(static_cast<size_t>(precedence) + 1, 0);
    importSubtreeStarts_[static_cast<size_t>(precedence)] = start;
  }
  int ImportSubtreeStart(int precedence) const {
    return precedence >= 0 && static_cast<size_t>(precedence) < importSubtreeStarts_.size()
               ? importSubtreeStarts_[static_cast<size_t>(precedence)]
               : precedence;
  }

  // ---- Keys and decimal formats (filled while the stylesheet compiles) ----
  // Adds the definition of a compiled xsl:key element to the table of its
  // expanded name (made on first use) and links the record to the table.
  // An element already added (compiled again) adds nothing.
  KTKeyTable* AddKeyDefinition(KTDeclKey* record, KTXPathNode* keyElement);
  // The table of an expanded key name ("uri:local", or the local name);
  // null when the stylesheet has no such key.
  KTKeyTable* FindKeyTable(const KTString& expandedName) const {
    auto found = keyTables_.find(expandedName);
    return found == keyTables_.end() ? nullptr : found->second.get();
  }
  // Registers a decimal format under its name. An equal redeclaration is
  // accepted (and dropped); the first unnamed one replaces the built-in
  // default. False when a different format of that name exists.
  bool RegisterDecimalFormat(std::unique_ptr<KTDecimalFormat> format);
  // The format of an expanded name (empty: the default); null when none.
  const KTDecimalFormat* FindDecimalFormat(const KTString& expandedName) const {
    auto found = decimalFormats_.find(expandedName);
    return found == decimalFormats_.end() ? nullptr : found->second.get();
  }

  // ---- Namespace aliases ----
  // Inserts key -> value unless the key is present.
  void AddNamespaceAlias(const char16_t* key, const char16_t* value);
  const std::map<KTString, KTString>& NamespaceAliases() const { return namespaceAliases_; }
  // The same aliases by namespace URI, as literal result elements are
  // renamed (XSLT 1.0 §7.1.1): the stylesheet prefix's URI (empty for no
  // namespace) -> the result prefix and its URI, both resolved where the
  // xsl:namespace-alias element stands. Declarations run in increasing import
  // precedence, so a later alias of a URI replaces an earlier one: the one of
  // highest precedence, the last among equals, is used.
  struct NamespaceAliasTarget {
    KTString prefix;
    const KTString* uri = nullptr;
  };
  void AddNamespaceAliasUri(const KTString& stylesheetUri, const KTString& resultPrefix, const KTString* resultUri) {
    namespaceAliasUris_.insert_or_assign(stylesheetUri, NamespaceAliasTarget{resultPrefix, resultUri});
  }
  const std::map<KTString, NamespaceAliasTarget>& NamespaceAliasUris() const { return namespaceAliasUris_; }

  // ---- Namespaces of literal result elements ----
  // The bindings of a literal result element's scope that its copies may
  // declare, in the order they are declared: the XML and XSLT namespaces
  // left out, and of the bindings to no namespace only the default's. What
  // depends on the instance (the namespaces excluded where it runs,
  // aliases, the result parent's scope) is decided at each copy; the rest
  // is fixed by the stylesheet and worked out at the element's first copy
  // (ktresulttree.cpp), kept for the run.
  using LiteralNamespace = KTLiteralNamespace;
  using LiteralNamespaces = std::vector<KTLiteralNamespace>;
  // Null when the element has not been copied yet this run.
  const LiteralNamespaces* FindLiteralNamespaces(const KTXPathNode* element) const {
    auto found = literalNamespaces_.find(element);
    return found == literalNamespaces_.end() ? nullptr : &found->second;
  }
  const LiteralNamespaces& KeepLiteralNamespaces(const KTXPathNode* element, LiteralNamespaces bindings) const {
    return literalNamespaces_.insert_or_assign(element, std::move(bindings)).first->second;
  }

  // ---- Attribute sets ----
  // Every xsl:attribute-set declaration registered under its expanded name
  // with the import precedence it runs at, and what each use-attribute-sets
  // attribute runs (KTAttributeSets).
  void AddAttributeSet(const KTString& expandedName, KTXPathNode* declaration) {
    attributeSets_.Add(expandedName, declaration, importPrecedence_);
  }
  const std::vector<KTXPathNode*>& AttributeSetInstructions(KTXPathNode* useAttribute);

  // ---- xsl:output ----
  // The settings the xsl:output declarations fill as their modules are
  // processed.
  KTOutputSettings& OutputSettings() { return outputSettings_; }

  // ---- Space rules ----
  // The xsl:strip-space and xsl:preserve-space declarations of the whole
  // stylesheet, its imports and includes, with their import precedence.
  // Read by Prepare before anything sees the source document, so that
  // every source document is stripped once, when it is first loaded.
  const KTSpaceRules& SpaceRules() const { return spaceRules_; }
  // Reads the space declarations of the stylesheet whose document is
  // `stylesheetRoot` into SpaceRules(), loading its imports and includes
  // through the processor's GetDocument. A module that cannot be loaded is
  // passed over here: the run reports it where its xsl:import or
  // xsl:include stands.
  void CollectSpaceRules(KTXPathNode* stylesheetRoot);

  // ---- Namespace sets of stylesheet elements ----
  // The URIs of a stylesheet element's exclude-result-prefixes and
  // extension-element-prefixes, worked out once per stylesheet element.
  struct StylesheetNamespaces {
    std::shared_ptr<const std::set<KTString>> excluded;
    std::shared_ptr<const std::set<KTString>> extension;
  };
  // The sets worked out for a stylesheet element; null when none yet.
  const StylesheetNamespaces* FindStylesheetNamespaces(const KTXPathNode* stylesheet) const {
    auto found = namespacesByStylesheet_.find(stylesheet);
    return found == namespacesByStylesheet_.end() ? nullptr : &found->second;
  }
  // Keeps the sets of a stylesheet element (the first kept stays) and
  // returns those kept.
  const StylesheetNamespaces& KeepStylesheetNamespaces(const KTXPathNode* stylesheet, StylesheetNamespaces sets) {
    return namespacesByStylesheet_.emplace(stylesheet, std::move(sets)).first->second;
  }

  // ---- Top-level variables and parameters ----
  // Gathered while the modules are processed and evaluated once all are: a
  // binding's value then sees the bindings of highest import precedence
  // (XSLT 1.0 §2.6.2, §11.4), such as a parameter that an importing
  // stylesheet overrides, whichever module refers to it. `RegisterGlobal`
  // records a declaration; the last one recorded for a name wins, as
  // modules are processed in rising precedence (a module imported again is
  // recorded again, at its later place).
  // The declaration now winning `name` (null: none).
  KTXPathNode* GlobalWinner(const KTString& name) const {
    auto found = globalWinners_.find(name);
    return found == globalWinners_.end() ? nullptr : found->second;
  }
  void RegisterGlobal(const KTString& name, KTXPathNode* declaration) {
    globalWinners_.insert_or_assign(name, declaration);
    globalOrder_.push_back(declaration);
  }
  // Every declaration recorded, in the order recorded (with repeats).
  const std::vector<KTXPathNode*>& GlobalOrder() const { return globalOrder_; }

 private:
  void SortPendingRules() const;
  // Sorts the rules when they wait for it and builds the index anew.
  const KTTemplateRuleIndex& BuildTemplateIndex() const;

  KTXSLTProcessor& processor_;
  std::unique_ptr<KTStylesheetCompiler> compiler_;
  mutable TemplateRuleList templateRules_;
  // The rules at the last SortTemplateRules not yet sorted: the first this
  // many (the order is total, declaration positions being distinct, so one
  // sort of them gives the order a sort after every module would give).
  mutable size_t rulesToSort_ = 0;
  mutable std::unique_ptr<KTTemplateRuleIndex> templateIndex_;
  // Expanded template name -> the template elements registered under it.
  std::unordered_map<KTString, std::vector<KTXPathNode*>> namedTemplates_;
  mutable std::unordered_set<KTString> modes_;
  mutable const KTString* defaultMode_ = nullptr;  // the interned empty mode
  std::unique_ptr<KTXNode> builtinDocument_;
  std::unique_ptr<KTXPathNode> builtinRules_;
  int importPrecedence_ = 0;
  std::vector<int> importSubtreeStarts_;  // by a module's precedence
  std::unordered_map<KTString, std::unique_ptr<KTKeyTable>> keyTables_;
  std::unordered_set<const KTXPathNode*> keyElements_;
  std::unordered_map<KTString, std::unique_ptr<KTDecimalFormat>> decimalFormats_;
  bool defaultFormatDeclared_ = false;
  std::map<KTString, KTString> namespaceAliases_;
  std::map<KTString, NamespaceAliasTarget> namespaceAliasUris_;
  KTAttributeSets attributeSets_;
  KTOutputSettings outputSettings_;
  KTSpaceRules spaceRules_;
  std::unordered_map<const KTXPathNode*, StylesheetNamespaces> namespacesByStylesheet_;
  // Filled as literal result elements are first copied, by element.
  mutable std::unordered_map<const KTXPathNode*, LiteralNamespaces> literalNamespaces_;
  std::unordered_map<KTString, KTXPathNode*> globalWinners_;
  std::vector<KTXPathNode*> globalOrder_;
};
