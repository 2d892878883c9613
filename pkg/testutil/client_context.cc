/*
 * Builds a request context for tests by wrapping the peer address in a minimal transport record,
 * setting the identity on it and attaching it to the given context.
 */
#include "pkg/testutil/client_context.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/transport/transport.h"

namespace ravelin::testutil {
namespace {

class ClientTransport final : public transport::Transporter {
 public:
  explicit ClientTransport(std::string peer)
      : Transporter(transport::Kind::kHTTP, "", "", transport::Header(), transport::Header()),
        peer_(std::move(peer)) {}
  std::string_view peer() const override { return peer_; }

 private:
  // Owned here because peer() returns a view into it, valid only while this record lives.
  std::string peer_;
};

}  // namespace

Context WithClient(const Context& ctx, std::string peer, transport::Identity identity) {
  auto tr = std::make_shared<ClientTransport>(std::move(peer));
  tr->identity() = std::move(identity);
  return transport::NewServerContext(ctx, std::move(tr));
}

}  // namespace ravelin::testutil
