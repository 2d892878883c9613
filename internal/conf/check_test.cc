/*
 * Tests CheckServer and CheckData by setting keys on an empty configuration message and comparing
 * the result with the expected refusal. Each table pairs an input with its message, where an empty
 * message means the input must be accepted. Limits and TLS sections are compared by their whole
 * text, so a change of wording, key name or stated range in the checks has to be made here too.
 * Metrics paths are compared by the start and the end of the message.
 */
#include "internal/conf/check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ravelin::conf {
namespace {

// The accepted rows use the edges of each rule: 1 and 2147483647 for the counts, and a single
// nanosecond for a duration.
TEST(CheckServerTest, RefusesWhatTheTypesAllow) {
  struct Case {
    std::string name;
    // Works on an empty message, so a row sets just the keys it is about and the others stay
    // absent.
    std::function<void(Server*)> set;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {"nothing set", [](Server*) {}, ""},
      {"limits set",
       [](Server* s) {
         s->mutable_grpc()->set_max_recv_msg_size(1);
         s->mutable_grpc()->set_max_concurrent_streams(2147483647);
         s->mutable_grpc()->set_max_metadata_size(16384);
         s->mutable_grpc()->set_compression(false);
       },
       ""},
      {"HTTP limits set",
       [](Server* s) {
         s->mutable_http()->set_max_body_bytes(1);
         // With seconds left at 0, this shows that a positive duration below one second is
         // accepted.
         s->mutable_http()->mutable_read_header_timeout()->set_nanos(1);
         s->mutable_http()->mutable_idle_timeout()->set_seconds(300);
         s->mutable_http()->set_max_connections(2147483647);
       },
       ""},
      {"a negative body size", [](Server* s) { s->mutable_http()->set_max_body_bytes(-1); },
       "config: server.http.max_body_bytes: -1 is negative (want 1 to 9223372036854775807, or 0 "
       "for no limit)"},
      {"a negative header time",
       [](Server* s) { s->mutable_http()->mutable_read_header_timeout()->set_seconds(-2); },
       "config: server.http.read_header_timeout: -2s is negative (want more than 0s, or 0s for "
       "no limit)"},
      {"a negative idle time",
       [](Server* s) { s->mutable_http()->mutable_idle_timeout()->set_nanos(-500000000); },
       "config: server.http.idle_timeout: -0.5s is negative (want more than 0s, or 0s for no "
       "limit)"},
      {"a negative connection count", [](Server* s) { s->mutable_http()->set_max_connections(-3); },
       "config: server.http.max_connections: -3 is negative (want 1 to 2147483647, or 0 for no "
       "limit)"},
      {"a negative message size", [](Server* s) { s->mutable_grpc()->set_max_recv_msg_size(-1); },
       "config: server.grpc.max_recv_msg_size: -1 is negative (want 1 to 2147483647, or 0 for "
       "the library's 4194304 bytes)"},
      {"a negative stream count",
       [](Server* s) { s->mutable_grpc()->set_max_concurrent_streams(-5); },
       "config: server.grpc.max_concurrent_streams: -5 is negative (want 1 to 2147483647, or 0 "
       "for no limit)"},
      {"a negative header block size",
       [](Server* s) { s->mutable_grpc()->set_max_metadata_size(-1); },
       "config: server.grpc.max_metadata_size: -1 is negative (want 1 to 2147483647, or 0 for "
       "the library's 8192 bytes)"},
      {"TLS without anything", [](Server* s) { s->mutable_grpc()->mutable_tls(); },
       "config: server.grpc.tls.cert_file is missing"},
      {"TLS without a key",
       [](Server* s) { s->mutable_grpc()->mutable_tls()->set_cert_file("c.pem"); },
       "config: server.grpc.tls.key_file is missing"},
      {"TLS with a certificate and a key",
       [](Server* s) {
         // Setting a field through mutable_tls() also makes the section present; the row above
         // that calls it and sets nothing is therefore refused.
         s->mutable_grpc()->mutable_tls()->set_cert_file("c.pem");
         s->mutable_grpc()->mutable_tls()->set_key_file("k.pem");
       },
       ""},
      {"HTTP TLS without anything", [](Server* s) { s->mutable_http()->mutable_tls(); },
       "config: server.http.tls.cert_file is missing"},
      {"HTTP TLS without a key",
       [](Server* s) { s->mutable_http()->mutable_tls()->set_cert_file("c.pem"); },
       "config: server.http.tls.key_file is missing"},
      {"HTTP TLS with a certificate, a key and a client CA",
       [](Server* s) {
         s->mutable_http()->mutable_tls()->set_cert_file("c.pem");
         s->mutable_http()->mutable_tls()->set_key_file("k.pem");
         // Completes the accepted section. The file names need not exist, because the check looks
         // at the strings alone.
         s->mutable_http()->mutable_tls()->set_client_ca_file("ca.pem");
       },
       ""},
  };
  for (const Case& c : cases) {
    // A new message for each row, as the setters would otherwise leave their values behind for the
    // next one.
    Server s;
    c.set(&s);
    Result<void> r = CheckServer(s);
    if (c.want.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().Text();
    } else {
      // Ends the whole test if the value was accepted, since the next line reads an error that
      // would not be there.
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().Text(), c.want) << c.name;
    }
  }
}

