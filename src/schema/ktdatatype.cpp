// Datatypes: type names and the name lookup, the datatype record with its
// facets and union members, the counted handle, and CheckValue (character
// references, white space, lists and unions). The per-type lexical checks
// are in ktdatatypecheck.cpp.
#include "schema/ktdatatype.h"

#include <new>

#include "schema/ktfacet.h"

namespace {

struct KTTypeNames {
  const char16_t* xsd;
  const char16_t* xdr;
};

// Indexed by datatype id: row N holds the XML Schema name and the XDR name of id N, read by
// DatatypeName and DatatypeXdrName. Several rows share a name, so name-to-id lookup goes through
// kAcceptedNames, never back through this table. The size is kDatatypeIdCount, so an id below that
// count always has a row.
constexpr KTTypeNames kTypeNames[kDatatypeIdCount] = {
    {u"string", u"string"},           {u"boolean", u"boolean"},
    {u"float", u"float"},             {u"double", u"number"},
    {u"decimal", u"number"},          {u"duration", u"string"},
    {u"dateTime", u"dateTime.tz"},    {u"time", u"time.tz"},
    {u"date", u"date"},               {u"gYearMonth", u"string"},
    {u"gYear", u"string"},            {u"gMonthDay", u"string"},
    {u"gDay", u"string"},             {u"gMonth", u"string"},
    {u"hexBinary", u"bin.hex"},       {u"base64Binary", u"bin.base64"},
    {u"anyURI", u"uri"},              {u"QName", u"string"},
    {u"NOTATION", u"notation"},       {u"normalizedString", u"string"},
    {u"token", u"string"},            {u"language", u"string"},
    {u"IDREFS", u"idrefs"},           {u"ENTITIES", u"entities"},
    {u"NMTOKEN", u"nmtoken"},         {u"NMTOKENS", u"nmtokens"},
    {u"Name", u"string"},             {u"NCName", u"string"},
    {u"ID", u"id"},                   {u"IDREF", u"idref"},
    {u"ENTITY", u"entity"},           {u"integer", u"int"},
    {u"nonPositiveInteger", u"int"},  {u"negativeInteger", u"int"},
    {u"long", u"i8"},                 {u"int", u"i4"},
    {u"short", u"i2"},                {u"byte", u"i1"},
    {u"nonNegativeInteger", u"int"},  {u"unsignedLong", u"ui8"},
    {u"unsignedInt", u"ui4"},         {u"unsignedShort", u"ui2"},
    {u"unsignedByte", u"ui1"},        {u"positiveInteger", u"int"},
    {u"uuid", u"uuid"},               {u"string", u"enumeration"},
    {u"string", u"char"},             {u"dateTime", u"dateTime"},
    {u"time", u"time"},               {u"decimal", u"fixed.14.4"},
    {u"boolean", u"boolean"},         {u"string", u"string"},
    {u"string", u"string"},           {u"string", u"string"},
};

// One accepted spelling and the id it yields; several spellings may yield the same id, as the XSD
// and XDR forms of one type do.
struct KTNameToId {
  const char16_t* name;
  uint32_t id;
};

// The accepted names in the order of comparison; "boolean" and "time" are
// mapped by dialect.
constexpr KTNameToId kAcceptedNames[] = {
    {u"string", 0},        {u"boolean", 1},         {u"r4", 2},
    {u"float", 2},         {u"r8", 3},              {u"double", 3},
    {u"number", 3},        {u"decimal", 4},         {u"dateTime", 6},
    {u"dateTime.tz", 6},   {u"duration", 5},        {u"bin.base64", 15},
    {u"base64Binary", 15}, {u"bin.hex", 14},        {u"hexBinary", 14},
    {u"uri", 16},          {u"anyURI", 16},         {u"id", 28},
    {u"ID", 28},           {u"idref", 29},          {u"IDREF", 29},
    {u"entity", 30},       {u"ENTITY", 30},         {u"QName", 17},
    {u"normalizedString", 19}, {u"token", 20},      {u"language", 21},
    {u"idrefs", 22},       {u"IDREFS", 22},         {u"entities", 23},
    {u"ENTITIES", 23},     {u"nmtoken", 24},        {u"NMTOKEN", 24},
    {u"nmtokens", 25},     {u"NMTOKENS", 25},       {u"Name", 26},
    {u"notation", 18},     {u"NOTATION", 18},       {u"NCName", 27},
    {u"integer", 31},      {u"nonPositiveInteger", 32}, {u"negativeInteger", 33},
    {u"long", 34},         {u"i8", 34},             {u"int", 35},
    {u"i4", 35},           {u"short", 36},          {u"i2", 36},
    {u"byte", 37},         {u"i1", 37},             {u"nonNegativeInteger", 38},
    {u"unsignedLong", 39}, {u"ui8", 39},            {u"unsignedInt", 40},
    {u"ui4", 40},          {u"unsignedShort", 41},  {u"ui2", 41},
    {u"unsignedByte", 42}, {u"ui1", 42},            {u"positiveInteger", 43},
    {u"gYearMonth", 9},    {u"gYear", 10},          {u"gMonth", 13},
    {u"gMonthDay", 11},    {u"gDay", 12},           {u"date", 8},
    {u"time", 7},          {u"uuid", 44},           {u"enumeration", 45},
    {u"char", 46},         {u"time.tz", 7},         {u"fixed.14.4", 49},
    {u"anySimpleType", 0},
};

// Runs of white space become one space; none at either end.
KTString Collapse(const KTString& text) {
  const char16_t* p = text.c_str();
  const int n = text.GetLength();
  KTString out;
  // The output is never longer than the input, so one reservation of the input's length covers it.
  out.Reserve(n);
  int length = 0;
  // A pending space is set only once a character has been written (length > 0), so leading white
  // space is dropped, and it is written only before the next non-space character, so trailing
  // white space is dropped too. Example: "  a \t b " gives "a b".
  bool pendingSpace = false;
  for (int i = 0; i < n; ++i) {
    if (KTIsXmlSpace(p[i])) {
      pendingSpace = length > 0;
      continue;
    }
    if (pendingSpace) out.AppendCharAtLength(u' ', length, n);
    pendingSpace = false;
    out.AppendCharAtLength(p[i], length, n);
  }
  return out;
}

// XML Schema built-in types other than string and normalizedString collapse
// white space before their check (XML Schema Part 2, 4.3.6), so int " 5 "
// is 5. The XDR enumeration and char types and the unknown type keep it.
bool CollapsesWhiteSpace(uint32_t id) {
  if (id == kDtString || id == kDtNormalizedString) return false;
  // Relies on id order: kDtBoolean through kDtUuid and kDtXdrDateTime through kDtXdrBoolean are
  // consecutive blocks, so an id added inside or beside those ranges changes which types collapse.
  return (id >= kDtBoolean && id <= kDtUuid) || (id >= kDtXdrDateTime && id <= kDtXdrBoolean);
}

KTString& FailingFacetText() {
  // One function-local static shared by every KTDatatype: each facet failure overwrites it, so it
  // describes only the most recent failure and must be read before the next check.
  static KTString text;
  return text;
}

}  // namespace

