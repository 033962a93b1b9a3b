// Documents that are not well-formed, most of them ones the grammar accepts:
// the loader refuses each with a parse status naming the line, the column and
// the reason, and lets the well-formed neighbours of each case through. Where xmllint is
// installed, it must give the same verdict on every case.
#include "xml/ktdocwellformed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>

#include "ktloadtest_util.h"
#include "ktscaling_util.h"
#include "ktxsltproc_util.h"
#include "platform/ktutf8.h"
#include "xml/ktdocloader.h"
#include "xml/ktgrammarcache.h"
#include "xml/ktloadstatus.h"
#include "xml/ktxnode.h"

namespace {

// xmllint's verdict on the text: true when it is well-formed and
// namespace-well-formed. xmllint ends with status 0 after a namespace error,
// so its messages are read too.
bool XmllintAccepts(const std::string& text) {
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("ktdocwellformed-" + std::to_string(getpid()) + ".xml");
  std::ofstream(file, std::ios::binary) << text;
  std::string output;
  int status = -1;
  if (FILE* lint = popen((std::string(kKTXmllint) + " --noout '" + file.string() + "' 2>&1").c_str(), "r")) {
    char buffer[512];
    while (size_t got = fread(buffer, 1, sizeof buffer, lint))
      output.append(buffer, got);
    status = pclose(lint);
  }
  std::filesystem::remove(file);
  return status == 0 && output.find("namespace error") == std::string::npos;
}

struct Case {
  const char* text;
  int line;            // 0: the document is well-formed
  int column;
  const char* reason;  // part of the message
  // Where xmllint judges otherwise, and rightly so for it: it compares
  // namespace URIs as written, before references are resolved (Namespaces
  // in XML 1.0 compares them after), and it refuses a namespace name that is
  // no URI (Namespaces in XML 1.0 only says it should be one); and it reads
  // an entity's markup where it is first referenced only, so a prefix bound
  // there and not at a later reference passes.
  bool xmllintDiffers = false;
};

const Case kCases[] = {
    // XML 1.0 §2.1: a document has one root element.
    {"", 1, 1, "the document is empty: it has no root element"},
    {"  \n ", 2, 2, "expected element"},
    {"<?xml version='1.0'?>", 1, 22, "expected element"},
    {"<?xml version='1.0'?>\n<!-- c --><?p x?>", 2, 18, "expected element"},
    // WFC Unique Att Spec, with few attributes and with enough to take the
    // hash path; names differing in prefix or case are different names.
    {"<a x='1' y='2' x='3'/>", 1, 16, "attribute x is given more than once"},
    {"<r>\n<e a='' b='' c='' d='' e='' f='' g='' h='' i='' j='' c=''/></r>", 2, 54, "attribute c"},
    {"<a x='1' X='2' p:x='3' xmlns:p='u'/>", 0, 0, nullptr},
    {"<e a='' b='' c='' d='' e='' f='' g='' h='' i='' j='' k='' l=''/>", 0, 0, nullptr},
    {"<a><b x='1'/><b x='2'/></a>", 0, 0, nullptr},
    // A document of plainly named elements without any reference is not
    // walked (KTParserDriver::BuiltPlainTree): a name given twice on an
    // element of any shape, with up to the attributes compared one by one
    // and beyond, or one name that needs the walk, still refuses it.
    {"<r><a x='1' x='2'>t</a></r>", 1, 13, "attribute x is given more than once"},
    {"<r>\n<s><b/><a x='1' y='2' x='3'/></s></r>", 2, 23, "attribute x is given more than once"},
    {"<r x='1' x='2'><a/></r>", 1, 10, "attribute x is given more than once"},
    {"<r><s x='1' x='2'><a/></s></r>", 1, 13, "attribute x is given more than once"},
    {"<r><a b='' c='' d='' e='' f='' g='' h='' b=''/></r>", 1, 42, "attribute b is given more than once"},
    {"<r><a b='' c='' d='' e='' f='' g='' h='' i='' b=''/></r>", 1, 47, "attribute b is given more than once"},
    {"<r><a b='' c='' d='' e='' f='' g='' h='' i='' j='' k='' l='' m='' n='' o='' p='' b=''/></r>", 1, 82,
     "attribute b is given more than once"},
    {"<r><a b='' c='' d='' e='' f='' g='' h='' i='' j='' k='' l='' m='' n='' o='' p='' p=''/></r>", 1, 82,
     "attribute p is given more than once"},
    {"<r><a b='' c='' d='' e='' f='' g='' h='' i='' j='' k='' l='' m='' n='' o='' p='' q='' c=''/></r>", 1, 87,
     "attribute c is given more than once"},
    {"<r><a b='' c='' d='' e='' f='' g='' h='' i='' j='' k='' l='' m='' n='' o='' p='' q=''/></r>", 0, 0, nullptr},
    {"<r><a/><b\xE2\x86\x90/></r>", 1, 10, "U+2190 may not stand in the name"},
    {"<r><a/><b c\xE3\x80\x80='1'/></r>", 1, 12, "U+3000 may not stand in the name"},
    {"<r><a>t</a><b c='&#0;'/></r>", 1, 18, "&#0;"},
    {"<r><a x='1' y='2'>t</a><a x='3'/><b y='' x=''>u</b></r>", 0, 0, nullptr},
    // A prefix keeps the tree from being plain, so it is walked whole; the
    // values of its elements, attributes and texts are read for references
    // only when the text holds an '&' at all.
    {"<p:r xmlns:p='u' a='&#0;'/>", 1, 21, "&#0;"},
    {"<p:r xmlns:p='u'>x&#0;</p:r>", 1, 19, "&#0;"},
    {"<p:r xmlns:p='u'><e b='1'>t</e><e>&#0;<f/></e></p:r>", 1, 35, "&#0;"},
    {"<p:r xmlns:p='u'><e b='1'>t</e><e c='2'>u<f/></e></p:r>", 0, 0, nullptr},
    // WFC Legal Character: character references in content, attribute values,
    // entity values and attribute defaults.
    {"<a>&#0;</a>", 1, 4, "&#0;"},
    {"<a>ok\n  &#x1;</a>", 2, 3, "&#x1;"},
    {"<a>\r\n\r&#0;</a>", 3, 1, "&#0;"},  // CR LF and a lone CR each end one line
    {"<a><b/>t&#xD800;</a>", 1, 9, "&#xD800;"},
    {"<a>&#xFFFE;</a>", 1, 4, "&#xFFFE;"},
    {"<a>&#65535;</a>", 1, 4, "&#65535;"},
    {"<a>&#x110000;</a>", 1, 4, "&#x110000;"},
    {"<a>&#99999999999999999999;</a>", 1, 4, "&#99999999999999999999;"},
    {"<a b='x&#0;'/>", 1, 8, "&#0;"},
    // Columns count characters: one above U+FFFF counts once.
    {"<a>\xF0\x9F\x98\x80&#0;</a>", 1, 5, "&#0;"},
    {"<a>\xF0\x9F\x98\x80\xF0\x9F\x98\x80</b>", 1, 8, "the end tag `b` does not match the start tag `a` opened at line 1"},
    {"<!DOCTYPE a [<!ENTITY e 'v&#0;'>]>\n<a/>", 1, 27, "&#0;"},
    {"<!DOCTYPE a [<!ATTLIST a b CDATA '&#0;'>]>\n<a/>", 1, 35, "&#0;"},
    {"<a>&#9;&#xA;&#xD;&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;</a>", 0, 0, nullptr},
    // References are not recognised in comments, CDATA sections and
    // processing instructions.
    {"<a><!--&#0;--><![CDATA[&#0;&x;]]><?p &#0;?></a>", 0, 0, nullptr},
    // Characters that XML does not allow at all.
    {"<a>\x01</a>", 1, 4, "U+0001"},
    {"<a>\n<b c='\x1F'/></a>", 2, 7, "U+001F"},
    {"<a>x\xEF\xBF\xBF</a>", 1, 5, "U+FFFF"},
    {"<!-- \x02 -->\n<a/>", 1, 6, "U+0002"},
    // WFC Entity Declared: binding without a DTD, with only an internal
    // subset, and when standalone; not with an external subset or a
    // parameter-entity reference.
    {"<a>&foo;</a>", 1, 4, "entity foo is referenced but not declared"},
    {"<a b='&foo;'/>", 1, 7, "entity foo"},
    {"<!DOCTYPE a [<!ENTITY bar 'x'>]>\n<a>&bar;&foo;</a>", 2, 9, "entity foo"},
    {"<!DOCTYPE a [<!ATTLIST a b CDATA '&zz;'>]>\n<a/>", 1, 35, "entity zz"},
    {"<?xml version='1.0' standalone='yes'?>\n<!DOCTYPE a SYSTEM 'x.dtd'>\n<a>&foo;</a>", 3, 4, "entity foo"},
    {"<!DOCTYPE a SYSTEM 'x.dtd'>\n<a>&foo;</a>", 0, 0, nullptr},
    {"<!DOCTYPE a [<!ENTITY e 'x'>]>\n<a b='&e;'>&e;&lt;&amp;&gt;&apos;&quot;</a>", 0, 0, nullptr},
    // WFC Parsed Entity, No External Entity References, No < in Attribute
    // Values, PEs in Internal Subset.
    {"<!DOCTYPE a [<!NOTATION n SYSTEM 'n'><!ENTITY e SYSTEM 'e' NDATA n>]>\n<a>&e;</a>", 2, 4,
     "unparsed entity e"},
    {"<!DOCTYPE a [<!ENTITY e SYSTEM 'e.txt'>]>\n<a b='&e;'/>", 2, 7, "external entity e"},
    {"<!DOCTYPE a [<!ENTITY e '&#60;'>]>\n<a b='&e;'/>", 2, 7, "entity e holds '<'"},
    {"<!DOCTYPE a [<!ENTITY e '<b/>'>]>\n<a>&e;</a>", 0, 0, nullptr},
    // No reference is recognised in a CDATA section, comment or processing
    // instruction of a replacement text; one a character reference spells
    // out at declaration is.
    {"<!DOCTYPE a [<!ENTITY e '<![CDATA[&foo;]]><!--&foo;--><?p &foo;?>'>]>\n<a>&e;</a>", 0, 0, nullptr},
    {"<!DOCTYPE a [<!ENTITY e '&#38;foo;'>]>\n<a>&e;</a>", 2, 4, "entity foo, referenced through e"},
    {"<!DOCTYPE a [<!ENTITY % p 'x'><!ENTITY e '%p;'>]>\n<a/>", 1, 43, "parameter-entity reference"},
    {"<!DOCTYPE a [<!ENTITY % p 'ANY'><!ELEMENT a %p;>]>\n<a/>", 1, 45, "parameter-entity reference"},
    {"<!DOCTYPE a [<!ENTITY % p 'b'>\n<!ELEMENT a (c|%p;)*>]>\n<a/>", 2, 16, "parameter-entity reference"},
    {"<!DOCTYPE a [<!ENTITY % p 'CDATA'><!ATTLIST a x %p; #IMPLIED>]>\n<a/>", 1, 49, "parameter-entity reference"},
    {"<!DOCTYPE a [<!ENTITY % p 'x'><!ENTITY e SYSTEM '%p;'><!ATTLIST a b CDATA '50%'>]>\n<a/>", 0, 0, nullptr},
    // Names: the grammar takes every character above U+00FF as a name
    // character; XML 1.0 does not.
    {"<a\xE2\x86\x90/>", 1, 3, "U+2190 may not stand in the name"},
    {"<a>\n <b c\xE3\x80\x80='1'/></a>", 2, 6, "U+3000"},
    {"<\xCC\x80" "a/>", 1, 2, "U+0300"},
    {"<a><?p\xCD\xBE x?></a>", 1, 7, "U+037E"},
    {"<a\xF3\xB0\x80\x80/>", 1, 3, "may not stand in the name"},
    {"<a>&e\xE2\x86\x90;</a>", 1, 6, "no name may hold"},
    {"<\xF0\x90\x80\x80 \xE4\xB8\xAD\xCC\x80\xE2\x80\xBF='1'><\xC3\xA9\xC2\xB7/></\xF0\x90\x80\x80>", 0, 0,
     nullptr},
    // The grammar's share: conditional sections stand only in external
    // subsets (XML 1.0 §3.4); a bare '&' or '<' in an attribute value.
    {"<!DOCTYPE a [<![INCLUDE[<!ELEMENT a ANY>]]>]>\n<a/>", 1, 14, "expected"},
    {"<!DOCTYPE a [\n<![IGNORE[<!ELEMENT a ANY>]]>]>\n<a/>", 2, 1, "expected"},
    {"<a b='x & y'/>", 1, 10, "expected name"},
    {"<a b='x < y'/>", 1, 9, "attribute value"},
    // The same constraints through the entities an entity refers to, and WFC
    // No Recursion; an entity that refers to itself but is never used is no
    // fault, and a chain that ends well is none either.
    {"<!DOCTYPE a [<!ENTITY e 'x&e;'>]>\n<a>&e;</a>", 2, 4, "entity e refers to itself"},
    {"<!DOCTYPE a [<!ENTITY e '&f;'><!ENTITY f '&g;'><!ENTITY g '&e;'>]>\n<a>t&f;</a>", 2, 5,
     "entity f refers to itself through e"},
    {"<!DOCTYPE a [<!ENTITY a '&b;'><!ENTITY b 'x&a;'>]>\n<a>&a;</a>", 2, 4, "entity a refers to itself through b"},
    {"<!DOCTYPE a [<!ENTITY x '&a;'><!ENTITY a '&b;'><!ENTITY b '&a;'>]>\n<a>&x;</a>", 2, 4,
     "entity a refers to itself through b, referenced through x"},
    {"<!DOCTYPE a [<!ENTITY e '<b>&#38;e;</b>'>]>\n<a>&e;</a>", 2, 4, "entity e refers to itself through e"},
    {"<!DOCTYPE a [<!ENTITY e 'x&e;'>]>\n<a/>", 0, 0, nullptr},
    {"<!DOCTYPE a [<!ENTITY e '&f;'><!ENTITY f '&zz;'>]>\n<a>&e;</a>", 2, 4, "entity zz, referenced through e"},
    {"<!DOCTYPE a [<!NOTATION n SYSTEM 'n'><!ENTITY u SYSTEM 'u' NDATA n><!ENTITY e '&u;'>]>\n<a>&e;</a>", 2, 4,
     "unparsed entity u, referenced through e"},
    {"<!DOCTYPE a [<!ENTITY x SYSTEM 'x.txt'><!ENTITY e '&x;'>]>\n<a b='&e;'/>", 2, 7, "external entity e"},
    {"<!DOCTYPE a [<!ENTITY x SYSTEM 'x.txt'><!ENTITY e '&x;'>]>\n<a>&e;</a>", 0, 0, nullptr},
    {"<!DOCTYPE a [<!ENTITY x '&#x3C;'><!ENTITY e 'a&x;'>]>\n<a><b/><b c='&e;'/></a>", 2, 14, "entity e holds '<'"},
    {"<!DOCTYPE a [<!ENTITY e '&f;&f;'><!ENTITY f '&g;&g;'><!ENTITY g 'ok'>]>\n<a b='&e;'>&e;&f;</a>", 0, 0,
     nullptr},
};

// Namespaces in XML 1.0: one document per constraint broken, each beside
// the same document with the constraint kept.
const Case kNamespaceCases[] = {
    // After plainly named elements only (see BuiltPlainTree above).
    {"<r><a/><p:b/></r>", 1, 9, "prefix p of p:b is not declared"},
    {"<r><a/><b xmlns:p=''/></r>", 1, 11, "unbinds a prefix"},
    {"<r xmlns=''><a/></r>", 0, 0, nullptr},
    // NSC Prefix Declared, for elements and attributes; xml is always bound,
    // and a declaration's scope ends with its element.
    {"<a>\n  <p:b/></a>", 2, 4, "prefix p of p:b is not declared"},
    {"<a xmlns:p='urn:p'>\n  <p:b/></a>", 0, 0, nullptr},
    {"<a><b p:c='1'/></a>", 1, 7, "prefix p of p:c is not declared"},
    {"<a><b xmlns:p='urn:p' p:c='1'/></a>", 0, 0, nullptr},
    {"<a><b xmlns:p='urn:p'/><p:c/></a>", 1, 25, "prefix p of p:c"},
    {"<r><a xmlns:p='u'/><a xmlns:p='u'><p:b/></a><p:z/></r>", 1, 46, "prefix p of p:z"},
    {"<a xml:lang='en'><xml:b/></a>", 0, 0, nullptr},
    {"<xmlns:a/>", 1, 2, "prefix xmlns of xmlns:a"},
    // Names that are not qualified names.
    {"<a xmlns:p='urn:p'><p::b/></a>", 1, 21, "p::b is not a qualified name"},
    {"<a xmlns:p='urn:p'><p:b:c/></a>", 1, 21, "p:b:c is not a qualified name"},
    {"<:a/>", 1, 2, ":a is not a qualified name"},
    {"<a b:='1'/>", 1, 4, "b: is not a qualified name"},
    {"<a xmlns:='urn:p'/>", 1, 4, "xmlns: is not a qualified name"},
    {"<a xmlns:p='urn:p' p:1b='x'/>", 1, 20, "p:1b is not a qualified name"},
    {"<a xmlns:p='urn:p' p:b1='x'/>", 0, 0, nullptr},
    // NSC No Prefix Undeclaring; the default namespace may be set to "".
    {"<a xmlns:p=''/>", 1, 4, "unbinds a prefix"},
    {"<a xmlns='urn:d'><b xmlns=''/></a>", 0, 0, nullptr},
    // NSC Reserved Prefixes and Namespace Names.
    {"<a xmlns:xml='urn:x'/>", 1, 4, "prefix xml may be bound to"},
    {"<a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>", 0, 0, nullptr},
    {"<a xmlns:x='http://www.w3.org/XML/1998/namespace'/>", 1, 4, "only the prefix xml"},
    {"<a xmlns='http://www.w3.org/XML/1998/namespace'/>", 1, 4, "only the prefix xml"},
    {"<a xmlns:xmlns='urn:x'/>", 1, 4, "prefix xmlns may not be declared"},
    {"<a xmlns:x='http://www.w3.org/2000/xmlns/'/>", 1, 4, "http://www.w3.org/2000/xmlns/"},
    {"<a xmlns='http://www.w3.org/2000/xmlns/'/>", 1, 4, "http://www.w3.org/2000/xmlns/"},
    // NSC Attributes Unique: one URI under two prefixes, also when the URI
    // is written with references, and with enough attributes to take the
    // hash path.
    {"<a xmlns:p='urn:x' xmlns:q='urn:x'\n p:a='1' q:a='2'/>", 2, 10, "{urn:x}a"},
    {"<a xmlns:p='urn:x' xmlns:q='urn:y' p:a='1' q:a='2'/>", 0, 0, nullptr},
    {"<a xmlns:p='urn:x' xmlns:q='urn&#x3A;x' p:a='1' q:a='2'/>", 1, 49, "{urn:x}a"},
    {"<!DOCTYPE a [<!ENTITY u 'urn:x'>]><a xmlns:p='&u;' xmlns:q='urn:x' p:a='1' q:a='2'/>", 1, 76, "{urn:x}a",
     true},
    {"<a xmlns:p='urn:x' xmlns:q='urn:x' p:a='1' a='2'/>", 0, 0, nullptr},
    // A prefix bound again inside an element is bound as before once that
    // element ends.
    {"<r xmlns:p='urn:x' xmlns:q='urn:y'><a xmlns:p='urn:y'/><b p:a='1' q:a='2'/></r>", 0, 0, nullptr},
    {"<r xmlns:p='urn:x' xmlns:q='urn:y'><a xmlns:p='urn:y'><b p:a='1' q:a='2'/></a></r>", 1, 66, "{urn:y}a"},
    // A declaration the internal subset gives a tokenized type loses its
    // outer spaces before the URIs are compared; one of type CDATA keeps
    // them.
    {"<!DOCTYPE a [<!ATTLIST a xmlns:q NMTOKEN #IMPLIED>]><a xmlns:p='urn:x' xmlns:q=' urn:x ' p:b='1' q:b='2'/>", 1,
     98, "{urn:x}b", true},
    {"<!DOCTYPE a [<!ATTLIST a xmlns:q CDATA #IMPLIED>]><a xmlns:p='urn:x' xmlns:q=' urn:x ' p:b='1' q:b='2'/>", 0,
     0, nullptr, true},
    {"<a xmlns:p='urn:x' xmlns:q='urn:x' b='' c='' d='' e='' f='' g='' h='' p:a='1' q:a='2'/>", 1, 79,
     "{urn:x}a"},
    // A declaration the internal subset supplies as a default binds on the
    // elements of that name that do not give it (XML 1.0 §5.1).
    {"<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA 'urn:x'>]><r p:a='1'><p:b/></r>", 0, 0, nullptr},
    {"<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA #FIXED 'urn:x'>]><r p:a='1'/>", 0, 0, nullptr},
    {"<!DOCTYPE r [<!ATTLIST s xmlns:p CDATA 'urn:x'>]><r p:a='1'/>", 1, 53, "prefix p of p:a is not declared"},
    {"<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA #IMPLIED>]><r p:a='1'/>", 1, 54, "prefix p of p:a is not declared"},
    {"<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA 'urn:x' xmlns:q CDATA 'urn:x'>]><r p:a='1' q:a='2'/>", 1, 83,
     "{urn:x}a"},
    {"<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA 'urn:x' xmlns:q CDATA 'urn:x'>]><r xmlns:q='urn:y' p:a='1' q:a='2'/>", 0,
     0, nullptr},
    // A prefixed attribute the internal subset defaults (plain or #FIXED)
    // is held to the constraints as if the element gave it: its prefix must
    // be bound, by the element, an ancestor or a defaulted declaration, and
    // it may not share an expanded name with a given or defaulted one. One
    // the element gives itself, or declared #IMPLIED, is not supplied; the
    // first declaration of an attribute binds.
    {"<!DOCTYPE r [<!ATTLIST b p:c CDATA '1'>]>\n<r><b/></r>", 2, 4,
     "the prefix p of p:c (supplied by a default in the DTD) is not declared"},
    {"<!DOCTYPE r [<!ATTLIST b p:c CDATA '1'>]><r><b xmlns:p='urn:x'/></r>", 0, 0, nullptr},
    {"<!DOCTYPE r [<!ATTLIST b p:c CDATA '1'>]><r xmlns:p='urn:x'><b/></r>", 0, 0, nullptr},
    {"<!DOCTYPE r [<!ATTLIST b p:c CDATA '1' xmlns:p CDATA 'urn:x'>]><r><b/></r>", 0, 0, nullptr},
    {"<!DOCTYPE r [<!ATTLIST b xml:lang CDATA 'en'>]><r><b/></r>", 0, 0, nullptr},
    {"<!DOCTYPE r [<!ATTLIST b p:c CDATA #FIXED '1'>]>\n<r xmlns:p='urn:x' xmlns:q='urn:x'><b q:c='2'/></r>", 2, 36,
     "the attributes q:c and p:c (supplied by a default in the DTD) have one expanded name {urn:x}c"},
    {"<!DOCTYPE r [<!ATTLIST b p:c CDATA '1' q:c CDATA '2' d CDATA '' e CDATA '' f CDATA '' g CDATA '' h CDATA '' "
     "i CDATA '' j CDATA ''>]>\n<r xmlns:p='urn:x' xmlns:q='urn:x'><b a='' k='' l='' m='' n='' o='' s='' t='' u='' "
     "v=''/></r>",
     2, 36, "p:c (supplied by a default in the DTD) and q:c (supplied by a default in the DTD) have one expanded name"},
    {"<!DOCTYPE r [<!ATTLIST b p:c CDATA '1' q:c CDATA '2'>]><r xmlns:p='urn:x' xmlns:q='urn:y'><b/></r>", 0, 0,
     nullptr},
    {"<!DOCTYPE r [<!ATTLIST b p:c CDATA '1'>]><r xmlns:p='urn:x' xmlns:q='urn:x'><b p:c='2'/></r>", 0, 0, nullptr},
    {"<!DOCTYPE r [<!ATTLIST b p:c CDATA '1'>]><r xmlns:p='urn:x'><b p:c='2' a='' d='' e='' f='' g='' h='' i='' "
     "j=''/></r>",
     0, 0, nullptr},
    {"<!DOCTYPE r [<!ATTLIST b p:c CDATA #IMPLIED>]><r><b/></r>", 0, 0, nullptr},
    {"<!DOCTYPE r [<!ATTLIST b p:c CDATA #IMPLIED><!ATTLIST b p:c CDATA '1'>]><r><b/></r>", 0, 0, nullptr},
    // Colons in processing-instruction targets, entity and notation names.
    {"<?p:i x?><a/>", 1, 4, "processing-instruction target p:i holds a colon"},
    {"<?pi x?><a/>", 0, 0, nullptr},
    {"<!DOCTYPE a [<!ENTITY e:f 'x'>]><a/>", 1, 24, "entity name e:f holds a colon"},
    {"<!DOCTYPE a [<!NOTATION n:o SYSTEM 'n'>]><a/>", 1, 26, "notation name n:o holds a colon"},
    {"<!DOCTYPE a [<!NOTATION n SYSTEM 'n'><!ENTITY e 'x'>]><a/>", 0, 0, nullptr},
};

// An internal entity's replacement text, its character references
// resolved, is read again where a reference includes it (XML 1.0 §4.3.2,
// §4.4.2, §4.4.5): in content it must be content, in an attribute value a
// '&' must start a reference and no '<' may stand. Each entity it refers to
// must fit where its own reference stands. An entity never referenced is no
// fault.
const Case kEntityTextCases[] = {
    {"<!DOCTYPE a [<!ENTITY e '&#38;'>]>\n<a b='&e;'/>", 2, 7,
     "the entity e holds a '&' that starts no reference and may not be referenced in an attribute value"},
    {"<!DOCTYPE a [<!ENTITY e '&#38;'>]>\n<a>&e;</a>", 2, 4,
     "the entity e holds a '&' that starts no reference and may not be referenced in content"},
    {"<!DOCTYPE a [<!ENTITY e 'x&#38;f'><!ENTITY f 'y'>]>\n<a>&f;&e;</a>", 2, 7, "a '&' that starts no reference"},
    {"<!DOCTYPE a [<!ENTITY e '&#38;'>]>\n<a/>", 0, 0, nullptr},
    // A ';' further on does not make the '&' a reference to an entity.
    {"<!DOCTYPE a [<!ENTITY e 'a &#38; b;'>]>\n<a>&e;</a>", 2, 4,
     "the entity e holds a '&' that starts no reference and may not be referenced in content"},
    {"<!DOCTYPE a [<!ENTITY f '<c d=\"&#38;\"/>;'><!ENTITY e '<b>&f;</b>'>]>\n<a>&e;</a>", 2, 4,
     "the entity f, referenced through e, holds a '&' that starts no reference"},
    {"<!DOCTYPE a [<!ENTITY e '&#38;#38;&#38;#x3C;&#38;amp;'>]>\n<a b='&e;'>&e;</a>", 0, 0, nullptr},
    {"<!DOCTYPE a [<!ENTITY f 'x'><!ENTITY e 'y&#38;f;'>]>\n<a b='&e;'>&e;</a>", 0, 0, nullptr},
    {"<!DOCTYPE a [<!ENTITY e '&#38;#0;'>]>\n<a>&e;</a>", 2, 4, "the character reference &#0;"},
    {"<!DOCTYPE a [<!ENTITY e '&#38;'><!ATTLIST a b CDATA 'x&e;'>]>\n<a/>", 1, 55, "entity e holds a '&'"},
    // An attribute default includes the texts of the entities its entity
    // refers to, which must be declared before it where every entity must be
    // declared; an external subset may declare them later.
    {"<!DOCTYPE a [<!ENTITY e '&#38;'><!ENTITY w '[&e;]'><!ATTLIST a b CDATA 'x&w;'>]>\n<a/>", 1, 74,
     "the entity e, referenced through w, holds a '&' that starts no reference and may not be referenced in an "
     "attribute value"},
    {"<!DOCTYPE a [<!ENTITY e '<x/>'><!ENTITY w '[&e;]'><!ATTLIST a b CDATA '&w;'>]>\n<a/>", 1, 72,
     "the entity w holds '<'"},
    {"<!DOCTYPE a [<!ENTITY w '[&e;]'><!ATTLIST a b CDATA '&w;'><!ENTITY e 'x'>]>\n<a/>", 1, 54,
     "the entity e, referenced through w, is not declared"},
    {"<!DOCTYPE a [<!ENTITY w '&w;'><!ATTLIST a b CDATA '&w;'>]>\n<a/>", 1, 52, "the entity w refers to itself"},
    {"<!DOCTYPE a [<!ENTITY e '&#38;#38;'><!ENTITY w '[&e;]'><!ATTLIST a b CDATA '&w;'>]>\n<a/>", 0, 0, nullptr},
    {"<!DOCTYPE a SYSTEM 'x.dtd' [<!ENTITY w '[&e;]'><!ATTLIST a b CDATA '&w;'><!ENTITY e 'x'>]>\n<a/>", 0, 0,
     nullptr},
    // Through the entities a replacement text refers to.
    {"<!DOCTYPE a [<!ENTITY f '&#38;'><!ENTITY e 'x&f;'>]>\n<a b='&e;'/>", 2, 7,
     "the entity f, referenced through e, holds a '&' that starts no reference and may not be referenced in an "
     "attribute value"},
    {"<!DOCTYPE a [<!ENTITY f '&#38;'><!ENTITY e '<b>&f;</b>'>]>\n<a>t&e;</a>", 2, 5,
     "entity f, referenced through e, holds a '&' that starts no reference and may not be referenced in content"},
    {"<!DOCTYPE a [<!ENTITY f '&#60;'><!ENTITY e '<b c=\"&f;\"/>'>]>\n<a>&e;</a>", 2, 4,
     "the entity f, referenced through e, holds '<' and may not be referenced in an attribute value"},
    {"<!DOCTYPE a [<!ENTITY f '&#38;'><!ENTITY e '<b c=\"&f;\"/>'>]>\n<a>&e;</a>", 2, 4,
     "entity f, referenced through e, holds a '&' that starts no reference"},
    {"<!DOCTYPE a [<!ENTITY f '<x/>'><!ENTITY e '<b c=\"&f;\"/>'>]>\n<a>&e;</a>", 2, 4,
     "entity f, referenced through e, holds '<'"},
    {"<!DOCTYPE a [<!ENTITY f '&#60;x/>'><!ENTITY e '<b c=\"&#38;#60;\">&f;</b>'>]>\n<a>&e;</a>", 0, 0, nullptr},
    {"<!DOCTYPE a [<!ENTITY f SYSTEM 'f.txt'><!ENTITY e '<b c=\"&f;\"/>'>]>\n<a>&e;</a>", 2, 4,
     "the entity e holds a reference to the external entity f in an attribute value and may not be referenced in "
     "content"},
    // Markup in content: balanced, closed, well-formed in itself.
    {"<!DOCTYPE a [<!ENTITY e '&#60;'>]>\n<a>&e;</a>", 2, 4, "entity e holds a '<' that starts no markup"},
    {"<!DOCTYPE a [<!ENTITY e '<b>'>]>\n<a>&e;</a>", 2, 4, "the start tag <b> without its end tag"},
    {"<!DOCTYPE a [<!ENTITY e '<b>'><!ENTITY f '</b>'>]>\n<a>&e;x&f;</a>", 2, 4, "start tag <b> without"},
    {"<!DOCTYPE a [<!ENTITY e '</a><a>'>]>\n<a>&e;</a>", 2, 4, "the end tag </a> without its start tag"},
    {"<!DOCTYPE a [<!ENTITY e '<b><c></b></c>'>]>\n<a>&e;</a>", 2, 4, "the end tag </b> where </c> is due"},
    {"<!DOCTYPE a [<!ENTITY e '<b></b x>'>]>\n<a>&e;</a>", 2, 4, "a malformed end tag </b"},
    {"<!DOCTYPE a [<!ENTITY e '<b c>x</b>'>]>\n<a>&e;</a>", 2, 4, "a malformed start tag <b"},
    {"<!DOCTYPE a [<!ENTITY e '<b c=\"1\"d=\"2\"/>'>]>\n<a>&e;</a>", 2, 4, "a malformed start tag <b"},
    {"<!DOCTYPE a [<!ENTITY e 'x]]&#62;'>]>\n<a>&e;</a>", 2, 4, "']]>' outside a CDATA section"},
    {"<!DOCTYPE a [<!ENTITY e '<!-- a -- b -->'>]>\n<a>&e;</a>", 2, 4, "a comment with '--' inside"},
    {"<!DOCTYPE a [<!ENTITY e '<!-- a --->'>]>\n<a>&e;</a>", 2, 4, "a comment with '--' inside"},
    {"<!DOCTYPE a [<!ENTITY e '<!-- a'>]>\n<a>&e;</a>", 2, 4, "an unfinished comment"},
    {"<!DOCTYPE a [<!ENTITY e '<![CDATA[x'>]>\n<a>&e;</a>", 2, 4, "an unfinished CDATA section"},
    {"<!DOCTYPE a [<!ENTITY e '<?xml version=\"1.0\"?>'>]>\n<a>&e;</a>", 2, 4, "reserved target xml"},
    {"<!DOCTYPE a [<!ENTITY e '<?p'>]>\n<a>&e;</a>", 2, 4, "an unfinished processing instruction p"},
    {"<!DOCTYPE a [<!ENTITY e '<!ELEMENT b ANY>'>]>\n<a>&e;</a>", 2, 4, "a '<' that starts no markup"},
    {"<!DOCTYPE a [<!ENTITY e '<b c=\"\" c=\"\"/>'>]>\n<a>&e;</a>", 2, 4,
     "the start tag <b> with the attribute c twice"},
    {"<!DOCTYPE a [<!ENTITY e '<b c1=\"\" c2=\"\" c3=\"\" c4=\"\" c5=\"\" c6=\"\" c7=\"\" c8=\"\" c9=\"\" c2=\"\"/>'>]>"
     "\n<a>&e;</a>",
     2, 4, "with the attribute c2 twice"},
    {"<!DOCTYPE a [<!ENTITY e '<b c=\"&#60;\"/>'>]>\n<a>&e;</a>", 2, 4, "'<' in the value of the attribute c"},
    {"<!DOCTYPE a [<!ENTITY e '<b c=\"&#38;\"/>'>]>\n<a>&e;</a>", 2, 4, "a '&' that starts no reference"},
    {"<!DOCTYPE a [<!ENTITY e '<b\n c = \"x&#38;#60;&amp;\" d=\"&#39;\"\n><b/>t&#62;</b >"
     "<?p d?><!--c--><![CDATA[<]]>&#38;#38;\xC3\xA9<\xE4\xB8\xAD\xC3\xA9/>'>]>\n<a c='x&#38;#60;'>&e;&e;</a>",
     0, 0, nullptr},
    // Namespaces in XML 1.0 hold for markup in content as if it were written
    // where the reference stands: a prefix is bound by the markup itself, by
    // an entity around it, by a default of the internal subset or by the
    // elements in scope at the reference, each reference on its own.
    {"<!DOCTYPE a [<!ENTITY e '<p:b/>'>]>\n<a>&e;</a>", 2, 4,
     "the entity e holds the name p:b, whose prefix p is not declared where it is referenced"},
    {"<!DOCTYPE a [<!ENTITY e '<p:b/>'>]>\n<a xmlns:p='urn:p'>&e;</a>", 0, 0, nullptr},
    // A reference that passed in content lets later ones in content pass at
    // once only where nothing in their scope or place could refuse them.
    {"<!DOCTYPE a [<!ENTITY e '<p:b/>'>]>\n<a><x xmlns:p='u'>&e;</x>&e;</a>", 2, 26,
     "the entity e holds the name p:b, whose prefix p is not declared where it is referenced", true},
    {"<!DOCTYPE a [<!ENTITY e 'v'>]>\n<a>&e;&e;<b c='&e;'>&e;</b></a>", 0, 0, nullptr},
    {"<!DOCTYPE a [<!ENTITY e SYSTEM 'e.txt'>]>\n<a>&e;&e;<b c='&e;'/></a>", 2, 16,
     "the external entity e may not be referenced in an attribute value"},
    {"<!DOCTYPE a [<!ENTITY e '<b p:c=\"1\"/>'>]>\n<a>&e;</a>", 2, 4, "the name p:c, whose prefix p is not declared"},
    {"<!DOCTYPE a [<!ENTITY e '<p:b xmlns:p=\"urn:p\" p:c=\"1\"><p:d/></p:b>'>]>\n<a>&e;</a>", 0, 0, nullptr},
    {"<!DOCTYPE a [<!ENTITY e '<b xmlns:p=\"urn:p\"/><p:c/>'>]>\n<a>&e;</a>", 2, 4, "the name p:c, whose prefix p"},
    {"<!DOCTYPE a [<!ENTITY e '<b xmlns=\"urn:d\"><c/></b>'>]>\n<a xmlns='urn:e'>&e;<c/></a>", 0, 0, nullptr},
    {"<!DOCTYPE a [<!ENTITY e '<xml:b xml:lang=\"en\"/>'>]>\n<a>&e;</a>", 0, 0, nullptr},
    {"<!DOCTYPE a [<!ENTITY e '<xmlns:b/>'>]>\n<a>&e;</a>", 2, 4, "the name xmlns:b, whose prefix xmlns"},
    {"<!DOCTYPE a [<!ENTITY e '<p:b/>'>]>\n<a>&e;<c xmlns:p='urn:p'>&e;</c></a>", 2, 4, "whose prefix p is not"},
    {"<!DOCTYPE a [<!ENTITY e '<p:b/>'>]>\n<a><c xmlns:p='urn:p'>&e;</c>&e;</a>", 2, 30, "whose prefix p is not",
     true},
    {"<!DOCTYPE a [<!ENTITY f '<p:c/>'><!ENTITY e '<b>&f;</b>'>]>\n<a>&e;</a>", 2, 4,
     "the entity f, referenced through e, holds the name p:c, whose prefix p is not declared where e is referenced"},
    {"<!DOCTYPE a [<!ENTITY f '<p:c/>'><!ENTITY e '<b>&f;</b>'>]>\n<a xmlns:p='urn:p'>&e;</a>", 0, 0, nullptr},
    {"<!DOCTYPE a [<!ENTITY f '<p:c/>'><!ENTITY e '<p:b xmlns:p=\"urn:p\">&f;</p:b>'>]>\n<a>&e;</a>", 0, 0, nullptr},
    {"<!DOCTYPE a [<!ATTLIST b xmlns:p CDATA 'urn:p'><!ENTITY e '<b><p:c/></b>'>]>\n<a>&e;</a>", 0, 0, nullptr},
    // Names that are not qualified names, declarations that may not stand.
    {"<!DOCTYPE a [<!ENTITY e '<:b/>'>]>\n<a>&e;</a>", 2, 4,
     "the entity e holds the name :b, which is not a qualified name (Namespaces in XML 1.0 §3) and may not be "
     "referenced in content"},
    {"<!DOCTYPE a [<!ENTITY e '<b:c:d/>'>]>\n<a xmlns:b='urn:b'>&e;</a>", 2, 20, "b:c:d, which is not a qualified"},
    {"<!DOCTYPE a [<!ENTITY e '<b xmlns:p=\"urn:p\" p:1c=\"\"/>'>]>\n<a>&e;</a>", 2, 4, "p:1c, which is not"},
    {"<!DOCTYPE a [<!ENTITY e '<b xmlns:p=\"\"/>'>]>\n<a xmlns:p='urn:p'>&e;</a>", 2, 20,
     "the entity e holds the start tag <b>, where the declaration xmlns:p=\"\" unbinds a prefix"},
    {"<!DOCTYPE a [<!ENTITY e '<b xmlns:xml=\"urn:x\"/>'>]>\n<a>&e;</a>", 2, 4, "prefix xml may be bound to"},
    {"<!DOCTYPE a [<!ENTITY e '<b xmlns=\"http://www.w3.org/2000/xmlns/\"/>'>]>\n<a>&e;</a>", 2, 4,
     "no prefix may be bound to"},
    // Attributes with one expanded name: within the markup, or once the
    // scope of the reference binds their prefixes.
    {"<!DOCTYPE a [<!ENTITY e '<b xmlns:p=\"urn:x\" xmlns:q=\"urn:x\" p:c=\"1\" q:c=\"2\"/>'>]>\n<a>&e;</a>", 2, 4,
     "the start tag <b>, whose attributes p:c and q:c have one expanded name {urn:x}c"},
    {"<!DOCTYPE a [<!ENTITY e '<b p:c=\"1\" q:c=\"2\"/>'>]>\n<a xmlns:p='urn:x' xmlns:q='urn:x'>&e;</a>", 2, 36,
     "have one expanded name {urn:x}c where it is referenced"},
    {"<!DOCTYPE a [<!ENTITY e '<b p:c=\"1\" q:c=\"2\"/>'>]>\n<a xmlns:p='urn:x' xmlns:q='urn:y'>&e;</a>", 0, 0,
     nullptr},
    {"<!DOCTYPE a [<!ENTITY f '<b p:c=\"1\" q:c=\"2\"/>'><!ENTITY e '<d xmlns:p=\"urn:x\">&f;</d>'>]>\n"
     "<a xmlns:q='urn:x'>&e;</a>",
     2, 20, "the entity f, referenced through e, holds the start tag <b>, whose attributes p:c and q:c"},
    // A declaration the internal subset defaults on an element of the markup
    // hides the binding at the reference; one whose value holds a reference
    // binds the resolved URI.
    {"<!DOCTYPE a [<!ATTLIST d xmlns:q CDATA 'urn:x'><!ENTITY e '<d><b p:c=\"1\" q:c=\"2\"/></d>'>]>\n"
     "<a xmlns:p='urn:x' xmlns:q='urn:y'>&e;</a>",
     2, 36, "the entity e holds the start tag <b>, whose attributes p:c and q:c have one expanded name {urn:x}c"},
    {"<!DOCTYPE a [<!ATTLIST d xmlns:q CDATA 'urn:y'><!ENTITY e '<d><b p:c=\"1\" q:c=\"2\"/></d>'>]>\n"
     "<a xmlns:p='urn:x' xmlns:q='urn:x'>&e;</a>",
     0, 0, nullptr},
    {"<!DOCTYPE a [<!ENTITY u 'urn:x'><!ENTITY e '<b xmlns:q=\"&u;\" p:c=\"1\" q:c=\"2\"/>'>]>\n"
     "<a xmlns:p='urn:x'>&e;</a>",
     2, 20, "whose attributes p:c and q:c have one expanded name {urn:x}c where it is referenced", true},
    // The prefixed attributes the internal subset defaults on an element of
    // the markup count as written there, in the scope of the reference.
    {"<!DOCTYPE r [<!ENTITY e '<b/>'><!ATTLIST b p:c CDATA '1'>]>\n<r>&e;</r>", 2, 4,
     "the entity e holds the start tag <b>, which gets the attribute p:c (supplied by a default in the DTD), whose "
     "prefix p is not declared where it is referenced"},
    {"<!DOCTYPE r [<!ENTITY e '<b/>'><!ATTLIST b p:c CDATA '1'>]><r xmlns:p='urn:x'>&e;</r>", 0, 0, nullptr},
    {"<!DOCTYPE r [<!ENTITY e '<b xmlns:p=\"urn:x\"/>'><!ATTLIST b p:c CDATA '1'>]><r>&e;</r>", 0, 0, nullptr},
    {"<!DOCTYPE r [<!ENTITY e '<b/>'><!ATTLIST b p:c CDATA '1' xmlns:p CDATA 'urn:x'>]><r>&e;</r>", 0, 0, nullptr},
    {"<!DOCTYPE r [<!ENTITY e '<b q:c=\"2\"/>'><!ATTLIST b p:c CDATA '1'>]>\n"
     "<r xmlns:p='urn:x' xmlns:q='urn:x'>&e;</r>",
     2, 36, "whose attributes q:c and p:c (supplied by a default in the DTD) have one expanded name {urn:x}c where"},
    {"<!DOCTYPE r [<!ENTITY e '<b/>'><!ATTLIST b p:c CDATA '1' q:c CDATA #FIXED '2'>]>\n"
     "<r xmlns:p='urn:x'><s xmlns:q='urn:x'>&e;</s></r>",
     2, 39, "p:c (supplied by a default in the DTD) and q:c (supplied by a default in the DTD) have one expanded name"},
    {"<!DOCTYPE r [<!ENTITY e '<b xmlns:p=\"u\" xmlns:q=\"u\" q:c=\"2\"/>'><!ATTLIST b p:c CDATA '1'>]>\n<r>&e;</r>",
     2, 4, "have one expanded name {u}c (Namespaces in XML 1.0, NSC Attributes Unique) and may not be referenced"},
    {"<!DOCTYPE r [<!ENTITY e '<b p:c=\"2\"/>'><!ATTLIST b p:c CDATA '1'>]><r xmlns:p='urn:x' xmlns:q='urn:x'>&e;</r>",
     0, 0, nullptr},
    {"<!DOCTYPE r [<!ENTITY e '<b p:c=\"2\" a=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"\" j=\"\"/>'>"
     "<!ATTLIST b p:c CDATA '1'>]><r xmlns:p='urn:x'>&e;</r>",
     0, 0, nullptr},
    {"<!DOCTYPE r [<!ENTITY e '<b/>'><!ATTLIST b p:c CDATA #IMPLIED>]><r>&e;</r>", 0, 0, nullptr},
    // Bound around the first reference to f only: xmllint reads f's markup
    // there alone.
    {"<!DOCTYPE r [<!ENTITY f '<b/>'><!ENTITY e '<s xmlns:p=\"urn:x\">&f;</s>&f;'><!ATTLIST b p:c CDATA '1'>]>\n"
     "<r>&e;</r>",
     2, 4, "the entity f, referenced through e, holds the start tag <b>, which gets the attribute p:c", true},
};

void ExpectVerdicts(const Case* cases, size_t count) {
  KTDocumentLoader loader(&StandardGrammars(), nullptr, nullptr);
  const bool lint = HaveXmllint();
  for (const Case& c : std::span(cases, count)) {
    SCOPED_TRACE(c.text);
    KTLoadStatus status;
    std::string text(c.text);
    std::unique_ptr<KTXNode> tree(loader.LoadFromBytes(text.data(), static_cast<uint32_t>(text.size()),
                                                       KTGrammarCache::kXml, status));
    if (c.line == 0) {
      EXPECT_NE(tree, nullptr) << StatusMessage(status);
      EXPECT_FALSE(status.HasError()) << StatusMessage(status);
    } else {
      EXPECT_EQ(tree, nullptr);
      EXPECT_EQ(status.GetCategory(), KTLoadStatus::kParse);
      EXPECT_EQ(status.GetCode(), KTLoadStatus::kParseFailed);
      EXPECT_EQ(status.GetLine(), c.line) << StatusMessage(status);
      EXPECT_EQ(status.GetColumn(), c.column) << StatusMessage(status);
      EXPECT_NE(StatusMessage(status).find(c.reason), std::string::npos) << StatusMessage(status);
    }
    if (lint && !c.xmllintDiffers) {
      EXPECT_EQ(XmllintAccepts(text), c.line == 0) << "xmllint disagrees";
    }
  }
}

TEST(WellFormedness, LoaderRefusesWhatTheGrammarLetsThrough) { ExpectVerdicts(kCases, std::size(kCases)); }

TEST(WellFormedness, NamespaceConstraints) { ExpectVerdicts(kNamespaceCases, std::size(kNamespaceCases)); }

// A tree the parser built plain has only its references checked. Each
// document is loaded as it is and with a processing instruction after its
// root element, which makes its tree not plain and so checked whole: the
// two loads must agree on the verdict, the message and the place, and
// xmllint on the verdict. The documents that are not plain as they are
// (an attribute given twice, a name above U+00FF, a prefix) show that their
// checks still run beside the references.
TEST(WellFormedness, APlainTreeWithReferencesFailsWhereTheWholeCheckFails) {
  const char* const documents[] = {
      "<r>a &amp; b</r>",
      "<r>&#0;</r>",
      "<r>x<e>&#x1;</e></r>",
      "<r>&undeclared;</r>",
      "<r a='&lt;' b='&#65;'>t</r>",
      "<r a='x' b='&#0;'/>",
      "<r a='&foo;'>&amp;</r>",
      "<r a='&#0;'>&foo;</r>",
      "<r>\n<e>t &#0; u</e>\n<e b='&#xFFFE;'/></r>",
      "<r>\n<e>t</e>\n<e b='x' c='&bad;'/></r>",
      "<r>&amp;&lt;&gt;&quot;&apos;&#x10FFFF;&#xD800;</r>",
      "<r x='&amp;' x='1'/>",
      "<r>&amp;<e\xC4\x80/></r>",
      "<r>&amp;<p:e/></r>",
      "<r xmlns:p='&amp;'><p:e/></r>",
  };
  KTDocumentLoader loader(&StandardGrammars(), nullptr, nullptr);
  const bool lint = HaveXmllint();
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    const std::string plain(document);
    const std::string whole = plain + "<?p x?>";
    KTLoadStatus plainStatus;
    std::unique_ptr<KTXNode> plainTree(
        loader.LoadFromBytes(plain.data(), static_cast<uint32_t>(plain.size()), KTGrammarCache::kXml, plainStatus));
    KTLoadStatus wholeStatus;
    std::unique_ptr<KTXNode> wholeTree(
        loader.LoadFromBytes(whole.data(), static_cast<uint32_t>(whole.size()), KTGrammarCache::kXml, wholeStatus));
    EXPECT_EQ(plainTree != nullptr, wholeTree != nullptr) << StatusMessage(plainStatus);
    EXPECT_EQ(StatusMessage(plainStatus), StatusMessage(wholeStatus));
    EXPECT_EQ(plainStatus.GetLine(), wholeStatus.GetLine());
    EXPECT_EQ(plainStatus.GetColumn(), wholeStatus.GetColumn());
    if (lint) {
      EXPECT_EQ(XmllintAccepts(plain), plainTree != nullptr) << "xmllint disagrees: " << StatusMessage(plainStatus);
    }
  }
}

