#pragma once
// Server reflection, grpc.reflection.v1alpha.ServerReflection and
// grpc.reflection.v1.ServerReflection, over the process-wide schema registry of the
// generated code: the services the server serves (those of the method table included), and
// the schema files by name, by a symbol they define or by an extension, each with the files
// it imports. A file goes out once per stream, except that the file asked for is always
// sent.

#include <memory>

#include "pkg/transport/grpc/catalog.h"
#include "pkg/transport/grpc/service.h"

namespace ravelin::transport::grpc {

ServiceDesc ReflectionV1AlphaService(std::shared_ptr<const Catalog> catalog);
ServiceDesc ReflectionV1Service(std::shared_ptr<const Catalog> catalog);

}  // namespace ravelin::transport::grpc