uint32_t DatatypeIdFromName(const KTString& name, uint8_t dialect) {
  // A linear scan in table order in which the first match wins. Outside the XSD dialect "boolean"
  // becomes kDtXdrBoolean and "time" becomes kDtXdrTime, while "time.tz" keeps kDtTime. A name not
  // in the table gives kDtUnknown.
  for (const KTNameToId& entry : kAcceptedNames) {
    if (name == entry.name) {
      if (dialect != kDatatypeDialectXsd && entry.id == kDtBoolean) return kDtXdrBoolean;
      if (dialect != kDatatypeDialectXsd && entry.id == kDtTime && name == u"time") return kDtXdrTime;
      return entry.id;
    }
  }
  return kDtUnknown;
}

const char16_t* DatatypeName(uint32_t typeId) {
  // An id at or past kDtDatatypeIdCount gives "string" instead of reading past the table.
  return typeId < kDatatypeIdCount ? kTypeNames[typeId].xsd : u"string";
}

const char16_t* DatatypeXdrName(uint32_t typeId) {
  return typeId < kDatatypeIdCount ? kTypeNames[typeId].xdr : u"string";
}

const KTString& KTDatatype::GetFailingFacetText() { return FailingFacetText(); }

void KTDatatype::SetFailingFacetText(const KTFacet& facet) {
  KTString& text = FailingFacetText();
  // Builds the text as name="value"; for example, a facet named maxLength with value 5 gives
  // maxLength="5".
  text = facet.Name();
  text += u"=\"";
  text += facet.Value();
  text += u"\"";
}

