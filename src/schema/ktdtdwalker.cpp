// The DTD walk: passes over a DTD document or a DOCTYPE, the external subset,
// conditional sections and parameter-entity references between
// declarations. Each markup declaration goes to its reader. Fatal errors of
// the DTD refuse the document; the other problems end in one warning line.
#include "schema/ktdtdwalker.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "net/ktnetmessages.h"
#include "platform/ktutf8.h"
#include "platform/ktwchar.h"
#include "schema/ktschemamodel.h"
#include "streams/ktunicodedatabase.h"
#include "xml/ktdocloader.h"
#include "xml/ktdocmanager.h"
#include "xml/ktdocsource.h"
#include "xml/ktparserdriver.h"
#include "xml/ktxnode.h"

namespace {

constexpr const char16_t* kBlanks = u" \t\r\n";

bool IsLetter(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
  if (c < 0x80) return false;
  const char16_t* category = KTUnicodeDatabase::GetCategory(c);
  return category && category[0] == u'L';
}

bool IsDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return true;
  if (c < 0x80) return false;
  const char16_t* category = KTUnicodeDatabase::GetCategory(c);
  return category && category[0] == u'N' && category[1] == u'd';
}

// The keyword of a conditional section: the token after "<![", where text
// between quotes belongs to the token. A view into the section's text.
std::u16string_view SectionKeyword(std::u16string_view text) {
  auto isDelimiter = [](char16_t c) { return KTIsXmlSpace(c) || c == u'[' || c == u']'; };
  size_t i = std::min<size_t>(3, text.size());
  while (i < text.size() && isDelimiter(text[i])) ++i;
  const size_t begin = i;
  bool quoted = false;
  for (; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\'' || c == u'"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && isDelimiter(c)) break;
  }
  return text.substr(begin, i - begin);
}

// "%name;" -> "name".
KTString ReferenceName(const KTString& reference) {
  return reference.GetLength() >= 2 ? reference.Mid(1, reference.GetLength() - 2) : KTString();
}

// Whether the text is nothing but parameter-entity references and blanks.
bool IsReferenceList(const KTString& text) {
  int n = text.GetLength();
  bool any = false;
  for (int i = 0; i < n;) {
    if (KTIsXmlSpace(text[i])) {
      ++i;
      continue;
    }
    int end = text.Find(u';', i);
    if (end < 0 || !IsParameterEntityReference(text.Mid(i, end + 1 - i))) return false;
    any = true;
    i = end + 1;
  }
  return any;
}

}  // namespace

bool IsParameterEntityReference(const KTString& text) {
  // The whole text is one reference: "%" [\p{L}_] [\p{L}\d.\-_:]* ";".
  int n = text.GetLength();
  if (n < 3 || text[0] != u'%' || text[n - 1] != u';') return false;
  if (!IsLetter(text[1]) && text[1] != u'_') return false;
  for (int i = 2; i < n - 1; ++i) {
    char16_t c = text[i];
    if (!IsLetter(c) && !IsDigit(c) && c != u'.' && c != u'-' && c != u'_' && c != u':') return false;
  }
  return true;
}

bool KTDtdLoader::ResolveSectionKeyword(KTXNode* node, std::u16string_view keyword, SectionKind& kind) {
  kind = SectionKind::kUnknown;
  std::u16string_view word = keyword;
  if (!keyword.empty() && keyword[0] == u'%') {
    // "%name;" -> "name", looked up without a copy.
    const std::u16string_view name = keyword.size() >= 2 ? keyword.substr(1, keyword.size() - 2) : std::u16string_view();
    KTEntityDecl* entity = model_.FindEntity(name, true);
    if (!entity) {
      if (model_.GetCurrentPass() <= 1) {
        model_.RequestAnotherPass();
        kind = SectionKind::kPending;
        return true;
      }
      return model_.ReportError(kSchemaUndeclaredEntity, node, nullptr, KTString(name));
    }
    // The replacement text stands between blanks (XML 1.0 §4.4.8), so blanks
    // around the keyword in the value are allowed; the rest is the keyword.
    // Only the white space of XML 1.0 §2.3 (S) is passed over: other space
    // characters (U+3000, U+2003) belong to the keyword and spoil it.
    std::u16string_view value = GetEntityValue(*entity, model_).View();
    while (!value.empty() && KTIsXmlSpace(value.front())) value.remove_prefix(1);
    while (!value.empty() && KTIsXmlSpace(value.back())) value.remove_suffix(1);
    if (!(value == u"INCLUDE" || value == u"IGNORE")) {
      model_.Documents().RefuseDocument(u"the keyword of a conditional section is " + entity->Describe() +
                           u", neither INCLUDE nor IGNORE (XML 1.0 §3.4), at " + model_.Documents().PlaceOf(node));
      return model_.ReportError(kSchemaUnusableParameterEntity, node, nullptr, entity->Describe());
    }
    word = value;
  } else if (!(keyword == u"INCLUDE" || keyword == u"IGNORE")) {
    const KTString written(keyword);
    model_.Documents().RefuseDocument(u"the keyword of a conditional section is \"" + written +
                         u"\", neither INCLUDE nor IGNORE (XML 1.0 §3.4), at " + model_.Documents().PlaceOf(node));
    return model_.ReportError(kSchemaBadSectionOrReference, node, nullptr, written);
  }
  kind = word == u"INCLUDE" ? SectionKind::kInclude : SectionKind::kIgnore;
  return true;
}

