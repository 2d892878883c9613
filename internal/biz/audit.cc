/*
 * Builds the requester part of an audit line from the request's context and logs refusals with it.
 * Who works out the identity, RequesterFields sets it beside the peer address, and LogRefused puts
 * both between operation and reason.
 */
#include "internal/biz/audit.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "pkg/text/cut.h"
#include "pkg/text/quote.h"
#include "pkg/transport/transport.h"

namespace ravelin::biz {

namespace {

std::string Who(const Context& ctx) {
  const transport::Transporter* tr = transport::FromServerContext(ctx);
  if (tr == nullptr) return kAnonymous;
  const transport::Identity& id = tr->identity();
  std::string who = id.certificate_subject;
  if (!id.token_name.empty()) {
    // The blank goes in only after a subject, so a token alone gives "token:NAME" with nothing
    // before it.
    if (!who.empty()) who += ' ';
    who += "token:" + id.token_name;
  }
  return who.empty() ? kAnonymous : who;
}

}  // namespace

std::string RequesterFields(const Context& ctx) {
  // Cutting comes before quoting, so a shortened value still gets its closing quote.
  return fmt::format(" peer={} identity={}", text::Quote(text::Cut(transport::PeerOf(ctx))),
                     text::Quote(text::Cut(Who(ctx))));
}

void LogRefused(const log::Helper& log, const Context& ctx, std::string_view operation,
                std::string_view reason) {
  // No blank stands between the first two placeholders because RequesterFields begins with one.
  log.WithContext(ctx).Warnf("Refused ldirectord change: operation={}{} reason={}", operation,
                             RequesterFields(ctx), text::Quote(text::Cut(reason)));
}

}  // namespace ravelin::biz
