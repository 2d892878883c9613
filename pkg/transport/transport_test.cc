/*
 * Checks the spelling rules for header keys and the passing of a transport record through a
 * context. The header tests write a key in one spelling and read it in another, so they cover the
 * case-blind lookup and the stored form together.
 */
#include "pkg/transport/transport.h"

#include <gtest/gtest.h>

namespace ravelin::transport {
namespace {

// "-x-" shows that a leading hyphen still raises the next letter, and the last two cases that one
// byte outside the token set leaves the whole key alone.
TEST(CanonicalHeaderKey, Forms) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c :
       {Case{"content-type", "Content-Type"}, Case{"CONTENT-TYPE", "Content-Type"},
        Case{"trace-id", "Trace-Id"}, Case{"x-md-Service-NAME", "X-Md-Service-Name"},
        Case{"a", "A"}, Case{"-x-", "-X-"}, Case{"", ""},
        // Not a header name: left as it is.
        Case{"bad key", "bad key"}, Case{"k\xc3\xa9y", "k\xc3\xa9y"}}) {
    EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
  }
}

TEST(Header, HttpKeysAreCaseInsensitiveAndStoredCanonical) {
  Header h;
  h.Add("x-md-a", "1");
  h.Add("X-MD-A", "2");
  h.Set("trace-id", "client");
  // Finds the field made by "trace-id", so the value is replaced and the key keeps its place and
  // stored spelling.
  h.Set("TRACE-ID", "server");
  EXPECT_EQ(h.Get("X-Md-A"), "1");
  EXPECT_EQ(h.Values("x-md-a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(h.Values("trace-id"), (std::vector<std::string>{"server"}));
  EXPECT_EQ(h.Keys(), (std::vector<std::string>{"X-Md-A", "Trace-Id"}));
  EXPECT_EQ(h.Get("missing"), "");
  EXPECT_TRUE(h.Values("missing").empty());
  h.Del("x-md-a");
  EXPECT_EQ(h.Keys(), (std::vector<std::string>{"Trace-Id"}));
}

TEST(Header, MetadataKeysAreLowerCase) {
  Header h(Header::KeyForm::kLower);
  h.Add("X-Md-Service-Name", "svc");
  EXPECT_EQ(h.Keys(), (std::vector<std::string>{"x-md-service-name"}));
  EXPECT_EQ(h.Get("x-md-service-name"), "svc");
}

TEST(Transporter, TravelsInTheContextAndIsShared) {
  auto tr = std::make_shared<Transporter>(Kind::kHTTP, "http://10.0.0.1:8000", "/ipvs/clusters",
                                          Header(), Header());
  Context ctx = NewServerContext(Context::Background(), tr);
  EXPECT_EQ(FromServerContext(Context::Background()), nullptr);
  ASSERT_EQ(FromServerContext(ctx), tr.get());
  // The change is made through the context and read through tr, which proves that both refer to
  // one record.
  FromServerContext(ctx)->set_operation("/ipvs.v1.Ipvs/ListIpvsClusters");
  EXPECT_EQ(tr->operation(), "/ipvs.v1.Ipvs/ListIpvsClusters");
  EXPECT_EQ(KindName(tr->kind()), "http");
  EXPECT_EQ(KindName(Kind::kGRPC), "grpc");
}

}  // namespace
}  // namespace ravelin::transport
