// Tests of http/IdHTTP.cpp, with http/IdAuthentication.cpp and http/IdCookie.cpp.
// The HTTP client against scripted loopback servers: the exact request block,
// every status class, each body framing, the Host line, connection reuse,
// redirects, authentication and cookies on the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "http/IdHTTP.h"
#include "net/IdExceptions.h"
#include "net/IdSSLOpenSSL.h"
#include "qelstream/QELStream.h"
#include "tests/support/HttpErrorMatchers.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestCertificates.h"

namespace vto {
namespace {

using testing::ScriptedServer;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using testing::ThrowsProtocolError;
using testing::WithErrorPage;
using testing::WithMessage;

const std::string kAccept =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n";
const std::string kUserAgent = "User-Agent: Mozilla/3.0 (compatible; Tavo Library)\r\n";

// The request block the download sends, with an optional Cookie line.
std::string DownloadRequest(const std::string& target, const std::string& host,
                            const std::string& cookie = {}) {
  std::string s = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + kAccept + kUserAgent +
                  "Authorization: Basic Og==\r\n";
  if (!cookie.empty()) s += "Cookie: " + cookie + "\r\n";
  return s + "\r\n";
}

// A later request on a connection: the server reads exactly its bytes (a marker
// would already be found at the end of the request before).
std::size_t Len(const std::string& request) {
  return request.size();
}

// The settings of the launcher's download.
void ConfigureAsDownload(TIdHTTP& http) {
  http.SetHandleRedirects(true);
  http.Request().SetBasicAuthentication(true);
  http.Request().SetUsername("");
  http.Request().SetPassword("");
  http.SetProtocolVersion(pv1_1);
  http.SetHTTPOptions({hoKeepOrigProtocol});
}

// An I/O handler that connects every host name to one loopback port and keeps
// the names it was asked for, so that host and domain rules can be tried
// without a resolver.
template <class Base>
class LoopbackHandler : public Base {
 public:
  explicit LoopbackHandler(std::uint16_t port) : target_(port) {}
  const std::vector<std::string>& Hosts() const { return hosts_; }

 protected:
  void ConnectTransport() override {
    hosts_.push_back(this->Host());
    this->SetHost("127.0.0.1");
    this->SetPort(target_);
    Base::ConnectTransport();
  }