TEST(WellFormedness, EntityTextFitsWhereItIsReferenced) {
  ExpectVerdicts(kEntityTextCases, std::size(kEntityTextCases));
}

// An external parsed entity may use prefixes that the document including it
// declares; the other namespace constraints still hold there.
TEST(WellFormedness, ExternalEntityPrefixes) {
  KTDocumentLoader loader(&StandardGrammars(), nullptr, nullptr);
  const struct {
    const char* text;
    bool loads;
  } cases[] = {{"<p:b q:c='1'/>", true}, {"<p::b/>", false}, {"<b xmlns:p=''/>", false}};
  for (const auto& c : cases) {
    KTLoadStatus status;
    std::unique_ptr<KTXNode> tree(loader.LoadFromBytes(c.text, static_cast<uint32_t>(std::strlen(c.text)),
                                                       KTGrammarCache::kEntity, status));
    EXPECT_EQ(tree != nullptr, c.loads) << c.text << ": " << StatusMessage(status);
  }
}

// Declarations the walk does not read (an external subset, a parameter
// entity) may default namespace declarations, so a prefix without a binding
// in the document passes where the document has them, unless it is
// standalone; prefixes the document binds are still compared.
TEST(WellFormedness, PrefixesBoundOutsideTheDocument) {
  KTDocumentLoader loader(&StandardGrammars(), nullptr, nullptr);
  const struct {
    const char* text;
    bool loads;
  } cases[] = {
      {"<!DOCTYPE a SYSTEM 'a.dtd'>\n<a p:b='1'><p:c/></a>", true},
      {"<!DOCTYPE a [<!ENTITY % d SYSTEM 'd.ent'> %d;]>\n<a p:b='1'/>", true},
      {"<!DOCTYPE a SYSTEM 'a.dtd'>\n<a p:b='1' q:b='2'/>", true},
      {"<?xml version='1.0' standalone='yes'?><!DOCTYPE a SYSTEM 'a.dtd'>\n<a p:b='1'/>", false},
      {"<!DOCTYPE a [<!ATTLIST a x CDATA 'y'>]>\n<a p:b='1'/>", false},
      {"<!DOCTYPE a SYSTEM 'a.dtd'>\n<a xmlns:p='u' xmlns:q='u' p:b='1' q:b='2'/>", false},
      {"<!DOCTYPE a SYSTEM 'a.dtd'>\n<a p::b='1'/>", false},
  };
  for (const auto& c : cases) {
    KTLoadStatus status;
    std::unique_ptr<KTXNode> tree(loader.LoadFromBytes(c.text, static_cast<uint32_t>(std::strlen(c.text)),
                                                       KTGrammarCache::kXml, status));
    EXPECT_EQ(tree != nullptr, c.loads) << c.text << ": " << StatusMessage(status);
  }
}

