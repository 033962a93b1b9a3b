// URL requests against local servers: fetching and sending over http, https,
// ftp, gopher and file URLs, status handling, the deadline and body cap,
// credential prompts answered by a scripted prompter, the credential cache,
// URLs in messages without their credentials, and the chunk list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ktnettestserver.h"
#include "net/ktchunklist.h"
#include "net/ktcredentialcache.h"
#include "net/ktnetorigin.h"
#include "net/kturlrequest.h"
#include "platform/inet/ktinetdefs.h"
#include "platform/ktutf8.h"

namespace {

KTString K(const std::string& s) { return KTString(std::u16string_view(KTUtf8ToUtf16(s))); }

std::string Body(KTUrlRequest& request) {
  const unsigned char* block = request.TakeResponse(false);
  return block ? std::string(reinterpret_cast<const char*>(block), request.GetResponseSize())
               : std::string();
}

// Answers prompts from a script, one answer per prompt, and records them.
class ScriptedPrompter : public KTCredentialPrompter {
 public:
  struct Answer {
    int result;
    const char16_t* user;
    const char16_t* password;
  };
  explicit ScriptedPrompter(std::vector<Answer> answers) : answers_(std::move(answers)) {
    KTSetCredentialPrompter(this);
  }
  ~ScriptedPrompter() override { KTSetCredentialPrompter(nullptr); }

  int Prompt(KTProxyPasswordDialog& dialog) override {
    prompts.push_back({dialog.IsProxy(), dialog.server, dialog.objectPath});
    if (next_ >= answers_.size()) return kDialogCancel;
    const Answer& a = answers_[next_++];
    dialog.user = a.user;
    dialog.password = a.password;
    return a.result;
  }

  struct Seen {
    bool proxy;
    KTString server;
    KTString object;
  };
  std::vector<Seen> prompts;

 private:
  std::vector<Answer> answers_;
  size_t next_ = 0;
};

// The local servers, started on first use and stopped when the tests end.
struct Servers {
  KTTempDir dir;
  KTTestServer http, proxy, ftpAnonymous, ftpUser, gopher;
  bool ok = false;

  Servers() {
    root = dir.Path() + "/root";
    KTWriteFileBytes(root + "/doc.xml", "<doc>hello</doc>");
    KTWriteFileBytes(root + "/empty.xml", "");
    KTWriteFileBytes(root + "/data.bin", KTPatternBytes(70000));
    ok = http.Start("http", {"--root", root, "--log", dir.Path() + "/http.log"}) &&
         proxy.Start("http", {"--root", root, "--log", dir.Path() + "/proxy.log",
                              "--proxy-auth", "pu:pp"}) &&
         ftpAnonymous.Start("ftp", {"--root", root, "--log", dir.Path() + "/ftpa.log"}) &&
         ftpUser.Start("ftp", {"--root", root, "--user", "bob:pw1", "--log",
                               dir.Path() + "/ftpu.log"}) &&
         gopher.Start("gopher", {"--root", root});
  }
  std::string Http(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http.Port()) + path;
  }
  std::string Ftp(const KTTestServer& s, const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(s.Port()) + path;
  }
  int Requests(const std::string& log, const std::string& prefix) const {
    return KTCountLogLines(dir.Path() + "/" + log, prefix);
  }
  std::string root;
};

Servers* gServers = nullptr;

class ServersEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete gServers;
    gServers = nullptr;
  }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ServersEnvironment);

class UrlRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gServers) gServers = new Servers;
    ASSERT_TRUE(gServers->ok) << "the local servers did not start";
    s = gServers;
  }
  Servers* s = nullptr;
};

TEST(ChunkListTest, FlattensInAppendOrder) {
  KTChunkList list;
  EXPECT_EQ(list.Flatten(), nullptr);
  std::string a(1024, 'a'), b(1024, 'b');
  list.Append(a.data(), a.size(), true);
  list.Append(b.data(), b.size(), true);
  list.Append("tail!", 5, false);
  EXPECT_EQ(list.GetTotal(), 2053u);
  std::unique_ptr<unsigned char[]> flat(list.Flatten());
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(flat.get()), 2053), a + b + "tail!");
  list.Clear();
  EXPECT_EQ(list.GetTotal(), 0u);
  EXPECT_EQ(list.Flatten(), nullptr);
}