// ---- Passes ----

bool KTDtdLoader::LoadDtdPasses(KTXNode* root) {
  if (model_.IsTwoPassMode()) {
    model_.SetPasses(1, 2);
  } else {
    model_.SetPasses(0, 1);
  }
  bool ok = true;
  ResetDtdVisits();
  // The fragment parsers, and the content models kept to be read again,
  // serve this walk only.
  struct KeepDrivers {
    KTSchemaModel& model;
    explicit KeepDrivers(KTSchemaModel& m) : model(m) { model.Fragments().KeepFragmentDrivers(true); }
    ~KeepDrivers() { model.Fragments().KeepFragmentDrivers(false); }
  } keepDrivers(model_);
  do {
    // A second pass meets the same declarations again.
    model_.BeginDtdPass();
    ok = ParseExtSubsetDecl(root, true, false);
  } while (ok && model_.IsAnotherPassNeeded());
  // An external subset that could not be loaded does not keep the internal
  // subset from being read; it is recorded once the walk is done.
  if (KTXNode* missing = model_.GetMissingSubsetNode()) {
    bool reported = model_.ReportError(kSchemaLoadFailed, missing, nullptr, model_.GetMissingSubsetId());
    ok = ok && reported;
  }
  return ok;
}

// ---- The walk ----

void KTDtdLoader::WarnAboutDeclaration(int id, KTXNode* node, const KTString& what) {
  // Where the declaration is (file, line, column), what failed, the id.
  std::string line = "Warning: " + KTUtf16ToUtf8(KTTextForMessage(model_.Documents().PlaceOf(node).View()).View()) + ": " +
                     KTUtf16ToUtf8(KTTextForMessage(what.View()).View()) + " [" + std::to_string(id) + "]\n";
  model_.NoteDeclarationWarning(id, node, std::move(line));
}

std::vector<KTDtdLoader::DeclarationWarning> KTDtdLoader::GetDeclarationWarnings() const {
  std::vector<DeclarationWarning> warnings;
  for (const KTSchemaProblem& problem : model_.GetProblems()) {
    if (!problem.line.empty()) warnings.push_back({problem.id, problem.line});
  }
  return warnings;
}

