// KTFrontEnd: set-up, options, document loading, the run loop, the error
// report, the output file and the clean-up of one run.
#include "app/ktfrontend.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "app/ktmodulesize.h"
#include "app/ktoutputfile.h"
#include "app/ktresultwriter.h"
#include "app/ktusage.h"
#include "core/kterror.h"
#include "core/kterrorlogger.h"
#include "net/ktnetmessages.h"
#include "platform/inet/ktinternetexception.h"
#include "platform/ktcores.h"
#include "platform/ktutf8.h"
#include "xml/ktschemaservices.h"
#include "xml/ktdocloader.h"
#include "xml/ktdocmanager.h"
#include "xml/ktgrammarcache.h"
#include "xml/ktidentifiercatalog.h"
#include "xml/ktloadahead.h"
#include "xml/ktloadstatus.h"
#include "xml/ktxnode.h"
#include "xml/ktxpathnode.h"
#include "xml/ktxpathtreecontext.h"
#include "xml/ktxwriter.h"
#include "xslt/ktexecframe.h"
#include "xslt/ktrunloop.h"
#include "xslt/ktselfcontained.h"
#include "xslt/ktwhitespacestripper.h"
#include "xslt/ktxslterror.h"
#include "xslt/ktxsltfileprocessor.h"
#include "xslt/ktxsltnames.h"