TEST(NetworkOriginTest, OnlyAResourceFromTheNetworkIsKeptFromLocalFiles) {
  struct Case {
    const char16_t* referrer;
    const char16_t* target;
    bool refused;
  } cases[] = {
      {u"http://h/d.xml", u"file:///etc/passwd", true},
      {u"HTTPS://h/d.xml", u"FILE:/etc/passwd", true},
      {u"ftp://h/d.xml", u"/etc/passwd", true},
      {u"gopher://h/d.xml", u"local.dtd", true},
      {u"http://h/d.xml", u"//server/share/x", true},
      {u"http://h/d.xml", u"file:x.ent", true},
      {u"http://h/d.xml", u"C:/x.ent", true},  // a drive letter is no scheme
      {u"http://h/d.xml", u"http://h/x.ent", false},
      {u"http://h/d.xml", u"ftp://other/x.ent", false},
      {u"/home/u/d.xml", u"file:///etc/passwd", false},
      {u"file:///home/u/d.xml", u"/etc/passwd", false},
      {u"d.xml", u"x.ent", false},
      {u"C:/u/d.xml", u"x.ent", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(KTUtf16ToUtf8(std::u16string(c.referrer) + u" -> " + c.target));
    EXPECT_EQ(KTNetworkReferenceToLocalFile(c.referrer, c.target), c.refused);
  }
  // The message names both, without the credentials of either.
  EXPECT_EQ(KTUtf16ToUtf8(KTNetworkReferenceRefusal(u"http://alice:pw@h/d.xml", u"file:///x").View()),
            "the local file file:///x may not be read by http://***@h/d.xml, which came from the network");
}

TEST(CredentialCacheTest, KeyedBySchemeHostAndPort) {
  KTCredentialCache& cache = KTCredentialCache::Global();
  cache.Store({kInetServiceHttps, u"cache.test", 443}, {u"u1", u"p1", u"pu", u"pp"});
  EXPECT_EQ(cache.Find({kInetServiceHttp, u"cache.test", 443}), nullptr);
  EXPECT_EQ(cache.Find({kInetServiceHttps, u"cache.test", 8443}), nullptr);
  EXPECT_EQ(cache.Find({kInetServiceHttps, u"Cache.test", 443}), nullptr);
  const KTCredentialEntry* entry = cache.Find({kInetServiceHttps, u"cache.test", 443});
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->proxyUser, u"pu");
  // A later store replaces all four strings, empty proxy ones included.
  cache.Store({kInetServiceHttps, u"cache.test", 443}, {u"u2", u"p2", u"", u""});
  entry = cache.Find({kInetServiceHttps, u"cache.test", 443});
  EXPECT_EQ(entry->user, u"u2");
  EXPECT_TRUE(entry->proxyUser.IsEmpty());
}

TEST(CredentialDialogTest, WithoutPrompterTheDialogIsUnavailable) {
  KTProxyPasswordDialog server(false), proxy(true);
  EXPECT_EQ(server.DoModal(), kDialogUnavailable);
  EXPECT_NE(KTString(server.GetCaption()), KTString(proxy.GetCaption()));
}

TEST(UrlRequestOptionsTest, OpenFlagsAndUnsplittableURL) {
  KTUrlRequest request;
  request.SetInteractive(false);
  KTString pu, pp;
  uint32_t flags = 0;
  ASSERT_TRUE(request.PrepareRequest(u"http://h.test/x", pu, pp, flags));
  EXPECT_EQ(flags, 0x00400002u);
  request.SetUseCache(false);
  ASSERT_TRUE(request.PrepareRequest(u"http://h.test/x", pu, pp, flags));
  EXPECT_EQ(flags, 0x80400002u);

  EXPECT_FALSE(request.Read(u"not a url"));
  EXPECT_EQ(request.GetLastMessageId(), 7700u);
  EXPECT_NE(request.GetLastMessage().Find(u"not a url"), -1);
}

TEST(UrlRequestOptionsTest, TakeResponseDetachHandsTheBlockOver) {
  KTTempDir dir;
  KTWriteFileBytes(dir.Path() + "/f.bin", "abc");
  KTUrlRequest request;
  ASSERT_TRUE(request.Read(KTString(std::u16string_view(KTUtf8ToUtf16("file://" + dir.Path() + "/f.bin")))));
  unsigned char* kept = request.TakeResponse(false);
  EXPECT_EQ(request.TakeResponse(false), kept);
  std::unique_ptr<unsigned char[]> taken(request.TakeResponse(true));
  EXPECT_EQ(taken.get(), kept);
  EXPECT_EQ(request.TakeResponse(true), nullptr);
  EXPECT_EQ(request.GetResponseSize(), 3u);
}

