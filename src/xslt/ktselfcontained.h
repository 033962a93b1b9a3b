// How a stylesheet names other files: the vocabulary the load-ahead finds
// modules and documents by, and whether the text of a stylesheet file
// surely names no other file (the rule by which the front end decides that
// loading modules on other threads is not worth starting for a small
// stylesheet).
#pragma once

#include <string_view>

#include "xml/ktmodulereferencerule.h"

// xsl:stylesheet and xsl:transform; xsl:include and xsl:import by href
// (XSLT 1.0 §2.6); top-level xsl:param and xsl:variable whose select may
// call document() (§12.1).
const KTModuleReferenceRule& KTXSLTModuleReferences();

// True when the bytes of a stylesheet file hold none of the words by which
// a stylesheet names another file (xsl:import and xsl:include, XSLT 1.0
// §2.6; document(), §12.1; a document type declaration, whose external
// subset and entities XML 1.0 §4.2.2 has loaded) and no zero byte (in UTF-16
// or UTF-32 those words are not seen as bytes). A search, not a parse: a word
// in a comment, a text or a longer name answers false too.
//
// Only speed hangs on the answer: a module loaded ahead is taken only where
// the run would load it itself and only when that load went through without
// a word, so a wrong answer either way (an encoding that writes the words
// otherwise, a word that names nothing) costs a thread started for nothing
// or modules loaded one after another, never a different result.
bool KTStylesheetTextNamesNoOtherFile(std::string_view bytes);
