#pragma once
// The service listing, "ravelin.metadata.v1.Metadata": ListServices answers the sorted
// names of the services served and the sorted full names of their methods ("/%s/%s");
// GetServiceDesc answers the schema files that define a served service (the file, after the
// files it imports), or 5 "service %s not found".

#include <memory>

#include "pkg/transport/grpc/catalog.h"
#include "pkg/transport/grpc/service.h"

namespace ravelin::transport::grpc {

ServiceDesc MetadataService(std::shared_ptr<const Catalog> catalog);

}  // namespace ravelin::transport::grpc