// An empty path passes as not set, and the root directory is enough to count as absolute. Relative
// paths fail with or without a leading dot.
TEST(CheckDataTest, StateDirIsAnAbsolutePath) {
  struct Case {
    // A std::string, so that the last row can carry a NUL. Its length of 10 covers the 8 bytes of
    // /var/lib, the NUL and the x; without it the literal would end at the NUL and be accepted.
    std::string dir;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {"", ""},
      {"/var/lib/ravelin", ""},
      {"/", ""},
      {"var/lib/ravelin", R"(config: data.state_dir: "var/lib/ravelin" is not an absolute path)"},
      {"./state", R"(config: data.state_dir: "./state" is not an absolute path)"},
      {std::string("/var/lib\0x", 10), "config: data.state_dir: the path holds a NUL byte"},
  };
  for (const Case& c : cases) {
    Data data;
    data.set_state_dir(c.dir);
    auto r = CheckData(data);
    if (c.want.empty()) {
      EXPECT_TRUE(r.has_value()) << c.dir << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r.has_value()) << c.dir;
      EXPECT_EQ(r.error().Text(), c.want);
    }
  }
}

TEST(CheckServerTest, MetricsPathIsACleanAbsolutePath) {
  struct Case {
    std::string path;
    // Holds the reason only, since the key and the quoted path that come before it are checked
    // separately.
    std::string fault;  // empty: accepted
  };
  // These three repeat the wording in the check, so both have to change together.
  const std::string kSpecial = "holds one of ? # % { }, which a route cannot match as written";
  const std::string kUnclean = R"(is not clean (an empty, "." or ".." segment))";
  const std::string kPlain = "holds a blank, a control or a non-ASCII character";
  // A trailing slash is accepted, while an empty segment, as in //metrics, is not. The last row
  // holds a two-byte UTF-8 character, refused for being outside ASCII.
  const Case cases[] = {
      {"", ""},
      {"/metrics", ""},
      {"/agent/metrics/", ""},
      {"metrics", R"(does not begin with "/")"},
      {"/metrics?x=1", kSpecial},
      {"/metrics/{name}", kSpecial},
      {"/a%2Fb", kSpecial},
      {"//metrics", kUnclean},
      {"/a/./metrics", kUnclean},
      {"/a/../metrics", kUnclean},
      {"/me trics", kPlain},
      {"/metrics\n", kPlain},
      {"/m\xc3\xa9trics", kPlain},
  };
  for (const Case& c : cases) {
    Server s;
    s.mutable_http()->set_metrics_path(c.path);
    Result<void> r = CheckServer(s);
    if (c.fault.empty()) {
      EXPECT_TRUE(r.has_value()) << c.path << ": " << r.error().Text();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.path;
    // The message is tested at both ends and not in the middle, because the path is printed with
    // escapes there: the line feed in one row does not appear as the raw byte in the text.
    EXPECT_TRUE(r.error().Text().starts_with("config: server.http.metrics_path: \""))
        << r.error().Text();
    // Starts with the closing quote of the path, so the reason must follow it directly.
    EXPECT_TRUE(r.error().Text().ends_with("\" " + c.fault)) << r.error().Text();
  }
}

}  // namespace
}  // namespace ravelin::conf
