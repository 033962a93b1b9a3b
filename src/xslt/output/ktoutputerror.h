// KTOutputError: thrown by the result serialiser when a character cannot be
// written: one that the output encoding cannot hold where no character
// reference may stand (a name, a comment, a processing instruction, a CDATA
// section, or anywhere in text output), or one that XML 1.0 does not allow
// in a document at all (xml and html output). A KTError of the output
// category; the processor reports it as a stylesheet error.
#pragma once

#include "core/kterror.h"
#include "core/ktstring.h"

class KTXPathNode;

class KTOutputError : public KTError {
 public:
  // What the character stood in; each site has its own message text.
  enum Site : int {
    kSiteName = 0,
    kSiteComment = 1,
    kSiteProcessingInstruction = 2,
    kSiteCData = 3,
    kSiteTextOutput = 4,
    kSiteText = 5,
    kSiteAttribute = 6,
  };

  // A character the output encoding cannot hold.
  KTOutputError(char32_t character, Site site, const KTString& encoding, const KTXPathNode* node);
  // A character that is no XML 1.0 Char (a C0 control other than tab, LF and
  // CR, a lone surrogate, U+FFFE or U+FFFF), or with xml11 a C1 control of
  // an XML 1.1 document where no reference may stand; node tells where it
  // came from.
  KTOutputError(char32_t character, Site site, const KTXPathNode* node, bool xml11 = false);

  char32_t GetCharacter() const { return character_; }
  Site GetSite() const { return site_; }
  // Whether the character is one XML does not allow (the second constructor).
  bool IsNotXmlCharacter() const { return notXmlCharacter_; }
  // The result node that holds the character, kept as the error's place
  // (borrowed; may be null).
  const KTXPathNode* GetNode() const { return static_cast<const KTXPathNode*>(GetPlace().node); }
  // "The character U+20AC cannot be written in a comment in the output
  // encoding ISO-8859-1" (message 7260 with the site of 7261-7265), or
  // "The character U+0001 cannot be written: XML 1.0 does not allow it (in
  // the attribute "p" of the element "out")" (7266 or 7274 with 7267-7273).
  // The error's code is the number of that message.
  const char16_t* GetMessage() const { return GetText().c_str(); }

 private:
  char32_t character_;
  Site site_;
  bool notXmlCharacter_ = false;
};