std::string KTDtdLoader::WarningLineFor(KTXNode* documentRoot, const KTSchemaProblem& problem) {
  const KTString document = model_.Documents().DocumentNameOf(documentRoot);
  const KTString context = problem.Context();
  const KTString quoted = u"\"" + context + u"\"";
  KTString text;
  switch (problem.id) {
    case kSchemaLoadFailed:
      if (model_.GetMissingSubsetNode() && context == model_.GetMissingSubsetId()) {
        text = u"could not read the external DTD subset " + quoted + u" declared in " + document + u": " +
               model_.GetMissingSubsetReason();
      } else {
        const KTString* reason = model_.FindUnreadReason(context);
        text = u"could not read the external parameter entity " + quoted + u" named in the DTD of " + document;
        if (reason) text += u": " + *reason;
      }
      break;
    case kSchemaUndeclaredEntity:
      text = u"the DTD of " + document + u" refers to the undeclared entity " + quoted;
      break;
    case kSchemaUnusableParameterEntity:
      text = u"the DTD of " + document + u" uses the parameter entity " + context + u" where its text does not fit";
      break;
    case kSchemaExpansionFailed:
      text = u"entity references in the DTD of " + document + u" could not be expanded";
      if (!context.IsEmpty()) text += u": " + context;
      break;
    case kSchemaBadSectionOrReference:
      text = u"the DTD of " + document + u" holds a conditional section or parameter-entity reference it cannot use";
      if (!context.IsEmpty()) text += u": " + context;
      break;
    case kSchemaUnterminatedReference:
      text = u"the DTD of " + document + u" has an entity reference without its closing ';': " + context;
      break;
    case kSchemaBadExternalKeyword:
      text = u"the external entity " + quoted + u" in the DTD of " + document +
             u" is declared with neither SYSTEM nor PUBLIC";
      break;
    default:
      text = u"a problem in the DTD of " + document;
      if (!context.IsEmpty()) text += u": " + context;
      break;
  }
  if (problem.node && problem.id != kSchemaLoadFailed) text += u" (at " + model_.Documents().PlaceOf(problem.node) + u")";
  // System identifiers and document names are quoted as written: a user
  // name and password in one of them shows as "***".
  return "Warning: " + KTUtf16ToUtf8(KTTextForMessage(text.View()).View()) + " [" + std::to_string(problem.id) + "]\n";
}

bool KTDtdLoader::CountDtdVisit(KTXNode* node) {
  if (++dtdVisits_ <= KTSchemaModel::kMaxDtdVisits) return true;
  model_.ReportError(kSchemaExpansionFailed, node, nullptr, KTString());
  return false;
}

KTXNode* KTDtdLoader::FindReadContentModel(const KTString& expanded, size_t key, KTXNode* node) {
  for (auto [it, end] = readContentModels_.equal_range(key); it != end; ++it) {
    if (!(it->second.first == expanded)) continue;
    const ReadContentModel& kept = it->second.second;
    if (kept.grammar != model_.Fragments().GrammarOfDocument(node) || dtdVisits_ + kept.nodes > KTSchemaModel::kMaxDtdVisits) return nullptr;
    return kept.root;
  }
  return nullptr;
}

void KTDtdLoader::KeepReadContentModel(const KTString& expanded, size_t key, KTXNode* root) {
  // The first tree kept for a text stays.
  for (auto [it, end] = readContentModels_.equal_range(key); it != end; ++it) {
    if (it->second.first == expanded) return;
  }
  ReadContentModel kept;
  kept.root = root;
  kept.grammar = model_.Fragments().GrammarOfDocument(root);
  // Every node counts, an upper bound on the visits a reading makes.
  std::vector<const KTXNode*> work{root};
  while (!work.empty()) {
    const KTXNode* at = work.back();
    work.pop_back();
    ++kept.nodes;
    for (const KTXNode* child = at->GetFirstChild(); child; child = child->GetNextSibling()) work.push_back(child);
  }
  readContentModels_.emplace(key, std::make_pair(expanded, kept));
}

