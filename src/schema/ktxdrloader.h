// KTXdrLoader: the XDR (XML-Data Reduced) schema loader. It reads one XDR
// schema document into a KTSchemaModel, declaring every element type in the
// target namespace it is given, and keeps the prefix bindings and nesting
// of its elements itself.
#pragma once

#include "core/ktstring.h"
#include "schema/ktschemamodel.h"
#include "xml/ktnamespace.h"

class KTXNode;

// What an XDR load keeps between its element loaders: the prefixes in
// scope for the schema and datatypes namespaces (for dt: names and message
// texts), the namespace element types are declared in, and how deep the
// loaders run inside one another.
struct KTXdrLoadState {
  KTPrefixBinding schemaBinding;
  KTPrefixBinding typesBinding;
  KTPrefixBinding targetBinding;
  int depth = 0;
};

class KTXdrLoader {
 public:
  // Nested group elements inside one element type: deeper ones are refused.
  static constexpr int kMaxXdrNesting = 256;

  // `targetNamespace`: the namespace every element type is declared in (the
  // "x-schema:" reference itself, so that the document's elements find
  // their declarations); none for a direct load.
  explicit KTXdrLoader(KTSchemaModel& model, KTNamespaceId targetNamespace = KTNamespaceId::None());
  KTXdrLoader(const KTXdrLoader&) = delete;
  KTXdrLoader& operator=(const KTXdrLoader&) = delete;

  KTXdrLoadState& State() { return state_; }
  // Records a problem in the model (KTSchemaModel::ReportError).
  bool ReportError(int id, KTXNode* node, const KTElementType* declaration, const KTString& contextText) {
    return model_.ReportError(id, node, declaration, contextText);
  }

  // Reads an XDR schema document. True when no report stopped the load.
  bool LoadXdrSchema(KTXNode* schemaDocument);
  // An ElementType element (type null) or a group (type: its compositor).
  bool LoadXdrElementType(KTXNode* element, KTNamespaceContext* parentContext, KTElementType* type);
  // An AttributeType element: into the owner's attributes, or (owner null)
  // the global attribute list.
  bool LoadXdrAttributeType(KTXNode* element, KTNamespaceContext* parentContext, KTElementType* owner);

 private:
  // The parts of an ElementType: one of its attributes, an element
  // reference and a group in its content, and the check that its content
  // model agrees with its content attribute; an attribute reference and
  // the occurrence attributes of a particle.
  bool ReadXdrElementAttribute(KTXNode* attribute, const KTString& name, const KTString& value,
                               KTNamespaceContext* context, KTElementType* type);
  bool LoadXdrElementReference(KTXNode* element, KTNamespaceContext* context, KTElementType* type);
  bool LoadXdrGroup(KTXNode* group, KTNamespaceContext* context, KTElementType* type);
  bool CheckXdrContent(KTXNode* element, KTElementType* type);
  bool LoadXdrAttributeReference(KTXNode* element, KTNamespaceContext* context, KTElementType* type,
                                 KTElementType& scratch);
  bool ReadXdrOccurs(KTXNode* attribute, const KTString& name, const KTString& value, KTParticle& particle);

  KTSchemaModel& model_;
  KTXdrLoadState state_;
};
