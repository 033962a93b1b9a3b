// General entities, parameter entities and notations of a DTD, kept in the
// schema model as KTEntityDecl records; reading their declarations, giving
// their values, and expanding entity references in texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/ktstring.h"

class KTXNode;
class KTSchemaModel;
class KTElementType;

// The grammar rules that DTD text is parsed from (start rules of
// KTFragmentParser::ParseFragment), told apart by this identifier; a rule's
// name is read only where the parser is called. kNone: no rule (no value
// parsed yet), kOther: a rule the DTD readers do not tell apart.
enum class KTDtdRule : uint8_t {
  kNone,
  kOther,
  kExtSubsetDecl,         // "extSubsetDecl": declarations
  kElementDecl,           // "elementdecl": one element type declaration
  kElementSpecFormatted,  // "elementSpecFormatted": a content model
  kElementSeq,            // "elementSeqI": a sequence group's inside
  kElementChoice,         // "elementChoiceI": a choice group's inside
  kElementMixed,          // "elementMixedI": a mixed content model's inside
  kAttlistDecl,           // "attlistDecl": one attribute-list declaration
  kAttlistText,           // "attlistText": attribute definitions
};
// The grammar's name of the rule (empty for kNone and kOther).
const char16_t* DtdRuleName(KTDtdRule rule);
// The rule of that name; kOther for a name not listed.
KTDtdRule DtdRuleOf(std::u16string_view name);

class KTEntityDecl {
 public:
  explicit KTEntityDecl(const KTString& name);
  ~KTEntityDecl();
  KTEntityDecl(const KTEntityDecl&) = delete;
  KTEntityDecl& operator=(const KTEntityDecl&) = delete;

  // The value with leading and trailing white space removed, cached.
  const KTString& GetTrimmedValue(KTSchemaModel& model);
  // "'name' (value)", white-space runs as one blank, cut to 48 characters
  // and "..." when longer than 50: the context text of messages.
  KTString Describe() const;
  // The value parsed from a DTD grammar rule (declarations, a content model,
  // a sequence or choice group's inside, attribute definitions),
  // cached with its rule; a content-model group of another kind than asked
  // for is accepted and the element type marked accordingly. False, with
  // 7523 recorded, when the value does not parse.
  bool ParseValueAs(KTSchemaModel& model, KTXNode*& root, KTDtdRule rule, KTXNode* contextNode, KTElementType* type);
  // Drops an internal entity's parsed value tree (between passes).
  void DropParsedValue();
  KTXNode* GetParsedValue() const { return parsedValue; }

  KTString name;
  // Internal: the literal without its quotes, references expanded. External
  // and notations: the text from "SYSTEM" or "PUBLIC" on. A parameter
  // entity's value has one blank before and after.
  KTString value;
  KTDtdRule parseRule = KTDtdRule::kNone;
  KTString replacementText;  // an external entity's loaded document as text
  KTString trimmedValue;
  KTXNode* declaringNode = nullptr;
  // Internal entity: owned through ownedParsed. External: the loaded
  // document, owned by the document manager.
  KTXNode* parsedValue = nullptr;
  std::unique_ptr<KTXNode> ownedParsed;
  bool declaredThisPass = false;
  bool external = false;
  bool predeclared = false;
  bool parameter = false;
  bool loaded = false;
  bool mayLoad = true;
  bool singleToken = false;
  // Loaded, with replacementText still to be written from parsedValue.
  bool replacementPending = false;
  // An external parameter entity whose text did not parse as declarations:
  // where and why ("url, line L, column C: reason"); used when it stands
  // between declarations, where it must hold whole ones.
  KTString notWellFormed;
};

// The value of an internal entity; for an external one its replacement
// text, loaded on first use (the value text when loading fails).
const KTString& GetEntityValue(KTEntityDecl& record, KTSchemaModel& model);
bool LoadExternalEntity(KTEntityDecl& record, KTSchemaModel& model);
// Replaces the character references of the text in place.
void ExpandCharacterReferences(KTString& text);
