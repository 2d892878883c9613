/*
 * Answers the service listing with two unary handlers that share one catalog. Listing reads names
 * from the catalog alone, while a schema request checks the catalog first and then takes the
 * descriptor from protobuf's generated pool. Nothing is kept between calls, so an answer reflects
 * the catalog as it stands at that moment.
 */
#include "pkg/transport/grpc/metadata.h"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errors/status.h"
#include "ravelin/metadata/v1/metadata.pb.h"

namespace ravelin::transport::grpc {
namespace {

namespace pb = google::protobuf;
using ::ravelin::metadata::v1::GetServiceDescReply;
using ::ravelin::metadata::v1::GetServiceDescRequest;
using ::ravelin::metadata::v1::ListServicesReply;
using ::ravelin::metadata::v1::ListServicesRequest;

constexpr int kNotFound = 5;

// Every file that `file` imports, directly or not, each before the files that import it,
// then `file`.
void AddWithImports(const pb::FileDescriptor* file, pb::FileDescriptorSet* out) {
  // A file is marked when it is pushed, so an import shared by several files is copied once. If A
  // imports B and C, and B imports C, the stack grows to A, B, C and the output is C, B, A.
  std::set<const pb::FileDescriptor*> seen = {file};
  // (file, index of the next import to visit)
  std::vector<std::pair<const pb::FileDescriptor*, int>> stack = {{file, 0}};
  while (!stack.empty()) {
    auto& [f, next] = stack.back();
    if (next < f->dependency_count()) {
      // The index must advance before the push: growing the vector can move its elements and leave
      // f and next dangling, so neither is touched again before the loop restarts.
      const pb::FileDescriptor* dep = f->dependency(next++);
      if (seen.insert(dep).second) stack.emplace_back(dep, 0);
      continue;
    }
    f->CopyTo(out->add_file());
    stack.pop_back();
  }
}

Result<void> ListServices(const Catalog& catalog, pb::Message* msg) {
  auto* reply = static_cast<ListServicesReply*>(msg);
  std::vector<std::string> services;
  std::vector<std::string> methods;
  for (const Catalog::Service& s : catalog.Services()) {
    services.push_back(s.name);
    for (const std::string& m : s.methods) methods.push_back(fmt::format("/{}/{}", s.name, m));
  }
  std::sort(services.begin(), services.end());
  std::sort(methods.begin(), methods.end());
  for (auto& s : services) reply->add_services(std::move(s));
  for (auto& m : methods) reply->add_methods(std::move(m));
  return {};
}

Result<void> GetServiceDesc(const Catalog& catalog, const pb::Message& msg, pb::Message* out) {
  const std::string& name = static_cast<const GetServiceDescRequest&>(msg).name();
  auto services = catalog.Services();
  // The pool can also hold schemas of services that are linked in but not served, so the catalog
  // decides first. A served name without a schema in the pool gets the same not-found answer.
  bool served = std::any_of(services.begin(), services.end(),
                            [&](const Catalog::Service& s) { return s.name == name; });
  const pb::ServiceDescriptor* desc =
      served ? pb::DescriptorPool::generated_pool()->FindServiceByName(name) : nullptr;
  if (desc == nullptr) {
    return Fail(errors::GrpcStatus(kNotFound, fmt::format("service {} not found", name)).ToError());
  }
  AddWithImports(desc->file(), static_cast<GetServiceDescReply*>(out)->mutable_file_desc_set());
  return {};
}

}  // namespace

ServiceDesc MetadataService(std::shared_ptr<const Catalog> catalog) {
  middleware::Handler list = [catalog](const Context&, const pb::Message&, pb::Message* out) {
    return ListServices(*catalog, out);
  };
  middleware::Handler get = [catalog](const Context&, const pb::Message& req, pb::Message* out) {
    return GetServiceDesc(*catalog, req, out);
  };
  // The request and reply instances given here fix the types that the unchecked casts in the two
  // handlers rely on; change them together.
  return ServiceDesc{
      .name = "ravelin.metadata.v1.Metadata",
      .methods = {MethodDesc{"ListServices", &ListServicesRequest::default_instance(),
                             &ListServicesReply::default_instance(), std::move(list)},
                  MethodDesc{"GetServiceDesc", &GetServiceDescRequest::default_instance(),
                             &GetServiceDescReply::default_instance(), std::move(get)}},
      .streams = {},
  };
}

}  // namespace ravelin::transport::grpc