// An external parsed entity holds content at its top: its character
// references are checked there, while its entity references may name
// entities that the including document declares.
TEST(WellFormedness, ExternalEntityContent) {
  KTDocumentLoader loader(&StandardGrammars(), nullptr, nullptr);
  const struct {
    const char* text;
    int column;  // 0: loads
  } cases[] = {
      {"<?xml encoding='UTF-8'?>text &#0; <b>x</b>", 30},
      {"text &declaredElsewhere; <b>&#x20;</b>", 0},
  };
  for (const auto& c : cases) {
    KTLoadStatus status;
    std::unique_ptr<KTXNode> tree(loader.LoadFromBytes(c.text, static_cast<uint32_t>(std::strlen(c.text)),
                                                       KTGrammarCache::kEntity, status));
    EXPECT_EQ(tree != nullptr, c.column == 0) << c.text << ": " << StatusMessage(status);
    EXPECT_EQ(status.GetColumn(), c.column) << c.text << ": " << StatusMessage(status);
  }
}

// The scan tells whether the text holds an '&' and whether it holds a CR:
// the view shows the texts of a document that holds neither as they are.
// Each unit alone, both in either order, at every place across the blocks
// and runs the scan takes at once, among plain and wide units (a block of
// wide units goes unit by unit only when the plain test fails), and a
// refused unit after them still refused.
TEST(WellFormedness, TheCharacterScanTellsAmpersandsAndCarriageReturns) {
  constexpr int kSweep = 100;
  for (const std::u16string& filler : {std::u16string(u"x"), std::u16string(u"\u00E9\t")}) {
    std::u16string plain;
    while (plain.size() < kSweep) plain += filler;
    plain.resize(kSweep);
    for (int at = 0; at < kSweep; ++at) {
      struct SweepCase {
        std::u16string text;
        bool ampersand;
        bool cr;
      };
      std::u16string withAmpersand = plain;
      withAmpersand[at] = u'&';
      std::u16string withCr = plain;
      withCr[at] = u'\r';
      std::u16string crThenAmpersand = withCr;
      crThenAmpersand[(at + 37) % kSweep] = u'&';
      std::u16string ampersandThenCr = withAmpersand;
      ampersandThenCr[(at + 53) % kSweep] = u'\r';
      const SweepCase cases[] = {
          {plain, false, false},
          {withAmpersand, true, false},
          {withCr, false, true},
          {crThenAmpersand, (at + 37) % kSweep != at, true},
          {ampersandThenCr, true, (at + 53) % kSweep != at},
      };
      for (const SweepCase& c : cases) {
        bool ampersand = !c.ampersand;
        bool cr = !c.cr;
        KTLoadStatus status;
        EXPECT_TRUE(KTCheckDocumentCharacters(c.text.data(), static_cast<int>(c.text.size()), status, &ampersand, &cr))
            << at;
        EXPECT_EQ(ampersand, c.ampersand) << at << " " << KTUtf16ToUtf8(c.text);
        EXPECT_EQ(cr, c.cr) << at << " " << KTUtf16ToUtf8(c.text);
        // A refused unit past them is found whatever was sought.
        std::u16string bad = c.text + u"\u0001";
        KTLoadStatus refused;
        EXPECT_FALSE(KTCheckDocumentCharacters(bad.data(), static_cast<int>(bad.size()), refused, &ampersand, &cr))
            << at;
      }
    }
  }
}

