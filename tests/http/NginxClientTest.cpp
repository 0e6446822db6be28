// Tests of http/IdHTTP.cpp over net/IdSSLOpenSSL.cpp.
// The HTTP client against a real nginx on loopback ports, set up as the
// launcher's download sets it up: https GET of a JNLP file, a redirect chain
// that ends on plain http, a cookie the next request needs, Basic
// authentication refused, a 404 page, and a chunked body.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/IdHTTP.h"
#include "net/IdSSLOpenSSL.h"
#include "qelstream/QELStream.h"
#include "tests/support/HttpErrorMatchers.h"
#include "tests/support/NginxServer.h"

namespace vto {
namespace {

using ::testing::HasSubstr;
using testing::NginxServer;
using ::testing::StrEq;
using testing::ThrowsProtocolError;
using testing::WithErrorPage;
using testing::WithMessage;

class NginxClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (NginxServer::Available()) nginx_ = std::make_unique<NginxServer>();
  }
  static void TearDownTestSuite() { nginx_.reset(); }
  void SetUp() override {
    if (!nginx_) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh --test)";
    http_.SetHandleRedirects(true);
    http_.Request().SetBasicAuthentication(true);
    http_.Request().SetUsername("");
    http_.Request().SetPassword("");
    http_.SetIOHandler(&tls_);
    http_.SetProtocolVersion(pv1_1);
    http_.SetHTTPOptions({hoKeepOrigProtocol});
    tls_.SSLOptions().SetMethod(sslvTLSv1_2);
    tls_.SSLOptions().SetSSLVersions({sslvSSLv23});
  }
  std::string Body() { return std::string(body_.Memory(), static_cast<std::size_t>(body_.Size())); }

  static std::unique_ptr<NginxServer> nginx_;
  TIdSSLIOHandlerSocketOpenSSL tls_;
  TIdHTTP http_;
  TQELMemoryStream body_;
};

std::unique_ptr<NginxServer> NginxClient::nginx_;

TEST_F(NginxClient, HttpsGetOfAStaticJnlpFile) {
  http_.Get(nginx_->HttpsUrl("/app.jnlp"), body_);
  EXPECT_EQ(Body(), NginxServer::kJnlpBody);
  EXPECT_EQ(http_.ResponseCode(), 200);
  EXPECT_EQ(http_.Response().ContentType(), "application/x-java-jnlp-file");
}

TEST_F(NginxClient, ThreeRedirectsEndingOnPlainHttp) {
  http_.Get(nginx_->HttpsUrl("/r1"), body_);
  EXPECT_EQ(Body(), NginxServer::kJnlpBody);
  EXPECT_EQ(http_.ResponseCode(), 200);
  EXPECT_EQ(http_.URL(), nginx_->HttpUrl("/app.jnlp"));
  EXPECT_TRUE(tls_.PassThrough());
}

TEST_F(NginxClient, CookieSetByOneResponseIsSentWithTheNext) {
  http_.Get(nginx_->HttpsUrl("/setcookie"), body_);
  EXPECT_EQ(Body(), NginxServer::kJnlpBody);
  EXPECT_EQ(http_.CookieManager()->CookieCollection().Count(), 1);
}

TEST_F(NginxClient, WithoutTheCookieNginxRefuses) {
  http_.SetAllowCookies(false);
  ASSERT_THAT([&] { http_.Get(nginx_->HttpsUrl("/setcookie"), body_); }, ThrowsProtocolError(403));
}

TEST_F(NginxClient, BasicAuthenticationIsRefusedWith401) {
  ASSERT_THAT([&] { http_.Get(nginx_->HttpsUrl("/private/app.jnlp"), body_); },
              ThrowsProtocolError(401, WithMessage(StrEq("HTTP/1.1 401 Unauthorized")),
                                  WithErrorPage(HasSubstr("401 Authorization Required"))));
  EXPECT_EQ(http_.AuthRetries(), 1);
  EXPECT_EQ(body_.Size(), 0);
}

TEST_F(NginxClient, RightCredentialsFromTheUrlAreAccepted) {
  http_.Get(
      "https://user:secret@127.0.0.1:" + std::to_string(nginx_->HttpsPort()) + "/private/app.jnlp",
      body_);
  EXPECT_EQ(Body(), NginxServer::kJnlpBody);
}

TEST_F(NginxClient, NotFoundPage) {
  ASSERT_THAT([&] { http_.Get(nginx_->HttpsUrl("/missing"), body_); },
              ThrowsProtocolError(404, WithMessage(StrEq("HTTP/1.1 404 Not Found")),
                                  WithErrorPage(HasSubstr("<title>404 Not Found</title>"))));
  EXPECT_EQ(body_.Size(), 0);
}

TEST_F(NginxClient, ChunkedBodyOverBothProtocols) {
  nginx_->AddFile("mid.bin", 3 * 1000 * 1000 + 17);
  for (const std::string& url :
       {nginx_->HttpsUrl("/chunked/mid.bin"), nginx_->HttpUrl("/chunked/mid.bin")}) {
    TQELMemoryStream body;
    http_.Get(url, body);
    EXPECT_EQ(http_.Response().TransferEncoding(), "chunked") << url;
    ASSERT_EQ(body.Size(), 3 * 1000 * 1000 + 17) << url;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(body.Memory());
    EXPECT_EQ(p[1000001], static_cast<unsigned char>(((1000001 % (1 << 20)) * 131 + 7) & 0xFF));
  }
}

TEST_F(NginxClient, KeptAliveConnectionServesTwoRequests) {
  int connects = 0;
  http_.OnConnected = [&] { ++connects; };
  http_.Get(nginx_->HttpsUrl("/app.jnlp"), body_);
  TQELMemoryStream second;
  http_.Get(nginx_->HttpsUrl("/app.jnlp"), second);
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(second.Size(), body_.Size());
}

}  // namespace
}  // namespace vto