bool KTDtdLoader::ParseExtSubsetDecl(KTXNode* root, bool start, bool expandedText) {
  if (!root) return true;
  if (start) {
    model_.Clear();
    model_.SetSchemaKind(kSchemaDtd);
    model_.Documents().AddSchemaDocuments({root});
  }
  for (KTXNode* child = root->GetFirstChild(); child; child = child->GetNextSibling()) {
    if (!CountDtdVisit(child)) return false;
    bool ok = true;
    switch (child->GetKind()) {
      case kDoctype: {
        model_.NoteDoctype(child->GetName());
        KTXNode* first = child->GetFirstChild();
        if (!first) return model_.ReportError(kSchemaEmptyDoctype, child, nullptr, KTString());
        KTXNode* external = nullptr;
        if (first->GetKind() == kDoctypeExternalId) {
          KTString systemId;
          external = model_.Documents().LoadExternalSubset(KTString(first->GetName()), KTString(first->GetValue()), child, true,
                                        &systemId, false);
          if (!external && KTSchemaDocuments::IsNotWellFormed(model_.Documents().GetLastLoadFailure())) {
            // XML 1.0 §5.1: a well-formedness error in the external subset is
            // fatal; only one that cannot be read at all is passed over.
            model_.Documents().RefuseDocument(u"the external DTD subset \"" + systemId + u"\" is not well-formed: " +
                                              model_.Documents().DescribeLastLoadFailure());
            return model_.ReportError(kSchemaLoadFailed, child, nullptr, systemId);
          }
          if (!external && !model_.GetMissingSubsetNode()) {
            model_.NoteMissingSubset(systemId, child, model_.Documents().DescribeLastLoadFailure());
            model_.NoteUnreadDtd(u"the external DTD subset \"" + systemId + u"\"");
          }
        }
        // The internal subset first: its entity declarations take precedence.
        ok = ParseExtSubsetDecl(child, false, false);
        if (ok && external) {
          if (model_.IsActive(external)) {
            ok = model_.ReportError(kSchemaBadSectionOrReference, child, nullptr, KTString(first->GetValue()));
          } else {
            model_.PushActive(external);
            ok = ParseExternalSubset(external);
            model_.PopActive();
          }
        }
        break;
      }
      case kDoctypeElement:
        ok = ParseElementDecl(child, nullptr, false, false);
        if (!ok) RefuseMalformedDeclaration(child);
        break;
      case kDoctypeAttlist:
        ok = ParseAttlistDecl(child, nullptr);
        if (!ok) RefuseMalformedDeclaration(child);
        break;
      case kDoctypeEntity:
        ok = ParseEntityDecl(child);
        break;
      case kDoctypeNotation:
        ok = ParseNotationDecl(child);
        break;
      case kText: {
        // A section's text is read in place (its length the one the node
        // keeps, not measured again at each level of nesting): only its
        // body is copied.
        const std::u16string_view text = DtdTextOf(child);
        TextWalk step = text.starts_with(u"<![") ? WalkConditionalSection(child, text)
                                                 : WalkReferenceText(child, KTString(text), expandedText);
        if (step == TextWalk::kEndWalk) return true;
        ok = step == TextWalk::kGoOn;
        break;
      }
      default:
        break;  // comments, processing instructions, the text declaration
    }
    if (!ok) return false;
  }
  return true;
}

KTDtdLoader::TextWalk KTDtdLoader::WalkConditionalSection(KTXNode* node, std::u16string_view text) {
  SectionKind kind;
  if (!ResolveSectionKeyword(node, SectionKeyword(text), kind)) return TextWalk::kFailed;
  // An ignored section is passed over whole (the grammar matched the
  // sections nested in it); so is one whose keyword waits for the next pass.
  if (kind != SectionKind::kInclude) return TextWalk::kGoOn;
  // The body: from behind the '[' that opens it to before "]]>", leading
  // blanks left out.
  const size_t open = text.size() > 3 ? text.find(u'[', 3) : std::u16string_view::npos;
  if (open == std::u16string_view::npos || text.size() < open + 1 + 3) return TextWalk::kGoOn;
  const size_t end = text.size() - 3;
  size_t from = open + 1;
  while (from < end && KTIsXmlSpace(text[from])) ++from;
  if (from >= end) return TextWalk::kGoOn;
  const std::u16string_view body = text.substr(from, end - from);
  // Where the body stands in the section's text, for the places of messages.
  const int bodyOffset = static_cast<int>(from);
  if (sectionDepth_ >= KTSchemaModel::kMaxDtdNesting) {
    // Each level would parse the body of the one inside it again.
    model_.Documents().RefuseDocument(u"conditional sections are nested too deeply at " + model_.Documents().PlaceOf(node));
    model_.ReportError(kSchemaBadSectionOrReference, node, nullptr, KTString(u"INCLUDE"));
    return TextWalk::kFailed;
  }
  ++sectionDepth_;
  bool ok;
  // The sections nested in the body are not read again as text here: each
  // is parsed when the walk reaches it.
  std::vector<SectionRange> inBody;
  const std::vector<SectionRange>* known = NestedSectionsOf(node);
  if (known) {
    inBody.reserve(known->size());
    for (const SectionRange& range : *known) inBody.push_back({range.begin - from, range.end - from, range.depth});
  }
  if (std::unique_ptr<KTXNode> tree = ParseSectionBody(body, node, known ? &inBody : nullptr)) {
    KTXNode* root = model_.AdoptFragment(std::move(tree), node);
    model_.NoteFragmentOffset(root, bodyOffset);
    ok = ParseExtSubsetDecl(root, false, false);
  } else {
    ok = WalkFragment(KTString(body), node, false, kSchemaBadSectionOrReference, bodyOffset);
  }
  --sectionDepth_;
  return ok ? TextWalk::kGoOn : TextWalk::kFailed;
}