// U+FFFE and lone surrogates do not survive UTF-8 decoding, so the text scan
// is shown on UTF-16 text directly and on a UTF-16 file through the loader.
TEST(WellFormedness, CharactersOutsideXmlAreRefused) {
  struct CharCase {
    std::u16string text;
    int column;  // 0: allowed
  } cases[] = {
      {u"<a>\uFFFE</a>", 4},
      {std::u16string(u"<a>x") + char16_t(0xD800) + u"</a>", 5},
      {std::u16string(u"<a>") + char16_t(0xDC00) + char16_t(0xD800) + u"</a>", 4},
      {std::u16string(u"<a>x") + char16_t(0xD800), 5},
      {u"<a>\U0001F600\uFFFD\uE000\uD7FF\t</a>", 0},
  };
  for (const CharCase& c : cases) {
    KTLoadStatus status;
    bool allowed = KTCheckDocumentCharacters(c.text.data(), static_cast<int>(c.text.size()), status);
    EXPECT_EQ(allowed, c.column == 0) << KTUtf16ToUtf8(c.text);
    EXPECT_EQ(status.GetColumn(), c.column) << StatusMessage(status);
  }

  // The scan takes the text a block at a time, and runs of plain text
  // several blocks at a time: a refused unit, and a pair that is allowed, at
  // every place across block and run ends, and line ends in a block of plain
  // text.
  constexpr int kSweep = 100;
  for (int at = 0; at < kSweep; ++at) {
    for (char16_t bad : {char16_t(0x1), char16_t(0x1F), char16_t(0xFFFE), char16_t(0xFFFF), char16_t(0xDC00),
                         char16_t(0xD800)}) {
      std::u16string text(kSweep, u'x');
      text[at] = bad;
      KTLoadStatus status;
      EXPECT_FALSE(KTCheckDocumentCharacters(text.data(), static_cast<int>(text.size()), status)) << at;
      EXPECT_EQ(status.GetColumn(), at + 1) << at << " " << static_cast<int>(bad);
    }
    // The same among line feeds and the units at the ends of the plain
    // range, which a block may hold and still be passed whole.
    const std::u16string edges = u"\n \u7FFF\u8000\uD7FFx";
    std::u16string around;
    while (around.size() < kSweep) around += edges;
    around.resize(kSweep);
    KTLoadStatus allowed;
    EXPECT_TRUE(KTCheckDocumentCharacters(around.data(), static_cast<int>(around.size()), allowed)) << at;
    for (char16_t bad : {char16_t(0x0), char16_t(0x1F), char16_t(0xFFFE), char16_t(0xDC00)}) {
      std::u16string text = around;
      text[at] = bad;
      const size_t lineStart = at == 0 ? 0 : text.find_last_of(u'\n', at - 1) + 1;  // npos + 1 is 0
      KTLoadStatus refused;
      EXPECT_FALSE(KTCheckDocumentCharacters(text.data(), static_cast<int>(text.size()), refused)) << at;
      EXPECT_EQ(refused.GetColumn(), static_cast<int>(at - lineStart) + 1) << at << " " << static_cast<int>(bad);
    }
    std::u16string paired(kSweep, u'x');
    paired[47 - at % 7] = u'\n';
    paired[40 - at % 5] = u'\t';
    paired.insert(at, u"\U0001F600");
    KTLoadStatus status;
    EXPECT_TRUE(KTCheckDocumentCharacters(paired.data(), static_cast<int>(paired.size()), status)) << at;
  }

  KTDocumentLoader loader(&StandardGrammars(), nullptr, nullptr);
  KTLoadStatus status;
  const char utf16[] = "\xFF\xFE<\0a\0>\0\n\0\xFE\xFF<\0/\0a\0>\0";
  std::unique_ptr<KTXNode> tree(loader.LoadFromBytes(utf16, sizeof utf16 - 1, KTGrammarCache::kXml, status));
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(status.GetCode(), KTLoadStatus::kParseFailed);
  EXPECT_EQ(status.GetLine(), 2);
  EXPECT_EQ(status.GetColumn(), 1);
}

}  // namespace