// ---------------------------------------------------------------------------
// The record

KTDatatype::KTDatatype(uint32_t typeId, bool listFlag) : typeId_(typeId), listFlag_(listFlag) {}

KTDatatype::KTDatatype(const KTString& typeName, uint8_t dialect, bool listFlag)
    : typeId_(DatatypeIdFromName(typeName, dialect)), listFlag_(listFlag) {}

KTDatatype::KTDatatype(const KTDatatype& other)
    : typeId_(other.typeId_), listFlag_(other.listFlag_) {
  // The initialiser sets the id and list flag; CopyFrom then clones the facets and the member
  // chain.
  CopyFrom(other);
}

KTDatatype& KTDatatype::operator=(const KTDatatype& other) {
  // Self-assignment is skipped. CopyFrom builds its copies before it deletes anything, so a source
  // inside this datatype's own chain still works.
  if (this != &other) CopyFrom(other);
  return *this;
}

KTDatatype::~KTDatatype() { DeleteMembers(); }

// Long member chains are copied and deleted in loops, never by recursion.
void KTDatatype::CopyFrom(const KTDatatype& other) {
  // The source may be one of our own members: copy before deleting anything.
  std::vector<std::unique_ptr<KTFacet>> facets;
  facets.reserve(other.facets_.size());
  for (const auto& f : other.facets_) facets.emplace_back(f->Clone());
  std::unique_ptr<KTDatatype> chain;
  KTDatatype* tail = nullptr;
  for (const KTDatatype* m = other.member_.get(); m; m = m->member_.get()) {
    // Copies one member without its chain: the outer loop walks the chain, and each copy is linked
    // after the previous one through tail, so nothing recurses and each append takes constant
    // time.
    auto copy = std::make_unique<KTDatatype>(m->typeId_, m->listFlag_);
    for (const auto& f : m->facets_) copy->facets_.emplace_back(f->Clone());
    KTDatatype* raw = copy.get();
    if (tail) {
      tail->member_ = std::move(copy);
    } else {
      chain = std::move(copy);
    }
    tail = raw;
  }
  typeId_ = other.typeId_;
  listFlag_ = other.listFlag_;
  facets_ = std::move(facets);
  DeleteMembers();
  member_ = std::move(chain);
}

void KTDatatype::DeleteMembers() {
  // The chain is detached first. Each node's member_ is moved out before that node is reset, so
  // destroying a node never cascades through the rest of a long chain. Each node's own
  // DeleteMembers then finds member_ already empty.
  std::unique_ptr<KTDatatype> next = std::move(member_);
  while (next) {
    std::unique_ptr<KTDatatype> after = std::move(next->member_);
    next.reset();
    next = std::move(after);
  }
}

void KTDatatype::AddMemberType(KTDatatype* member) {
  // Takes ownership of member and appends it, with any chain it already has, after the last node;
  // a null member is ignored. The walk is linear in the chain length.
  if (!member) return;
  KTDatatype* last = this;
  while (last->member_) last = last->member_.get();
  last->member_.reset(member);
}

KTDatatype* KTDatatype::LinkMember(KTDatatype* tail, KTDatatype* member) {
  // Puts member directly after tail, freeing whatever tail held there, and returns the new last
  // node. A caller building a chain can keep that return value as its tail and never walk from the
  // head again. tail must not be null.
  tail->member_.reset(member);
  KTDatatype* last = tail;
  while (last->member_) last = last->member_.get();
  return last;
}

