// The node checks: each kind checks its own name and value against rules of
// the document grammar and the kinds of its children; ValidateSubtree runs
// them over a whole subtree without recursion.
#include "xml/ktxnodecheck.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "parso/parsoparser.h"
#include "platform/ktwchar.h"
#include "xml/ktgrammarcache.h"
#include "xml/ktxdoctype.h"
#include "xml/ktxnodekinds.h"
#include "xml/ktxwriter.h"

namespace {

// Rules by their name index in the rule table.
using T = KTGrammarRuleTable;

// Gives -1 for a node with no parent, so the callers can compare the parent's kind without a null
// check.
int ParentKind(const KTXNode* node) { return node->GetParent() ? node->GetParent()->GetKind() : -1; }

}  // namespace

// ---------------------------------------------------------------------------
// KTTextChecker

bool KTTextChecker::CheckText(KTXNode* node, bool useName, const char16_t* text, int length, int rule) {
  // A disabled checker or one without a parser passes every text and records nothing.
  if (disabled_) return true;
  if (!parser_) return true;
  // On success nothing is recorded, so the node, flag and message of an earlier failure stay in
  // the checker.
  if (parser_->Parse(text, static_cast<size_t>(length), KTGrammarRuleTable::kNames[rule])) return true;
  node_ = node;
  nameFailed_ = useName;
  // The message, offset and line are set only when the parser reports an error position or rule;
  // the node and the name flag are set in every failure.
  if (parser_->GetErrorPosition() || parser_->GetErrorRule()) {
    std::u16string error = parser_->GetErrorText();
    // rfind with position 0 is a prefix test: parser text starting with "end of " becomes the
    // unexpected-end message, and any other text is put into the syntax-error message.
    if (error.rfind(u"end of ", 0) == 0) {
      message_.LoadString(kMsgUnexpectedEnd);
    } else {
      KTString format;
      format.LoadString(kMsgSyntaxError);
      message_.Format(format.c_str(), error.c_str());
    }
    errorOffset_ = parser_->GetErrorOffset();
    errorLine_ = parser_->GetErrorLine();
  }
  return false;
}

// Null arguments are formatted as empty strings, and the call always returns false so that checks
// can end with return checker.Fail(...).
bool KTTextChecker::Fail(KTXNode* node, bool name, unsigned messageId, const char16_t* arg1, const char16_t* arg2) {
  node_ = node;
  nameFailed_ = name;
  KTString format;
  format.LoadString(messageId);
  message_.Format(format.c_str(), arg1 ? arg1 : u"", arg2 ? arg2 : u"");
  return false;
}

// ---------------------------------------------------------------------------
// Base checks and the subtree walk

bool KTXNode::Reparse(KTTextChecker& checker, int rule, bool useName) {
  // Tested before the text is read, so a disabled checker skips the length count as well.
  if (checker.IsDisabled()) return true;
  // The same flag tells CheckText, and through it the failure record, whether the name or the
  // value was parsed.
  const char16_t* text = useName ? GetName() : GetValue();
  return checker.CheckText(this, useName, text, static_cast<int>(KTStrLen(text)), rule);
}

// The children's kinds check of containers.
bool KTXNode::Validate(KTTextChecker& checker) {
  // Only containers have a rule for their children's kinds.
  if (!IsContainer()) return true;
  for (KTXNode* child = GetFirstChild(); child; child = child->GetNextSibling()) {
    // The first child whose kind the container does not allow stops the check; the failure is
    // recorded on the child and names both kinds.
    if (!CanHaveChild(child->GetKind()))
      return checker.Fail(child, false, kMsgChildNotAllowed, child->GetKindName(), GetKindName());
  }
  return true;
}