// A namespace declaration whose value nests entities ten wide and sixteen
// deep would expand to 10^16 characters (or as many empty expansions): the
// loader stops resolving it after a bounded number of steps and refuses the
// document, naming the declaration. A shallow nest of the same shape loads.
TEST(WellFormedness, NamespaceNameEntityExpansionIsBounded) {
  auto document = [](int levels, const char* innermost) {
    std::string text = "<!DOCTYPE r [<!ENTITY e0 '" + std::string(innermost) + "'>";
    for (int i = 1; i <= levels; ++i) {
      text += "<!ENTITY e" + std::to_string(i) + " '";
      for (int k = 0; k < 10; ++k)
        text += "&e" + std::to_string(i - 1) + ";";
      text += "'>";
    }
    return text + "]>\n<r xmlns:p='urn:&e" + std::to_string(levels) + ";' p:a='1'/>";
  };
  KTDocumentLoader loader(&StandardGrammars(), nullptr, nullptr);
  const struct {
    std::string text;
    bool loads;
  } cases[] = {{document(16, "x"), false}, {document(16, ""), false}, {document(3, "x"), true}};
  for (const auto& c : cases) {
    KTLoadStatus status;
    std::unique_ptr<KTXNode> tree(loader.LoadFromBytes(c.text.data(), static_cast<uint32_t>(c.text.size()),
                                                       KTGrammarCache::kXml, status));
    EXPECT_EQ(tree != nullptr, c.loads) << StatusMessage(status);
    if (!c.loads) {
      EXPECT_EQ(status.GetLine(), 2) << StatusMessage(status);
      EXPECT_EQ(status.GetColumn(), 4) << StatusMessage(status);
      EXPECT_NE(StatusMessage(status).find("xmlns:p expands through entities"), std::string::npos)
          << StatusMessage(status);
    }
  }
}

