// Where a resource came from decides what the references written in it may
// read: a document, DTD, entity, schema or stylesheet module fetched from the
// network may not make the program read a local file. One rule for every
// loader that resolves a reference against the resource that holds it.
#pragma once

#include <string_view>

#include "core/ktstring.h"

// True when `referrer`, the URL or path of the resource a reference is written
// in, was fetched from the network (a URL whose scheme is not file:) and
// `target`, the reference already resolved against it, names a local file (a
// file: URL or a path). References written in local files are never refused.
bool KTNetworkReferenceToLocalFile(std::u16string_view referrer, std::u16string_view target);
// The reason a refused reference gives, both names as messages show URLs.
KTString KTNetworkReferenceRefusal(std::u16string_view referrer, std::u16string_view target);
