// KTOutputError: the message is formatted once, when the error is made.
#include "xslt/output/ktoutputerror.h"

#include "platform/ktresources.h"
#include "xml/ktxpathnode.h"

namespace {

constexpr unsigned kMessageCharacterNotWritable = 7260;
constexpr unsigned kMessageFirstPlace = 7261;
constexpr unsigned kMessageNotXmlCharacter = 7266;
// Where a character that XML does not allow stood, with the names of the
// nodes around it.
constexpr unsigned kMessageInText = 7267;
constexpr unsigned kMessageInTopText = 7268;
constexpr unsigned kMessageInAttribute = 7269;
constexpr unsigned kMessageInComment = 7270;
constexpr unsigned kMessageInInstruction = 7271;
constexpr unsigned kMessageInName = 7272;
constexpr unsigned kMessageInOutput = 7273;
constexpr unsigned kMessageOnlyAsReference = 7274;

const char16_t* Resource(unsigned id) {
  const char16_t* text = KTFindStringResource(id);
  return text ? text : u"";
}

KTString NameOf(const KTXPathNode* node) {
  return node && node->GetName() ? KTString(node->GetName()) : KTString();
}

// The place of a character, as far as the node shows it.
KTString DescribePlace(KTOutputError::Site site, const KTXPathNode* node) {
  KTString text;
  const KTXPathNode* parent = node ? node->GetParent() : nullptr;
  const bool inElement = parent && parent->GetKind() == kXPathElement;
  switch (site) {
    case KTOutputError::kSiteText:
    case KTOutputError::kSiteCData:
    case KTOutputError::kSiteTextOutput:
      if (inElement) return text.Format(Resource(kMessageInText), NameOf(parent));
      return KTString(Resource(node ? kMessageInTopText : kMessageInOutput));
    case KTOutputError::kSiteAttribute:
      if (inElement) return text.Format(Resource(kMessageInAttribute), NameOf(node), NameOf(parent));
      return text.Format(Resource(kMessageInName), NameOf(node));
    case KTOutputError::kSiteComment:
      return KTString(Resource(kMessageInComment));
    case KTOutputError::kSiteProcessingInstruction:
      return text.Format(Resource(kMessageInInstruction), NameOf(node));
    case KTOutputError::kSiteName:
      break;
  }
  return node ? text.Format(Resource(kMessageInName), NameOf(node)) : KTString(Resource(kMessageInOutput));
}

// The error's place holds the result node; its code is the number of its
// message.
KTErrorPlace PlaceOf(const KTXPathNode* node) {
  KTErrorPlace place;
  place.node = node;
  return place;
}

}  // namespace

KTOutputError::KTOutputError(char32_t character, Site site, const KTString& encoding, const KTXPathNode* node)
    : KTError(KTErrorCategory::kOutput, kMessageCharacterNotWritable, std::u16string(), PlaceOf(node)),
      character_(character),
      site_(site) {
  // Text and attribute values take references instead; they have no text here.
  const unsigned siteText = site <= kSiteTextOutput ? kMessageFirstPlace + site : kMessageFirstPlace;
  KTString message;
  message.Format(Resource(kMessageCharacterNotWritable), static_cast<unsigned>(character), Resource(siteText),
                 encoding.c_str());
  SetText(std::u16string(message.View()));
}

KTOutputError::KTOutputError(char32_t character, Site site, const KTXPathNode* node, bool xml11)
    : KTError(KTErrorCategory::kOutput, xml11 ? kMessageOnlyAsReference : kMessageNotXmlCharacter, std::u16string(),
              PlaceOf(node)),
      character_(character),
      site_(site),
      notXmlCharacter_(true) {
  KTString message;
  message.Format(Resource(xml11 ? kMessageOnlyAsReference : kMessageNotXmlCharacter),
                 static_cast<unsigned>(character), DescribePlace(site, node));
  SetText(std::u16string(message.View()));
}
