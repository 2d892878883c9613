/*
 * Collects the prefixed request header fields into a map and passes it to the next handler inside
 * a derived context. The map is built afresh for each request that has a transport record.
 */
#include "pkg/middleware/metadata.h"

#include <algorithm>
#include <utility>

#include "pkg/transport/transport.h"

namespace ravelin::middleware {
namespace {

const ContextKey<Metadata> kMetadataKey("middleware.metadata");

std::string Lowered(std::string_view s) {
  std::string out(s);
  // Only A to Z change, by adding 32 ('X' is 88, 'x' is 120), so the result does not depend on the
  // locale.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return out;
}

}  // namespace

Context WithMetadata(const Context& ctx, Metadata md) {
  return WithValue(ctx, kMetadataKey, std::move(md));
}

const Metadata* MetadataFromContext(const Context& ctx) { return ctx.Value(kMetadataKey); }

Middleware ServerMetadata() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](const Context& ctx, const google::protobuf::Message& req,
                                    google::protobuf::Message* reply) -> Result<void> {
      const transport::Transporter* tr = transport::FromServerContext(ctx);
      // Without a transport record no map is stored. With one, a map is stored even when no field
      // matches, and it is then empty.
      if (tr == nullptr) return next(ctx, req, reply);
      Metadata md;
      for (const auto& field : tr->request_header().fields()) {
        std::string key = Lowered(field.key);
        if (!key.starts_with(kMetadataPrefix)) continue;
        // Appending instead of assigning merges fields whose keys differ only in letter case.
        auto& values = md[std::move(key)];
        values.insert(values.end(), field.values.begin(), field.values.end());
      }
      return next(WithMetadata(ctx, std::move(md)), req, reply);
    };
  };
}

}  // namespace ravelin::middleware
