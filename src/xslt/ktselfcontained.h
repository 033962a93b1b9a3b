// How a stylesheet names other files: the vocabulary the load-ahead finds
// modules and documents by, and the modules the text of a stylesheet file
// names when it names no file otherwise (by which the front end measures a
// stylesheet with its modules, to decide whether loading them on other
// threads is worth starting).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xml/ktmodulereferencerule.h"

// xsl:stylesheet and xsl:transform; xsl:include and xsl:import by href
// (XSLT 1.0 §2.6); top-level xsl:param and xsl:variable whose select may
// call document() (§12.1).
const KTModuleReferenceRule& KTXSLTModuleReferences();

// The modules a stylesheet file's bytes name: true, with the href values
// of its top-level xsl:include and xsl:import elements (XSLT 1.0 §2.6) in
// `hrefs` (in document order, as written, entities and character references
// unexpanded), when its markup, read as far as its top-level elements, names
// no file in another way: no top-level xsl:param or xsl:variable with a
// value that calls document() (§12.1) among the children of its document
// element, no document type declaration (whose external subset and
// entities XML 1.0 §4.2.2 has loaded), no include or import without an
// href, and no zero byte (in UTF-16 or UTF-32 the markup is not seen as
// bytes). The elements are known by their local names, whatever their
// prefix. Comments, processing instructions, CDATA sections and deeper
// elements do not count; markup the scan cannot follow (a tag or comment
// left open) answers false, with `hrefs` not to be read.
//
// Only speed hangs on the answer: a module loaded ahead is taken only where
// the run would load it itself and only when that load went through without
// a word, so a wrong answer either way (an encoding that writes the names
// otherwise, a name that names nothing) costs a thread started for nothing
// or modules loaded one after another, never a different result.
bool KTStylesheetTextModules(std::string_view bytes, std::vector<std::string>& hrefs);