int KTDatatype::CountChain() const {
  // Counts this datatype as well, so a datatype without members gives 1.
  int n = 0;
  for (const KTDatatype* d = this; d; d = d->member_.get()) ++n;
  return n;
}

KTFacet* KTDatatype::FindFacet(const KTString& name) const {
  for (const auto& f : facets_) {
    if (name == f->Name()) return f.get();
  }
  return nullptr;
}

bool KTDatatype::SetFacet(const KTString& name, const KTString& value) {
  // An existing facet is updated in place; otherwise the new facet is stored before its own check
  // runs. In both cases the result is that facet's CheckOwnValue against this datatype.
  if (KTFacet* facet = FindFacet(name)) {
    if (!facet->SetValue(value)) return false;
    return facet->CheckOwnValue(*this);
  }
  KTFacet* created = CreateFacet(name, value);
  if (!created) return false;
  facets_.emplace_back(created);
  return created->CheckOwnValue(*this);
}

namespace {

KTString DescribeType(const KTDatatype& dt, const char16_t* (*name)(uint32_t)) {
  // Example: a list-flagged datatype named string whose one member is named integer gives "list of
  // union of string, integer". The name function passed in picks the dialect.
  KTString text;
  if (dt.IsList()) text = u"list of ";
  if (dt.GetMemberType()) {
    text += u"union of ";
    text += name(dt.GetTypeId());
    for (const KTDatatype* m = dt.GetMemberType(); m; m = m->GetMemberType()) {
      text += u", ";
      text += name(m->GetTypeId());
    }
  } else {
    text += name(dt.GetTypeId());
  }
  return text;
}

}  // namespace

KTString KTDatatype::GetTypeName(bool describe) const {
  // With describe false, only this datatype's own id is named; the list flag and the members are
  // ignored.
  return describe ? DescribeType(*this, DatatypeName) : KTString(DatatypeName(typeId_));
}

KTString KTDatatype::GetXdrTypeName(bool describe) const {
  return describe ? DescribeType(*this, DatatypeXdrName) : KTString(DatatypeXdrName(typeId_));
}

// ---------------------------------------------------------------------------
// Checking a value

int KTDatatype::CheckValue(const KTString& value, bool asList, bool skipFacets) const {
  // A union tries itself, then each member with the list flag of the
  // datatype before it, along the chain.
  const KTDatatype* d = this;
  bool list = asList;
  // Returns at the first valid result, or else with the last member's result. Example: in a chain
  // A→B, A is checked with the caller's asList; if A fails, B is checked with A's listFlag_, and
  // B's result is returned whether or not it is valid.
  for (;;) {
    const int result = d->CheckOne(value, list, skipFacets);
    if (result == kDatatypeValid || !d->member_) return result;
    list = d->listFlag_;
    d = d->member_.get();
  }
}

KTString KTDatatype::NormalizeWhiteSpace(const KTString& value) const {
  KTString text = value;
  const KTFacet* facet = nullptr;
  for (const auto& f : facets_) {
    if (f->GetKind() == kFacetWhiteSpace) {
      facet = f.get();
      break;
    }
  }
  // A whiteSpace facet, the first one found, decides both flags. Without one, a normalizedString
  // that is not a list replaces, and lists and collapsing types collapse. Collapse is tested
  // first, so it wins when both flags hold. Unlike CheckOne, no character references are resolved
  // here.
  const bool replace = facet ? facet->Value() == u"replace" : typeId_ == kDtNormalizedString && !listFlag_;
  const bool collapse = facet ? facet->Value() == u"collapse" : listFlag_ || CollapsesWhiteSpace(typeId_);
  if (collapse) return Collapse(text);
  if (replace) {
    text.Replace(u'\t', u' ');
    text.Replace(u'\n', u' ');
    text.Replace(u'\r', u' ');
  }
  return text;
}