// Hundreds of prefixes, each bound at the root and bound again to its
// neighbour's URI in a nested element: after that element each prefix is
// bound as at the root again, and inside it the new bindings hold.
TEST(WellFormedness, ManyPrefixesBoundAgainAndRestored) {
  constexpr int kPrefixes = 300;
  auto document = [&](const std::string& last) {
    std::string text = "<r";
    for (int i = 0; i < kPrefixes; ++i)
      text += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
    text += "><e";
    for (int i = 0; i < kPrefixes; ++i)
      text += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i + 1) + "'";
    text += "><p7:f p0:a='' p2:a=''/></e><t";
    for (int i = 0; i < kPrefixes; ++i)
      text += " p" + std::to_string(i) + ":a=''";
    return text + "/>" + last + "</r>";
  };
  const struct {
    std::string last;
    const char* reason;  // null: the document is well-formed
  } cases[] = {
      {"<p299:g/>", nullptr},
      {"<u xmlns:p0='urn:1' p0:a='' p1:a=''/>", "{urn:1}a"},
      {"<p300:g/>", "prefix p300 of p300:g is not declared"},
  };
  KTDocumentLoader loader(&StandardGrammars(), nullptr, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    const std::string text = document(c.last);
    KTLoadStatus status;
    std::unique_ptr<KTXNode> tree(loader.LoadFromBytes(text.data(), static_cast<uint32_t>(text.size()),
                                                       KTGrammarCache::kXml, status));
    if (c.reason == nullptr) {
      EXPECT_NE(tree, nullptr) << StatusMessage(status);
    } else {
      EXPECT_EQ(tree, nullptr);
      EXPECT_NE(StatusMessage(status).find(c.reason), std::string::npos) << StatusMessage(status);
    }
  }
}