bool KTDtdLoader::WalkFragment(const KTString& text, KTXNode* node, bool expandedText, int failureId,
                                 int textOffset) {
  // The text is a section's body, copied from a node's value: no NUL inside.
  std::unique_ptr<KTXNode> tree = model_.Fragments().ParseFragmentOfLength(text.c_str(), text.GetLength(), KTDtdRule::kExtSubsetDecl, node);
  if (!tree) {
    model_.Documents().RefuseDocument(u"an included conditional section does not hold markup declarations (XML 1.0 §3.4) at " +
                   model_.Documents().PlaceOf(node));
    return model_.ReportError(failureId, node, nullptr, KTString());
  }
  KTXNode* root = model_.AdoptFragment(std::move(tree), node);
  if (textOffset >= 0) model_.NoteFragmentOffset(root, textOffset);
  return ParseExtSubsetDecl(root, false, expandedText);
}

bool KTDtdLoader::WalkEntityTree(KTXNode* node, KTEntityDecl* entity) {
  // A parameter entity met again inside its own text would be walked for
  // ever; nesting past the bound is refused the same way.
  if (model_.IsActive(entity) || model_.GetActiveDepth() >= KTSchemaModel::kMaxDtdNesting) {
    model_.Documents().RefuseDocument(u"the parameter entity %" + entity->name +
                   (model_.IsActive(entity) ? KTString(u"; refers to itself (XML 1.0 §4.1, No Recursion) at ")
                                     : KTString(u"; is nested too deeply at ")) +
                   model_.Documents().PlaceOf(node));
    return model_.ReportError(kSchemaUnusableParameterEntity, node, nullptr, entity->Describe());
  }
  KTXNode* tree = nullptr;
  if (entity->external) {
    if (!entity->loaded && !LoadExternalEntity(*entity, model_)) return false;
    tree = entity->parsedValue;
    // A DTD document that names itself is walked once.
    if (tree && model_.IsActive(tree)) {
      model_.Documents().RefuseDocument(u"the parameter entity %" + entity->name + u"; refers to itself (XML 1.0 §4.1, No Recursion) at " +
                     model_.Documents().PlaceOf(node));
      return model_.ReportError(kSchemaUnusableParameterEntity, node, nullptr, entity->Describe());
    }
  }
  // An internal entity, or an external one whose text did not parse as
  // declarations: its replacement text is parsed here.
  if (!tree) {
    if (entity->GetTrimmedValue(model_).IsEmpty()) return true;
    if (!entity->ParseValueAs(model_, tree, KTDtdRule::kExtSubsetDecl, node, nullptr)) {
      // Between declarations a parameter entity must hold whole markup
      // declarations (XML 1.0 §2.8, WFC: PE Between Declarations).
      KTString where = entity->external && !entity->notWellFormed.IsEmpty()
                           ? entity->notWellFormed
                           : entity->Describe() + u", referenced at " + model_.Documents().PlaceOf(node);
      model_.Documents().RefuseDocument(u"the parameter entity %" + entity->name +
                     u"; does not hold whole markup declarations where it is referenced: " + where);
      return false;
    }
  }
  model_.PushActive(entity);
  model_.PushActive(tree);
  bool ok = ParseExtSubsetDecl(tree, false, false);
  model_.PopActive();
  model_.PopActive();
  return ok;
}