namespace {

// Writes a text and a line feed, then flushes: every console line of the
// front end ends this way. The program's own reports quote URLs as written
// (document names, system identifiers, hrefs): a user name and password in
// one shows as "***".
void WriteLine(FILE* stream, std::u16string_view text) {
  KTWriteConsole(stream, KTTextForMessage(text).View());
  KTWriteConsole(stream, u"\n");
  std::fflush(stream);
}

// "Out of memory" as WriteLine writes it, without allocating: memory has
// just run out, and an exception thrown from a handler would end the
// process unreported.
void WriteOutOfMemory() {
  std::fputs("Out of memory\n", stderr);
  std::fflush(stderr);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? a[i] + 32 : a[i];
    char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? b[i] + 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

enum class Option { kSource, kStylesheet, kOutput, kParameter, kTemplateDepth, kUnknown };

// The option of a name given after '-': every name is matched without
// regard to case (-XML, -Out, -XslStack).
Option OptionNamed(std::u16string_view name) {
  static constexpr struct {
    std::u16string_view name;
    Option option;
  } kOptions[] = {{u"xml", Option::kSource},
                  {u"xsl", Option::kStylesheet},
                  {u"out", Option::kOutput},
                  {u"param", Option::kParameter},
                  {u"xslstack", Option::kTemplateDepth}};
  for (const auto& entry : kOptions) {
    if (EqualsNoCase(name, entry.name)) return entry.option;
  }
  return Option::kUnknown;
}

// A whole decimal number: digits only, no sign, no white space. Values past
// the 32-bit range are taken as its largest value.
bool ReadWholeNumber(std::u16string_view text, int32_t& number) {
  if (text.empty()) return false;
  int64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = std::min<int64_t>(value * 10 + (c - u'0'), INT32_MAX);
  }
  number = static_cast<int32_t>(value);
  return true;
}

// A wrong command line: "Error", the reason and an empty line on standard
// error, before the usage.
void CommandLineError(const std::u16string& reason) {
  WriteLine(stderr, u"Error");
  WriteLine(stderr, reason);
  WriteLine(stderr, u"");
}

// The current directory, however long.
KTString CurrentDirectory() {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return KTString();
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return KTString(KTUtf8ToUtf16(buffer).c_str());
}

// The core library's log: failures go to standard error, notices meant for
// developers (a grammar read through a deprecated entry) are not shown.
void LogToStandardError(const std::string& line) {
  if (line.rfind("notice: ", 0) == 0) return;
  std::string shown = KTUtf16ToUtf8(KTTextForMessage(KTUtf8ToUtf16(line)).View());
  std::fputs(KTEscapeControls(std::string_view(shown)).c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

KTGrammarCache& FrontEndGrammars() {
  // Built once and never destroyed: freeing the hundreds of small blocks of
  // a loaded grammar at exit cost more than loading a small document, and
  // the operating system takes the memory back anyway. The static pointer
  // keeps it reachable, so leak checkers do not count it.
  static KTGrammarCache* grammars = new KTGrammarCache;
  return *grammars;
}

KTFrontEnd::KTFrontEnd() = default;

KTFrontEnd::~KTFrontEnd() { DestroyGlobalObjects(); }

int KTFrontEnd::Run(const std::vector<std::u16string>& arguments) {
  int status = kExitFailed;
  try {
    CreateGlobalObjects();
    if (!ParseCommandLine(arguments)) {
      PrintUsage();
      std::fflush(stdout);
      status = kExitCommandLine;
    } else if (LoadInputDocuments() && RunTransformation() && WriteOutputFile()) {
      WriteLine(stdout, u"");
      WriteLine(stdout, OutputFileName.c_str());
      status = kExitWritten;
    } else if (commandLineFailed_) {
      PrintUsage();
      std::fflush(stdout);
      status = kExitCommandLine;
    }
  } catch (const KTPlatformException& error) {
    // A file or transfer that failed outside a load status: the platform
    // layer sits below the one error type, so its text is carried over.
    char16_t text[1024];
    error.GetErrorMessage(text, 1024);
    ReportError(KTError(KTErrorCategory::kFile, 0, text));
  } catch (const KTError& error) {
    // Every project error, an output error among them, is one KTError.
    ReportError(error);
  } catch (const std::bad_alloc&) {
    WriteOutOfMemory();
  } catch (const std::exception& error) {
    WriteLine(stderr, std::u16string(u"Internal error: ") + KTUtf8ToUtf16(error.what()));
  } catch (...) {
    // Whatever else escapes still ends the run in order.
    WriteLine(stderr, u"Internal error: an unexpected exception ended the run");
  }
  CloseOutputAhead();
  // Loads still made ahead end before anything is let go.
  if (documentManager_) documentManager_->StopLoadAhead();
  if (leaveObjectsToExit_) {
    // Never deleted: the process ends next and gives the memory back whole.
    (void)processor_.release();
    (void)stylesheetTree_.release();
    (void)sourceTree_.release();
    // The models are let go in place: this also runs after memory ran
    // out, so nothing may be allocated here.
    for (auto& entry : DocumentSchemaModels) (void)entry.second.release();
    (void)treeContext_.release();
    (void)documentManager_.release();
    (void)catalog_.release();
  }
  DestroyGlobalObjects();
  return status;
}

void KTFrontEnd::CreateGlobalObjects() {
  SetLogSink(LogToStandardError);
  // Each grammar is loaded when a document first needs it; one that cannot
  // be loaded stays absent, and a document that needs it fails to load with
  // its own message.
  FrontEndGrammars().SetLoadOnFirstUse(true);
  catalog_ = std::make_unique<KTIdentifierCatalog>();
  documentManager_ = std::make_unique<KTDocumentManager>(&FrontEndGrammars(), catalog_.get());
  treeContext_ = std::make_unique<KTXPathTreeContext>();
  processor_ = std::make_unique<KTXSLTFileProcessor>(documentManager_.get());
  // Every xsl:message is shown on standard error as it is instantiated, so
  // messages keep their order among themselves and with the run's other
  // reports; standard output keeps only the output file's name. A message
  // ends its last line unless its text already does (an empty one still
  // shows as an empty line).
  processor_->SetMessageSink([](const KTString& text, bool) {
    std::u16string_view chars(text.c_str(), text.GetLength());
    // The stylesheet's own text, shown as it is.
    KTWriteConsole(stderr, chars);
    if (chars.empty() || chars.back() != u'\n') KTWriteConsole(stderr, u"\n");
    std::fflush(stderr);
  });
  processor_->SetWarningSink(
      [this](const KTXPathNode* node, const KTString& text) { ReportXSLTWarning(node, text); });
}

bool KTFrontEnd::ParseCommandLine(const std::vector<std::u16string>& arguments) {
  const size_t count = arguments.size();
  if (count < 2) return false;
  std::set<Option> given;
  std::set<std::u16string> parameterNames;
  for (size_t i = 1; i < count; i += 2) {
    const std::u16string& option = arguments[i];
    // Options start with '-'; '/' starts an absolute path, which is a value.
    if (option.empty() || option[0] != u'-') {
      CommandLineError(u"\"" + option + u"\" is not an option");
      return false;
    }
    const Option kind = OptionNamed(std::u16string_view(option).substr(1));
    if (kind == Option::kUnknown) {
      CommandLineError(u"Unknown option " + option);
      return false;
    }
    if (i + 1 >= count) {
      CommandLineError(u"The option " + option + u" needs a value");
      return false;
    }
    // -param may be given for each parameter; any other option once.
    if (kind != Option::kParameter && !given.insert(kind).second) {
      CommandLineError(u"The option " + option + u" is given more than once");
      return false;
    }
    const std::u16string& value = arguments[i + 1];
    // A value that starts with '-' is most likely the next option, its own
    // value forgotten; a depth is checked as a number instead (-3).
    if (kind != Option::kTemplateDepth && !value.empty() && value[0] == u'-') {
      CommandLineError(u"The option " + option + u" needs a value before " + value);
      return false;
    }
    // An empty file name names no file: said here, not as a failed load or
    // write later.
    if (value.empty() && (kind == Option::kSource || kind == Option::kStylesheet || kind == Option::kOutput)) {
      CommandLineError(u"The option " + option + u" needs a file name, not an empty text");
      return false;
    }
    if (kind == Option::kSource) {
      SourceFileName = value.c_str();
      HaveSourceFile = true;
    } else if (kind == Option::kStylesheet) {
      StylesheetFileName = value.c_str();
      HaveStylesheetFile = true;
    } else if (kind == Option::kOutput) {
      OutputFileName = value.c_str();
      HaveOutputFile = true;
    } else if (kind == Option::kParameter) {
      // The name is all before the first '=', as the processor splits it; a
      // prefix could only be bound by a namespace declaration, which the
      // command line cannot give.
      const size_t equals = value.find(u'=');
      if (equals == std::u16string::npos) {
        CommandLineError(option + u" \"" + value + u"\": a stylesheet parameter must be given as name=expr");
        return false;
      }
      if (equals == 0) {
        CommandLineError(option + u" \"" + value + u"\": the parameter has no name before '='");
        return false;
      }
      if (value.find(u':') < equals) {
        CommandLineError(option + u" \"" + value + u"\": the parameter name " + value.substr(0, equals) +
                         u" has a prefix, which cannot be bound on the command line");
        return false;
      }
      // A name no stylesheet parameter can have ("p " with a space, "1p")
      // would be passed over without a word.
      const std::u16string name = value.substr(0, equals);
      if (!IsNCName(name.c_str())) {
        CommandLineError(option + u" \"" + value + u"\": the parameter name \"" + name + u"\" is not an XML name");
        return false;
      }
      // A name given twice would leave one of the values unused unnoticed.
      if (!parameterNames.insert(name).second) {
        CommandLineError(option + u" \"" + value + u"\": the parameter " + name + u" is given more than once");
        return false;
      }
      processor_->AddParameter(value.c_str());
    } else {
      if (!ReadWholeNumber(value, MaxTemplateDepth)) {
        CommandLineError(option + u" \"" + value + u"\": the value must be a whole decimal number");
        return false;
      }
      if (MaxTemplateDepth < kMinTemplateDepth) {
        CommandLineError(u"XSLT stack size should be at least 100");
        return false;
      }
    }
  }
  const char16_t* missing = nullptr;
  if (!HaveStylesheetFile)
    missing = u"An input XSL file must be supplied";
  else if (!HaveSourceFile)
    missing = u"An input XML file must be supplied";
  else if (!HaveOutputFile)
    missing = u"An output file must be specified";
  if (missing) {
    WriteLine(stderr, missing);
    WriteLine(stderr, u"");
    return false;
  }
  return true;
}

KTString KTFrontEnd::AbsoluteName(const KTString& name) {
  // A user name and password in a URL are not used for the transfer and
  // would show in every message that names the document.
  if (ClassifyUrl(name.c_str()) == kNameIsUrl) return KTUrlWithoutCredentials(name.View());
  if (name.IsEmpty() || name.c_str()[0] == u'/') return name;
  return name.MakeAbsolute(nullptr, CurrentDirectory().c_str());
}

KTXNode* KTFrontEnd::LoadInput(const KTString& name, int grammarId, KTDocumentLoader** loaderOut) {
  std::unique_ptr<KTDocumentLoader> loader = documentManager_->NewLoader();
  // Without a cached grammar of that id the loader chooses one by the name.
  loader->SetGrammar(FrontEndGrammars().FindGrammar(grammarId));
  // The source needs only its tree; of the stylesheet's text only where its
  // lines start is kept, for the places of messages.
  const bool isStylesheet = grammarId == KTGrammarCache::kXsl;
  // The map is made at the load: it moves to this object at once.
  loader->SetKeptText(isStylesheet ? KTDocumentLoader::KeptText::kLines : KTDocumentLoader::KeptText::kNothing, true);
  std::unique_ptr<KTDocumentRecord> record;
  KTLoadAhead* ahead = documentManager_->GetLoadAhead();
  if (ahead && isStylesheet) record = ahead->Take(name, KTLoadAhead::Kind::kStylesheet);
  KTLoadStatus status;
  KTXNode* root;
  KTDocumentLoader* used;
  if (record) {
    // Loaded on another thread, set up as below, without a word.
    root = record->GetDocument();
    used = record->GetLoader();
  } else {
    record = std::make_unique<KTDocumentRecord>();
    root = loader->LoadFromUrl(name.c_str(), status, record.get());
    used = loader.get();
    record->SetLoader(std::move(loader));
  }
  documentManager_->AddRecord(std::move(record));
  *loaderOut = used;

  if (root && !status.HasError() && used->GetTextLength() > 0) {
    // The stylesheet's line map moves here: the loader answers the checks
    // that run on its record later as one that kept no text.
    if (isStylesheet) documentLines_[root] = used->TakeLineMap();
    return root;
  }
  WriteLine(stderr, u"Failed to load " + std::u16string(name.c_str()));
  if (status.HasError() && !status.GetMessage().IsEmpty())
    ReportError(status.GetError());
  else if (used->GetTextLength() == 0)
    WriteLine(stderr, u"The document is empty");
  return nullptr;
}

namespace {
// What the loader found in the text of `root` (no CR, no reference), which
// spares its wrap the searches for references and line ends.
KTWrapOptions WrapOptionsOf(const KTDocumentLoader& loader, const KTXNode* root) {
  KTWrapOptions options;
  loader.DescribeParsedText(root, options);
  return options;
}
}  // namespace

std::unique_ptr<KTXPathNode> KTFrontEnd::WrapInput(KTXNode* root, const KTString& name,
                                                   const KTWrapOptions& options) {
  // The same model as for the documents the stylesheet loads (document(),
  // includes, imports): DTD subsets, entities, defaults and schemas apply
  // alike to all of them.
  std::unique_ptr<KTSchemaServices> model = processor_->NewSchemaModel();
  std::unique_ptr<KTXPathNode> tree;
  // What a refused placement said, shown after the line that reports it.
  std::u16string treeError;
  try {
    tree = treeContext_->WrapTree(root, model.get(), true, name.c_str(), options);
  } catch (const KTXTreeException& error) {
    tree.reset();
    treeError = error.GetText();
  }
  // A document whose entities could not all be expanded would run with part
  // of its text missing: it is refused instead.
  KTString why;
  if (tree && model->DocumentRefused(why)) {
    WriteLine(stderr, u"Failed to load " + std::u16string(name.c_str()));
    WriteLine(stderr, why.c_str());
    DocumentSchemaModels[root] = std::move(model);
    return nullptr;
  }
  if (tree && model->ExpansionStopped(why)) {
    WriteLine(stderr, u"Failed to load " + std::u16string(name.c_str()));
    WriteLine(stderr, u"Entity references cannot be expanded: " + std::u16string(why.c_str()));
    DocumentSchemaModels[root] = std::move(model);
    return nullptr;
  }
  DocumentSchemaModels[root] = std::move(model);
  if (!tree) {
    WriteLine(stderr, u"Internal error creating tree for " + std::u16string(name.c_str()));
    if (!treeError.empty()) WriteLine(stderr, treeError);
  }
  return tree;
}

namespace {
// The largest source beside which the stylesheet's modules are loaded ahead.
constexpr off_t kLoadAheadSourceBytes = 512 * 1024;
// Beside a stylesheet that names no other file, the two loads overlap by
// at most the smaller one: below this size, by less than starting the
// thread costs (its stack, its allocation arena, the lock every allocation
// then takes and the wait for its end). Schematron's validation of inv3.xml
// (40 KB) and inv4.xml (400 KB) by its 15 KB validator ran 9% and 1.5%
// faster serially; a 32 KB source beside a 74 KB stylesheet about 5%, and
// past 64 KB on both sides the threads gained.
constexpr off_t kOverlapBytes = 32 * 1024;
// Below this many bytes in all, a stylesheet and the modules it names (its
// includes and imports, theirs, and so on) are loaded one after another
// beside a source smaller than kOverlapBytes: the modules' parses overlap
// with each other and with the source's by less than the threads cost. A 2.5 KB
// Schematron schema through its 21 KB validator that imports a 74 KB
// skeleton ran 7% faster serially; the same schema through a stylesheet
// importing six such skeletons (440 KB) 5% faster; DocBook's HTML
// stylesheets (1.7 MB in about a hundred modules) 10% slower.
constexpr off_t kSmallModulesBytes = 512 * 1024;

// Whether threads that load the stylesheet and its modules while the source
// loads are worth starting. Not beside a source larger than
// kLoadAheadSourceBytes: once a thread has started, the C library locks
// around every allocation to the end of the run, which costs a run over a
// large source more than the modules' parse saves (the 1 MB DocBook book: 3%
// slower by the clock). Nor when the stylesheet file or the source is
// smaller than kOverlapBytes and the stylesheet with all its modules comes
// to less than kSmallModulesBytes (beside a source that small) or
// kOverlapBytes (beside a larger one): there is too little to overlap. A file that cannot be read
// or sized is not taken for small. Only speed hangs on the answer: the run
// takes a load made ahead only where it would make that load itself and
// only when it went through without a word.
bool LoadAheadPaysOff(const std::string& sourcePath, const std::string& stylesheetPath) {
  struct stat source, sheet;
  if (::stat(sourcePath.c_str(), &source) != 0) return true;
  if (source.st_size > kLoadAheadSourceBytes) return false;
  if (::stat(stylesheetPath.c_str(), &sheet) != 0 || !S_ISREG(sheet.st_mode)) return true;
  if (std::min(source.st_size, sheet.st_size) >= kOverlapBytes) return true;
  return !KTModulesAreSmall(stylesheetPath, source.st_size < kOverlapBytes ? kSmallModulesBytes : kOverlapBytes);
}
}  // namespace

void KTFrontEnd::StartLoadAhead() {
  // A setting for tests that compare a run with the serial one: "0" loads
  // ahead wherever threads can be had, whether or not it pays off; any
  // other value loads serially.
  const char* serial = std::getenv("OSTXSLT_SERIAL_LOAD");
  const bool forced = serial && std::strcmp(serial, "0") == 0;
  if (serial && *serial && !forced) return;
  if (!forced &&
      !LoadAheadPaysOff(KTUtf16ToUtf8(SourceFileName.View()), KTUtf16ToUtf8(StylesheetFileName.View())))
    return;
  rlimit space{};
  const bool limited = getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur != RLIM_INFINITY;
  // The machine's cores size the workers: with two cores of eight allowed,
  // DocBook's article loaded 11 % sooner on two workers than serially.
  // Only where the process keeps no more than one core busy (an affinity
  // of one core, a processor quota of one core or less) do workers just
  // wait their turn: under a one-core quota the article took 139 ms with
  // them and 128 ms without.
  const int threads =
      limited || KTUsableCores() <= 1 ? 0 : KTLoadAhead::ThreadsFor(std::thread::hardware_concurrency(), false);
  if (threads <= 0) return;
  // A module's name is found as the processor finds it: its URL from the
  // href and the URL of the module that holds it, then the name it is
  // loaded by.
  auto names = [](const KTString& baseUrl, const KTString& href, KTString& url, KTString& loadName) {
    url = KTXSLTProcessor::ModuleUrl(&baseUrl, href);
    loadName = KTXSLTFileProcessor::LoadNameOf(KTXSLTFileProcessor::DocumentKey(url.c_str()));
    return true;
  };
  // The workers find modules by XSLT's vocabulary; the modules are wrapped
  // under the stylesheet's white-space rule, by which the workers may thin
  // them.
  auto ahead = std::make_unique<KTLoadAhead>(documentManager_.get(), names, threads, KTXSLTModuleReferences(),
                                             &KTWhitespaceStripper::StylesheetRule());
  // The stylesheet's URL is the name it is wrapped with (the base of its
  // hrefs) and the name it is loaded by.
  ahead->Add(StylesheetFileName, StylesheetFileName, KTLoadAhead::Kind::kStylesheet);
  documentManager_->SetLoadAhead(std::move(ahead));
}

bool KTFrontEnd::LoadInputDocuments() {
  StylesheetFileName = AbsoluteName(StylesheetFileName);
  SourceFileName = AbsoluteName(SourceFileName);

  StartLoadAhead();
  KTDocumentLoader* loader = nullptr;
  KTXNode* source = LoadInput(SourceFileName, KTGrammarCache::kXml, &loader);
  if (!source) return false;
  KTWrapOptions sourceOptions = WrapOptionsOf(*loader, source);
  sourceOptions.entitiesPredefined = loader->ParsedWithoutDeclarations(source);
  sourceTree_ = WrapInput(source, SourceFileName, sourceOptions);
  if (!sourceTree_) return false;

  KTXNode* stylesheet = LoadInput(StylesheetFileName, KTGrammarCache::kXsl, &loader);
  if (!stylesheet) return false;
  const KTWrapOptions stylesheetOptions = WrapOptionsOf(*loader, stylesheet);
  processor_->Serializer().SetDefaultEncoding(KTString(u"UTF-8"));

  stylesheetTree_ = WrapInput(stylesheet, StylesheetFileName, stylesheetOptions);
  return stylesheetTree_ != nullptr;
}

namespace {

// What a template rule or named template is called in a message: its name,
// else its match pattern and mode; empty for neither.
std::u16string TemplateLabel(const KTXPathNode* element) {
  if (!element) return u"";
  std::u16string_view name, match, mode;
  for (const auto& child : element->Children()) {
    // Namespace declarations stand among the attributes as written.
    if (child->GetKind() == kXPathNamespace) continue;
    if (child->GetKind() != kXPathAttribute) break;
    if (child->GetNamespaceUri() && !child->GetNamespaceUri()->IsEmpty()) continue;
    std::u16string_view attribute(child->GetName());
    if (attribute == u"name") name = child->GetValue();
    if (attribute == u"match") match = child->GetValue();
    if (attribute == u"mode") mode = child->GetValue();
  }
  if (!name.empty()) return u"the template named \"" + std::u16string(name) + u"\"";
  if (match.empty()) return u"";
  std::u16string label = u"the template matching \"" + std::u16string(match) + u"\"";
  if (!mode.empty()) label += u" in mode \"" + std::u16string(mode) + u"\"";
  return label;
}

}  // namespace

int KTFrontEnd::FrameLimit() {
  // Frames may take at most about a quarter of the machine's memory, at a
  // generous 2 KB a frame, whatever -xslstack allows: an endless recursion
  // ends with the overflow report instead of exhausting memory.
  constexpr long long kBytesPerFrame = 2048;
  long long pages = sysconf(_SC_PHYS_PAGES);
  long long pageSize = sysconf(_SC_PAGE_SIZE);
  long long frames = pages > 0 && pageSize > 0 ? pages / 4 * pageSize / kBytesPerFrame : 1000000;
  return static_cast<int>(std::clamp<long long>(frames, 100000, 100000000));
}

namespace {

// The memory the process holds now (its resident set), or -1 when the
// system does not tell.
long long ResidentBytes() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return -1;
  long long size = 0;
  long long resident = -1;
  if (std::fscanf(statm, "%lld %lld", &size, &resident) != 2) resident = -1;
  std::fclose(statm);
  const long long pageSize = sysconf(_SC_PAGE_SIZE);
  return resident >= 0 && pageSize > 0 ? resident * pageSize : -1;
}

}  // namespace

void KTFrontEnd::ReportStackOverflow(bool memoryBound) {
  // The innermost template being run: the nearest frame that runs one.
  std::u16string label;
  const KTFrameStack* frames = processor_->FrameStack();
  for (auto at = frames->rbegin(); at != frames->rend() && label.empty(); ++at) {
    if ((*at)->Root() == at->get()) label = TemplateLabel((*at)->OwnNode() ? (*at)->OwnNode() : (*at)->NodeToRun());
  }
  WriteLine(stderr, u"XSL template stack overflow");
  std::u16string why =
      memoryBound ? u"The nested template calls would take more memory than this machine allows"
                  : u"More than " + KTUtf8ToUtf16(std::to_string(MaxTemplateDepth)) + u" nested template calls";
  if (!label.empty()) why += u", the last one to " + label;
  why += memoryBound ? u"." : u" (-xslstack sets the limit).";
  WriteLine(stderr, why);
  // The calls that led there, as for any run-time error.
  const std::u16string dump = StackDump(nullptr);
  if (!dump.empty()) {
    KTWriteConsole(stderr, KTTextForMessage(dump).View());
    std::fflush(stderr);
  }
  WriteLine(stderr, u"");
}

bool KTFrontEnd::RunTransformation() {
  processor_->SetTreeContext(treeContext_.get());
  OpenOutputAhead();
  // Frames whose templates hold large variables take far more than
  // FrameLimit reckons: once the calls nest deeper than the default limit
  // allows, the memory the run has taken since it began (after Prepare) is
  // looked at every few thousand steps too, and may reach a quarter of the
  // machine's. The run loop checks the limits.
  const long long pages = sysconf(_SC_PHYS_PAGES);
  const long long pageSize = sysconf(_SC_PAGE_SIZE);
  const long long memoryBudget = pages > 0 && pageSize > 0 ? pages / 4 * pageSize : -1;
  long long memoryAtStart = -1;
  KTRunLimits limits;
  limits.templates = MaxTemplateDepth;
  limits.frames = FrameLimit();
  limits.watchBeyond = kDefaultTemplateDepth;
  if (memoryBudget > 0) {
    limits.startWatch = [&] { memoryAtStart = ResidentBytes(); };
    limits.overMemory = [&] { return memoryAtStart >= 0 && ResidentBytes() - memoryAtStart > memoryBudget; };
  }
  KTRunEnd end;
  try {
    end = KTRunTransformation(*processor_, stylesheetTree_.get(), sourceTree_.get(), limits);
  } catch (KTXSLTError& error) {
    if (error.IsCommandLineError()) {
      // Reported as every wrong command line is, the usage after it.
      std::u16string reason(error.GetDetailedMessage());
      while (!reason.empty() && reason.back() == u'\n') reason.pop_back();
      CommandLineError(reason);
      commandLineFailed_ = true;
      return false;
    }
    ReportError(error);
    return false;
  }
  if (end == KTRunEnd::kTooDeep || end == KTRunEnd::kOverMemory) {
    ReportStackOverflow(end == KTRunEnd::kOverMemory);
    return false;
  }
  if (end == KTRunEnd::kTerminated) {
    // The message itself is already on standard error; the run ends as on
    // any stylesheet error, reported where the xsl:message stands.
    KTXSLTError error(KTXSLTError::kTerminatedByMessage, processor_->TerminatingInstruction());
    error.SetMessageText(KTString(u"The transformation was terminated by xsl:message"));
    ReportError(error);
    return false;
  }
  return end == KTRunEnd::kFinished;
}

void KTFrontEnd::OpenOutputAhead() {
  // A pipe or a device is opened after the run, as it always was: opening
  // a pipe waits for its reader, and a device is written in place.
  struct stat info;
  if (::stat(KTUtf16ToUtf8(OutputFileName.View()).c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return;
  auto file = std::make_unique<KTOutputFile>(OutputFileName);
  KTLoadStatus status;
  // A file that cannot be opened is tried again after the run, whose
  // messages and errors come first, as they always did.
  if (!file->Open(status)) return;
  outputFile_ = std::move(file);
  resultWriter_ = std::make_unique<KTResultWriter>();
  resultWriter_->WriteTo(outputFile_->Descriptor());
  processor_->Serializer().SetOutputSink(resultWriter_.get());
  processor_->SetWriteResultInParts(true);
}

void KTFrontEnd::CloseOutputAhead() {
  if (processor_) {
    processor_->Serializer().SetOutputSink(nullptr);
    processor_->SetWriteResultInParts(false);
  }
  resultWriter_.reset();
  outputFile_.reset();
}

bool KTFrontEnd::WriteOutputFile() {
  // The result goes to a new file that replaces the target only once it is
  // whole: a failed write (a full disk, a file size limit) leaves an existing
  // file as it was, and -out may name the source, which is read by now. The
  // serialiser hands its text to the writer in pieces, which are encoded and
  // written as they come, so the result is never held whole.
  KTLoadStatus status;
  auto writeError = [&]() {
    WriteLine(stderr, u"Error writing to file " + std::u16string(KTUrlForMessage(OutputFileName.View()).c_str()));
    if (!status.GetMessage().IsEmpty()) ReportError(status.GetError());
    return false;
  };
  if (!outputFile_) {
    auto opened = std::make_unique<KTOutputFile>(OutputFileName);
    if (!opened->Open(status)) return writeError();
    outputFile_ = std::move(opened);
    resultWriter_ = std::make_unique<KTResultWriter>();
    resultWriter_->WriteTo(outputFile_->Descriptor());
  }
  KTOutputFile& file = *outputFile_;
  KTResultWriter& writer = *resultWriter_;
  const char16_t* text = nullptr;
  KTResultSerializer& output = processor_->Serializer();
  output.SetOutputSink(&writer);
  try {
    text = processor_->Serialize();
  } catch (KTXSLTError& error) {
    output.SetOutputSink(nullptr);
    // A character the output encoding cannot hold where no reference may
    // stand, which the processor reports as a stylesheet error.
    WriteLine(stderr, u"Error writing to file " + std::u16string(KTUrlForMessage(OutputFileName.View()).c_str()));
    WriteLine(stderr, error.GetMessage());
    return false;
  } catch (...) {
    output.SetOutputSink(nullptr);
    throw;
  }
  output.SetOutputSink(nullptr);
  const KTResultSerializer& serializer = processor_->Serializer();
  if (serializer.GetOutputEncoding().FellBack()) {
    KTString name = processor_->GetOutputSettings().GetEncoding();
    WriteLine(stderr, u"Warning: the output encoding \"" + std::u16string(name.c_str()) +
                          u"\" is not supported; the output is written in UTF-8");
  }
  // Without a result tree the serialiser begins no output and gives its
  // text whole.
  bool saved = writer.HasOutput() ? writer.FinishOutput(status)
                                  : writer.SaveTextToFile(file.WritePath().c_str(), text ? text : u"", status,
                                                          serializer.GetEncodingId(),
                                                          serializer.GetOutputEncoding().GetByteOrder());
  if (saved && !status.HasError() && file.Commit(status)) return true;
  return writeError();
}

bool KTFrontEnd::FindNodePlace(const KTXPathNode* node, KTString& uriOut, int& lineOut, int& columnOut) {
  KTXNode* treeNode = node ? node->GetXNode() : nullptr;
  // A node of a document without a URI (the built-in template rules) is in
  // no file the user could open: no position is given for it.
  const KTString* uri = node ? KTXPathNode::GetDocumentUri(node) : nullptr;
  if (!treeNode || !uri || uri->IsEmpty()) return false;
  KTXNode* top = treeNode;
  while (top->GetParent()) top = top->GetParent();
  auto place = [&](const KTLineMap& lines) {
    if (!lines.Locate(treeNode->GetStartOffset(), lineOut, columnOut)) return false;
    uriOut = *uri;
    return true;
  };
  // A tree placed once by its written text keeps the offsets that writing
  // gave it.
  if (auto written = writtenLines_.find(top); written != writtenLines_.end()) return place(written->second);
  // A node of a file the run loaded (the stylesheet, an included or
  // imported one): its line and character there, from the offset the
  // parser recorded (a written copy of the tree would place elements that
  // share a line on lines of their own).
  // A module's nodes are placed in their own file, found by its URI: an
  // included module's nodes sit in the including stylesheet's tree.
  const KTLineMap* lines = processor_ ? processor_->DocumentLinesOf(*uri) : nullptr;
  if (!lines) {
    auto known = documentLines_.find(top);
    if (known != documentLines_.end())
      lines = &known->second;
    else if (processor_)
      lines = processor_->DocumentLines(top);
  }
  // A loaded file's nodes are placed by its own lines or not at all: writing
  // its tree again would move the offsets every later message reads.
  if (lines) return place(*lines);

  // Any other document: the position in the text the tree writer writes,
  // with every node recording where its text starts; line and character
  // are counted in that text, written once for the tree.
  KTWriteOptions options{.spaceBeforeSlash = true, .recordOffsets = true};
  KTString text;
  int length = 0;
  top->WriteText(text, length, -1, options);
  // Text nodes keep the file's own breaks, so CR LF is one break here, as
  // it is in the file.
  auto made = writtenLines_.emplace(top, KTLineMap(std::u16string_view(text.c_str(), length))).first;
  return place(made->second);
}

void KTFrontEnd::ReportError(const KTError& error) {
  switch (error.GetCategory()) {
    case KTErrorCategory::kStylesheet:
      if (const auto* stylesheetError = dynamic_cast<const KTXSLTError*>(&error)) {
        ReportXSLTError(*stylesheetError);
        return;
      }
      break;
    case KTErrorCategory::kNone:
    case KTErrorCategory::kFile:
    case KTErrorCategory::kEncoding:
    case KTErrorCategory::kParse:
    case KTErrorCategory::kLoader:
    case KTErrorCategory::kOutput:
      // A load or save (a status's code may come without a category), or a
      // character the serialiser cannot write that reached here without the
      // processor's stylesheet error around it: its message says what
      // failed, and where.
      WriteLine(stderr, error.GetText());
      return;
    case KTErrorCategory::kCore:
      // A string block that could not be had is memory running out too.
      if (error.GetCode() == kKTNoMemory) {
        WriteOutOfMemory();
        return;
      }
      break;
    default:
      break;
  }
  // The program's own failures (a string index, a failed call with its
  // code, a node placed against the tree's rules).
  WriteLine(stderr, u"Internal error: " + error.GetText());
}

void KTFrontEnd::ReportXSLTError(const KTXSLTError& error) {
  KTXSLTError copy(error);
  std::u16string report;
  KTString uri;
  int line = 0;
  int column = 0;
  if (FindNodePlace(copy.GetNode(), uri, line, column)) {
    KTString head;
    head.Format(u"Error in %s at line %d character %d", KTUrlForMessage(uri.View()), line, column);
    report += head.c_str();
    report += u'\n';
  }
  report += copy.GetDetailedMessage();
  // A -param expression is no part of the stylesheet: its message names the
  // option, and no stylesheet frames led to it.
  if (!copy.GetOrigin().IsEmpty()) {
    report += u'\n';
    KTWriteConsole(stderr, KTTextForMessage(report).View());
    std::fflush(stderr);
    return;
  }
  report += u'\n';
  // xsl:message has left its frame once it asks to terminate: the dump
  // starts at it, inside the instruction that holds it.
  const bool terminated = copy.GetCode() == KTXSLTError::kTerminatedByMessage;
  if (processor_ && !copy.FoundCompiling()) report += StackDump(terminated ? copy.GetNode() : nullptr);
  KTWriteConsole(stderr, KTTextForMessage(report).View());
  std::fflush(stderr);
}

namespace {

// The most templates a stack dump lists: a deep recursion shows its
// innermost calls and the count of the others, which repeat them.
constexpr int kStackDumpTemplates = 20;

}  // namespace

std::u16string KTFrontEnd::StackDump(const KTXPathNode* innermost) {
  // One line a template being run, from the innermost: the instruction it
  // runs, its module and line, and the template. Frames run outside any
  // template (top-level variables) show as the top level; a compile-time
  // error has no frames and no dump.
  const KTFrameStack* frames = processor_->FrameStack();
  const KTXPathNode* stylesheetElement = nullptr;
  if (stylesheetTree_) {
    const int first = stylesheetTree_->FirstChildOfKind(kXPathElement);
    if (first < stylesheetTree_->GetChildCount()) stylesheetElement = stylesheetTree_->GetChild(first);
  }
  std::u16string lines;
  int shown = 0;
  int left = 0;
  const KTXPathNode* running = innermost;
  for (auto frame = frames->rbegin(); frame != frames->rend(); ++frame) {
    const KTXPathNode* node = (*frame)->OwnNode() ? (*frame)->OwnNode() : (*frame)->NodeToRun();
    // A literal text being written is shown by the instruction or template
    // that holds it.
    if (!running || running->GetKind() != kXPathElement) running = node;
    const bool templateFrame = (*frame)->Root() == frame->get();
    const bool outermost = std::next(frame) == frames->rend();
    if (!templateFrame && !outermost) continue;
    // The outermost frame runs the stylesheet element: only what it runs
    // besides (a top-level variable) is shown; while the stylesheet is
    // compiled there is nothing else, and no dump.
    if (outermost && (!running || running == stylesheetElement)) break;
    if (shown == kStackDumpTemplates) {
      ++left;
      running = nullptr;
      continue;
    }
    std::u16string line = u"  ";
    line += running ? running->GetName() : u"";
    KTString uri;
    int lineNumber = 0;
    int column = 0;
    if (running && FindNodePlace(running, uri, lineNumber, column)) {
      KTString place;
      place.Format(u" at %s line %d", KTUrlForMessage(uri.View()), lineNumber);
      line += place.c_str();
    }
    if (!templateFrame || node == stylesheetElement) {
      line += u", at the top level";
    } else {
      const std::u16string label = TemplateLabel(node);
      line += label.empty() || !FindNodePlace(node, uri, lineNumber, column) ? u", in a built-in template rule"
                                                                          : u", in " + label;
    }
    lines += line + u'\n';
    ++shown;
    running = nullptr;
  }
  if (left > 0) {
    KTString more;
    more.Format(u"  ... and %d more\n", left);
    lines += more.c_str();
  }
  if (lines.empty()) return lines;
  return u"XSLT stack dump, innermost first\n" + lines;
}

void KTFrontEnd::ReportXSLTWarning(const KTXPathNode* node, const KTString& text) {
  std::u16string report = u"Warning: ";
  KTString uri;
  int line = 0;
  int column = 0;
  if (FindNodePlace(node, uri, line, column)) {
    KTString place;
    place.Format(u"in %s at line %d character %d: ", KTUrlForMessage(uri.View()), line, column);
    report += place.c_str();
  }
  report += text.c_str();
  WriteLine(stderr, report);
}

void KTFrontEnd::DestroyGlobalObjects() {
  // The processor's frames and documents refer to the trees; it goes first.
  processor_.reset();
  documentLines_.clear();
  writtenLines_.clear();
  stylesheetTree_.reset();
  sourceTree_.reset();
  DocumentSchemaModels.clear();
  treeContext_.reset();
  documentManager_.reset();
  catalog_.reset();
}
