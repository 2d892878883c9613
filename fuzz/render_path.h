#pragma once
// The way of a create request to the ldirectord file, as the service takes it: the JSON body
// is read into the request, converted to a record, validated (defaults filled in) and
// rendered.

#include <optional>
#include <string>
#include <string_view>

#include "internal/biz/ipvs.h"
#include "internal/biz/ipvs_usecase.h"
#include "internal/data/ldirectord_config.h"
#include "ipvs/v1/ipvs.pb.h"
#include "pkg/encoding/json/reader.h"

namespace ravelin::fuzz {

// The record of the request, validated; nothing when the body or the definition is refused.
inline std::optional<biz::IpvsCluster> ValidCluster(std::string_view body) {
  ipvs::v1::CreateIpvsClusterRequest req;
  if (!encoding::json::Unmarshal(body, &req)) return std::nullopt;
  biz::IpvsCluster cluster = biz::ConvertFromProtobuf(req.has_cluster() ? &req.cluster() : nullptr);
  if (!biz::IpvsUsecase::validateCluster(cluster)) return std::nullopt;
  return cluster;
}

}  // namespace ravelin::fuzz
