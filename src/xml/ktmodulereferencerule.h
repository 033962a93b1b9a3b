// KTModuleReferenceRule: how a stylesheet module names other files, handed
// as data to the layer that loads modules ahead of the run (KTLoadAhead) by
// the layer that owns the rules of XSLT (KTXSLTModuleReferences). The
// loading layer knows no stylesheet vocabulary of its own.
#pragma once

#include <string_view>

struct KTModuleReferenceRule {
  // The namespace of the elements below; an element is one of them when its
  // prefix is bound to it.
  std::u16string_view xsltNamespace;
  // The document element of a module, under either of its names.
  std::u16string_view rootNames[2];
  // Top-level elements that name another module by an attribute.
  std::u16string_view includeName;
  std::u16string_view importName;
  std::u16string_view hrefName;
  // Top-level elements whose expression attribute may read a document by a
  // call of the function named below (with its opening parenthesis).
  std::u16string_view bindingNames[2];
  std::u16string_view selectName;
  std::u16string_view documentCall;

  bool IsRootName(std::u16string_view local) const { return local == rootNames[0] || local == rootNames[1]; }
  bool IsBindingName(std::u16string_view local) const {
    return local == bindingNames[0] || local == bindingNames[1];
  }
};
