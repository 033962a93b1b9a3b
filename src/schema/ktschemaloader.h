// Finding the schema a document names, telling its language and running
// the loader of that language (KTSchemaLoader).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ktstring.h"

class KTXNode;
class KTSchemaModel;
struct KTSchemaProblem;

// Loads the schema a document names into a model, for the time of one
// load: finds the reference, fetches the schema document through the
// model's documents (KTSchemaDocuments), tells its language, runs the loader
// of that language (KTDtdLoader, KTDcdLoader, KTXdrLoader, KTXsdLoader) and
// then writes the warnings.
class KTSchemaLoader final {
 public:
  explicit KTSchemaLoader(KTSchemaModel& model) : model_(model) {}

  // Finds the schema the document names (a DOCTYPE, an XDR "x-schema:"
  // namespace, an XML Schema location or namespace, or the document itself)
  // and runs the loader of its language. Every problem the load met that
  // describes a fault of the document is then named on the model's warning
  // stream, one warning line each, in the order met; the document is never
  // rejected.
  bool LoadSchema(KTXNode* documentRoot, bool searchFurther);

 private:
  bool LoadReferencedSchema(KTXNode* documentRoot, bool searchFurther);
  // Loads the schema document of the reference FindSchemaReference found
  // (of that kind) and runs the loader of its language.
  bool LoadNamedSchema(KTXNode* root, int kind, KTXNode* referenceNode, const std::vector<KTString>& namespaces,
                       const std::vector<KTString>& locations);
  // One warning line for each entry of the model's list that describes a
  // fault of the document (a declaration warning among them), in the order
  // met; a problem met again (the same id, node and context) is named
  // once, and no line is written twice.
  void WarnAboutProblems(KTXNode* documentRoot);
  // The warning line for a problem ("Warning: ...\n"); empty for one that is
  // no fault of the document.
  std::string WarningLineFor(KTXNode* documentRoot, const KTSchemaProblem& problem);

  KTSchemaModel& model_;
};

// The location that means "the document is its own schema".
inline constexpr const char16_t* kSchemaSelfLocation = u"schema:--self--";

// Searches the children of `node` (elements depth first) for a schema
// reference: a DOCTYPE or DTD declaration (unless skipDoctype), an XDR
// "x-schema:" namespace, an XML Schema namespace binding, a
// noNamespaceSchemaLocation or schemaLocation attribute. Elements in the
// XSLT namespace are not searched below. Fills the namespaces and locations
// (kept in step), records the carrying element in the model and returns the
// schema kind (KTSchemaKind; 7 when none). With `textSize`, a search that
// finds nothing, and so has passed every node, leaves there what
// KTSchemaModel::TextSizeOf(node) gives (-1 after any other search), so
// that a document naming no schema is walked once.
int FindSchemaReference(KTSchemaModel& model, KTXNode* node, KTXNode*& referenceNode,
                        std::vector<KTString>& namespaces, std::vector<KTString>& locations, bool skipDoctype,
                        int64_t* textSize = nullptr);
// The schema language of a loaded schema document (7 when it cannot tell;
// XDR vocabulary under an XML Schema root and the like are reported).
int ClassifySchemaDocument(KTSchemaModel& model, KTXNode* schemaDocument);
// Declares the parameter entities "p" (prefix ":") and "s" (":" prefix) for a
// DTD written for schema documents, and switches the model's DTD walk to its
// two-pass mode.
void SetSchemaPrefixEntities(KTSchemaModel& model, const KTString& prefix);
