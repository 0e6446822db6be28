// Tests of http/IdHTTPHeaderInfo.cpp and http/IdMetaHTTPEquiv.cpp: header records,
// status line, ranges, meta headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "desktop/DateTime.h"
#include "http/IdGlobalProtocols.h"
#include "http/IdHTTPHeaderInfo.h"
#include "streams/Streams.h"
#include "tests/support/ZoneGuard.h"

namespace vto {
namespace {

using Lines = std::vector<std::string>;

const std::string kAccept =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const std::string kUserAgent = "User-Agent: Mozilla/3.0 (compatible; Tavo Library)";

class UtcZone : public ::testing::Test {
 protected:
  vto::testing::ZoneGuard zone_{"UTC"};
};

// ---- Composing request headers -------------------------------------------------

TEST(RequestHeaders, FreshRecordGivesTwoLines) {
  TIdHTTPRequest r;
  r.SetHeaders();
  EXPECT_EQ(r.RawHeaders().Lines(), (Lines{kAccept, kUserAgent}));
  EXPECT_EQ(r.UserAgent(), TIdRequestHeaderInfo::DefaultUserAgent());
  EXPECT_FALSE(r.BasicAuthentication());
  EXPECT_EQ(r.Authentication(), nullptr);
}

TEST(RequestHeaders, DownloadRecordSendsBasicForEmptyCredentials) {
  TIdHTTPRequest r;
  r.SetBasicAuthentication(true);
  r.SetHost("veltra.example.com");
  r.SetHeaders();
  const Lines want{"Host: veltra.example.com", kAccept, kUserAgent, "Authorization: Basic Og=="};
  EXPECT_EQ(r.RawHeaders().Lines(), want);
  // The object made on the first call is kept and reused as it stands.
  TIdAuthentication* basic = r.Authentication();
  ASSERT_NE(basic, nullptr);
  EXPECT_NE(dynamic_cast<TIdBasicAuthentication*>(basic), nullptr);
  r.SetUsername("later");
  r.SetHeaders();
  EXPECT_EQ(r.Authentication(), basic);
  EXPECT_EQ(r.RawHeaders().Lines(), want);
}

TEST(RequestHeaders, BasicCredentialsAndCharsets) {
  TIdHTTPRequest r;
  r.SetBasicAuthentication(true);
  r.SetUsername("Aladdin");
  r.SetPassword("open sesame");
  r.SetHeaders();
  EXPECT_EQ(r.RawHeaders().Values("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(r.Authentication()->Username(), "Aladdin");
  EXPECT_EQ(r.Authentication()->Password(), "open sesame");

  // Blanks around a password are part of it.
  TIdHTTPRequest spaced;
  spaced.SetBasicAuthentication(true);
  spaced.SetUsername(" u");
  spaced.SetPassword("pw  ");
  spaced.SetHeaders();
  EXPECT_EQ(spaced.RawHeaders().Values("Authorization"), "Basic IHU6cHcgIA==");
  EXPECT_EQ(spaced.Authentication()->Password(), "pw  ");

  TIdBasicAuthentication b;
  b.SetUsername("\xC3\xA9");                    // U+00E9
  EXPECT_EQ(b.Authentication(), "Basic 6To=");  // one byte per character
  b.SetCharset("UTF-8");
  EXPECT_EQ(b.Authentication(), "Basic w6k6");
  b.SetCharset("no-such-charset");
  b.SetUsername("\xE2\x82\xAC");  // U+20AC: its low 8 bits
  EXPECT_EQ(b.Authentication(), "Basic rDo=");
  b.SetCharset("us-ascii");
  EXPECT_EQ(b.Authentication(), "Basic Pzo=");  // "?:"
}

// An independent encoder: coreutils base64.
TEST(RequestHeaders, BasicValueAgreesWithCoreutilsBase64) {
  if (std::system("base64 --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "base64 is not installed";
  std::mt19937 rng(31);
  const std::string file = ::testing::TempDir() + "/http_basic_credentials";
  for (int round = 0; round < 40; ++round) {
    std::string user, password;
    for (int n = rng() % 12; n > 0; --n) user.push_back(static_cast<char>('!' + rng() % 94));
    if (user.find(':') != std::string::npos) user.erase(user.find(':'));
    for (int n = rng() % 20; n > 0; --n) password.push_back(static_cast<char>(' ' + rng() % 95));
    TIdHTTPRequest r;
    r.SetBasicAuthentication(true);
    r.SetUsername(user);
    r.SetPassword(password);
    r.SetHeaders();
    {
      std::ofstream out(file, std::ios::binary);
      out << user << ":" << password;
    }
    FILE* p = popen(("base64 -w0 " + file).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string encoded;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) encoded.append(buf, n);
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(r.RawHeaders().Values("Authorization"), "Basic " + encoded)
        << user << ":" << password;
  }
  std::remove(file.c_str());
}

TEST(RequestHeaders, CustomAuthenticationObjectAndEmptyValue) {
  struct Fixed : TIdAuthentication {
    std::string value;
    std::string Authentication() override { return value; }
    TIdAuthWhatsNext DoNext() override { return wnFail; }
  };
  TIdHTTPRequest r;
  auto fixed = std::make_unique<Fixed>();
  Fixed* raw = fixed.get();
  raw->value = "Custom abc";
  r.SetAuthentication(std::move(fixed));
  r.SetBasicAuthentication(true);
  r.SetHeaders();
  EXPECT_EQ(r.RawHeaders().Values("Authorization"), "Custom abc");
  raw->value.clear();
  r.SetHeaders();
  EXPECT_EQ(r.RawHeaders().IndexOfName("Authorization"), -1);
}

TEST_F(UtcZone, RequestHeadersInTheirOrder) {
  TIdHTTPRequest r;
  r.SetConnection("keep-alive");
  r.SetContentVersion("1");
  r.SetContentDisposition("inline");
  r.SetContentEncoding("gzip");
  r.SetContentLanguage("de");
  r.SetContentType("text/plain; charset=utf-8; format=flowed");
  r.SetContentLength(0);
  r.SetCacheControl("no-cache");
  r.SetDate(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"));
  r.SetETag("\"e\"");
  r.SetExpires(ParseHttpDate("Mon, 07 Nov 1994 08:49:37 GMT"));
  r.SetPragma("no-cache");
  r.SetTransferEncoding("chunked");
  r.CustomHeaders().Add("X-Test: 1");
  r.CustomHeaders().Add("user-agent: X");
  r.SetProxyConnection("close");
  r.SetHost("h:8443");
  r.SetAcceptCharSet("utf-8");
  r.SetAcceptEncoding("identity");
  r.SetAcceptLanguage("en");
  r.SetFrom("a@b");
  r.SetReferer("https://r/");
  r.SetRange("bytes=0-499, 500-,-200");
  r.SetLastModified(ParseHttpDate("Sat, 05 Nov 1994 08:49:37 GMT"));
  r.SetMethodOverride("PUT");
  r.SetHeaders();
  const Lines want{"Connection: keep-alive",
                   "Content-Version: 1",
                   "Content-Disposition: inline",
                   "Content-Encoding: gzip",
                   "Content-Language: de",
                   "Content-Type: text/plain; format=flowed; charset=utf-8",
                   "Content-Length: 0",
                   "Cache-control: no-cache",
                   "Date: Sun, 06 Nov 1994 08:49:37 GMT",
                   "ETag: \"e\"",
                   "Expires: Mon, 07 Nov 1994 08:49:37 GMT",
                   "Pragma: no-cache",
                   "Transfer-Encoding: chunked",
                   "X-Test: 1",
                   "User-Agent: Mozilla/3.0 (compatible; Tavo Library)",
                   "Proxy-Connection: close",
                   "Host: h:8443",
                   kAccept,
                   "Accept-Charset: utf-8",
                   "Accept-Encoding: identity",
                   "Accept-Language: en",
                   "From: a@b",
                   "Referer: https://r/",
                   "Range: bytes=0-499,500-,-200",
                   "If-Modified-Since: Sat, 05 Nov 1994 08:49:37 GMT",
                   "X-HTTP-Method-Override: PUT"};
  EXPECT_EQ(r.RawHeaders().Lines(), want);
  // An empty CharSet takes the charset parameter away.
  r.SetCharSet("");
  r.SetHeaders();
  EXPECT_EQ(r.RawHeaders().Values("Content-Type"), "text/plain; format=flowed");
}

TEST(RequestHeaders, NoValueBreaksItsLine) {
  TIdHTTPRequest r;
  r.SetHost("evil\r\nX-Injected: 1");
  r.SetReferer(std::string("a\rb\0c", 5));
  r.SetContentType("text/plain");
  r.SetCharSet("x\ny");
  r.CustomHeaders().Add("X-Custom: 1\r\nX-Injected: 2");
  r.SetHeaders();
  for (const auto& line : r.RawHeaders().Lines())
    EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << line;
  EXPECT_EQ(r.RawHeaders().Values("Host"), "evil  X-Injected: 1");
  EXPECT_EQ(r.RawHeaders().Values("Referer"), "a b c");
  EXPECT_EQ(r.RawHeaders().Values("Content-Type"), "text/plain; charset=\"x y\"");
  EXPECT_EQ(r.RawHeaders().IndexOfName("X-Injected"), -1);
}

TEST(RequestHeaders, ClearKeepsWhatTheClientSetOnce) {
  TIdHTTPRequest r;
  r.SetAccept("x/y");
  r.SetUserAgent("UA");
  r.SetAcceptEncoding("gzip");
  r.SetHost("h");
  r.SetUsername("u");
  r.SetBasicAuthentication(true);
  r.SetRange("bytes=1-2");
  r.SetMethodOverride("HEAD");
  r.SetPragma("p");
  r.SetContentLength(5);
  r.Clear();
  EXPECT_EQ(r.Accept(), std::string(TIdRequestHeaderInfo::kDefaultAccept));
  EXPECT_EQ(r.UserAgent(), "Mozilla/3.0 (compatible; Tavo Library)");
  EXPECT_EQ(r.AcceptEncoding(), "gzip");
  EXPECT_EQ(r.Host(), "h");
  EXPECT_EQ(r.Username(), "u");
  EXPECT_FALSE(r.BasicAuthentication());
  EXPECT_EQ(r.Range(), "");
  EXPECT_EQ(r.MethodOverride(), "");
  EXPECT_EQ(r.Pragma(), "p");
  EXPECT_EQ(r.ContentLength(), -1);
  EXPECT_TRUE(r.HasContentLength());  // left for the next parse to set
}

TEST(RequestHeaders, AssignCopiesFieldsAndLists) {
  TIdHTTPRequest a;
  a.SetHost("h");
  a.SetRange("bytes=1-");
  a.CustomHeaders().Add("X: 1");
  a.SetHeaders();
  TIdHTTPRequest b;
  b.Assign(a);
  EXPECT_EQ(b.Host(), "h");
  EXPECT_EQ(b.Range(), "bytes=1-");
  EXPECT_EQ(b.CustomHeaders().Lines(), a.CustomHeaders().Lines());
  EXPECT_EQ(b.RawHeaders().Lines(), a.RawHeaders().Lines());
}

TEST(RequestHeaders, ParsingAsAServerWould) {
  TIdRequestHeaderInfo r;
  r.RawHeaders().SetText(
      "Host: h\r\nAccept: */*\r\nRange: items=-5\r\nUser-Agent: T\r\nContent-Length: 3\r\n");
  r.ParseHeaders();
  EXPECT_EQ(r.Host(), "h");
  EXPECT_EQ(r.Accept(), "*/*");
  EXPECT_EQ(r.UserAgent(), "T");
  EXPECT_EQ(r.Ranges().Units(), "items");
  ASSERT_EQ(r.Ranges().Count(), 1);
  EXPECT_EQ(r.Ranges().Items(0).SuffixLength(), 5);
  EXPECT_EQ(r.ContentLength(), 3);
}

TEST(Ranges, TextBothWays) {
  TIdEntityRanges r;
  r.SetText("bytes=0-499, 500- , -200,,x-y, 7");
  ASSERT_EQ(r.Count(), 5);
  EXPECT_EQ(r.Items(0).StartPos(), 0);
  EXPECT_EQ(r.Items(0).EndPos(), 499);
  EXPECT_EQ(r.Items(1).StartPos(), 500);
  EXPECT_EQ(r.Items(1).EndPos(), -1);
  EXPECT_EQ(r.Items(2).SuffixLength(), 200);
  EXPECT_EQ(r.Items(3).StartPos(), -1);  // "x-y": nothing parses
  EXPECT_EQ(r.Items(4).StartPos(), 7);
  EXPECT_EQ(r.Text(), "bytes=0-499,500-,-200,7-");
  r.SetUnits("");
  EXPECT_EQ(r.Units(), "bytes");
  r.SetText("1-2");
  EXPECT_EQ(r.Text(), "bytes=1-2");
  r.SetText("");
  EXPECT_EQ(r.Text(), "");
  r.Add();
  EXPECT_EQ(r.Text(), "");
}

// ---- Reading response headers -------------------------------------------------

std::unique_ptr<TIdHTTPResponse> Parsed(const std::string& block) {
  auto r = std::make_unique<TIdHTTPResponse>();
  r->RawHeaders().SetText(block);
  r->ParseHeaders();
  return r;
}

TEST(ResponseHeaders, ContentLengthSyntax) {
  const std::pair<const char*, std::int64_t> cases[] = {{"abc", -1},
                                                        {" 42 ", 42},
                                                        {"0x10", 16},
                                                        {"-5", -5},
                                                        {"$1F", 31},
                                                        {"x1f", 31},
                                                        {"+7", 7},
                                                        {"", -1},
                                                        {"1 2", -1},
                                                        {"0x", -1},
                                                        {"99999999999999999999", -1}};
  for (const auto& [text, want] : cases) {
    TIdHTTPResponse r;
    r.RawHeaders().Add(std::string("Content-Length: ") + text);
    r.ParseHeaders();
    EXPECT_EQ(r.ContentLength(), want) << text;
    EXPECT_EQ(r.HasContentLength(), want >= 0) << text;
  }
  auto lower = Parsed("content-length: 10\r\n");
  EXPECT_EQ(lower->ContentLength(), 10);
  auto spaced = Parsed("Content-Length : 10\r\n");
  EXPECT_EQ(spaced->ContentLength(), -1);
}

TEST(ResponseHeaders, ContentTypeAndCharset) {
  const struct {
    const char* value;
    const char* type;
    const char* charset;
  } cases[] = {
      {"text/plain; charset=utf-8", "text/plain", "utf-8"},
      {"text/html", "text/html", "ISO-8859-1"},
      {"TEXT/XML", "TEXT/XML", "us-ascii"},
      {"text/rss+XML", "text/rss+XML", "us-ascii"},
      {"text/xml-external-parsed-entity", "text/xml-external-parsed-entity", "us-ascii"},
      {"text/html; charset=\"UTF-8\"; level=1", "text/html; level=1", "UTF-8"},
      {"application/x-java-jnlp-file", "application/x-java-jnlp-file", "previous"},
      {"application/xml", "application/xml", "previous"},
  };
  for (const auto& c : cases) {
    TIdHTTPResponse r;
    r.SetCharSet("previous");
    r.SetContentType(c.value);
    EXPECT_EQ(r.ContentType(), c.type) << c.value;
    EXPECT_EQ(r.CharSet(), c.charset) << c.value;
  }
  TIdHTTPResponse r;
  r.SetContentType("text/html");
  r.SetContentType("");
  EXPECT_EQ(r.ContentType(), "");
  EXPECT_EQ(r.CharSet(), "");
  auto absent = Parsed("Server: s\r\n");
  EXPECT_EQ(absent->ContentType(), "");
}

TEST(ResponseHeaders, ContentRange) {
  auto full = Parsed("Content-Range: bytes 21010-47021/47022\r\n");
  EXPECT_EQ(full->ContentRangeUnits(), "bytes");
  EXPECT_EQ(full->ContentRangeStart(), 21010);
  EXPECT_EQ(full->ContentRangeEnd(), 47021);
  EXPECT_EQ(full->ContentRangeInstanceLength(), 47022);
  EXPECT_TRUE(full->HasContentRange());
  EXPECT_TRUE(full->HasContentRangeInstance());
  auto star = Parsed("Content-Range: bytes */47022\r\n");
  EXPECT_EQ(star->ContentRangeStart(), -1);
  EXPECT_EQ(star->ContentRangeEnd(), -1);
  EXPECT_EQ(star->ContentRangeInstanceLength(), 47022);
  auto unknown = Parsed("Content-Range: bytes 0-1/*\r\n");
  EXPECT_EQ(unknown->ContentRangeEnd(), 1);
  EXPECT_FALSE(unknown->HasContentRangeInstance());
  auto none = Parsed("X: y\r\n");
  EXPECT_EQ(none->ContentRangeUnits(), "");
  EXPECT_FALSE(none->HasContentRange());
  auto junk = Parsed("Content-Range: junk\r\n");
  EXPECT_EQ(junk->ContentRangeUnits(), "junk");
  EXPECT_EQ(junk->ContentRangeStart(), -1);
}

TEST_F(UtcZone, DatesAndExpires) {
  const TDateTime before = Now();
  auto p = Parsed(
      "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nLast-Modified: Sat, 05 Nov 1994 08:49:37 GMT\r\n"
      "Expires: 3600\r\n");
  const TDateTime after = Now();
  EXPECT_EQ(FormatHttpDate(p->Date()), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(p->LastModified()), "Sat, 05 Nov 1994 08:49:37 GMT");
  EXPECT_GE(p->Expires(), before + 3599.0 / 86400);
  EXPECT_LE(p->Expires(), after + 3601.0 / 86400);

  auto noDate = Parsed("Expires: 0\r\n");
  EXPECT_GE(noDate->Date(), before);
  EXPECT_GE(noDate->Expires(), before);
  EXPECT_LE(noDate->Expires(), Now());
  EXPECT_EQ(noDate->LastModified(), 0);
  EXPECT_EQ(Parsed("Expires: -1\r\n")->Expires(), 0);
  EXPECT_EQ(Parsed("Expires: garbage\r\n")->Expires(), 0);
  EXPECT_EQ(Parsed("Date: garbage\r\n")->Date(), 0);
  EXPECT_EQ(FormatHttpDate(Parsed("Expires: Thu, 01 Dec 1994 16:00:00 GMT\r\n")->Expires()),
            "Thu, 01 Dec 1994 16:00:00 GMT");
  EXPECT_TRUE(std::isfinite(Parsed("Expires: 9223372036854775807\r\n")->Expires()));
}

TEST(ResponseHeaders, FieldsDuplicatesAndContinuations) {
  auto p = Parsed(
      "Set-Cookie: a=1\r\nLocation: /next\r\nServer: s\r\n  two\r\nWWW-Authenticate: Basic "
      "realm=\"x\"\r\nwww-authenticate: Digest x\r\nProxy-Authenticate: Basic\r\nSet-Cookie: "
      "b=2\r\nAccept-Ranges: bytes\r\nAccept-Patch: text/x\r\nETag: \"t\"\r\nPragma: no-cache\r\n"
      "Transfer-Encoding: chunked\r\nCache-control: private\r\nConnection: close\r\n"
      "Proxy-Connection: keep-alive\r\n");
  EXPECT_EQ(p->Location(), "/next");
  EXPECT_EQ(p->Server(), "s two");
  EXPECT_EQ(p->WWWAuthenticate().Lines(), (Lines{"Basic realm=\"x\"", "Digest x"}));
  EXPECT_EQ(p->ProxyAuthenticate().Lines(), (Lines{"Basic"}));
  EXPECT_EQ(p->AcceptRanges(), "bytes");
  EXPECT_EQ(p->AcceptPatch(), "text/x");
  EXPECT_EQ(p->ETag(), "\"t\"");
  EXPECT_EQ(p->Pragma(), "no-cache");
  EXPECT_EQ(p->TransferEncoding(), "chunked");
  EXPECT_EQ(p->CacheControl(), "private");
  EXPECT_EQ(p->Connection(), "close");
  EXPECT_EQ(p->ProxyConnection(), "keep-alive");
  EXPECT_EQ(p->RawHeaders().Values("Set-Cookie"), "a=1");
  Lines cookies;
  p->RawHeaders().Extract("Set-Cookie", &cookies);
  EXPECT_EQ(cookies, (Lines{"a=1", "b=2"}));
  // Clear: the entity part keeps Pragma and Transfer-Encoding, the response keeps
  // Proxy-Connection; the authenticate lists are emptied.
  p->Clear();
  EXPECT_EQ(p->RawHeaders().Count(), 0);
  EXPECT_EQ(p->Location(), "");
  EXPECT_EQ(p->Pragma(), "no-cache");
  EXPECT_EQ(p->TransferEncoding(), "chunked");
  EXPECT_EQ(p->ProxyConnection(), "keep-alive");
  EXPECT_EQ(p->WWWAuthenticate().Count(), 0);
  EXPECT_EQ(p->Date(), 0);
}

TEST(ResponseHeaders, ComposingAsAServerWould) {
  TIdResponseHeaderInfo r;
  r.SetContentRangeStart(0);
  r.SetContentRangeEnd(9);
  r.SetContentRangeInstanceLength(100);
  r.SetAcceptRanges("bytes");
  r.SetHeaders();
  EXPECT_EQ(r.RawHeaders().Lines(),
            (Lines{"Content-Range: bytes 0-9/100", "Accept-Ranges: bytes"}));
  r.SetContentRangeEnd(-1);
  r.SetContentRangeUnits("items");
  r.SetHeaders();
  EXPECT_EQ(r.RawHeaders().Values("Content-Range"), "items */100");
}

// ---- Status line and keep-alive ---------------------------------------------

TEST(StatusLine, CodeAndVersion) {
  const struct {
    const char* line;
    int code;
    TIdHTTPProtocolVersion version;
  } cases[] = {
      {"HTTP/1.1 404 Not Found", 404, pv1_1},
      {"HTTP/1.0 200", 200, pv1_0},
      {"HTTP/2 200 OK", 200, pv1_0},
      {"garbage", -1, pv1_0},
      {"HTTP/1.1 301.5 Moved", 301, pv1_1},
      {"HTTP/1.1   204  ", 204, pv1_1},
      {"HTTP/1.1 abc", -1, pv1_1},
      {"http/1.1 200", 200, pv1_1},
      {"", -1, pv1_0},
      {"HTTP/1.1 99999999999 x", -1, pv1_1},
      {"HTTP/1.1", -1, pv1_1},
      {"X 0x1F4 hex", 500, pv1_0},
  };
  for (const auto& c : cases) {
    TIdHTTPResponse r;
    r.SetResponseText(c.line);
    EXPECT_EQ(r.ResponseCode(), c.code) << c.line;
    EXPECT_EQ(r.ResponseVersion(), c.version) << c.line;
  }
  TIdHTTPResponse r;
  r.SetResponseText("HTTP/1.1 200 OK");
  EXPECT_EQ(r.ResponseCode(), 200);
  r.SetResponseText("HTTP/1.1 302 Found");
  EXPECT_EQ(r.ResponseCode(), 302);
  // Status line and code survive Clear.
  r.Clear();
  EXPECT_EQ(r.ResponseCode(), 302);
  EXPECT_EQ(r.ResponseText(), "HTTP/1.1 302 Found");
}

struct FakeClient : IIdHTTPOwner {
  bool connected = true;
  TIdHTTPProtocolVersion version = pv1_1;
  int asked = 0;
  bool OwnerConnected() override {
    ++asked;
    return connected;
  }
  TIdHTTPProtocolVersion OwnerProtocolVersion() const override { return version; }
};

bool KeepAliveWith(FakeClient& client, const std::string& block) {
  TIdHTTPResponse r(&client);
  r.SetResponseText("HTTP/1.0 200 OK");  // the response's own version plays no part
  r.RawHeaders().SetText(block);
  r.ParseHeaders();
  return r.KeepAlive();
}

TEST(KeepAlive, Http11KeepsUnlessClose) {
  FakeClient c;
  EXPECT_TRUE(KeepAliveWith(c, ""));
  EXPECT_FALSE(KeepAliveWith(c, "Connection: Close \r\n"));
  EXPECT_FALSE(KeepAliveWith(c, "Proxy-Connection: close\r\n"));
  EXPECT_TRUE(KeepAliveWith(c, "Connection: closed\r\n"));
  c.connected = false;
  EXPECT_FALSE(KeepAliveWith(c, ""));
  EXPECT_GT(c.asked, 0);
}

TEST(KeepAlive, Http10ClosesUnlessKeepAlive) {
  FakeClient c;
  c.version = pv1_0;
  EXPECT_FALSE(KeepAliveWith(c, ""));
  EXPECT_TRUE(KeepAliveWith(c, "Connection: keep-alive\r\n"));
  EXPECT_TRUE(KeepAliveWith(c, "Proxy-Connection: Keep-Alive\r\n"));
  EXPECT_FALSE(KeepAliveWith(c, "Connection: close\r\n"));
  c.connected = false;
  EXPECT_FALSE(KeepAliveWith(c, "Connection: keep-alive\r\n"));
}

TEST(KeepAlive, NoOwnerNoConnection) {
  TIdHTTPResponse r;
  r.SetKeepAlive(true);
  EXPECT_FALSE(r.KeepAlive());
}

// ---- HTML meta headers ------------------------------------------------------

void Fill(TMemoryStream& s, const std::string& text) {
  s.WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
}

TEST(MetaHttpEquiv, HeadersFromTheHeadOverrideTheResponse) {
  TMemoryStream body;
  Fill(body,
       "<!DOCTYPE html>\n<HTML lang=en>\n<!-- <meta http-equiv=\"X-Comment\" content=\"no\"> -->\n"
       "<head>\n<title>A <meta http-equiv=X-Title content=no></title>\n"
       "<script>document.write('<meta http-equiv=\"X-Script\" content=\"no\">')</script >\n"
       "<link rel=stylesheet href=x.css>\n"
       "<meta name=\"viewport\" http-equiv=\"X-Name-First\" content=\"no\">\n"
       "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1252\">\n"
       "<meta http-equiv='Refresh' content='5; url=/next' />\n"
       "<meta http-equiv=Expires content=-1>\n"
       "</head><body>text</body></html>");
  const std::int64_t end = body.Position();
  TIdHTTPResponse r;
  r.RawHeaders().SetText(
      "Content-Type: text/html; charset=utf-8\r\nExpires: 3600\r\nServer: s\r\n");
  r.ParseHeaders();
  r.SetContentStream(&body);
  r.ProcessMetaHTTPEquiv();
  EXPECT_EQ(body.Position(), end);
  EXPECT_EQ(r.MetaHTTPEquiv().RawHeaders().Lines(),
            (Lines{"Content-Type: text/html; charset=windows-1252", "Refresh: 5; url=/next",
                   "Expires: -1"}));
  EXPECT_EQ(r.MetaHTTPEquiv().CharSet(), "windows-1252");
  EXPECT_EQ(r.ContentType(), "text/html");
  EXPECT_EQ(r.CharSet(), "windows-1252");
  EXPECT_EQ(r.RawHeaders().Values("Refresh"), "5; url=/next");
  EXPECT_EQ(r.RawHeaders().Values("Server"), "s");
  EXPECT_EQ(r.Expires(), 0);
  EXPECT_EQ(r.RawHeaders().IndexOfName("X-Comment"), -1);
  // Clear empties the meta record as well.
  r.Clear();
  EXPECT_EQ(r.MetaHTTPEquiv().RawHeaders().Count(), 0);
}

TEST(MetaHttpEquiv, CharsetAttribute) {
  auto scan =
      ScanHtmlMetaHeaders("<html><head><meta charset=\"utf-8\"><title>x</title></head></html>");
  EXPECT_EQ(scan.CharSet, "utf-8");
  EXPECT_TRUE(scan.Lines.empty());
  scan = ScanHtmlMetaHeaders("<html><head><meta charset=koi8-r/></head>");
  EXPECT_EQ(scan.CharSet, "koi8-r");
  TMemoryStream body;
  Fill(body, "<html><head><meta charset='iso-8859-2'></head>");
  TIdHTTPResponse r;
  r.SetContentType("text/html");
  r.SetContentStream(&body);
  r.ProcessMetaHTTPEquiv();
  EXPECT_EQ(r.CharSet(), "iso-8859-2");
  EXPECT_EQ(r.ContentType(), "text/html");
}

TEST(MetaHttpEquiv, StagesDecideWhatCounts) {
  // Before <html> nothing counts.
  EXPECT_TRUE(ScanHtmlMetaHeaders("<head><meta http-equiv=A content=1></head>").Lines.empty());
  // A title before the head ends the taking.
  EXPECT_TRUE(ScanHtmlMetaHeaders("<html><title>t</title><head><meta http-equiv=A content=1>")
                  .Lines.empty());
  // A body before the head ends the scan.
  EXPECT_TRUE(ScanHtmlMetaHeaders("<html><body><head><meta http-equiv=A content=1>").Lines.empty());
  // "< /title" with white space still ends a title.
  EXPECT_EQ(ScanHtmlMetaHeaders("<html><head><title>x< /title><meta http-equiv=A content=1>").Lines,
            (Lines{"A: 1"}));
  // Quoting that a page got wrong: the rest up to the next such quote is taken.
  EXPECT_EQ(
      ScanHtmlMetaHeaders("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                          "charset=\"utf-8\"\">")
          .Lines,
      (Lines{"Content-Type: text/html; charset=utf-8"}));
  // Line breaks inside a value stay on the one line.
  EXPECT_EQ(ScanHtmlMetaHeaders("<html><head><meta http-equiv=A content=\"x\r\ny\">").Lines,
            (Lines{"A: x  y"}));
  // Bytes above 0x7F are characters U+0080 to U+00FF.
  EXPECT_EQ(ScanHtmlMetaHeaders("<html><head><meta http-equiv=A content=\"\xE9\">").Lines,
            (Lines{"A: \xC3\xA9"}));
}

TEST(MetaHttpEquiv, AHeaderWithoutANameStaysOutOfTheResponse) {
  TMemoryStream body;
  Fill(body,
       "<html><head><meta http-equiv=\"\" content=\"x\"><meta http-equiv=' B' content=y>"
       "<meta http-equiv=C content=z></head>");
  TIdHTTPResponse r;
  r.RawHeaders().SetText("WWW-Authenticate: Basic\r\n realm=\"r\"\r\n");
  r.ParseHeaders();
  r.SetContentStream(&body);
  r.ProcessMetaHTTPEquiv();
  EXPECT_EQ(r.MetaHTTPEquiv().RawHeaders().Lines(), (Lines{": x", " B: y", "C: z"}));
  EXPECT_EQ(r.RawHeaders().Lines(), (Lines{"WWW-Authenticate: Basic", " realm=\"r\"", "C: z"}));
}

TEST(MetaHttpEquiv, NoStreamOrEmptyStream) {
  TIdHTTPResponse r;
  r.ProcessMetaHTTPEquiv();
  TMemoryStream empty;
  r.SetContentStream(&empty);
  r.SetCharSet("x");
  r.ProcessMetaHTTPEquiv();
  EXPECT_EQ(r.CharSet(), "x");
}

// ---- Robustness ---------------------------------------------------------------

TEST(RecordsRobustness, RandomAndTruncatedInput) {
  std::mt19937 rng(1234);
  const std::string names[] = {
      "Content-Length", "Content-Type", "Content-Range",    "Date",
      "Expires",        "Connection",   "WWW-Authenticate", "Last-Modified"};
  const std::string alphabet = "0123456789 -/*;=:,\"\\xX$abcGMTSunNov\t\xC3\xA9\xFF";
  const std::string html =
      "<html><head><!-- c --><title>t</title><script>s</script><meta charset=\"u\">"
      "<meta http-equiv=\"A\" content=\"b\" x='y' / ><meta http-equiv=B content=c></head>";
  for (int round = 0; round < 3000; ++round) {
    std::string block;
    for (int line = rng() % 6; line > 0; --line) {
      block += names[rng() % 8] + ":";
      for (std::size_t len = rng() % 30; len > 0; --len)
        block.push_back(alphabet[rng() % alphabet.size()]);
      block += "\r\n";
    }
    TIdHTTPResponse r;
    r.RawHeaders().SetText(block);
    r.ParseHeaders();
    r.SetResponseText(block.substr(0, rng() % (block.size() + 1)));
    (void)r.ResponseCode();
    (void)r.KeepAlive();
    TIdHTTPRequest q;
    q.RawHeaders().SetText(block);
    q.ParseHeaders();
    q.SetHeaders();
    TIdEntityRanges ranges;
    ranges.SetText(block);
    (void)ranges.Text();
    std::string h = html.substr(0, rng() % (html.size() + 1));
    if (!h.empty() && rng() % 2) h[rng() % h.size()] = "<>\"'=/ -!?"[rng() % 10];
    (void)ScanHtmlMetaHeaders(h);
    (void)ScanHtmlMetaHeaders(block);
  }
}

}  // namespace
}  // namespace vto