// The root's Validate runs first, then every descendant's Validate in preorder; a node's
// ValidateAfterSubtree runs only after all of its descendants have passed, and the first failure
// stops the walk.
bool KTXNode::ValidateSubtree(KTTextChecker& checker) {
  if (!Validate(checker)) return false;
  // One entry per open level: the container and the next child to check.
  // When a level is done, its container's ValidateAfterSubtree runs.
  std::vector<std::pair<KTXNode*, KTXNode*>> stack;
  // A root without children needs no stack: its after-subtree check runs at once.
  if (!HasChildren()) return ValidateAfterSubtree(checker);
  stack.emplace_back(this, GetFirstChild());
  while (!stack.empty()) {
    // The structured bindings refer into the vector's last element, so they stay valid only until
    // the next emplace_back.
    auto& [container, node] = stack.back();
    if (!node) {
      KTXNode* done = container;
      // The container is copied out first because the pop destroys the entry the binding refers
      // to.
      stack.pop_back();
      if (!done->ValidateAfterSubtree(checker)) return false;
      continue;
    }
    KTXNode* current = node;
    // The cursor is advanced before the push below, because a push can reallocate the vector and
    // leave `node` dangling.
    node = current->GetNextSibling();
    if (!current->Validate(checker)) return false;
    if (current->HasChildren()) {
      // For a root with children A (which has child a1) and B, the order is: Validate A, Validate
      // a1, after a1, after A, Validate B, after B, after root.
      stack.emplace_back(current, current->GetFirstChild());
    } else if (!current->ValidateAfterSubtree(checker)) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Document kinds

bool KTXDocumentNode::Validate(KTTextChecker& checker) {
  int tags = 0, elements = 0, doctypes = 0;
  KTXNode* last = nullptr;
  for (KTXNode* child : Children()) {
    KTXNode* node = child;
    last = node;
    int kind = node->GetKind();
    // Only XML declarations, elements and DOCTYPEs are counted; every other kind yields 0. A count
    // reaching 2 fails on the second node of that kind.
    int count = kind == kXmlTag ? ++tags : kind == kElement ? ++elements : kind == kDoctype ? ++doctypes : 0;
    if (count == 2) return checker.Fail(node, false, kMsgOnlyOne, node->GetKindName(), GetKindName());
  }
  // A document without an element fails; the failure is recorded on the last child, or on the
  // document itself when it has no children.
  if (elements == 0)
    return checker.Fail(last ? last : this, false, kMsgRequiredChild, KindName(kElement), GetKindName());
  return KTXNode::Validate(checker);
}

// An entity allows at most one XML declaration and, unlike a document, needs no element.
bool KTXEntityNode::Validate(KTTextChecker& checker) {
  int tags = 0;
  for (KTXNode* child : Children()) {
    if (child->GetKind() == kXmlTag && ++tags == 2)
      return checker.Fail(child, false, kMsgOnlyOne, child->GetKindName(), GetKindName());
  }
  return KTXNode::Validate(checker);
}

bool KTXTagNode::Validate(KTTextChecker& checker) {
  if (!KTXNode::Validate(checker)) return false;
  // Under a DTD document the node is a text declaration, so that message is used for unknown
  // attributes and for a missing encoding.
  const int parentKind = ParentKind(this);
  const unsigned badDeclaration = parentKind == kDtdDocument ? kMsgBadTextDeclaration : kMsgBadXmlDeclaration;
  bool hasVersion = false, hasEncoding = false;
  for (KTXNode* child : Children()) {
    // Other kinds have already passed the base children's kinds check above.
    if (child->GetKind() != kAttribute) continue;
    KTXNode* attribute = child;
    const char16_t* name = attribute->GetName();
    if (KTStrCmp(name, u"encoding") == 0) {
      hasEncoding = true;
      if (!attribute->Reparse(checker, T::kEncName, false)) return false;
    } else if (KTStrCmp(name, u"version") == 0) {
      hasVersion = true;
      if (!attribute->Reparse(checker, T::kVersionNum, false)) return false;
    } else if (KTStrCmp(name, u"standalone") == 0 && parentKind == kXmlDocument) {
      if (!attribute->Reparse(checker, T::kSdValue, false)) return false;
    } else {
      return checker.Fail(attribute, true, badDeclaration);
    }
  }
  // A text declaration needs encoding and an XML declaration needs version; under any other parent
  // neither one is required.
  if (parentKind == kDtdDocument && !hasEncoding) return checker.Fail(this, false, kMsgBadTextDeclaration);
  if (parentKind == kXmlDocument && !hasVersion) return checker.Fail(this, false, kMsgBadXmlDeclaration);
  return true;
}

bool KTXElementNode::Validate(KTTextChecker& checker) {
  if (name_.IsEmpty()) return checker.Fail(this, true, kMsgNameMissing, GetKindName());
  if (!Reparse(checker, T::kElementName, true)) return false;
  // A value made only of XML whitespace passes without being parsed as text data.
  if (!KTIsXmlSpaceOnly(value_.View()) && !Reparse(checker, T::kTextData, false)) return false;
  // Few attributes are compared pairwise; many go through a hash set, so
  // the check stays linear without a set per element.
  std::vector<KTXNode*> attributes;
  for (KTXNode* child : Children()) {
    if (child->GetKind() == kAttribute) attributes.push_back(child);
  }
  // With 8 attributes there are at most 28 comparisons; from 9 up a set is used. Either way the
  // later attribute of a duplicate pair is reported.
  constexpr size_t kPairwiseLimit = 8;
  if (attributes.size() <= kPairwiseLimit) {
    for (size_t i = 1; i < attributes.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (KTStrCmp(attributes[i]->GetName(), attributes[j]->GetName()) == 0)
          return checker.Fail(attributes[i], true, kMsgDuplicateAttribute, attributes[i]->GetName());
      }
    }
  } else {
    // The views point into the attributes' own name storage, which outlives the loop.
    std::unordered_set<std::u16string_view> names;
    for (KTXNode* attribute : attributes) {
      if (!names.insert(std::u16string_view(attribute->GetName())).second)
        return checker.Fail(attribute, true, kMsgDuplicateAttribute, attribute->GetName());
    }
  }
  return KTXNode::Validate(checker);
}

bool KTXAttributeNode::Validate(KTTextChecker& checker) {
  if (name_.IsEmpty()) return checker.Fail(this, true, kMsgNameMissing, GetKindName());
  if (!Reparse(checker, T::kAttName, true)) return false;
  if (value_.IsEmpty()) return true;
  // A value that contains a double quote is parsed with kAttValue2, and any other value with
  // kAttValue1.
  return Reparse(checker, value_.Find(u'"') >= 0 ? T::kAttValue2 : T::kAttValue1, false);
}

bool KTXTextNode::Validate(KTTextChecker& checker) {
  int parentKind = ParentKind(this);
  // Text under a DTD document or DOCTYPE is declaration text: it must not be empty and must parse
  // as an external subset declaration. Anywhere else, whitespace-only text passes.
  if (parentKind == kDtdDocument || parentKind == kDoctype) {
    if (value_.IsEmpty()) return checker.Fail(this, false, kMsgEmptyDtdText, GetParent()->GetKindName());
    return Reparse(checker, T::kExtSubsetDecl, false);
  }
  if (KTIsXmlSpaceOnly(value_.View())) return true;
  return Reparse(checker, T::kTextData, false);
}

bool KTXCDataNode::Validate(KTTextChecker& checker) {
  // An empty CDATA section passes without parsing.
  return value_.IsEmpty() || Reparse(checker, T::kCData, false);
}

bool KTXCommentNode::Validate(KTTextChecker& checker) {
  return value_.IsEmpty() || Reparse(checker, T::kCommentText, false);
}

bool KTXPINode::Validate(KTTextChecker& checker) {
  if (name_.IsEmpty()) return checker.Fail(this, true, kMsgNameMissing, GetKindName());
  if (!Reparse(checker, T::kPiTarget, true)) return false;
  return value_.IsEmpty() || Reparse(checker, T::kPiData, false);
}

bool KTXDoctypeNode::Validate(KTTextChecker& checker) {
  if (name_.IsEmpty()) return checker.Fail(this, true, kMsgNameMissing, GetKindName());
  if (!Reparse(checker, T::kDocTypeName, true)) return false;
  // A second external identifier fails; further ones are never reached.
  int ids = 0;
  for (KTXNode* child : Children()) {
    if (child->GetKind() == kDoctypeExternalId && ++ids == 2)
      return checker.Fail(child, false, kMsgSecondExternalId, child->GetKindName());
  }
  return KTXNode::Validate(checker);
}

bool KTXExternalIdNode::Validate(KTTextChecker& checker) {
  if (name_.IsEmpty()) return checker.Fail(this, true, kMsgNameMissing, GetKindName());
  if (value_.IsEmpty()) return checker.Fail(this, false, kMsgValueMissing, GetKindName());
  // The keyword picks the rule for the value; any other keyword fails, recorded as a failure of
  // the name.
  if (name_ == u"SYSTEM") return Reparse(checker, T::kExtIdTextSys, false);
  if (name_ == u"PUBLIC") return Reparse(checker, T::kExtIdTextPub, false);
  return checker.Fail(this, true, kMsgBadExternalIdKeyword, GetKindName());
}

// ---------------------------------------------------------------------------
// Declarations

bool KTDoctypeElementNode::Validate(KTTextChecker& checker) {
  int type = GetContentType(true);
  // Mixed, sequence and choice particles pass here; their text is checked as part of the whole
  // declaration by ValidateAfterSubtree.
  bool group = IsParticle() && (type == kContentMixed || type == kContentSequence || type == kContentChoice);
  if (group) return true;
  if (name_.IsEmpty()) return checker.Fail(this, true, kMsgNameMissing, GetKindName());
  if (!Reparse(checker, T::kNameOrPeRef, true)) return false;
  if (type == kContentText) {
    if (value_.IsEmpty()) return checker.Fail(this, false, kMsgValueMissing, GetKindName());
    // Needed here because CheckText below is called directly rather than through Reparse.
    if (checker.IsDisabled()) return true;
    // The formatted form is tried first; only its failure counts when the
    // unformatted form fails as well.
    if (checker.CheckText(this, false, value_, value_.GetLength(), T::kElementSpecFormatted)) return true;
    // When both forms fail, this second attempt overwrites what the formatted attempt recorded.
    return Reparse(checker, T::kElementSpecUnformatted, false);
  }
  return true;
}

bool KTDoctypeElementNode::ValidateAfterSubtree(KTTextChecker& checker) {
  // Runs only for whole declarations, after their subtree, so the written text includes every
  // particle.
  if (IsParticle() || checker.IsDisabled()) return true;
  const KTWriteOptions options{.lineEnd = u"\r"};
  KTString text;
  int length = 0;
  // The declaration is written out with its subtree and parsed as a whole; on failure the generic
  // message replaces the parser's text.
  WriteText(text, length, 0, options);
  if (checker.CheckText(this, false, text, length, T::kElementDecl)) return true;
  return checker.Fail(this, false, kMsgElementDeclInvalid);
}

bool KTDoctypeAttlistNode::Validate(KTTextChecker& checker) {
  const int part = typeCode_;
  if (part != kAttlistDefinition) {
    const KTXNode* parent = GetParent();
    // Parts under a definition are checked by that definition, so they pass on their own.
    if (parent && parent->GetKind() == kDoctypeAttlist &&
        static_cast<const KTDoctypeAttlistNode*>(parent)->GetPart() == kAttlistDefinition)
      return true;
    if (part == kAttlistWhole) {
      if (value_.IsEmpty()) return checker.Fail(this, false, kMsgValueMissing, GetKindName());
      if (checker.IsDisabled()) return true;
      if (checker.CheckText(this, false, value_, value_.GetLength(), T::kAttlistRestFormatted)) return true;
      return Reparse(checker, T::kAttlistRestUnformatted, false);
    }
    // Any part other than a whole one is out of place when it is not under a definition.
    return checker.Fail(this, false, kMsgAttlistPartOutOfPlace);
  }

  if (name_.IsEmpty()) return checker.Fail(this, true, kMsgNameMissing, GetKindName());
  // A definition without parts passes.
  if (!HasChildren()) return true;

  std::vector<KTDoctypeAttlistNode*> parts;
  for (KTXNode* child : Children()) {
    if (child->GetKind() != kDoctypeAttlist) return checker.Fail(child, false, kMsgAttlistPartOutOfPlace);
    parts.push_back(static_cast<KTDoctypeAttlistNode*>(child));
  }
  // Past the end the helper gives -1, so the steps below read a missing part as "none" without
  // their own bounds checks.
  auto partAt = [&](size_t i) { return i < parts.size() ? parts[i]->GetPart() : -1; };
  auto failAt = [&](size_t i, unsigned message, int detail) {
    checker.SetDetail(detail);
    // The failure is recorded on part i, or on the definition itself when i is past the last part.
    return checker.Fail(i < parts.size() ? static_cast<KTXNode*>(parts[i]) : this, false, message);
  };

  // 1. The attribute name (a lone parameter-entity reference stands for the
  // whole definition).
  size_t i = 0;
  if (partAt(0) != kAttlistName) return failAt(0, kMsgAttlistPartOutOfPlace, 0);
  // A lone name part that starts with '%' is taken as a parameter-entity reference for the whole
  // definition.
  if (parts[0]->value_.GetLength() > 0 && parts[0]->value_[0] == u'%' && parts.size() == 1) return true;
  if (!parts[0]->Reparse(checker, T::kAttlistName, false)) return false;
  i = 1;

  // 2. The type.
  int type = partAt(i);
  // A type is any part code from CDATA to PERef; a missing type gives -1 and fails.
  if (type < kAttlistTypeCDATA || type > kAttlistTypePERef) return failAt(i, kMsgAttlistTypeMissing, 1);
  // A PERef type as the last part is parsed as a parameter-entity reference and ends the check.
  if (type == kAttlistTypePERef && i + 1 == parts.size()) return parts[i]->Reparse(checker, T::kPeReference, false);
  ++i;

  // 3. Enumerated or notation values.
  if (type == kAttlistTypeNotation || type == kAttlistTypeEnum) {
    if (partAt(i) != kAttlistValue) return failAt(i, kMsgAttlistValuesMissing, 2);
    const int rule = type == kAttlistTypeNotation ? T::kAttTypeNotName : T::kAttTypeEnumName;
    // Every consecutive value part is parsed with the rule for notation names or enumeration
    // tokens.
    for (; partAt(i) == kAttlistValue; ++i) {
      if (parts[i]->value_.IsEmpty()) return checker.Fail(parts[i], false, kMsgValueMissing, GetKindName());
      if (!parts[i]->Reparse(checker, rule, false)) return false;
    }
  } else if (partAt(i) == kAttlistValue) {
    return failAt(i, kMsgAttlistValuesNotAllowed, 0);
  }

  // 4. The default declaration.
  int presence = partAt(i);
  if (presence == -1) return failAt(i, kMsgAttlistPresenceMissing, 3);
  if (presence >= kAttlistRequired && presence <= kAttlistFixed) {
    ++i;
    // Example: name, NOTATION, value, #FIXED, default gives i=1 type, i=2 value, i=3 #FIXED, i=4
    // the required default, and i=5 equals the part count, so the definition passes.
    if (presence == kAttlistFixed && partAt(i) != kAttlistDefault) return failAt(i, kMsgAttlistFixedNeedsDefault, 4);
    if (presence != kAttlistFixed && partAt(i) == kAttlistDefault) return failAt(i, kMsgAttlistDefaultNotAllowed, 0);
  }
  // A default at i is consumed here; any part still left after it is out of place.
  if (partAt(i) == kAttlistDefault) ++i;
  if (i < parts.size()) return failAt(i, kMsgAttlistPartOutOfPlace, 0);
  return true;
}

bool KTDoctypeEntityNode::Validate(KTTextChecker& checker) {
  if (name_.IsEmpty()) return checker.Fail(this, true, kMsgNameMissing, GetKindName());
  if (value_.IsEmpty()) return checker.Fail(this, false, kMsgValueMissing, GetKindName());
  // name_ is known to be non-empty here, so [0] is in range; a leading '%' selects the
  // parameter-entity rules for both the name and the definition.
  bool parameter = name_[0] == u'%';
  if (!Reparse(checker, parameter ? T::kPeName : T::kGeName, true)) return false;
  return Reparse(checker, parameter ? T::kPeDef : T::kGeDef, false);
}

bool KTDoctypeNotationNode::Validate(KTTextChecker& checker) {
  if (name_.IsEmpty()) return checker.Fail(this, true, kMsgNameMissing, GetKindName());
  if (value_.IsEmpty()) return checker.Fail(this, false, kMsgValueMissing, GetKindName());
  if (!Reparse(checker, T::kNotationName, true)) return false;
  return Reparse(checker, T::kNotationText, false);
}