// Entities that each refer to the one before twice, in content and in an
// attribute value of their markup, referenced many times from content and
// attribute values: each text is read once per place, however often it is
// reached, so eight times as many entities and references read about eight
// times as much (following every reference would cost 2^n). The chain is
// followed without recursion, and a flaw at its bottom is reported at the
// reference in the document, naming the entity whose text holds it.
TEST(WellFormedness, EntityTextsAreCheckedOncePerPlace) {
  auto document = [](int entities, const char* bottom) {
    std::string text = "<!DOCTYPE r [<!ENTITY v0 '" + std::string(bottom) + "'><!ENTITY e0 '<b>&v0;</b>'>";
    for (int i = 1; i <= entities; ++i) {
      const std::string before = std::to_string(i - 1);
      const std::string me = std::to_string(i);
      text += "<!ENTITY v" + me + " 'x&v" + before + ";&v" + before + ";'>";
      text += "<!ENTITY e" + me + " '<c d=\"&v" + before + ";\">&e" + before + ";t&e" + before + ";</c>'>";
    }
    text += "]>\n<r>";
    const std::string top = std::to_string(entities);
    for (int i = 0; i < entities; ++i)
      text += "<s a='&v" + top + ";'>&e" + top + ";</s>";
    return text + "</r>";
  };
  KTDocumentLoader loader(&StandardGrammars(), nullptr, nullptr);
  const std::string texts[] = {document(2000, "y"), document(16000, "y")};
  // The steps counted are the replacement texts' characters read and the
  // references followed: every entity is read at least once.
  EXPECT_TRUE(GrowsLinearly(
      [&](int scale) {
        const std::string& text = texts[scale == 1 ? 0 : 1];
        KTLoadStatus status;
        std::unique_ptr<KTXNode> tree(loader.LoadFromBytes(text.data(), static_cast<uint32_t>(text.size()),
                                                           KTGrammarCache::kXml, status));
        ASSERT_NE(tree, nullptr) << StatusMessage(status);
      },
      2 * 2000));
  const std::string broken = document(100000, "&#38;#38;&#38;");
  KTLoadStatus status;
  std::unique_ptr<KTXNode> tree(loader.LoadFromBytes(broken.data(), static_cast<uint32_t>(broken.size()),
                                                     KTGrammarCache::kXml, status));
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(status.GetLine(), 2);
  EXPECT_EQ(status.GetColumn(), 10);
  EXPECT_NE(StatusMessage(status).find("the entity v0, referenced through v100000, holds a '&' that starts no "
                                       "reference and may not be referenced in an attribute value"),
            std::string::npos)
      << StatusMessage(status);
}

