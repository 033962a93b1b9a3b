// End-to-end tests of the schema warnings: a load that meets several
// problems names each of them, one line per problem, in the order met, each
// with its own place; a DTD declaration warned about (declared again, a
// default outside its enumeration) is a line in its turn among them; a
// problem met twice in one load is named once, no line is written twice, and
// a load with one problem gives its one line.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ktprogramrunner.h"

#ifndef OSTXSLT_PROGRAM
#error "OSTXSLT_PROGRAM must name the built program"
#endif

namespace {

struct WarningCase {
  const char* name;
  // src.xml among them.
  std::map<std::string, std::string> files;
  // The whole of standard error, "{dir}/" standing for the folder.
  std::string warnings;
};

const char* const kXsi = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

std::string XsdSource(const std::string& schema) {
  return std::string("<doc ") + kXsi + " xsi:noNamespaceSchemaLocation=\"" + schema + "\"/>\n";
}

const WarningCase kCases[] = {
    // Two attribute defaults that name undeclared entities, then the
    // external subset that could not be read (recorded once the walk is
    // done): three lines, in that order.
    {"DTD: two undeclared entities and a missing external subset",
     {{"src.xml",
       "<!DOCTYPE doc SYSTEM \"nosuch.dtd\" [\n<!ELEMENT doc ANY>\n"
       "<!ATTLIST doc x CDATA \"&u1;\" y CDATA \"&u2;\">\n]>\n<doc/>\n"}},
     "Warning: the DTD of {dir}/src.xml refers to the undeclared entity \"u1\" (at {dir}/src.xml) [7522]\n"
     "Warning: the DTD of {dir}/src.xml refers to the undeclared entity \"u2\" (at {dir}/src.xml) [7522]\n"
     "Warning: could not read the external DTD subset \"nosuch.dtd\" declared in {dir}/src.xml: no such file or "
     "directory [7509]\n"},
    {"DTD: an undeclared parameter entity and a missing external subset",
     {{"src.xml",
       "<!DOCTYPE doc SYSTEM \"nosuch.dtd\" [\n<!ELEMENT doc ANY>\n<!ATTLIST doc x CDATA \"X\">\n%undeclared;\n"
       "]>\n<doc/>\n"}},
     "Warning: the DTD of {dir}/src.xml refers to the undeclared entity \"undeclared\" (at {dir}/src.xml) [7522]\n"
     "Warning: could not read the external DTD subset \"nosuch.dtd\" declared in {dir}/src.xml: no such file or "
     "directory [7509]\n"},
    {"DTD: one problem in an external parameter entity, named at its place",
     {{"src.xml",
       "<!DOCTYPE doc [\n<!ENTITY % ext SYSTEM \"sub.dtd\">\n%ext;\n<!ATTLIST doc x CDATA \"X\">\n]>\n<doc/>\n"},
      {"sub.dtd", "<!ELEMENT doc ANY>\n%undeclared;\n<!ATTLIST doc z CDATA \"Z\">\n"}},
     "Warning: the DTD of {dir}/src.xml refers to the undeclared entity \"undeclared\" (at {dir}/sub.dtd, line 2, "
     "column 1) [7522]\n"},
    // A declaration warning between two problems of an external subset
    // comes between their lines.
    {"DTD: a declaration warning in its turn among the problems",
     {{"src.xml", "<!DOCTYPE doc SYSTEM \"sub.dtd\">\n<doc/>\n"},
      {"sub.dtd",
       "<!ELEMENT doc ANY>\n<!ATTLIST doc x CDATA \"&u1;\">\n<!ELEMENT doc EMPTY>\n"
       "<!ATTLIST doc y CDATA \"&u2;\">\n"}},
     "Warning: the DTD of {dir}/src.xml refers to the undeclared entity \"u1\" (at {dir}/sub.dtd, line 2, column "
     "23) [7522]\n"
     "Warning: {dir}/sub.dtd, line 3, column 1: element type \"doc\" is declared again; the first declaration "
     "holds [7512]\n"
     "Warning: the DTD of {dir}/src.xml refers to the undeclared entity \"u2\" (at {dir}/sub.dtd, line 4, column "
     "23) [7522]\n"},
    // Places in the internal subset carry no line: the three declarations
    // that name u1 give one line, written where the first is met; the
    // declaration warnings come in their turn, the missing external subset
    // once the walk is done, and the reference left as written when the
    // tree is read.
    {"DTD: the same line from several internal-subset declarations is written once",
     {{"src.xml",
       "<!DOCTYPE doc SYSTEM \"nosuch.dtd\" [\n<!ELEMENT doc ANY>\n<!ATTLIST doc x CDATA \"&u1;\">\n"
       "<!ATTLIST doc y CDATA \"&u1;\">\n<!ATTLIST doc z CDATA \"&u1; &u1;\">\n<!ELEMENT doc EMPTY>\n"
       "<!ATTLIST doc w (a|b) \"c\">\n<!ENTITY e \"&u2;\">\n]>\n<doc>&e;</doc>\n"}},
     "Warning: the DTD of {dir}/src.xml refers to the undeclared entity \"u1\" (at {dir}/src.xml) [7522]\n"
     "Warning: {dir}/src.xml: element type \"doc\" is declared again; the first declaration holds [7512]\n"
     "Warning: {dir}/src.xml: default \"c\" of attribute \"w\" of element type \"doc\" is not one of (a | b) "
     "[7569]\n"
     "Warning: could not read the external DTD subset \"nosuch.dtd\" declared in {dir}/src.xml: no such file or "
     "directory [7509]\n"
     "Warning: the entity reference &u2; in {dir}/src.xml is left as written: its declaration may be in the "
     "external DTD subset \"nosuch.dtd\", which could not be read [7522]\n"},
    // Each bad word of the value is reported, with the same id, node and
    // text: one line.
    {"XML Schema: one problem met twice is named once",
     {{"s.xsd",
       "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" blockDefault=\"wrong extension other\">\n"
       "<xs:element name=\"doc\"/>\n</xs:schema>\n"},
      {"src.xml", XsdSource("s.xsd")}},
     "Warning: schema problem 7536 in {dir}/s.xsd line 1: blockDefault=\"wrong extension other\": not allowed "
     "here; expected: (#all | List of (extension | restriction | substitution) )\n"},
    // The load stops at the first bad default: the second is not met.
    {"XML Schema: a load that stops at its first problem names that one",
     {{"s.xsd",
       "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n<xs:element name=\"doc\"><xs:complexType>\n"
       "<xs:attribute name=\"a\" type=\"xs:int\" default=\"one\"/>\n"
       "<xs:attribute name=\"b\" type=\"xs:int\" default=\"two\"/>\n</xs:complexType></xs:element>\n"
       "</xs:schema>\n"},
      {"src.xml", XsdSource("s.xsd")}},
     "Warning: schema problem 7587 in {dir}/s.xsd line 3, attribute \"a\": default=\"one\": the default or fixed "
     "value is not a valid int\n"},
    {"XDR: a load that stops at its first problem names that one",
     {{"s.xdr",
       "<Schema xmlns=\"urn:schemas-microsoft-com:xml-data\" xmlns:dt=\"urn:schemas-microsoft-com:datatypes\">\n"
       "<AttributeType name=\"a\" default=\"A\"/>\n"
       "<ElementType name=\"doc\" content=\"bogus\" model=\"weird\"><attribute type=\"a\"/></ElementType>\n"
       "</Schema>\n"},
      {"src.xml", "<doc xmlns=\"x-schema:s.xdr\"/>\n"}},
     "Warning: schema problem 7537 in {dir}/src.xml: - expected (empty | textOnly | eltOnly | mixed)\n"},
    // A problem reported with its declaration and no text is named by the
    // declaration's name.
    {"XDR: a problem named by its declaration",
     {{"s.xdr",
       "<Schema xmlns=\"urn:schemas-microsoft-com:xml-data\" xmlns:dt=\"urn:schemas-microsoft-com:datatypes\">\n"
       "<AttributeType name=\"a\" dt:type=\"int\" default=\"one\"/>\n"
       "<ElementType name=\"doc\"><attribute type=\"a\"/></ElementType>\n</Schema>\n"},
      {"src.xml", "<doc xmlns=\"x-schema:s.xdr\"/>\n"}},
     "Warning: schema problem 7543 in {dir}/src.xml: doc\n"},
};

TEST(SchemaWarningsTest, EveryProblemIsNamedInOrder) {
  for (const WarningCase& c : kCases) {
    KTScratchFolder folder;
    for (const auto& [name, bytes] : c.files) folder.Write(name, bytes);
    folder.Write("id.xsl", kKTIdentityStylesheet);
    KTProgramResult ours =
        KTRunProgram(OSTXSLT_PROGRAM, {"-xsl", "id.xsl", "-xml", "src.xml", "-out", "ours.out"}, folder.Path());
    EXPECT_EQ(ours.status, 0) << c.name << ": " << ours.err;
    std::string expected = c.warnings;
    for (size_t dir = expected.find("{dir}/"); dir != std::string::npos; dir = expected.find("{dir}/", dir))
      expected.replace(dir, 6, folder.Path() + "/");
    EXPECT_EQ(ours.err, expected) << c.name;
  }
}

}  // namespace
