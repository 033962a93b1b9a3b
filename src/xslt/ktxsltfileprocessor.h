// KTXSLTFileProcessor: the processor of the command-line program. It loads
// the documents a stylesheet reaches (document(), and later includes and
// imports) through the XML layer's document manager, once per URL for the
// processor's life, and gives each document a schema model of its own.
#pragma once

#include <map>
#include <memory>

#include "core/ktstring.h"
#include "xslt/ktxsltprocessor.h"

class KTDocumentLoader;
class KTLoadStatus;
class KTLineMap;
class KTDocumentManager;
class KTXNode;

class KTXSLTFileProcessor : public KTXSLTProcessor {
 public:
  // The manager is borrowed; the documents loaded through it stay with it.
  explicit KTXSLTFileProcessor(KTDocumentManager* manager);
  ~KTXSLTFileProcessor() override;

  // A stylesheet whose document element is not one (CheckStylesheetDocument)
  // is refused before it is prepared. The base processor runs any element
  // as the first instruction, which its tests use to run one instruction.
  void Prepare(KTXPathNode* stylesheetRoot, KTXPathNode* sourceRoot) override;
  // The document at the URL, read once; a failure is reported on standard
  // error ("Failed to load " and the URL, then the load status's message)
  // and gives null.
  // A load the manager's KTLoadAhead made of the same name, cleanly, is
  // taken instead of loading again.
  KTXNode* LoadDocument(const char16_t* url) override;
  // As LoadDocument; a module loaded ahead and thinned is taken only for
  // the stylesheet walk.
  KTXNode* LoadModule(const char16_t* url, bool stylesheetWalk) override;
  // Reports nothing: `reason` gets the load status's message.
  KTXNode* LoadReferencedDocument(const char16_t* url, KTString& reason) override;
  bool ForgetDocument(const char16_t* url) override;
  // What the loader of `document` found of its text.
  void DescribeLoadedText(const KTXNode* document, KTWrapOptions& options) const override;
  // The key of LoadDocument's cache for a URL, and the name it loads it by.
  static KTString DocumentKey(const char16_t* url);
  static KTString LoadNameOf(const KTString& key);
  // A schema model over the processor's document manager, which loads what
  // the document's DTD and schema references name (external subsets and
  // parameter entities, XML Schema, XDR and DCD documents); the caller owns
  // it. The front end's inputs take the same model.
  std::unique_ptr<KTSchemaServices> NewSchemaModel() override;
  // The folder of the URL the document was loaded from, with its trailing
  // separator; empty for a document this processor did not load.
  virtual KTString DocumentUrl(const KTXNode* document) const;
  // Where the lines start in the text a document this processor loaded was
  // parsed from (node offsets point into that text); null for any other
  // document.
  const KTLineMap* DocumentLines(const KTXNode* document) const;
  // The same for the document loaded from a URL, found by the URL: the
  // nodes of an included module move into the including stylesheet's tree
  // and keep the offsets of their own file.
  const KTLineMap* DocumentLinesOf(const KTString& url) const;
  // The unparsed entities of the document's whole DTD, its internal subset
  // and the external subset and parameter entities it names, each resolved
  // against the URL of the document that declares it.
  void CollectUnparsedEntities(const KTXPathNode* root, std::unordered_map<KTString, KTString>& entities) override;

 private:
  // The load both share: null with the status of the failure.
  KTXNode* Load(const char16_t* url, KTLoadStatus& status, bool stylesheetWalk = false);
  std::map<KTString, KTXNode*> documentsByUrl_;
  std::map<const KTXNode*, KTString> foldersByDocument_;
  std::map<const KTXNode*, const KTDocumentLoader*> loadersByDocument_;
  // Every document loaded, by its key, kept when ForgetDocument lets the
  // URL load afresh.
  std::map<KTString, const KTXNode*> loadedByKey_;
  KTDocumentManager* manager_;
};
