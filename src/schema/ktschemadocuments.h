// KTSchemaDocuments: the documents a schema load reads: fetch, keep,
// refuse, place. The model owns one; the loaders of every schema language
// and the entity expansion the tree context asks for at run time reach the
// DTDs, schemas and external entities through it.
#pragma once

#include <vector>

#include "core/ktlinemap.h"
#include "core/ktstring.h"
#include "xml/ktloadstatus.h"

class KTXNode;
class KTSchemaModel;
class KTDocumentManager;
class KTDocumentLoader;
class KTDocumentRecord;

class KTSchemaDocuments final {
 public:
  // Without a manager nothing is fetched. The model places fragments (where
  // the text of a tree parsed from DTD text came from) and records the
  // problem of an external subset that does not load.
  KTSchemaDocuments(KTSchemaModel& model, KTDocumentManager* manager) : model_(model), manager_(manager) {}
  KTSchemaDocuments(const KTSchemaDocuments&) = delete;
  KTSchemaDocuments& operator=(const KTSchemaDocuments&) = delete;

  KTDocumentManager* GetDocumentManager() const { return manager_; }

  // Loads a document a schema refers to through the document manager (once
  // per URL; a relative URL is resolved against the context node's document,
  // and resolved URLs are never cut) with the grammar of grammarId
  // (KTGrammarCache::kXml, kDtd or kEntity). Null without a manager or when
  // it does not load (GetLastLoadFailure says why); memory that ran out
  // while it loaded throws std::bad_alloc instead. The documents loaded are
  // kept in the list DocumentNameOf reads.
  KTXNode* LoadExternalDocument(const KTString& identifier, const KTString& url, KTXNode* contextNode,
                                int grammarId);
  // The document an external identifier names: keyword "SYSTEM" (id text:
  // the system literal) or "PUBLIC" (public and system literals); DTD
  // grammar or external-entity grammar. Null, with 7509 recorded in the
  // model (when `report`), when it does not load.
  KTXNode* LoadExternalSubset(const KTString& keyword, const KTString& idText, KTXNode* contextNode,
                              bool dtdGrammar, KTString* systemIdOut = nullptr, bool report = true);
  // The text of an external parameter entity that holds no declarations (a
  // content model, or text for an entity value): read as it stands, without
  // its text declaration, line ends as LF. False when it cannot be read.
  // `why` says what failed; `notWellFormed` tells a text that was read but
  // refused (characters, its text declaration) from one that was not read.
  bool ReadExternalText(const KTString& systemId, KTXNode* contextNode, KTString& text, KTString* why = nullptr,
                        bool* notWellFormed = nullptr);
  // A relative URL against the URL of the context node's document.
  KTString ResolveAgainstDocument(const KTString& url, KTXNode* contextNode);
  // Records the documents a loader walked in the list of loaded documents.
  void AddSchemaDocuments(const std::vector<KTXNode*>& roots);
  // Forgets the loaded documents (the manager keeps them).
  void ForgetLoadedDocuments() { loadedDocuments_.clear(); }

  // The failure of the last LoadExternalDocument that gave no document, and
  // the URL it tried.
  const KTLoadStatus& GetLastLoadFailure() const { return lastLoadFailure_; }
  const KTString& GetLastLoadUrl() const { return lastLoadUrl_; }
  // Whether a load failure is the document's fault (it was read and is not
  // well-formed, or holds characters or bytes XML does not allow) rather
  // than a file or URL that could not be read.
  static bool IsNotWellFormed(const KTLoadStatus& status);
  // "url, line L, column C: reason" for a text that did not parse, the
  // reason alone (first letter in lower case) for one that was not read.
  static KTString DescribeLoadFailure(const KTLoadStatus& status, const KTString& url);
  // The same for the last LoadExternalDocument that gave no document.
  KTString DescribeLastLoadFailure() const { return DescribeLoadFailure(lastLoadFailure_, lastLoadUrl_); }

  // Keeps the first fatal error of the document met in its DTD or entities
  // (ktdtdwalker.cpp, ktentitydecl.cpp); the load it happens in reports a
  // problem and stops.
  void RefuseDocument(const KTString& why);
  bool IsRefused() const { return !refusal_.IsEmpty(); }
  // The kept refusal, when there is one.
  bool DocumentRefused(KTString& why) const;

  // Where a node stands: the file of its document and, when that text is at
  // hand, ", line L, column C" (a node of a tree parsed from DTD text stands
  // where that text was written).
  KTString PlaceOf(KTXNode* node);
  // The URL of the document the node belongs to; the first document the
  // schema load read that has a URL when that one has none.
  KTString DocumentNameOf(KTXNode* node);
  // ", line L, column C" of an offset into the text a map was made of:
  // columns count UTF-16 units, and an offset between the CR and the LF of
  // a pair starts the next line. Empty for an offset outside the text.
  static KTString LineAndColumn(const KTLineMap& lines, int offset);
  // The line map of the text a loader parsed (the loader keeps it).
  static const KTLineMap& LinesOf(const KTDocumentLoader* loader);

 private:
  // True, with the refusal in status, when the resolved reference names a
  // local file and the context node's document came from the network.
  bool RefusesNetworkReference(const KTString& resolved, KTXNode* contextNode, KTLoadStatus& status);

  KTSchemaModel& model_;
  KTDocumentManager* manager_;
  std::vector<KTDocumentRecord*> loadedDocuments_;
  KTLoadStatus lastLoadFailure_;
  KTString lastLoadUrl_;
  KTString refusal_;
};