// Entities whose markup uses prefixes that the scope of each reference binds,
// each referring to the one before twice, referenced many times: what each
// leaves open is worked out once, so eight times as many entities and
// references read and check about eight times as many names. A prefix left unbound at the
// bottom of a 100,000-long chain is reported at the reference, naming the
// entity whose text uses it. Past 64 open names an entity draws on an
// allowance for the whole document in proportion to its length: a wide
// entity, every prefix bound where it is referenced, loads (as xmllint
// agrees); a chain of entities each adding a prefix (whose checking would
// grow with the square of its length) and many references to a wide entity
// are refused once the allowance is spent, at a cost that grows linearly.
TEST(WellFormedness, EntityNamespacesAreReadOncePerEntity) {
  auto document = [](int entities, const char* bottom) {
    std::string text = "<!DOCTYPE r [<!ENTITY e0 '" + std::string(bottom) + "'>";
    for (int i = 1; i <= entities; ++i) {
      const std::string before = std::to_string(i - 1);
      text += "<!ENTITY e" + std::to_string(i) + " '<c q:a=\"\" p:a=\"\">&e" + before + ";<p:d/>&e" + before +
              ";</c>'>";
    }
    text += "]>\n<r xmlns:p='urn:p' xmlns:q='urn:q'>";
    const std::string top = std::to_string(entities);
    for (int i = 0; i < entities; ++i)
      text += "<s>&e" + top + ";</s>";
    return text + "</r>";
  };
  KTDocumentLoader loader(&StandardGrammars(), nullptr, nullptr);
  const std::string texts[] = {document(2000, "<q:b/>"), document(16000, "<q:b/>")};
  // The steps counted are the texts read and the open names taken over and
  // checked: every entity's text is read at least once.
  EXPECT_TRUE(GrowsLinearly(
      [&](int scale) {
        const std::string& text = texts[scale == 1 ? 0 : 1];
        KTLoadStatus status;
        std::unique_ptr<KTXNode> tree(loader.LoadFromBytes(text.data(), static_cast<uint32_t>(text.size()),
                                                           KTGrammarCache::kXml, status));
        ASSERT_NE(tree, nullptr) << StatusMessage(status);
      },
      2 * 2000));

  // One entity using `prefixes` prefixes, referenced `references` times
  // where all of them are bound.
  auto wide = [](int prefixes, int references) {
    std::string entity;
    std::string declarations;
    for (int i = 0; i < prefixes; ++i) {
      entity += "<p" + std::to_string(i) + ":b/>";
      declarations += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
    }
    std::string content;
    for (int i = 0; i < references; ++i)
      content += "&e;";
    return "<!DOCTYPE r [<!ENTITY e '" + entity + "'>]>\n<r" + declarations + ">" + content + "</r>";
  };
  // Entities each adding `width` prefixes to those of the one before, all
  // bound where the last is referenced.
  auto chain = [](int entities, int width) {
    std::string text = "<!DOCTYPE r [";
    std::string declarations;
    for (int i = 0; i <= entities; ++i) {
      text += "<!ENTITY e" + std::to_string(i) + " '";
      for (int j = 0; j < width; ++j) {
        const std::string prefix = "p" + std::to_string(i) + "_" + std::to_string(j);
        text += "<" + prefix + ":b/>";
        declarations += " xmlns:" + prefix + "='urn:" + prefix + "'";
      }
      text += i == 0 ? "'>" : "&e" + std::to_string(i - 1) + ";'>";
    }
    return text + "]>\n<r" + declarations + ">&e" + std::to_string(entities) + ";</r>";
  };
  const char* const spent = "the document's entity markup needs more namespace checking than its size allows";
  const bool lint = HaveXmllint();
  const struct {
    std::string text;
    int column;          // 0: loads, or not checked
    const char* reason;  // null: loads
  } cases[] = {
      {document(100000, "<z:b/>"), 39,
       "the entity e0, referenced through e100000, holds the name z:b, whose prefix z is not declared where "
       "e100000 is referenced"},
      {wide(64, 1), 0, nullptr},
      {wide(65, 1), 0, nullptr},
      {wide(3000, 50), 0, nullptr},
      {chain(10, 20), 0, nullptr},
      {chain(4000, 1), 0, spent},
      {wide(200, 20000), 0, spent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    KTLoadStatus status;
    std::unique_ptr<KTXNode> tree(loader.LoadFromBytes(c.text.data(), static_cast<uint32_t>(c.text.size()),
                                                       KTGrammarCache::kXml, status));
    if (c.reason == nullptr) {
      EXPECT_NE(tree, nullptr) << StatusMessage(status);
      if (lint) {
        EXPECT_TRUE(XmllintAccepts(c.text)) << "xmllint disagrees";
      }
      continue;
    }
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(status.GetLine(), 2);
    if (c.column != 0) {
      EXPECT_EQ(status.GetColumn(), c.column);
    }
    EXPECT_NE(StatusMessage(status).find(c.reason), std::string::npos) << StatusMessage(status);
  }

  // Refused at eight times the size for about eight times the work: the
  // allowance grows with the document, the checking it stops would grow
  // with the square of the chain and with references times width. Each
  // reference to the wide entity checks its names until the allowance is
  // spent, far more than the 20000 references.
  const std::string adversarial[][2] = {{chain(4000, 1), wide(200, 20000)}, {chain(32000, 1), wide(200, 160000)}};
  EXPECT_TRUE(GrowsLinearly(
      [&](int scale) {
        for (const std::string& text : adversarial[scale == 1 ? 0 : 1]) {
          KTLoadStatus status;
          std::unique_ptr<KTXNode> tree(loader.LoadFromBytes(text.data(), static_cast<uint32_t>(text.size()),
                                                             KTGrammarCache::kXml, status));
          ASSERT_EQ(tree, nullptr);
          ASSERT_NE(StatusMessage(status).find(spent), std::string::npos) << StatusMessage(status);
        }
      },
      20000));
}

// One element with very many attributes followed by many elements with a
// few more than the pairwise limit: the uniqueness checks empty their hash
// tables in proportion to each element's own attributes, so eight times
// both parts clears and fills about eight times as many buckets and
// entries, not sixty-four.
TEST(WellFormedness, AttributeUniquenessStaysLinearAfterAWideElement) {
  auto document = [](int scale) {
    std::string text = "<r xmlns:p='urn:p'><big";
    for (int i = 0; i < 40000 * scale; ++i)
      text += " p:a" + std::to_string(i) + "='1'";
    text += "/>";
    for (int i = 0; i < 8000 * scale; ++i)
      text += "<s p:b='' p:c='' p:d='' p:e='' p:f='' p:g='' p:h='' p:i='' p:j=''/>";
    return text + "</r>";
  };
  KTDocumentLoader loader(&StandardGrammars(), nullptr, nullptr);
  const std::string texts[] = {document(1), document(8)};
  // Every attribute of the hashed elements is counted at least once.
  EXPECT_TRUE(GrowsLinearly(
      [&](int scale) {
        const std::string& text = texts[scale == 1 ? 0 : 1];
        KTLoadStatus status;
        std::unique_ptr<KTXNode> tree(loader.LoadFromBytes(text.data(), static_cast<uint32_t>(text.size()),
                                                           KTGrammarCache::kXml, status));
        ASSERT_NE(tree, nullptr) << StatusMessage(status);
      },
      40000 + 8000 * 9));
}
