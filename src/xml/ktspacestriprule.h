// KTSpaceStripRule: a white-space stripping rule handed as data to the
// layers that apply it early (the tree context's wrap of a stylesheet
// module, the load-ahead's thinning of a module's parsed tree) by the layer
// that owns it (KTWhitespaceStripper::StylesheetRule). These layers know no
// rule of their own: they leave out only lone texts the rule surely strips,
// and the owner applies the whole rule to what they leave.
#pragma once

#include <string_view>

struct KTSpaceStripRule {
  // A whitespace-only text goes unless xml:space="preserve" is in force for
  // it (XML 1.0 §2.10) or its parent is the element named here, whose white
  // space always stays.
  std::u16string_view keepingNamespace;
  std::u16string_view keepingLocalName;

  bool KeepsSpaceOf(std::u16string_view namespaceUri, std::u16string_view localName) const {
    return localName == keepingLocalName && namespaceUri == keepingNamespace;
  }
};