TEST_F(UrlRequestTest, HttpStatusesAndFailuresGiveTheirMessages) {
  struct Case {
    std::string url;
    bool ok;
    unsigned message;
    const char16_t* messageHolds;
    std::string body;
  } cases[] = {
      {s->Http("/files/doc.xml"), true, 0, nullptr, "<doc>hello</doc>"},
      {s->Http("/files/empty.xml"), true, 0, nullptr, ""},
      {s->Http("/files/missing.xml"), false, 7710, u"404", ""},
      {s->Http("/status/500"), false, 7710, u"500", "body of 500"},
      {s->Http("/status/401"), false, 7710, u"401", ""},
      {"http://127.0.0.1:" + std::to_string(KTClosedPort()) + "/x", false, 7714,
       u"connection", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    KTUrlRequest request;
    request.SetInteractive(false);
    EXPECT_EQ(request.Read(K(c.url)), c.ok);
    EXPECT_EQ(request.GetLastMessageId(), c.message);
    if (c.messageHolds) {
      EXPECT_NE(request.GetLastMessage().Find(c.messageHolds), -1)
          << KTUtf16ToUtf8(request.GetLastMessage().View());
    }
    EXPECT_EQ(Body(request), c.body);
    EXPECT_EQ(request.GetResponseSize(), c.body.size());
  }
}

TEST_F(UrlRequestTest, LimitsEndAFetchWithAMessageThatNamesThem) {
  struct Case {
    const char* path;
    long deadlineSeconds;
    uint64_t maxBytes;
    const char16_t* messageHolds;
  } cases[] = {
      // One byte every 0.9 s, for ever: under the low-speed guard.
      {"/trickle", 2, 0, u"did not end within the limit of 2 seconds"},
      // A chunked body that never ends.
      {"/endless", 0, 1 << 20, u"larger than the limit of 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const KTInternetLimits saved = KTGetInternetLimits();
    KTResetTransferTime();  // the whole deadline for this fetch
    if (c.deadlineSeconds) KTGetInternetLimits().deadlineSeconds = c.deadlineSeconds;
    if (c.maxBytes) KTGetInternetLimits().maxResponseBytes = c.maxBytes;
    KTUrlRequest request;
    request.SetInteractive(false);
    bool ok = request.Read(K(s->Http(c.path)));
    KTGetInternetLimits() = saved;
    EXPECT_FALSE(ok);
    EXPECT_EQ(request.GetLastMessageId(), 7714u);
    EXPECT_NE(request.GetLastMessage().Find(c.messageHolds), -1)
        << KTUtf16ToUtf8(request.GetLastMessage().View());
    EXPECT_EQ(request.TakeResponse(false), nullptr);
  }
}

TEST(UrlTextTest, CredentialsAreMaskedOrDropped) {
  struct Case {
    const char16_t* url;
    const char16_t* shown;
    const char16_t* bare;
  } cases[] = {
      {u"http://alice:s3cret@h:8080/a@b?q=@", u"http://***@h:8080/a@b?q=@", u"http://h:8080/a@b?q=@"},
      {u"FTP://alice@h", u"FTP://***@h", u"FTP://h"},
      {u"http://a:b@c@h/x", u"http://***@h/x", u"http://h/x"},
      {u"file://u:p@otherhost/tmp/x.xml", u"file://***@otherhost/tmp/x.xml", u"file://otherhost/tmp/x.xml"},
      {u"http://h/path@x", u"http://h/path@x", u"http://h/path@x"},
      {u"http://h?to=a@b", u"http://h?to=a@b", u"http://h?to=a@b"},
      {u"mailto:someone@h", u"mailto:someone@h", u"mailto:someone@h"},
      {u"/tmp/a@b.xml", u"/tmp/a@b.xml", u"/tmp/a@b.xml"},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(KTUtf16ToUtf8(c.url));
    EXPECT_EQ(KTUrlForMessage(c.url).View(), std::u16string_view(c.shown));
    EXPECT_EQ(KTUrlWithoutCredentials(c.url).View(), std::u16string_view(c.bare));
  }
}

TEST(UrlTextTest, CredentialsOfEveryUrlInAMessageAreMasked) {
  struct Case {
    const char16_t* text;
    const char16_t* shown;
  } cases[] = {
      {u"could not read \"http://a:b@h/x.dtd\" declared in ftp://u@g/y.xml: no such file",
       u"could not read \"http://***@h/x.dtd\" declared in ftp://***@g/y.xml: no such file"},
      {u"http://a:b@h, line 3", u"http://***@h, line 3"},
      {u"at http://a:b@h", u"at http://***@h"},
      {u"http://a:b@c@h/x and http://h/p@q", u"http://***@h/x and http://h/p@q"},
      {u"http://h mail me@home", u"http://h mail me@home"},
      {u"\"http://h\"@x", u"\"http://h\"@x"},
      {u"<http://a@h>", u"<http://***@h>"},
      {u"no URL: a@b", u"no URL: a@b"},
      {u"://@", u"://***@"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(KTUtf16ToUtf8(c.text));
    EXPECT_EQ(KTTextForMessage(c.text).View(), std::u16string_view(c.shown));
  }
}

TEST_F(UrlRequestTest, CredentialsInTheUrlShowInNoMessage) {
  std::string closed = std::to_string(KTClosedPort());
  std::string httpHost = "127.0.0.1:" + std::to_string(s->http.Port());
  const std::string urls[] = {
      "http://alice:s3cret@" + httpHost + "/files/missing.xml",
      "http://alice:s3cret@127.0.0.1:" + closed + "/x.xml",
      "ftp://alice:s3cret@127.0.0.1:" + closed + "/x.xml",
      "http://alice:s3cret@/x.xml",
      "file://alice:s3cret@localhost" + s->root + "/missing.xml",
      "file://alice:s3cret@otherhost" + s->root + "/doc.xml",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    KTUrlRequest request;
    request.SetInteractive(false);
    EXPECT_FALSE(request.Read(K(url)));
    std::string message = KTUtf16ToUtf8(request.GetLastMessage().View());
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_EQ(message.find("alice"), std::string::npos) << message;
  }
}

TEST_F(UrlRequestTest, ServerCredentialsArePromptedOnceAndRemembered) {
  std::string path = "/auth/ann/s3cret/doc.xml";
  std::string url = s->Http(path);
  int before = s->Requests("http.log", "GET " + path);
  {
    // No prompter: the dialog cannot be shown, so the fetch fails after one
    // request, with a message, and nothing waits for input.
    KTUrlRequest request;
    EXPECT_FALSE(request.Read(K(url)));
    EXPECT_EQ(request.GetLastMessageId(), 7710u);
    EXPECT_EQ(s->Requests("http.log", "GET " + path), before + 1);
  }
  {
    ScriptedPrompter prompter({{kDialogCancel, u"", u""}});
    KTUrlRequest request;
    EXPECT_FALSE(request.Read(K(url)));
    EXPECT_EQ(request.GetLastMessageId(), 0u) << "a cancel by the user needs no message";
  }
  {
    ScriptedPrompter prompter({{kDialogOk, u"x", u"y"}});
    KTUrlRequest request;
    request.SetInteractive(false);
    EXPECT_FALSE(request.Read(K(url)));
    EXPECT_TRUE(prompter.prompts.empty()) << "no prompt when not interactive";
  }
  before = s->Requests("http.log", "GET " + path);
  ScriptedPrompter prompter({{kDialogOk, u"ann", u"s3cret"}});
  KTUrlRequest request;
  ASSERT_TRUE(request.Read(K(url)));
  EXPECT_EQ(Body(request), "<doc>hello</doc>");
  EXPECT_EQ(s->Requests("http.log", "GET " + path), before + 2);
  ASSERT_EQ(prompter.prompts.size(), 1u);
  EXPECT_FALSE(prompter.prompts[0].proxy);
  EXPECT_EQ(prompter.prompts[0].server, u"127.0.0.1");
  EXPECT_EQ(prompter.prompts[0].object, K(path));
  EXPECT_EQ(request.GetUser(), u"ann");

  // The next request to this scheme, host and port finds them in the cache.
  KTUrlRequest again;
  again.SetInteractive(false);
  ASSERT_TRUE(again.Read(K(url)));
  EXPECT_EQ(again.GetUser(), u"ann");
  EXPECT_EQ(again.GetPassword(), u"s3cret");
  EXPECT_NE(KTCredentialCache::Global().Find(
                {kInetServiceHttp, u"127.0.0.1", static_cast<uint16_t>(s->http.Port())}),
            nullptr);
  EXPECT_EQ(KTCredentialCache::Global().Find(
                {kInetServiceHttps, u"127.0.0.1", static_cast<uint16_t>(s->http.Port())}),
            nullptr);

  // Credentials the caller gives are used as they are, not the cache's.
  KTUrlRequest given(u"ann", u"wrong");
  given.SetInteractive(false);
  EXPECT_FALSE(given.Read(K(url)));
  EXPECT_EQ(given.GetLastMessageId(), 7710u);
}

// Sets http_proxy to the local proxy for the life of the object.
struct ProxyEnvironment {
  explicit ProxyEnvironment(int port) {
    for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY", "HTTP_PROXY"}) {
      const char* value = getenv(name);
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(UrlRequestTest, ProxyCredentialsMayBePromptedTwice) {
  ProxyEnvironment proxy(s->proxy.Port());
  // The proxy answers for any host, so no name is ever resolved.
  std::string url = "http://origin.test/files/doc.xml";
  {
    KTUrlRequest request;
    int before = s->Requests("proxy.log", "GET ");
    EXPECT_FALSE(request.Read(K(url)));
    EXPECT_EQ(request.GetLastMessageId(), 7710u);
    EXPECT_NE(request.GetLastMessage().Find(u"407"), -1);
    EXPECT_EQ(s->Requests("proxy.log", "GET "), before + 1);
  }
  int before = s->Requests("proxy.log", "GET ");
  ScriptedPrompter prompter({{kDialogOk, u"pu", u"typo"}, {kDialogOk, u"pu", u"pp"}});
  KTUrlRequest request;
  ASSERT_TRUE(request.Read(K(url))) << KTUtf16ToUtf8(request.GetLastMessage().View());
  EXPECT_EQ(Body(request), "<doc>hello</doc>");
  EXPECT_EQ(s->Requests("proxy.log", "GET "), before + 3);
  ASSERT_EQ(prompter.prompts.size(), 2u);
  EXPECT_TRUE(prompter.prompts[0].proxy);
  EXPECT_TRUE(prompter.prompts[1].proxy);
}

TEST_F(UrlRequestTest, ConfirmedServerPromptGetsOneMoreSendOnly) {
  // Wrong credentials typed in: the second 401 is final, no second prompt.
  std::string path = "/auth/cid/pw9/doc.xml";
  int before = s->Requests("http.log", "GET " + path);
  ScriptedPrompter prompter({{kDialogOk, u"cid", u"bad"}, {kDialogOk, u"cid", u"pw9"}});
  KTUrlRequest request(u"cid", u"worse");  // given: the cache is not asked
  EXPECT_FALSE(request.Read(K(s->Http(path))));
  EXPECT_EQ(request.GetLastMessageId(), 7710u);
  EXPECT_NE(request.GetLastMessage().Find(u"401"), -1);
  EXPECT_EQ(prompter.prompts.size(), 1u);
  EXPECT_EQ(s->Requests("http.log", "GET " + path), before + 2);
  const KTCredentialEntry* entry = KTCredentialCache::Global().Find(
      {kInetServiceHttp, u"127.0.0.1", static_cast<uint16_t>(s->http.Port())});
  EXPECT_TRUE(entry == nullptr || entry->user != u"cid")
      << "credentials that failed are not remembered";
}

TEST_F(UrlRequestTest, ProxyPromptMayBeFollowedByOneMorePrompt) {
  ProxyEnvironment proxy(s->proxy.Port());
  struct Case {
    const char* url;  // hosts of their own, so that no case finds another's cache entry
    std::vector<ScriptedPrompter::Answer> answers;
    bool ok;
    std::vector<bool> promptIsProxy;
  } cases[] = {
      // 407, then 401 from the server behind the proxy, then 200.
      {"http://origin-a.test/auth/cid/pw9/doc.xml",
       {{kDialogOk, u"pu", u"pp"}, {kDialogOk, u"cid", u"pw9"}}, true, {true, false}},
      // 407, 401, and the third answer is final even though it is 401 again.
      {"http://origin-b.test/auth/cid/pw9/doc.xml",
       {{kDialogOk, u"pu", u"pp"}, {kDialogOk, u"cid", u"bad"}, {kDialogOk, u"cid", u"pw9"}},
       false, {true, false}},
      // Three 407 answers: two prompts, three sends, then a failure.
      {"http://origin-c.test/files/doc.xml",
       {{kDialogOk, u"pu", u"x"}, {kDialogOk, u"pu", u"y"}, {kDialogOk, u"pu", u"pp"}}, false,
       {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    int before = s->Requests("proxy.log", std::string("GET ") + c.url);
    ScriptedPrompter prompter(c.answers);
    KTUrlRequest request;
    EXPECT_EQ(request.Read(K(c.url)), c.ok) << KTUtf16ToUtf8(request.GetLastMessage().View());
    EXPECT_EQ(s->Requests("proxy.log", std::string("GET ") + c.url), before + 3);
    std::vector<bool> kinds;
    for (const auto& seen : prompter.prompts) kinds.push_back(seen.proxy);
    EXPECT_EQ(kinds, c.promptIsProxy);
    if (c.ok) {
      EXPECT_EQ(Body(request), "<doc>hello</doc>");
    } else {
      EXPECT_EQ(request.GetLastMessageId(), 7710u);
    }
  }
}

TEST_F(UrlRequestTest, PutKeepsTheAnswerWithAZeroByteBehindIt) {
  std::string bytes = KTPatternBytes(3000);
  KTUrlRequest request;
  ASSERT_TRUE(request.Write(K(s->Http("/up/sent.bin")),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                            u"PUT", u"application/octet-stream"));
  EXPECT_EQ(KTReadFileBytes(s->root + "/put/sent.bin"), bytes);
  EXPECT_EQ(request.GetResponseSize(), 11u);
  const unsigned char* block = request.TakeResponse(false);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 12), std::string("stored 3000\0", 12));

  KTUrlRequest mkcol;
  mkcol.SetInteractive(false);
  EXPECT_FALSE(mkcol.Write(K(s->Http("/status/404")), nullptr, 0, u"MKCOL", u"text/xml"));
  EXPECT_EQ(mkcol.GetLastMessageId(), 7715u);
  KTUrlRequest lower;
  lower.SetInteractive(false);
  EXPECT_FALSE(lower.Write(K(s->Http("/status/404")), nullptr, 0, u"mkcol", u"text/xml"));
  EXPECT_EQ(lower.GetLastMessageId(), 7710u);
}

TEST_F(UrlRequestTest, FtpDownloadAndUploadWithAndWithoutLogin) {
  std::string bytes = KTPatternBytes(100 * 1024);
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  {
    KTUrlRequest request;
    ASSERT_TRUE(request.Read(K(s->Ftp(s->ftpAnonymous, "/doc.xml"))));
    EXPECT_EQ(Body(request), "<doc>hello</doc>");
    KTUrlRequest up;
    ASSERT_TRUE(up.Write(K(s->Ftp(s->ftpAnonymous, "/anon%20up.bin")), data, bytes.size(), u"PUT",
                         u"text/xml"));
    EXPECT_EQ(KTReadFileBytes(s->root + "/anon up.bin"), bytes);
  }
  {
    KTUrlRequest request(u"bob", u"pw1");
    ASSERT_TRUE(request.Read(K(s->Ftp(s->ftpUser, "/data.bin"))));
    EXPECT_EQ(Body(request), KTPatternBytes(70000));
    KTUrlRequest up(u"bob", u"pw1");
    ASSERT_TRUE(up.Write(K(s->Ftp(s->ftpUser, "/user-up.bin")), data, bytes.size(), u"PUT",
                         u"text/xml"));
    EXPECT_EQ(KTReadFileBytes(s->root + "/user-up.bin"), bytes);
  }
  {
    KTUrlRequest missing;
    missing.SetInteractive(false);
    EXPECT_FALSE(missing.Read(K(s->Ftp(s->ftpAnonymous, "/missing.xml"))));
    EXPECT_EQ(missing.GetLastMessageId(), 7705u);
    EXPECT_NE(missing.GetLastMessage().Find(u"550"), -1);
  }
  // A folder is not a document: no listing comes back in its place.
  std::filesystem::create_directories(s->root + "/folder");
  for (const char* path : {"/folder/", "/", ""}) {
    SCOPED_TRACE(path);
    KTUrlRequest folder;
    folder.SetInteractive(false);
    EXPECT_FALSE(folder.Read(K(s->Ftp(s->ftpAnonymous, path))));
    EXPECT_EQ(folder.GetLastMessageId(), 7705u);
    EXPECT_EQ(folder.TakeResponse(false), nullptr);
  }
}

TEST_F(UrlRequestTest, RefusedFtpLoginPromptsAndRetries) {
  std::string url = s->Ftp(s->ftpUser, "/doc.xml");
  {
    // An upload whose login is refused asks once; a cancel ends it quietly.
    ScriptedPrompter cancel({{kDialogCancel, u"", u""}});
    KTUrlRequest up(u"bob", u"wrong");
    EXPECT_FALSE(up.Write(K(s->Ftp(s->ftpUser, "/never.bin")),
                          reinterpret_cast<const unsigned char*>("x"), 1, u"PUT", u"text/xml"));
    ASSERT_EQ(cancel.prompts.size(), 1u);
    EXPECT_FALSE(cancel.prompts[0].proxy);
    EXPECT_EQ(up.GetLastMessageId(), 0u);
    EXPECT_FALSE(std::filesystem::exists(s->root + "/never.bin"));
  }
  {
    KTUrlRequest refused(u"bob", u"wrong");
    EXPECT_FALSE(refused.Read(K(url)));
    EXPECT_EQ(refused.GetLastMessageId(), 7709u);
    EXPECT_NE(refused.GetLastMessage().Find(u"login"), -1);
  }
  ScriptedPrompter prompter({{kDialogOk, u"bob", u"still wrong"}, {kDialogOk, u"bob", u"pw1"}});
  KTUrlRequest request(u"bob", u"wrong");
  ASSERT_TRUE(request.Read(K(url)));
  EXPECT_EQ(Body(request), "<doc>hello</doc>");
  EXPECT_EQ(prompter.prompts.size(), 2u);
  EXPECT_FALSE(prompter.prompts[0].proxy);
  EXPECT_EQ(request.GetUser(), u"bob");
  EXPECT_EQ(request.GetPassword(), u"pw1");

  KTUrlRequest closed;
  closed.SetInteractive(false);
  EXPECT_FALSE(closed.Read(K("ftp://127.0.0.1:" + std::to_string(KTClosedPort()) + "/x")));
  EXPECT_EQ(closed.GetLastMessageId(), 7709u);
}

TEST_F(UrlRequestTest, FtpListDeleteAndMakeFolder) {
  std::filesystem::create_directories(s->root + "/ops/inner");
  KTWriteFileBytes(s->root + "/ops/f.txt", "f");
  KTUrlRequest request(u"bob", u"pw1");
  request.SetInteractive(false);
  KTString pu, pp;
  uint32_t flags;
  ASSERT_TRUE(request.PrepareRequest(K(s->Ftp(s->ftpUser, "/ops/")), pu, pp, flags));
  ASSERT_TRUE(request.FtpRequest(1, nullptr, 0));
  std::string listing(reinterpret_cast<const char*>(request.TakeResponse(false)),
                      request.GetResponseSize() + 1);
  EXPECT_TRUE(listing == std::string("Dinner\nFf.txt\n\0", 15) ||
              listing == std::string("Ff.txt\nDinner\n\0", 15))
      << listing;

  // A folder named without its trailing '/' is tried as a file first, then
  // as a folder after the server's refusal.
  ASSERT_TRUE(request.PrepareRequest(K(s->Ftp(s->ftpUser, "/ops/inner")), pu, pp, flags));
  EXPECT_TRUE(request.FtpRequest(3, nullptr, 0));
  EXPECT_FALSE(std::filesystem::exists(s->root + "/ops/inner"));
  ASSERT_TRUE(request.PrepareRequest(K(s->Ftp(s->ftpUser, "/ops/f.txt")), pu, pp, flags));
  EXPECT_TRUE(request.FtpRequest(3, nullptr, 0));
  EXPECT_FALSE(request.FtpRequest(3, nullptr, 0));
  EXPECT_EQ(request.GetLastMessageId(), 7707u);

  ASSERT_TRUE(request.PrepareRequest(K(s->Ftp(s->ftpUser, "/ops/made")), pu, pp, flags));
  EXPECT_TRUE(request.FtpRequest(4, nullptr, 0));
  EXPECT_TRUE(std::filesystem::is_directory(s->root + "/ops/made"));
  EXPECT_FALSE(request.FtpRequest(4, nullptr, 0));
  EXPECT_EQ(request.GetLastMessageId(), 7708u);
  EXPECT_FALSE(request.FtpRequest(9, nullptr, 0));
  EXPECT_EQ(request.GetLastMessageId(), 7709u);
}

TEST(UrlRequestCacheTest, OnlyCompleteCredentialsAreRemembered) {
  KTTempDir dir;
  KTWriteFileBytes(dir.Path() + "/f.txt", "x");
  KTUrlRequest request(u"someone", u"");
  ASSERT_TRUE(request.Read(K("file://" + dir.Path() + "/f.txt")));
  EXPECT_EQ(KTCredentialCache::Global().Find({kInetServiceFile, u"", 0}), nullptr);
}

TEST_F(UrlRequestTest, GopherAndFileURLsReturnTheFileBytes) {
  std::string bytes = KTReadFileBytes(s->root + "/data.bin");
  for (const std::string& url :
       {"gopher://127.0.0.1:" + std::to_string(s->gopher.Port()) + "/9/data.bin",
        "file://" + s->root + "/data.bin"}) {
    SCOPED_TRACE(url);
    KTUrlRequest request;
    ASSERT_TRUE(request.Read(K(url)));
    EXPECT_EQ(request.GetResponseSize(), bytes.size());
    EXPECT_EQ(Body(request), bytes);
  }
  KTUrlRequest empty;
  ASSERT_TRUE(empty.Read(K("file://" + s->root + "/empty.xml")));
  EXPECT_EQ(empty.TakeResponse(false), nullptr);
  EXPECT_EQ(empty.GetResponseSize(), 0u);

  KTUrlRequest missing;
  missing.SetInteractive(false);
  EXPECT_FALSE(missing.Read(K("file://" + s->root + "/missing.xml")));
  EXPECT_EQ(missing.GetLastMessageId(), 7702u);

  KTUrlRequest mail;
  mail.SetInteractive(false);
  EXPECT_FALSE(mail.Read(u"mailto:someone@h.test"));
  EXPECT_EQ(mail.GetLastMessageId(), 7702u);
}

TEST(UrlRequestHttpsTest, GetOverHttpsWithTheTestAuthority) {
  KTTempDir dir;
  KTWriteFileBytes(dir.Path() + "/root/doc.xml", "<secure/>");
  KTTestServer server;
  ASSERT_TRUE(server.Start("https", {"--root", dir.Path() + "/root", "--dir", dir.Path()}));
  std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/files/doc.xml";
  {
    KTUrlRequest untrusted;
    untrusted.SetInteractive(false);
    EXPECT_FALSE(untrusted.Read(K(url))) << "the test certificate is in no system store";
    EXPECT_EQ(untrusted.GetLastMessageId(), 7714u);
  }
  setenv(kInetCaBundleVariable, (dir.Path() + "/cert.pem").c_str(), 1);
  KTUrlRequest request;
  bool ok = request.Read(K(url));
  unsetenv(kInetCaBundleVariable);
  ASSERT_TRUE(ok) << KTUtf16ToUtf8(request.GetLastMessage().View());
  EXPECT_EQ(Body(request), "<secure/>");
}

TEST_F(UrlRequestTest, FileURLWrite) {
  std::string bytes = KTPatternBytes(5000);
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  KTUrlRequest request;
  ASSERT_TRUE(request.Write(K("file://" + s->dir.Path() + "/written%20file.bin"), data,
                            bytes.size(), u"PUT", u"text/xml"));
  EXPECT_EQ(KTReadFileBytes(s->dir.Path() + "/written file.bin"), bytes);
  KTUrlRequest bad;
  bad.SetInteractive(false);
  EXPECT_FALSE(bad.Write(K("file://" + s->dir.Path() + "/no/such/folder/x.bin"), data,
                         bytes.size(), u"PUT", u"text/xml"));
  EXPECT_EQ(bad.GetLastMessageId(), 7704u);
}

TEST_F(UrlRequestTest, FileURLOnAnotherHostIsNeitherReadNorWritten) {
  // The path exists on this machine; the URL names another one's.
  std::string path = s->dir.Path() + "/elsewhere.xml";
  KTWriteFileBytes(path, "<here/>");
  std::string bytes = "<sent/>";
  KTUrlRequest write;
  write.SetInteractive(false);
  EXPECT_FALSE(write.Write(K("file://otherhost" + path), reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size(), u"PUT", u"text/xml"));
  EXPECT_EQ(write.GetLastMessageId(), 7704u);
  EXPECT_NE(write.GetLastMessage().Find(u"otherhost"), -1);
  EXPECT_EQ(KTReadFileBytes(path), "<here/>");

  KTUrlRequest read;
  read.SetInteractive(false);
  EXPECT_FALSE(read.Read(K("file://otherhost" + path)));
  EXPECT_EQ(read.GetLastMessageId(), 7702u);
  EXPECT_NE(read.GetLastMessage().Find(u"names the host \"otherhost\""), -1)
      << KTUtf16ToUtf8(read.GetLastMessage().View());
  EXPECT_EQ(read.TakeResponse(false), nullptr);

  KTUrlRequest local;
  ASSERT_TRUE(local.Read(K("file://localhost" + path)));
  EXPECT_EQ(Body(local), "<here/>");
}

}  // namespace