KTDtdLoader::TextWalk KTDtdLoader::WalkReferenceText(KTXNode* node, const KTString& text, bool expandedText) {
  auto result = [](bool ok) { return ok ? TextWalk::kGoOn : TextWalk::kFailed; };
  if (expandedText) {
    // Text of expanded references may not hold references again.
    return result(model_.ReportError(kSchemaBadSectionOrReference, node, nullptr, text));
  }
  int percent = text.Find(u'%');
  if (percent < 0 || KTIsXmlSpace(text[percent + 1])) {
    model_.Documents().RefuseDocument(u"\"" + text + u"\" is not a parameter-entity reference at " + model_.Documents().PlaceOf(node));
    return result(model_.ReportError(kSchemaBadSectionOrReference, node, nullptr, text));
  }
  if (!IsParameterEntityReference(text) && IsReferenceList(text)) {
    // Several references between declarations: each stands for whole
    // declarations of its own (XML 1.0 §2.8, WFC: PE Between Declarations),
    // so a declaration begun in one cannot end in the next.
    int position = 0;
    for (KTString reference = text.Tokenize(kBlanks, position); !reference.IsEmpty();
         reference = text.Tokenize(kBlanks, position)) {
      int from = 0;
      while (from < reference.GetLength()) {
        int to = reference.Find(u';', from);
        TextWalk step = WalkReferenceText(node, reference.Mid(from, to + 1 - from), false);
        if (step != TextWalk::kGoOn) return step;
        from = to + 1;
      }
    }
    return TextWalk::kGoOn;
  }
  if (IsParameterEntityReference(text)) {
    KTString name = ReferenceName(text);
    KTEntityDecl* entity = model_.FindParameterEntity(name);
    if (!entity) {
      if (model_.GetCurrentPass() <= 1) {
        model_.RequestAnotherPass();
        return TextWalk::kGoOn;
      }
      return result(model_.ReportError(kSchemaUndeclaredEntity, node, nullptr, name));
    }
    return result(WalkEntityTree(node, entity));
  }

  // Several references, or references among other text: expand them and
  // read the result as declarations.
  KTString expanded;
  if (model_.ExpandEntityReferences(node, text.c_str(), expanded, true, false, true)) {
    if (expanded.Find(u'<') < 0) {
      return result(model_.ReportError(kSchemaBadSectionOrReference, node, nullptr, text));
    }
    std::unique_ptr<KTXNode> tree = model_.Fragments().ParseDtdFragment(expanded.c_str(), KTDtdRule::kExtSubsetDecl, node);
    if (!tree) {
      if (model_.IsAnotherPassNeeded()) return TextWalk::kEndWalk;  // the rest waits for the next pass
      return result(model_.ReportError(kSchemaExpansionFailed, node, nullptr, text));
    }
    KTXNode* root = model_.AdoptFragment(std::move(tree), node);
    return result(ParseExtSubsetDecl(root, false, true));
  }
  if (KTStrNCmp(expanded.c_str(), u"<![", 3) != 0) return TextWalk::kFailed;
  const KTString keyword(SectionKeyword(expanded.View()));
  if (keyword == u"INCLUDE") {
    if (model_.GetCurrentPass() <= 1) {
      model_.RequestAnotherPass();
      return TextWalk::kGoOn;
    }
    return TextWalk::kFailed;
  }
  if (keyword == u"IGNORE") return TextWalk::kGoOn;
  return result(model_.ReportError(kSchemaBadSectionOrReference, node, nullptr, keyword));
}

// ---- Fatal errors, places and warnings ----

void KTDtdLoader::RefuseMalformedDeclaration(KTXNode* node) {
  const KTSchemaErrorBlock& error = model_.GetError();
  switch (error.id) {
    case kSchemaUnusableParameterEntity:
    case kSchemaGroupInMixedContent:
    case kSchemaLateMixedContent:  // "#PCDATA" brought in after other particles
      break;
    case kSchemaExpansionFailed: {
      // Not when a bound ended the walk: that is no fault of the syntax.
      KTString stopped;
      if (dtdVisits_ > KTSchemaModel::kMaxDtdVisits || model_.ExpansionStopped(stopped)) return;
      break;
    }
    default:
      return;  // an undeclared entity (a validity matter), or a bound
  }
  // A parameter-entity reference inside a declaration is replaced by its
  // text, and the declaration must then match its production (XML 1.0
  // §4.4.8, §2.8).
  KTString why = u"the declaration at " + model_.Documents().PlaceOf(node) +
                 u" does not match the grammar once its parameter-entity references are replaced";
  if (!error.contextText.IsEmpty()) why += u": " + error.contextText;
  model_.Documents().RefuseDocument(why);
}

void KTSchemaModel::NoteUnreadDtd(const KTString& what) {
  if (unreadDtd_.IsEmpty()) unreadDtd_ = what;
}

void KTSchemaModel::WarnAboutUnexpandedReference(KTXNode* node, std::u16string_view name) {
  if (unreadDtd_.IsEmpty() || unexpandedWarned_ || !warningStream_) return;
  unexpandedWarned_ = true;
  KTString text = u"the entity reference &" + KTString(name) + u"; in " + documents_.DocumentNameOf(node) +
                  u" is left as written: its declaration may be in " + unreadDtd_ + u", which could not be read";
  std::string line = "Warning: " + KTUtf16ToUtf8(KTTextForMessage(text.View()).View()) + " [" +
                     std::to_string(kSchemaUndeclaredEntity) + "]\n";
  std::fputs(line.c_str(), warningStream_);
  std::fflush(warningStream_);
}
