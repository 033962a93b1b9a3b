// Datatypes: the name lookup and type names, the counted handle, copies and
// union chains, CheckValue (character references, white space, lists,
// unions) and the lexical and range checks of every built-in type.
#include "schema/ktdatatype.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "ktallocationcount.h"
#include "platform/ktutf8.h"
#include "schema/ktfacet.h"

namespace {

// Converts a KTString to UTF-8 through its View so failure messages can print it; the tables pass
// raw char16_t literals too, which reach it through KTString's implicit construction.
std::string U8(const KTString& s) { return KTUtf16ToUtf8(s.View()); }

// Builds a fresh datatype of the given id, not a list and with no facets, and returns CheckValue's
// raw int with both flags false. The tables below can then compare results directly against their
// numbers, and no facet set for one case can leak into the next.
int Check(uint32_t id, const char16_t* text) {
  KTDatatype dt(id, false);
  return dt.CheckValue(KTString(text), false, false);
}

// The dialect byte takes part in the lookup. The same name can give different ids in dialect 0 and
// dialect 1, as boolean and time do, while a name such as time.tz gives one id in both. The last
// rows pin what a prefixed name, a capitalised name and an empty name resolve to.
TEST(KTDatatypeTest, NamesMapToIds) {
  const struct {
    const char16_t* name;
    uint8_t dialect;
    uint32_t id;
  } cases[] = {
      {u"boolean", 0, 1},     {u"boolean", 1, 50},  {u"time", 0, 7},      {u"time", 1, 48},
      {u"time.tz", 1, 7},     {u"time.tz", 0, 7},   {u"dateTime", 1, 6},  {u"dateTime.tz", 0, 6},
      {u"anySimpleType", 0, 0}, {u"r8", 1, 3},      {u"number", 0, 3},    {u"ui1", 1, 42},
      {u"fixed.14.4", 1, 49}, {u"NOTATION", 0, 18}, {u"xs:int", 0, 53},   {u"Int", 0, 53},
      {u"", 0, 53},
  };
  for (const auto& c : cases) {
    // The dialect is streamed as int because a uint8_t would print as a character.
    EXPECT_EQ(DatatypeIdFromName(KTString(c.name), c.dialect), c.id) << U8(c.name) << " " << int(c.dialect);
  }
  // Built from a name and a dialect, the datatype resolves through the same lookup and then
  // answers with two names: the schema name from GetTypeName and the dialect-1 name it was given
  // from GetXdrTypeName.
  KTDatatype byName(KTString(u"i4"), 1, false);
  EXPECT_EQ(byName.GetTypeId(), kDtInt);
  EXPECT_EQ(byName.GetTypeName(false), KTString(u"int"));
  EXPECT_EQ(byName.GetXdrTypeName(false), KTString(u"i4"));
  // The selector-path type reports "string" as its type name, so anything that prints names sees a
  // path type as a string.
  EXPECT_EQ(KTDatatype(kDtSelectorPath, false).GetTypeName(false), KTString(u"string"));
}

// With true, the name is described: a datatype with members reads as a union of itself and then
// its members in order, and a list reads as a list of its item type. With false, only the bare
// name comes back.
TEST(KTDatatypeTest, DescribedNamesTellListsAndUnions) {
  KTDatatype u(kDtInteger, false);
  // The test never frees the member; it leaves it to u.
  u.AddMemberType(new KTDatatype(kDtBoolean, false));
  // For the same kDtInteger head, the dialect form names it "int" while the schema form says
  // "integer".
  EXPECT_EQ(U8(u.GetXdrTypeName(true)), "union of int, boolean");
  EXPECT_EQ(U8(u.GetTypeName(true)), "union of integer, boolean");
  KTDatatype list(kDtNmtoken, true);
  EXPECT_EQ(U8(list.GetTypeName(true)), "list of NMTOKEN");
  EXPECT_EQ(U8(list.GetTypeName(false)), "NMTOKEN");
}

// Copying a handle shares one datatype and raises the count. Release drops only that handle, and
// the datatype stays usable while any handle still holds it.
TEST(KTDatatypeTest, HandlesCountAndDeleteOnce) {
  KTDatatypeRef a(new KTDatatype(kDtInt, false));
  EXPECT_TRUE(a.IsValid());
  EXPECT_EQ(a.GetCount(), 1);
  KTDatatypeRef b = a;
  EXPECT_EQ(a.GetCount(), 2);
  EXPECT_EQ(b.Get(), a.Get());
  // After this call a is invalid, but b still holds the datatype with a count of 1, and checks
  // through b still work.
  a.Release();
  EXPECT_FALSE(a.IsValid());
  EXPECT_EQ(b.GetCount(), 1);
  EXPECT_EQ(b->CheckValue(KTString(u"5"), false, false), kDatatypeValid);
  // Had self-assignment released before it added, the count would have reached zero and freed the
  // datatype under b; the count staying at 1 shows it does not.
  b = b;  // self-assignment keeps the datatype
  EXPECT_EQ(b.GetCount(), 1);
  KTDatatypeRef empty;
  // Assigning an empty handle over the only one left drops the count to zero, and b becomes
  // invalid.
  b = empty;  // releases the last reference
  EXPECT_FALSE(b.IsValid());
  // A handle built from nullptr is as invalid as a default one.
  EXPECT_FALSE(KTDatatypeRef(nullptr).IsValid());
}

// Memory that runs out while a handle is made is reported (the loaders let
// std::bad_alloc end the run in order); a null handle would be read as the
// datatype by the caller. The datatype is freed either way.
TEST(KTDatatypeTest, AHandleThatCannotBeHadThrows) {
  auto* dt = new KTDatatype(kDtInt, false);
  KTAllocationRefusal refusal;
  // The handle's own allocation is refused while refusal lives, so the constructor must throw
  // rather than hand back a null handle.
  EXPECT_THROW(KTDatatypeRef ref(dt), std::bad_alloc);
  // Refused() being true shows the throw came from the refused allocation and not from some other
  // failure.
  EXPECT_TRUE(refusal.Refused());
}

// The copy takes the facets and the member chain by value, so changes made to dt afterwards leave
// the copy as it was.
TEST(KTDatatypeTest, CopiesAreDeep) {
  KTDatatype dt(kDtInt, false);
  ASSERT_TRUE(dt.SetFacet(KTString(u"maxInclusive"), KTString(u"10")));
  dt.AddMemberType(new KTDatatype(kDtBoolean, false));
  KTDatatype copy(dt);
  // Raising dt's bound to 100 after the copy is what lets 50 pass in dt while the copy refuses it.
  ASSERT_TRUE(dt.SetFacet(KTString(u"maxInclusive"), KTString(u"100")));
  EXPECT_EQ(dt.CheckValue(KTString(u"50"), false, false), kDatatypeValid);
  // The copy keeps the old bound; its member then refuses 50 as no boolean.
  EXPECT_EQ(copy.CheckValue(KTString(u"50"), false, false), kDatatypeLexical);
  // 5 lies within the copy's bound of 10, so the int head accepts it.
  EXPECT_EQ(copy.CheckValue(KTString(u"5"), false, false), kDatatypeValid);
  EXPECT_EQ(copy.CheckValue(KTString(u"true"), false, false), kDatatypeValid);  // the member
  // assigned starts as a list of strings. The assignment must replace its list flag and head type,
  // and the described name shows the boolean member came along.
  KTDatatype assigned(kDtString, true);
  assigned = copy;
  EXPECT_FALSE(assigned.IsList());
  EXPECT_EQ(assigned.GetTypeId(), kDtInt);
  EXPECT_EQ(U8(assigned.GetTypeName(true)), "union of int, boolean");
}

// The chain has 200002 datatypes: dt, then 200000 booleans each holding the next as its only
// member, then a date. Checking, copying and freeing all have to cover its whole length.
TEST(KTDatatypeTest, LongUnionChainsCheckAndDieWithoutRecursion) {
  auto* dt = new KTDatatype(kDtBoolean, false);
  KTDatatypeRef ref(dt);
  KTDatatype* tail = dt;
  // Each new datatype becomes the previous tail's only member, so the chain grows as one long line
  // rather than a wide union.
  for (int i = 0; i < 200000; ++i) {
    auto* next = new KTDatatype(kDtBoolean, false);
    tail->AddMemberType(next);
    tail = next;
  }
  tail->AddMemberType(new KTDatatype(kDtDate, false));
  // Only the last link, the date, accepts this text, so the check has to pass every boolean before
  // it succeeds.
  EXPECT_EQ(dt->CheckValue(KTString(u"2004-02-29"), false, true), kDatatypeValid);
  EXPECT_NE(dt->CheckValue(KTString(u"x"), false, true), kDatatypeValid);
  // The copy duplicates every link; it and ref free their chains when the test ends.
  KTDatatype copy(*dt);
  EXPECT_EQ(copy.CheckValue(KTString(u"2004-02-29"), false, true), kDatatypeValid);
}

TEST(KTDatatypeTest, ValuesAreNormalisedBeforeTheCheck) {
  // A character reference is the character; collapse joins runs of white space.
  KTDatatype letter(kDtString, false);
  ASSERT_TRUE(letter.SetFacet(KTString(u"enumeration"), KTString(u"A")));
  EXPECT_EQ(letter.CheckValue(KTString(u"&#65;"), false, false), kDatatypeValid);
  EXPECT_EQ(letter.CheckValue(KTString(u"&#x41;"), false, false), kDatatypeValid);
  KTDatatype collapse(kDtString, false);
  ASSERT_TRUE(collapse.SetFacet(KTString(u"whiteSpace"), KTString(u"collapse")));
  ASSERT_TRUE(collapse.SetFacet(KTString(u"enumeration"), KTString(u"a b")));
  // Collapse trims both ends and joins the run of space and tab, so "  a \tb  " becomes "a b",
  // which equals the enumeration.
  EXPECT_EQ(collapse.CheckValue(KTString(u"  a \tb  "), false, false), kDatatypeValid);
  KTDatatype replace(kDtString, false);
  ASSERT_TRUE(replace.SetFacet(KTString(u"whiteSpace"), KTString(u"replace")));
  ASSERT_TRUE(replace.SetFacet(KTString(u"enumeration"), KTString(u" a  b")));
  // Replace turns each tab, newline and carriage return into a space without joining them:
  // "\ta\n\rb" becomes " a  b", with two spaces between the letters.
  EXPECT_EQ(replace.CheckValue(KTString(u"\ta\n\rb"), false, false), kDatatypeValid);
  // Types other than string and normalizedString collapse by themselves.
  EXPECT_EQ(Check(kDtInt, u" 5 "), kDatatypeValid);
  EXPECT_EQ(Check(kDtBoolean, u"\ttrue\n"), kDatatypeValid);
  // normalizedString does not collapse, so the leading tab stays and the value fails its form,
  // like "a\nb" in the table below.
  EXPECT_EQ(Check(kDtNormalizedString, u" a\tb"), kDatatypeLexical);
}

// The form in which a default or fixed value is supplied: the whiteSpace
// facet when the type has one, else the built-in type's own rule (XML
// Schema Part 2, 4.3.6).
TEST(KTDatatypeTest, WhiteSpaceIsNormalisedAsTheTypeSays) {
  // Each row gives a type id, a list flag, an optional whiteSpace facet, an input and the expected
  // normalised text.
  const struct {
    uint32_t id;
    bool list;
    const char16_t* facet;  // whiteSpace value, or null
    const char16_t* value;
    const char16_t* normalised;
  } cases[] = {
      {kDtString, false, nullptr, u" a\t\n b ", u" a\t\n b "},
      {kDtNormalizedString, false, nullptr, u" a\t\n b ", u" a   b "},
      {kDtToken, false, nullptr, u" a\t\n b ", u"a b"},
      {kDtInt, false, nullptr, u"\n 7 ", u"7"},
      {kDtString, true, nullptr, u" x \t y ", u"x y"},
      {kDtString, false, u"replace", u"a\r\nb", u"a  b"},
      {kDtString, false, u"collapse", u"  a  b  ", u"a b"},
      {kDtToken, false, u"preserve", u" a ", u" a "},
      {kDtString, false, nullptr, u"", u""},
  };
  for (const auto& c : cases) {
    // A fresh datatype for each row keeps a facet set in one row from reaching the next.
    KTDatatype type(c.id, c.list);
    // A facet overrides the type's own rule: token with preserve keeps its spaces, although token
    // collapses by itself.
    if (c.facet) {
      ASSERT_TRUE(type.SetFacet(KTString(u"whiteSpace"), KTString(c.facet)));
    }
    EXPECT_EQ(U8(type.NormalizeWhiteSpace(KTString(c.value))), U8(KTString(c.normalised)))
        << U8(KTString(DatatypeName(c.id))) << " \"" << U8(KTString(c.value)) << "\"";
  }
}

// A list collapses, splits on white space and checks each token, and the first failing token
// decides the result. "x" fails the form, and 99999999999 fails int's range.
TEST(KTDatatypeTest, ListsCheckEveryTokenAndCountThem) {
  KTDatatype list(kDtInt, true);
  EXPECT_EQ(list.CheckValue(KTString(u" 1 2\t3 "), false, false), kDatatypeValid);
  EXPECT_EQ(list.CheckValue(KTString(u"1 x 3"), false, false), kDatatypeLexical);
  EXPECT_EQ(list.CheckValue(KTString(u"1 99999999999"), false, false), kDatatypeRange);
  KTDatatype nmtokens(kDtNmtoken, true);
  // On a list, maxLength counts tokens rather than characters: two tokens pass and three fail the
  // facet.
  ASSERT_TRUE(nmtokens.SetFacet(KTString(u"maxLength"), KTString(u"2")));
  EXPECT_EQ(nmtokens.CheckValue(KTString(u"a b"), false, false), kDatatypeValid);
  EXPECT_EQ(nmtokens.CheckValue(KTString(u"a b c"), false, false), kDatatypeFacet);
  // GetFailingFacetText is static and describes the facet of the last failing check, so it must be
  // read straight after that check.
  EXPECT_EQ(U8(KTDatatype::GetFailingFacetText()), "maxLength=\"2\"");
  // The as-list byte makes any datatype read a list.
  KTDatatype single(kDtBoolean, false);
  // With the as-list byte set, each of the three tokens must be a boolean on its own, and "0" is
  // one.
  EXPECT_EQ(single.CheckValue(KTString(u"true 0 false"), true, false), kDatatypeValid);
  // A list of a union: each token may match any member.
  KTDatatype unionList(kDtInt, true);
  // The member lets each token match int or boolean; "yes" matches neither.
  unionList.AddMemberType(new KTDatatype(kDtBoolean, false));
  EXPECT_EQ(unionList.CheckValue(KTString(u"1 true 2"), false, false), kDatatypeValid);
  EXPECT_NE(unionList.CheckValue(KTString(u"1 yes"), false, false), kDatatypeValid);
}

TEST(KTDatatypeTest, UnknownTypesAcceptEverything) {
  // An unknown name gives kDtUnknown, which takes any facet and then accepts any value, despite a
  // maxLength of 1.
  KTDatatype unknown(KTString(u"mystery"), 0, false);
  EXPECT_EQ(unknown.GetTypeId(), kDtUnknown);
  EXPECT_TRUE(unknown.SetFacet(KTString(u"maxLength"), KTString(u"1")));
  EXPECT_TRUE(unknown.SetFacet(KTString(u"enumeration"), KTString(u"a")));
  EXPECT_EQ(unknown.CheckValue(KTString(u"anything at all"), false, false), kDatatypeValid);
  // An id past the known ones is not treated as unknown: the test expects "x" to fail the form.
  KTDatatype beyond(60, false);
  EXPECT_EQ(beyond.CheckValue(KTString(u"x"), false, false), kDatatypeLexical);
}

// One row of the table: a type id, a text and the raw result Check must return.
struct LexicalCase {
  uint32_t id;
  const char16_t* text;
  int result;
};

TEST(KTDatatypeTest, BuiltinTypesCheckTheirLiterals) {
  const LexicalCase cases[] = {
      // boolean and XDR boolean
      {kDtBoolean, u"true", 0}, {kDtBoolean, u"false", 0}, {kDtBoolean, u"0", 0},
      {kDtBoolean, u"1", 0}, {kDtBoolean, u"TRUE", 1}, {kDtBoolean, u"yes", 1}, {kDtBoolean, u"", 1},
      {kDtXdrBoolean, u"1", 0}, {kDtXdrBoolean, u"true", 1},
      // float, double
      {kDtFloat, u"1.5e3", 0}, {kDtFloat, u"-INF", 0}, {kDtFloat, u"NaN", 0}, {kDtFloat, u"", 0},
      {kDtFloat, u"1.5x", 1}, {kDtDouble, u".5E-2", 0}, {kDtDouble, u"1.5.5", 1},
      // decimal: XML Schema forms, "1." included
      {kDtDecimal, u"-12.50", 0}, {kDtDecimal, u"1.", 0}, {kDtDecimal, u".5", 0}, {kDtDecimal, u"+7", 0},
      {kDtDecimal, u".", 1}, {kDtDecimal, u"1e2", 1}, {kDtDecimal, u"", 1},
      // duration
      {kDtDuration, u"P1Y2M3DT4H5M6.5S", 0}, {kDtDuration, u"-PT5M", 0}, {kDtDuration, u"1Y", 1},
      // dateTime, time, date
      {kDtDateTime, u"2004-02-29T23:59:59.5Z", 0}, {kDtDateTime, u"2004-01-01T10:00:00+02:00", 0},
      {kDtDateTime, u"2003-02-29T00:00:00", 2}, {kDtDateTime, u"2004-01-01T25:00:00", 2},
      {kDtDateTime, u"2004-01-01", 1},
      {kDtTime, u"23:59:59", 0}, {kDtTime, u"24:00:00", 2}, {kDtTime, u"12:60:00", 2},
      {kDtTime, u"10:00:00+02:00", 0}, {kDtTime, u"noon", 1},
      {kDtDate, u"2004-02-29", 0}, {kDtDate, u"2003-02-29", 2}, {kDtDate, u"1582-10-10", 2},
      {kDtDate, u"1582-10-04", 0}, {kDtDate, u"1582-10-15", 0}, {kDtDate, u"2003-04-31", 2},
      {kDtDate, u"2004/02/29", 1}, {kDtDate, u"-0044-03-15", 0}, {kDtDate, u"2004-02-29Z", 0},
      // g* types, with zones
      {kDtGYearMonth, u"2004-05", 0}, {kDtGYearMonth, u"2004-05+01:00", 0}, {kDtGYearMonth, u"04-05", 1},
      {kDtGYear, u"2004", 0}, {kDtGYear, u"2004Z", 0}, {kDtGYear, u"-0044", 0}, {kDtGYear, u"204", 1},
      {kDtGMonthDay, u"--05-12", 0}, {kDtGMonthDay, u"--05-12Z", 0}, {kDtGMonthDay, u"--5-12", 1},
      {kDtGDay, u"---05", 0}, {kDtGDay, u"---31-05:00", 0}, {kDtGDay, u"---32", 2}, {kDtGDay, u"---00", 2},
      {kDtGMonth, u"--12--", 0}, {kDtGMonth, u"--12", 0}, {kDtGMonth, u"--12Z", 0},
      {kDtGMonth, u"13", 2}, {kDtGMonth, u"--1", 1},
      // binary
      {kDtHexBinary, u"0fA9", 0}, {kDtHexBinary, u"", 0}, {kDtHexBinary, u"0g", 1},
      {kDtBase64Binary, u"QUJD RA==", 0}, {kDtBase64Binary, u"QU*", 1},
      // strings and names
      {kDtString, u" anything \t", 0}, {kDtAnyUri, u"%%not a uri", 0},
      {kDtQName, u"xs:int", 0}, {kDtQName, u"int", 0}, {kDtQName, u"a:b:c", 1}, {kDtQName, u"1a", 1},
      {kDtNotation, u"gif", 0}, {kDtNotation, u"a:b", 1},
      {kDtNormalizedString, u"a b", 0}, {kDtNormalizedString, u"a\nb", 1},
      {kDtToken, u"a b", 0}, {kDtToken, u"", 0},
      {kDtLanguage, u"en", 0}, {kDtLanguage, u"eng", 0}, {kDtLanguage, u"de-1996", 0},
      {kDtLanguage, u"es-419", 0}, {kDtLanguage, u"en-US", 0}, {kDtLanguage, u"x-klingon", 0},
      {kDtLanguage, u"123", 1}, {kDtLanguage, u"abcdefghi", 1}, {kDtLanguage, u"en-", 1},
      {kDtIdrefs, u"a b _c", 0}, {kDtIdrefs, u"a 1b", 1}, {kDtEntities, u"pic1 pic2", 0},
      {kDtNmtoken, u"1.a-b:c", 0}, {kDtNmtoken, u"a b", 1}, {kDtNmtoken, u"", 1},
      {kDtNmtokens, u"1 2 a", 0}, {kDtNmtokens, u"a !", 1},
      {kDtName, u":a.b", 0}, {kDtName, u"-a", 1}, {kDtNCName, u"a.b", 0}, {kDtNCName, u"a:b", 1},
      {kDtId, u"_x1", 0}, {kDtId, u"1x", 1}, {kDtIdref, u"\u00e9t\u00e9", 0}, {kDtEntity, u"a b", 1},
      // integer types: form, then range
      {kDtInteger, u"1234567890123456789012345678901234567890", 0}, {kDtInteger, u"-0", 0},
      {kDtInteger, u"", 1}, {kDtInteger, u"1.0", 1}, {kDtInteger, u"+-1", 1},
      {kDtNonPositiveInteger, u"0", 0}, {kDtNonPositiveInteger, u"000", 0},
      {kDtNonPositiveInteger, u"-0", 0}, {kDtNonPositiveInteger, u"-5", 0},
      {kDtNonPositiveInteger, u"5", 1}, {kDtNonPositiveInteger, u"+0", 0},
      {kDtNonPositiveInteger, u"+000", 0}, {kDtNonPositiveInteger, u"+5", 1},
      {kDtNonPositiveInteger, u"+", 1}, {kDtNonPositiveInteger, u"+-0", 1},
      {kDtNegativeInteger, u"-1", 0}, {kDtNegativeInteger, u"-0", 2}, {kDtNegativeInteger, u"1", 1},
      {kDtLong, u"9223372036854775807", 0}, {kDtLong, u"-9223372036854775808", 0},
      {kDtLong, u"9223372036854775808", 2}, {kDtLong, u"-9223372036854775809", 2},
      {kDtInt, u"2147483647", 0}, {kDtInt, u"-2147483648", 0}, {kDtInt, u"2147483648", 2},
      {kDtInt, u"-2147483649", 2}, {kDtInt, u"00000000002147483647", 0},
      {kDtShort, u"32767", 0}, {kDtShort, u"-32768", 0}, {kDtShort, u"32768", 2}, {kDtShort, u"-32769", 2},
      {kDtByte, u"-128", 0}, {kDtByte, u"+127", 0}, {kDtByte, u"128", 2}, {kDtByte, u"-129", 2},
      {kDtByte, u"1.5", 1},
      {kDtNonNegativeInteger, u"0", 0}, {kDtNonNegativeInteger, u"-1", 1},
      {kDtUnsignedLong, u"18446744073709551615", 0}, {kDtUnsignedLong, u"18446744073709551616", 2},
      {kDtUnsignedInt, u"4294967295", 0}, {kDtUnsignedInt, u"4294967296", 2},
      {kDtUnsignedShort, u"65535", 0}, {kDtUnsignedShort, u"65536", 2},
      {kDtUnsignedByte, u"255", 0}, {kDtUnsignedByte, u"+0", 0}, {kDtUnsignedByte, u"256", 2},
      {kDtUnsignedByte, u"-1", 1},
      {kDtPositiveInteger, u"1", 0}, {kDtPositiveInteger, u"0", 2}, {kDtPositiveInteger, u"000", 2},
      // uuid
      {kDtUuid, u"123e4567-e89b-12d3-a456-426614174000", 0}, {kDtUuid, u"123e4567e89b12d3a456426614174000", 0},
      {kDtUuid, u"123e4567-e89b-12d3-a456-42661417400", 1},
      // XDR types
      {kDtXdrEnumeration, u"", 0}, {kDtXdrChar, u"x", 0}, {kDtXdrChar, u"xy", 1}, {kDtXdrChar, u"", 1},
      {kDtXdrChar, u"\U0001F600", 0},
      {kDtXdrDateTime, u"2004-01-01T10:00:00", 0}, {kDtXdrDateTime, u"2004-01-01T10:00:00Z", 1},
      {kDtXdrTime, u"10:00", 0}, {kDtXdrTime, u"10:00Z", 1},
      {kDtXdrFixed, u"12345678901234.1234", 0}, {kDtXdrFixed, u"123456789012345", 1},
      {kDtXdrFixed, u"1.12345", 1},
      // identity-constraint paths
      {kDtSelectorPath, u".//a:b/c|d", 0}, {kDtSelectorPath, u"a/@b", 1},
      {kDtFieldPath, u"a/@b", 0}, {kDtFieldPath, u"@b|child::c", 0}, {kDtFieldPath, u"@b/c", 1},
  };
  for (const LexicalCase& c : cases) {
    // The message names the type and its id, so a failing row can be found among the hundreds.
    EXPECT_EQ(Check(c.id, c.text), c.result) << U8(DatatypeName(c.id)) << " (" << c.id << ") \"" << U8(c.text) << "\"";
  }
}

TEST(KTDatatypeTest, EveryBuiltinPatternCompiles) {
  // The pattern table is built first, so the loop's checks run against compiled patterns.
  BuildBuiltinPatternTable();
  // A pattern that failed to compile would accept every text; each
  // pattern-checked type refuses a text of one control character.
  for (uint32_t id = kDtFloat; id < kDtUnknown; ++id) {
    // These five types are left out of the sweep; the loop does not expect them to refuse the
    // control character.
    if (id == kDtAnyUri || id == kDtXdrEnumeration || id == kDtXdrChar || id == kDtNormalizedString ||
        id == kDtToken) {
      continue;
    }
    EXPECT_NE(Check(id, u"\x01"), kDatatypeValid) << U8(DatatypeName(id)) << " (" << id << ")";
  }
}

// Numerals are compared by value: leading zeros, trailing fraction zeros, the sign of zero and
// leading white space make no difference. The 20-digit pair lies beyond the range of a 64-bit
// unsigned integer, which tops out near 1.8e19.
TEST(KTDatatypeTest, DecimalNumeralsCompareByValue) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    bool less;
    bool equal;
  } cases[] = {
      {u"1", u"2", true, false},          {u"2", u"1", false, false},
      {u"1.0", u"1", false, true},        {u"001.500", u"1.5", false, true},
      {u"-1", u"1", true, false},         {u"-2", u"-1", true, false},
      {u"-0", u"0", false, true},         {u"+0.0", u"-0", false, true},
      {u"0.1", u"0.09", false, false},    {u"-0.1", u"-0.09", true, false},
      {u"99999999999999999999", u"100000000000000000000", true, false},
      {u" 12", u"12", false, true},       {u"1.0001", u"1.0001", false, true},
      {u"1.00001", u"1.0001", true, false},
  };
  for (const auto& c : cases) {
    // Less and equal are checked separately for each pair; "0.1" against "0.09" is neither, since
    // 0.1 is the greater.
    EXPECT_EQ(DecimalLess(KTString(c.a), KTString(c.b)), c.less) << U8(c.a) << " < " << U8(c.b);
    EXPECT_EQ(DecimalEquals(KTString(c.a), KTString(c.b)), c.equal) << U8(c.a) << " = " << U8(c.b);
  }
}

}  // namespace
