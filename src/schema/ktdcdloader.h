// KTDcdLoader: the DCD (Document Content Description) schema loader. It
// reads one DCD schema document into a KTSchemaModel (names in no
// namespace). The dispatcher never classifies a reference as DCD, so only
// direct callers reach it.
#pragma once

#include "core/ktstring.h"
#include "schema/ktschemamodel.h"

class KTXNode;

class KTDcdLoader {
 public:
  // Groups nested inside one ElementDef: deeper ones are refused.
  static constexpr int kMaxDcdNesting = 256;

  explicit KTDcdLoader(KTSchemaModel& model) : model_(model) {}
  KTDcdLoader(const KTDcdLoader&) = delete;
  KTDcdLoader& operator=(const KTDcdLoader&) = delete;

  // Reads a DCD schema document. True when no report stopped the load.
  bool LoadDcdSchema(KTXNode* schemaDocument);
  // An ElementDef (type null) or a Group (type receives its content); each
  // Element read directly takes minOccurs and maxOccurs.
  bool LoadDcdElementDef(KTXNode* element, KTElementType* type, int minOccurs, int maxOccurs);
  bool LoadDcdAttributeDef(KTXNode* element, KTElementType* type);

 private:
  // A Model, Datatype, Content or bound property of an ElementDef; the
  // RDF:Order and Occurs attributes of a Group; a Group placed in the
  // content of `type`.
  bool ReadDcdElementProperty(KTXNode* property, const KTString& name, const KTString& value, KTElementType* type);
  bool ReadDcdGroupAttributes(KTXNode* group, int& minOccurs, int& maxOccurs, bool& alternative);
  bool LoadDcdGroup(KTXNode* group, KTElementType* type, bool insideGroup);
  bool ReportError(int id, KTXNode* node, const KTElementType* declaration, const KTString& contextText) {
    return model_.ReportError(id, node, declaration, contextText);
  }

  KTSchemaModel& model_;
  int depth_ = 0;  // groups loaded inside one another
};