int KTDatatype::CheckOne(const KTString& value, bool asList, bool skipFacets) const {
  KTString text = value;
  // Runs before the white-space steps, so those steps work on its output.
  text.ResolveCharRefs();

  // Only the first whiteSpace facet counts; a mode other than "replace" or "collapse" leaves the
  // text as it is.
  for (const auto& f : facets_) {
    if (f->GetKind() != kFacetWhiteSpace) continue;
    const KTString& mode = f->Value();
    if (mode == u"replace") {
      text.Replace(u'\t', u' ');
      text.Replace(u'\n', u' ');
      text.Replace(u'\r', u' ');
    } else if (mode == u"collapse") {
      text = Collapse(text);
    }
    break;
  }
  // Applied whatever the facet said, so a collapsing built-in type ends up collapsed even under a
  // "replace" facet.
  if (CollapsesWhiteSpace(typeId_)) text = Collapse(text);

  // Neither this datatype nor the caller treats the value as a list: the whole text gets one
  // lexical check.
  if (!listFlag_ && !asList) return CheckBuiltinLexical(text, skipFacets);

  int result = kDatatypeValid;
  unsigned long long count = 0;
  const char16_t* p = text.c_str();
  const int n = text.GetLength();
  KTString token;
  // Tokens are split on XML white space. Each token is tried against this datatype, then against
  // each member in turn, and the first valid result wins. The first token that no type accepts
  // stops the loop, leaving count at the number of tokens seen so far.
  for (int i = 0; i < n;) {
    while (i < n && KTIsXmlSpace(p[i])) ++i;
    if (i == n) break;
    const int start = i;
    while (i < n && !KTIsXmlSpace(p[i])) ++i;
    token.Assign(p + start, i - start);
    ++count;
    result = CheckBuiltinLexical(token, skipFacets);
    for (const KTDatatype* m = member_.get(); result != kDatatypeValid && m; m = m->member_.get()) {
      result = m->CheckBuiltinLexical(token, skipFacets);
    }
    if (result != kDatatypeValid) break;
  }
  // Length facets compare the token count, not the character count, and they run even after a
  // token has failed. Example: "a b c" passes 3 to Accepts. A failing facet replaces the lexical
  // result with kDatatypeFacet, and the last failing facet's text is the one kept.
  for (const auto& f : facets_) {
    const KTFacetKind kind = f->GetKind();
    if (kind != kFacetLength && kind != kFacetMinLength && kind != kFacetMaxLength) continue;
    if (!static_cast<const KTLengthFacetBase&>(*f).Accepts(count)) {
      SetFailingFacetText(*f);
      result = kDatatypeFacet;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// The handle

KTDatatypeRef::KTDatatypeRef(KTDatatype* datatype) {
  if (!datatype) return;
  // The count starts at 1: this handle is the only owner.
  holder_ = new (std::nothrow) KTDatatypeHolder{datatype, 1};
  if (!holder_) {
    // The datatype is still ours to free; a null handle would be read as a
    // datatype by every caller, so memory that runs out is reported.
    delete datatype;
    throw std::bad_alloc();
  }
}

KTDatatypeRef::KTDatatypeRef(const KTDatatypeRef& other) : holder_(other.holder_) {
  // A copy shares the holder and adds one to its count.
  if (holder_) ++holder_->count;
}

KTDatatypeRef::KTDatatypeRef(KTDatatypeRef&& other) noexcept : holder_(other.holder_) {
  other.holder_ = nullptr;
}

KTDatatypeRef& KTDatatypeRef::operator=(const KTDatatypeRef& other) {
  KTDatatypeHolder* next = other.holder_;
  // The count is raised before Release, so assigning a handle to itself, or to another handle with
  // the same holder, never drops the count to zero and frees the datatype in between.
  if (next) ++next->count;
  Release();
  holder_ = next;
  return *this;
}

KTDatatypeRef& KTDatatypeRef::operator=(KTDatatypeRef&& other) noexcept {
  // The self check is needed here because Release would otherwise free the holder that is about to
  // be taken.
  if (this != &other) {
    Release();
    holder_ = other.holder_;
    other.holder_ = nullptr;
  }
  return *this;
}

void KTDatatypeRef::Release() {
  // Only the last handle to let go frees the datatype and then the holder; the handle is left null
  // in every case.
  if (holder_ && --holder_->count == 0) {
    delete holder_->datatype;
    delete holder_;
  }
  holder_ = nullptr;
}