 private:
  std::uint16_t target_;
  std::vector<std::string> hosts_;
};
using PlainLoopback = LoopbackHandler<TIdIOHandlerStack>;
using TLSLoopback = LoopbackHandler<TIdSSLIOHandlerSocketOpenSSL>;

std::string Local(const ScriptedServer& server, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
}
std::string HostOf(const ScriptedServer& server) {
  return "127.0.0.1:" + std::to_string(server.Port());
}

std::string Content(TQELMemoryStream& s) {
  return std::string(s.Memory(), static_cast<std::size_t>(s.Size()));
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// One exchange: the server answers the first request with `response` and closes.
struct OneShot {
  ScriptedServer server;
  TIdHTTP http;
  TQELMemoryStream body;
  explicit OneShot(const std::string& response, bool close = true) {
    server.ExpectUntil("\r\n\r\n").Send(response);
    if (close) server.Close();
    server.Start();
    ConfigureAsDownload(http);
  }
  void Get(const std::string& path = "/a.jnlp") { http.Get(Local(server, path), body); }
};

// ---------------------------------------------------------------- the request

TEST(HttpRequestBlock, DownloadSendsTheExactLines) {
  OneShot x("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
  x.Get("/app/launch.jnlp?x=1");
  x.server.Join();
  EXPECT_EQ(x.server.Error(), "");
  EXPECT_EQ(x.server.Received(), DownloadRequest("/app/launch.jnlp?x=1", HostOf(x.server)));
  EXPECT_EQ(Content(x.body), "body");
  EXPECT_EQ(x.http.ResponseCode(), 200);
}

TEST(HttpRequestBlock, LineBreaksAndNulFromTheUrlNeverReachTheRequestLine) {
  OneShot x("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  x.http.Get(Local(x.server, "/a\r\nX-Evil: 1") + std::string("\0b", 2), x.body);
  x.server.Join();
  const std::string got = x.server.Received();
  EXPECT_EQ(got.substr(0, got.find("\r\n")), "GET /a%0D%0AX-Evil: 1%00b HTTP/1.1");
  EXPECT_EQ(got.find("\r\nX-Evil"), std::string::npos);
}

TEST(HttpRequestBlock, LineBreakInARedirectLocationIsEncodedToo) {
  ScriptedServer server;
  server.ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 302 Found\r\nLocation: /b\rInjected: 1\r\nContent-Length: 0\r\n\r\n")
      .Expect(Len(DownloadRequest("/b%0DInjected: 1", HostOf(server))))
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
      .Close();
  server.Start();
  TIdHTTP http;
  ConfigureAsDownload(http);
  TQELMemoryStream body;
  http.Get(Local(server, "/a"), body);
  server.Join();
  EXPECT_NE(server.Received().find("GET /b%0DInjected: 1 HTTP/1.1\r\n"), std::string::npos)
      << server.Received();
  EXPECT_EQ(Content(body), "ok");
}

TEST(HttpRequestBlock, EmptyUrlOnANewClientIsAnUnknownProtocol) {
  TIdHTTP http;
  TQELMemoryStream body;
  ASSERT_THAT([&] { http.Get("", body); },
              ThrowsMessage<EIdUnknownProtocol>(StrEq("Unknown Protocol")));
}

TEST(HttpRequestBlock, HttpsWithoutATlsHandlerIsRefused) {
  TIdHTTP http;
  TQELMemoryStream body;
  ASSERT_THAT([&] { http.Get("https://127.0.0.1:1/x", body); },
              ThrowsMessage<EIdIOHandlerPropInvalid>(StrEq("IOHandler value is not valid")));
}

TEST(HttpRequestBlock, HttpsUrlWithoutAHostOnANewClient) {
  TIdSSLIOHandlerSocketOpenSSL tls;
  TIdHTTP http;
  http.SetIOHandler(&tls);
  TQELMemoryStream body;
  ASSERT_THAT([&] { http.Get("https:///a.jnlp", body); },
              ThrowsMessage<EIdURIException>(StrEq("Host field is empty")));
}

// ---------------------------------------------------------------- statuses

TEST(HttpStatus, Continue100IsSkipped) {
  OneShot x("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  x.Get();
  EXPECT_EQ(Content(x.body), "hello");
  EXPECT_EQ(x.http.ResponseCode(), 200);
}

TEST(HttpStatus, Processing102Raises) {
  OneShot x("HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  ASSERT_THAT([&] { x.Get(); }, ThrowsProtocolError(102));
  EXPECT_EQ(x.body.Size(), 0);
}

TEST(HttpStatus, NoContentWithStrayBytesReadsNothing) {
  OneShot x("HTTP/1.1 204 No Content\r\n\r\nstray bytes", false);
  x.Get();
  EXPECT_EQ(x.body.Size(), 0);
  EXPECT_EQ(x.http.ResponseCode(), 204);
}

TEST(HttpStatus, WaitForUnexpectedDataTakesWhatFollowsABodilessAnswer) {
  {
    // A 304 raises; the bytes after it become the error page.
    OneShot x("HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\nstray");
    x.http.SetHTTPOptions({hoKeepOrigProtocol, hoWaitForUnexpectedData});
    ASSERT_THAT([&] { x.Get(); }, ThrowsProtocolError(304, WithErrorPage("stray")));
  }
  {
    // Nothing follows on an open connection: the short wait ends, no hang.
    OneShot x("HTTP/1.1 204 No Content\r\n\r\n", false);
    x.http.SetHTTPOptions({hoKeepOrigProtocol, hoWaitForUnexpectedData});
    x.Get();
    EXPECT_EQ(x.body.Size(), 0);
    EXPECT_EQ(x.http.ResponseCode(), 204);
  }
}

TEST(HttpStatus, StrayBytesAfterAResponseAreNotTakenForTheNextOne) {
  ScriptedServer server;
  server.ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfake")
      .ExpectEnd()
      .NextConnection()
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nreal")
      .Close();
  server.Start();
  PlainLoopback io(server.Port());
  TIdHTTP http;
  http.SetIOHandler(&io);
  ConfigureAsDownload(http);
  TQELMemoryStream first, second;
  http.Get("http://h.example/a", first);
  http.Get("http://h.example/b", second);
  server.Join();
  EXPECT_EQ(server.Error(), "");
  EXPECT_EQ(first.Size(), 0);
  EXPECT_EQ(Content(second), "real");
  EXPECT_EQ(io.Hosts().size(), 2u);
}

TEST(HttpStatus, NotModifiedWithStrayBytesRaises304) {
  OneShot x("HTTP/1.1 304 Not Modified\r\n\r\nstray", false);
  ASSERT_THAT([&] { x.Get(); }, ThrowsProtocolError(304, WithErrorPage("")));
  EXPECT_EQ(x.body.Size(), 0);
}

TEST(HttpStatus, NotFoundCarriesItsPageAndLeavesTheStreamEmpty) {
  const std::string page = "<html><body>Gone \xE9</body></html>";
  OneShot x("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
            std::to_string(page.size()) + "\r\n\r\n" + page);
  // ISO-8859-1, the character set of text/html without one: é as text.
  ASSERT_THAT([&] { x.Get(); },
              ThrowsProtocolError(404, WithMessage(StrEq("HTTP/1.1 404 Not Found")),
                                  WithErrorPage("<html><body>Gone \xC3\xA9</body></html>")));
  EXPECT_EQ(x.body.Size(), 0);
}

TEST(HttpStatus, StatusLineWithoutANumberRaisesMinusOne) {
  OneShot x("HTTP/1.1 OK\r\n\r\n");
  ASSERT_THAT([&] { x.Get(); }, ThrowsProtocolError(-1, WithMessage(StrEq("HTTP/1.1 OK"))));
}

TEST(HttpStatus, ErrorStatusWithoutExceptionOption) {
  OneShot x("HTTP/1.1 500 Oops\r\nContent-Length: 3\r\n\r\nbad");
  x.http.SetHTTPOptions({hoNoProtocolErrorException, hoWantProtocolErrorContent});
  x.Get();
  EXPECT_EQ(x.http.ResponseCode(), 500);
  EXPECT_EQ(Content(x.body), "bad");
}

// ---------------------------------------------------------------- framing

TEST(HttpBody, TwoChunksAndATrailer) {
  OneShot x(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5;ext=1\r\nhello\r\nA\r\n, chunked!\r\n0\r\nX-Trailer: yes\r\n\r\n");
  x.Get();
  EXPECT_EQ(Content(x.body), "hello, chunked!");
  EXPECT_EQ(x.http.Response().RawHeaders().Values("X-Trailer"), "yes");
}

TEST(HttpBody, ChunkSizeThatIsNoNumberEndsTheBodyAndTheConnection) {
  ScriptedServer server;
  server.ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\nmore")
      .ExpectEnd()
      .NextConnection()
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
      .Close();
  server.Start();
  PlainLoopback io(server.Port());
  TIdHTTP http;
  http.SetIOHandler(&io);
  ConfigureAsDownload(http);
  TQELMemoryStream first, second;
  http.Get("http://h.example/a", first);
  EXPECT_FALSE(http.Connected());
  http.Get("http://h.example/b", second);
  server.Join();
  EXPECT_EQ(Content(first), "abc");
  EXPECT_EQ(Content(second), "ok");
}

TEST(HttpBody, ContentLengthZeroReadsNothing) {
  OneShot x("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false);
  x.Get();
  EXPECT_EQ(x.body.Size(), 0);
}

TEST(HttpBody, CloseAfterFiveOfTenBytesKeepsTheFive) {
  OneShot x("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345");
  x.Get();
  EXPECT_EQ(Content(x.body), "12345");
}

TEST(HttpBody, WithoutLengthTheBodyRunsToTheClose) {
  OneShot x("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(100000, 'z') + "end");
  x.Get();
  EXPECT_EQ(x.body.Size(), 100003);
  EXPECT_EQ(Content(x.body).substr(100000), "end");
}

TEST(HttpBody, MultipartWithoutLengthEndsAtItsMarker) {
  const std::string parts =
      "--XyZ\r\nContent-Type: text/plain\r\n\r\none\r\n--XyZ\r\n\r\ntwo\r\n--XyZ--";
  OneShot x("HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=XyZ\r\n\r\n" + parts +
                " rest of line\r\n",
            false);
  x.Get();
  EXPECT_EQ(Content(x.body), parts);
}

TEST(HttpBody, GzipBodyIsStoredAsReceived) {
  const std::string gz(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\xc9\xca\xcb\x29\xd0\xb7\x03\x00\x65\xf0\xbe"
      "\x8b\x07\x00\x00\x00",
      27);
  OneShot x("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 27\r\n\r\n" + gz);
  x.Get();
  EXPECT_EQ(Content(x.body), gz);
  EXPECT_EQ(x.http.Response().ContentEncoding(), "gzip");
}

TEST(HttpBody, BodyLandsAtTheStreamPosition) {
  OneShot x("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
  x.body.WriteBuffer("old:", 4);
  x.Get();
  EXPECT_EQ(Content(x.body), "old:new");
}

TEST(HttpBody, XmlDeclarationNamesTheCharacterSet) {
  const std::string xml = "<?xml version=\"1.0\" encoding='windows-1252'?><jnlp/>";
  OneShot x("HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
            std::to_string(xml.size()) + "\r\n\r\n" + xml);
  x.Get();
  EXPECT_EQ(Content(x.body), xml);
  EXPECT_EQ(x.http.Response().CharSet(), "windows-1252");
}

TEST(HttpBody, HtmlMetaCharsetIsTakenUnlessSwitchedOff) {
  const std::string html =
      "<html><head><meta charset=\"utf-8\"><title>t</title></head><body>x</body></html>";
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(html.size()) + "\r\n\r\n" + html;
  {
    OneShot x(response);
    x.Get();
    EXPECT_EQ(Content(x.body), html);
    EXPECT_EQ(x.http.Response().CharSet(), "utf-8");
  }
  {
    OneShot x(response);
    x.http.SetHTTPOptions({hoNoParseMetaHTTPEquiv});
    x.Get();
    EXPECT_EQ(x.http.Response().CharSet(), "ISO-8859-1");
  }
}

TEST(HttpBody, MarkedBodyForAFileStreamIsCopiedWhole) {
  testing::TempFolder folder;
  const std::string name = folder.Path() + "/page.html";
  const std::string html = "<html><head><meta charset='utf-8'></head><body>" +
                           std::string(70000, 'p') + "</body></html>";
  OneShot x("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n" +
            [&] {
              char size[32];
              std::snprintf(size, sizeof size, "%zx\r\n", html.size());
              return std::string(size) + html + "\r\n0\r\n\r\n";
            }());
  {
    TFileStream file(name, fmCreate);
    x.http.Get(Local(x.server, "/page.html"), file);
  }
  TQELMemoryStream back;
  back.LoadFromFile(name);
  EXPECT_EQ(Content(back), html);
  EXPECT_EQ(x.http.Response().CharSet(), "utf-8");
}

TEST(HttpBody, ChunkedBodyIsLeftWhenSwitchedOff) {
  OneShot x("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  x.http.SetHTTPOptions({hoNoReadChunked});
  x.Get();
  EXPECT_EQ(x.body.Size(), 0);
}

// ---------------------------------------------------------------- header bound

TEST(HttpHeaders, EndlessHeaderLinesEndInAClearError) {
  ScriptedServer server;
  std::string lines = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 300; ++i) lines += "X-Line-" + std::to_string(i) + ": v\r\n";
  server.ExpectUntil("\r\n\r\n").Send(lines).Stall();
  server.Start();
  TIdHTTP http;
  ConfigureAsDownload(http);
  TQELMemoryStream body;
  EXPECT_THROW(http.Get(Local(server, "/"), body), EIdHTTPMaxHeaderLinesExceeded);
  EXPECT_FALSE(http.Connected());
  server.Release();
  server.Join();
}

TEST(HttpHeaders, ExactlyTheBoundIsAccepted) {
  std::string lines = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  for (int i = 1; i < 255; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
  OneShot x(lines + "\r\nok");
  x.Get();
  EXPECT_EQ(Content(x.body), "ok");
  EXPECT_EQ(x.http.Response().RawHeaders().Count(), 255);
}

// ---------------------------------------------------------------- Host line

struct TlsFixture {
  testing::TempFolder folder;
  testing::CertificateFiles cert = testing::MakeSelfSignedCertificate(
      folder.Path(), "server", "veltra.example", testing::CertificateValidity::Current);
  ScriptedServer::Options Options() const {
    ScriptedServer::Options o;
    o.tls = true;
    o.certFile = cert.certFile;
    o.keyFile = cert.keyFile;
    return o;
  }
};

void ConfigureDownloadTls(TIdSSLIOHandlerSocketOpenSSL& tls) {
  tls.SSLOptions().SetMethod(sslvTLSv1_2);
  tls.SSLOptions().SetSSLVersions({sslvSSLv23});
}

TEST(HttpHostLine, HttpsPortVariants) {
  TlsFixture f;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://veltra.example/a.jnlp", "veltra.example"},
      {"https://veltra.example:8443/a.jnlp", "veltra.example:8443"},
      {"https://veltra.example:0443/a.jnlp", "veltra.example:0443"},
  };
  for (const auto& [url, host] : cases) {
    ScriptedServer server(f.Options());
    server.ExpectUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").Close();
    server.Start();
    TLSLoopback tls(server.Port());
    ConfigureDownloadTls(tls);
    TIdHTTP http;
    ConfigureAsDownload(http);
    http.SetIOHandler(&tls);
    TQELMemoryStream body;
    http.Get(url, body);
    server.Join();
    EXPECT_EQ(server.Error(), "") << url;
    EXPECT_EQ(server.Received(), DownloadRequest("/a.jnlp", host)) << url;
    EXPECT_EQ(server.ServerName(), "veltra.example") << url;
    EXPECT_EQ(Content(body), "ok");
  }
}

TEST(HttpHostLine, HttpOnPort443NamesThePort) {
  ScriptedServer server;
  server.ExpectUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n").Close();
  server.Start();
  PlainLoopback io(server.Port());
  TIdHTTP http;
  ConfigureAsDownload(http);
  http.SetIOHandler(&io);
  TQELMemoryStream body;
  http.Get("http://veltra.example:443/a.jnlp", body);
  server.Join();
  EXPECT_EQ(server.Received(), DownloadRequest("/a.jnlp", "veltra.example:443"));
}

// ---------------------------------------------------------------- connections

TEST(HttpConnection, KeptAliveConnectionIsReusedAndAHostChangeReconnects) {
  ScriptedServer server;
  server.ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none")
      .Expect(Len(DownloadRequest("/b", "one.example")))
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo")
      .ExpectEnd()
      .NextConnection()
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nthree")
      .Close();
  server.Start();
  PlainLoopback io(server.Port());
  TIdHTTP http;
  ConfigureAsDownload(http);
  http.SetIOHandler(&io);
  TQELMemoryStream a, b, c;
  http.Get("http://one.example/a", a);
  http.Get("http://one.example/b", b);
  EXPECT_EQ(io.Hosts().size(), 1u);
  http.Get("http://two.example/c", c);
  server.Join();
  EXPECT_EQ(server.Error(), "");
  EXPECT_EQ(Content(a) + Content(b) + Content(c), "onetwothree");
  EXPECT_EQ(io.Hosts(), (std::vector<std::string>{"one.example", "two.example"}));
}

TEST(HttpConnection, ConnectionCloseIsHonoured) {
  ScriptedServer server;
  server.ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\n1")
      .ExpectEnd()
      .NextConnection()
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2")
      .Close();
  server.Start();
  PlainLoopback io(server.Port());
  TIdHTTP http;
  ConfigureAsDownload(http);
  http.SetIOHandler(&io);
  TQELMemoryStream a, b;
  http.Get("http://one.example/a", a);
  EXPECT_FALSE(http.Connected());
  http.Get("http://one.example/b", b);
  server.Join();
  EXPECT_EQ(Content(a) + Content(b), "12");
  EXPECT_EQ(io.Hosts().size(), 2u);
}

TEST(HttpConnection, RelativeRedirectOnIPv6StaysOnIPv6) {
  ScriptedServer::Options o;
  o.ipv6 = true;
  ScriptedServer server(o);
  const std::string host = "[::1]:" + std::to_string(server.Port());
  server.ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 302 Found\r\nLocation: /b/c.jnlp\r\nContent-Length: 0\r\n\r\n")
      .Expect(Len(DownloadRequest("/b/c.jnlp", host)))
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6")
      .Close();
  server.Start();
  TIdHTTP http;
  ConfigureAsDownload(http);
  TQELMemoryStream body;
  http.Get("http://" + host + "/a", body);
  server.Join();
  EXPECT_EQ(server.Error(), "");
  EXPECT_EQ(server.Received(), DownloadRequest("/a", host) + DownloadRequest("/b/c.jnlp", host));
  EXPECT_EQ(Content(body), "v6");
}

// ---------------------------------------------------------------- redirects

TEST(HttpRedirect, FifteenInARowFollowFourteenAndEndEmpty) {
  ScriptedServer server;
  for (int i = 1; i <= 15; ++i) {
    if (i == 1)
      server.ExpectUntil("\r\n\r\n");
    else
      server.Expect(Len(DownloadRequest("/r" + std::to_string(i - 1), HostOf(server))));
    server.Send("HTTP/1.1 302 Found\r\nLocation: /r" + std::to_string(i) +
                "\r\nContent-Length: 4\r\n\r\nmove");
  }
  server.ExpectEnd();
  server.Start();
  TIdHTTP http;
  ConfigureAsDownload(http);
  TQELMemoryStream body;
  http.Get(Local(server, "/r0"), body);
  EXPECT_EQ(body.Size(), 0);
  EXPECT_EQ(http.ResponseCode(), 302);
  EXPECT_EQ(http.Response().Location(), "/r15");
  http.Disconnect();
  server.Join();
  const std::string got = server.Received();
  EXPECT_EQ(Count(got, "GET "), 15);
  EXPECT_NE(got.find("GET /r14 HTTP/1.1"), std::string::npos);
  EXPECT_EQ(got.find("GET /r15 "), std::string::npos);
}

TEST(HttpRedirect, RelativeLocationsMergeIntoTheCurrentPath) {
  ScriptedServer server;
  server.ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 301 Moved\r\nLocation: /b/c.jnlp\r\nContent-Length: 0\r\n\r\n")
      .Expect(Len(DownloadRequest("/b/c.jnlp", HostOf(server))))
      .Send("HTTP/1.1 307 Temporary\r\nLocation: c2.jnlp\r\nContent-Length: 0\r\n\r\n")
      .Expect(Len(DownloadRequest("/b/c2.jnlp", HostOf(server))))
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone")
      .Close();
  server.Start();
  TIdHTTP http;
  ConfigureAsDownload(http);
  TQELMemoryStream body;
  http.Get(Local(server, "/a/start"), body);
  server.Join();
  const std::string h = HostOf(server);
  EXPECT_EQ(server.Received(), DownloadRequest("/a/start", h) + DownloadRequest("/b/c.jnlp", h) +
                                   DownloadRequest("/b/c2.jnlp", h));
  EXPECT_EQ(Content(body), "done");
}

TEST(HttpRedirect, SeeOtherTurnsTheMethodIntoGetOthersKeepIt) {
  ScriptedServer server;
  const std::string h = HostOf(server);
  auto request = [&](const std::string& method, const std::string& target) {
    return method + " " + target + " HTTP/1.1\r\nHost: " + h + "\r\n" + kAccept + kUserAgent +
           "Authorization: Basic Og==\r\n\r\n";
  };
  server.ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 301 Moved\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n")
      .Expect(Len(request("HEAD", "/b")))
      .Send("HTTP/1.1 303 See Other\r\nLocation: /c\r\nContent-Length: 0\r\n\r\n")
      .Expect(Len(request("GET", "/c")))
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
      .ExpectEnd();
  server.Start();
  TIdHTTP http;
  ConfigureAsDownload(http);
  std::vector<std::int32_t> counts;
  // A handler that turns every followed request into a HEAD.
  http.OnRedirect = [&](std::string&, std::string& method, std::int32_t count) {
    counts.push_back(count);
    method = "HEAD";
    return true;
  };
  TQELMemoryStream body;
  http.Get(Local(server, "/a"), body);
  http.Disconnect();
  server.Join();
  EXPECT_EQ(server.Error(), "");
  EXPECT_EQ(server.Received(), request("GET", "/a") + request("HEAD", "/b") + request("GET", "/c"));
  EXPECT_EQ(counts, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(Content(body), "ok");
}

TEST(HttpRedirect, FoundWithoutLocationRaises302) {
  OneShot x("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n");
  ASSERT_THAT([&] { x.Get(); }, ThrowsProtocolError(302));
}

TEST(HttpRedirect, NotFollowedWithoutHandleRedirects) {
  OneShot x("HTTP/1.1 301 Moved\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n");
  x.http.SetHandleRedirects(false);
  EXPECT_THROW(x.Get(), EIdHTTPProtocolException);
}

// ---------------------------------------------------------------- authentication

TEST(HttpAuth, UnauthorizedIsAnsweredOnceAndNeverRetried) {
  ScriptedServer server;
  server.ExpectUntil("\r\n\r\n")
      .Send(
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"vto\"\r\n"
          "Content-Length: 6\r\n\r\ndenied")
      .ExpectEnd();
  server.Start();
  TIdHTTP http;
  ConfigureAsDownload(http);
  http.SetHTTPOptions({hoInProcessAuth});
  TQELMemoryStream body;
  ASSERT_THAT([&] { http.Get(Local(server, "/"), body); },
              ThrowsProtocolError(401, WithErrorPage("denied")));
  EXPECT_EQ(http.AuthRetries(), 1);
  http.Disconnect();
  server.Join();
  EXPECT_EQ(Count(server.Received(), "GET "), 1);
  EXPECT_EQ(body.Size(), 0);
}

TEST(HttpAuth, CredentialsAreSentAgainOnceWithInProcessAuth) {
  ScriptedServer server;
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"vto\", charset=\"UTF-8\"\r\n"
      "Content-Length: 0\r\n\r\n";
  const std::string second = "GET / HTTP/1.1\r\nHost: " + HostOf(server) + "\r\n" + kAccept +
                             kUserAgent +
                             "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n";
  server.ExpectUntil("\r\n\r\n").Send(challenge).Expect(Len(second)).Send(challenge).ExpectEnd();
  server.Start();
  TIdHTTP http;
  http.SetHTTPOptions({hoInProcessAuth});
  http.Request().SetUsername("Aladdin");
  http.Request().SetPassword("open sesame");
  TQELMemoryStream body;
  EXPECT_THROW(http.Get(Local(server, "/"), body), EIdHTTPProtocolException);
  http.Disconnect();
  server.Join();
  const std::string got = server.Received();
  EXPECT_EQ(Count(got, "GET "), 2);
  EXPECT_EQ(got.substr(got.size() - second.size()), second);
  auto* basic = dynamic_cast<TIdBasicAuthentication*>(http.Request().Authentication());
  ASSERT_NE(basic, nullptr);
  EXPECT_EQ(basic->Realm(), "vto");
  EXPECT_EQ(basic->Charset(), "UTF-8");
}

TEST(HttpAuth, ProxyAuthenticationRequiredRaises) {
  OneShot x(
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
      "Content-Length: 0\r\n\r\n");
  ASSERT_THAT([&] { x.Get(); }, ThrowsProtocolError(407));
  EXPECT_NE(dynamic_cast<TIdBasicAuthentication*>(x.http.ProxyParams().Authentication()), nullptr);
}

// ---------------------------------------------------------------- cookies on the wire

TEST(HttpCookies, SetByARedirectAndSentByDomainAndPath) {
  ScriptedServer server;
  auto redirect = [](const std::string& location, const std::string& cookies) {
    return "HTTP/1.1 302 Found\r\n" + cookies + "Location: " + location +
           "\r\nContent-Length: 0\r\n\r\n";
  };
  server.ExpectUntil("\r\n\r\n")
      .Send(redirect("http://b.y.z/app/x",
                     "Set-Cookie: d=1; Domain=.y.z; Path=/\r\n"
                     "Set-Cookie: h=2\r\n"
                     "Set-Cookie: s=3; Secure; Path=/\r\n"
                     "Set-Cookie: deep=4; Domain=y.z; Path=/app\r\n"))
      .ExpectEnd()
      .NextConnection()
      .ExpectUntil("\r\n\r\n")
      .Send(redirect("http://y.zz/app/x", ""))
      .ExpectEnd()
      .NextConnection()
      .ExpectUntil("\r\n\r\n")
      .Send(redirect("http://127.0.0.1/app/x", ""))
      .ExpectEnd()
      .NextConnection()
      .ExpectUntil("\r\n\r\n")
      .Send(redirect("http://b.y.z/app/y", ""))
      .ExpectEnd()
      .NextConnection()
      .ExpectUntil("\r\n\r\n")
      .Send(redirect("http://a.y.z/start/again",
                     "Set-Cookie: d=gone; Domain=y.z; Path=/; Max-Age=-1\r\n"))
      .ExpectEnd()
      .NextConnection()
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
      .Close();
  server.Start();
  PlainLoopback io(server.Port());
  TIdHTTP http;
  ConfigureAsDownload(http);
  http.SetIOHandler(&io);
  TQELMemoryStream body;
  http.Get("http://a.y.z/start/page", body);
  server.Join();
  EXPECT_EQ(server.Error(), "");
  EXPECT_EQ(Content(body), "ok");
  EXPECT_EQ(server.Received(),
            DownloadRequest("/start/page", "a.y.z") +
                // the longer path first; host-only and Secure cookies stay behind
                DownloadRequest("/app/x", "b.y.z", "deep=4; d=1") +
                DownloadRequest("/app/x", "y.zz") + DownloadRequest("/app/x", "127.0.0.1") +
                DownloadRequest("/app/y", "b.y.z", "deep=4; d=1") +
                // Max-Age -1 removed d; h goes to its own host only
                DownloadRequest("/start/again", "a.y.z", "h=2"));
}

}  // namespace
}  // namespace vto
