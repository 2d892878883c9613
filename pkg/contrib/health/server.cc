#include "pkg/contrib/health/server.h"

#include <cstdint>
#include <string>
#include <utility>

#include "pkg/transport/http/route_context.h"

namespace ravelin::health {

Server::Server(std::shared_ptr<HealthService> service,
               std::shared_ptr<transport::http::Server> http)
    : service_(std::move(service)), http_(std::move(http)) {}

Result<void> Server::Start(const Context&) {
  if (!http_) return {};
  http_->Route(
      "GET", kProbePath,
      [svc = service_](transport::http::RouteContext& rc) -> Result<void> {
        // The record changes every few seconds at most, and probes come many times a
        // second: each thread keeps the bytes of the record it encoded last.
        struct Encoded {
          uint64_t record = 0;  // the service's record number: none is 0
          const encoding::Codec* codec = nullptr;
          std::string body;
          bool up = false;
        };
        thread_local Encoded last;
        const uint64_t record = svc->RecordNumber();
        const encoding::Codec& codec = rc.reply_codec();
        if (last.record != record || last.codec != &codec) {
          // A record newer than `record` may come: it is encoded again at the next probe.
          std::shared_ptr<const ::api::health::HealthReply> reply = svc->Snapshot();
          Result<std::string> body = codec.Marshal(*reply);
          if (!body) return Fail(body.error());
          last = {record, &codec, std::move(*body), reply->status() == ::api::health::Status::UP};
        }
        rc.ReplyEncoded(codec, last.body);
        if (!last.up) rc.set_status(503);
        return {};
      },
      transport::http::Dispatch::kInline);
  return {};
}

Result<void> Server::Stop(const Context&) {
  service_->Stop();
  return {};
}

std::shared_ptr<Server> NewServer(std::shared_ptr<log::Logger> logger,
                                  std::shared_ptr<transport::http::Server> http,
                                  std::vector<std::shared_ptr<Checker>> checkers) {
  return std::make_shared<Server>(NewHealthService(std::move(logger), std::move(checkers)),
                                  std::move(http));
}

}  // namespace ravelin::health
