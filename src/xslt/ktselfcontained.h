// How a stylesheet names other files: the vocabulary the load-ahead finds
// modules and documents by, and whether the text of a stylesheet file
// surely names no other file (the rule by which the front end decides that
// loading modules on other threads is not worth starting).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xml/ktmodulereferencerule.h"

// xsl:stylesheet and xsl:transform; xsl:include and xsl:import by href
// (XSLT 1.0 §2.6); top-level xsl:param and xsl:variable whose select may
// call document() (§12.1).
const KTModuleReferenceRule& KTXSLTModuleReferences();

// True when the bytes of a stylesheet file surely name no other file: its
// markup, read as far as its top-level elements, has no xsl:import or
// xsl:include (XSLT 1.0 §2.6) and no top-level xsl:param or xsl:variable
// with a value that calls document() (§12.1) among the children of its
// document element, no document type declaration (whose external subset
// and entities XML 1.0 §4.2.2 has loaded), and no zero byte (in UTF-16 or
// UTF-32 the markup is not seen as bytes). The elements are known by their
// local names, whatever their prefix. Comments, processing instructions,
// CDATA sections and deeper elements do not count; markup the scan cannot
// follow (a tag or comment left open) answers false.
//
// Only speed hangs on the answer: a module loaded ahead is taken only where
// the run would load it itself and only when that load went through without
// a word, so a wrong answer either way (an encoding that writes the names
// otherwise, a name that names nothing) costs a thread started for nothing
// or modules loaded one after another, never a different result.
bool KTStylesheetTextNamesNoOtherFile(std::string_view bytes);

// The modules a stylesheet's text names, by the same scan: true, with the
// href values of its top-level xsl:include and xsl:import elements in
// `hrefs` (in document order, as written, entities and character
// references unexpanded), when it names no file in any other way the scan
// looks for; false, with `hrefs` not to be read, when it may (a document
// type declaration, document() in a top-level binding, an include or
// import without an href, a zero byte, markup the scan cannot follow).
// Only speed hangs on the answer, as above.
bool KTStylesheetTextModules(std::string_view bytes, std::vector<std::string>& hrefs);
