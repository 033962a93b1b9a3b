// How large a stylesheet is with all its modules, read from its files before
// anything is loaded: the front end's measure of whether loading the modules
// on other threads can pay off.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Whether the stylesheet file at `stylesheetPath` and every module it names,
// followed through their includes and imports, come to less than `limit`
// bytes in all and name no file otherwise (KTStylesheetTextModules). A file
// that is not a regular one, cannot be read or scanned, or an href that is
// not a plain path (a scheme, query, fragment, escape or reference) answers
// false. Each file is read once for each folder its spellings name (its
// hrefs resolve against that folder), and no more than the bytes left
// below the limit; `filesRead`, when given, counts
// the files read (for tests). Only speed hangs on the answer.
bool KTModulesAreSmall(const std::string& stylesheetPath, off_t limit, size_t* filesRead = nullptr);
