/*
 * Answers server reflection for two protocol versions with one stream handler. Each stream gets
 * its own handler, which turns every request into one reply and remembers the files already sent
 * on that stream. Service names come from the shared catalog, and schemas come from protobuf's
 * generated pool. A failed lookup is reported inside the reply, so the stream goes on to the next
 * request.
 */
#include "pkg/transport/grpc/reflection.h"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <mutex>
#include <set>
#include <utility>

#include "grpc/reflection/v1/reflection.pb.h"
#include "grpc/reflection/v1alpha/reflection.pb.h"

namespace ravelin::transport::grpc {
namespace {

namespace pb = google::protobuf;
// v1alpha and v1 are the same messages under two package names, so one set of types reads
// and writes both on the wire (and in JSON, where only field names count).
using ::grpc::reflection::v1::ServerReflectionRequest;
using ::grpc::reflection::v1::ServerReflectionResponse;

constexpr int kInvalidArgument = 3;
constexpr int kNotFound = 5;

class ReflectionHandler final : public StreamHandler {
 public:
  ReflectionHandler(std::shared_ptr<const Catalog> catalog, std::shared_ptr<StreamSender> sender)
      : catalog_(std::move(catalog)), sender_(std::move(sender)) {}

  // The reply is built without the lock, since only the sender is shared with OnEnd. The result is
  // success even when Answer filled in an error, because an error returned here would concern the
  // call and not the single lookup.
  Result<void> OnRequest(const pb::Message& msg) override {
    const auto& req = static_cast<const ServerReflectionRequest&>(msg);
    ServerReflectionResponse reply;
    reply.set_valid_host(req.host());
    *reply.mutable_original_request() = req;
    Answer(req, &reply);
    // The lock is held across Send so that OnEnd cannot drop the sender between the null check and
    // the call. A reply finished after the end of the call is discarded. The mutex is not
    // recursive, so Send must not call OnEnd on the same thread.
    std::lock_guard lock(mu_);
    if (sender_ != nullptr) sender_->Send(reply);
    return {};
  }

  void OnEnd() override {
    std::lock_guard lock(mu_);
    sender_ = nullptr;
  }

 private:
  void Answer(const ServerReflectionRequest& req, ServerReflectionResponse* reply) {
    // This pool covers all generated schemas linked into the process, so lookups by file, symbol
    // or extension also find types of services that are not served. Only the service list is
    // limited to the catalog.
    const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
    // The error is one arm of the reply's oneof, so setting it replaces any other answer; each
    // case therefore checks its lookups before it touches its own arm.
    auto error = [reply](int code, std::string text) {
      reply->mutable_error_response()->set_error_code(code);
      reply->mutable_error_response()->set_error_message(std::move(text));
    };
    switch (req.message_request_case()) {
      case ServerReflectionRequest::kFileByFilename: {
        const pb::FileDescriptor* file = pool->FindFileByName(req.file_by_filename());
        if (file == nullptr) return error(kNotFound, "file not found: " + req.file_by_filename());
        return AddFiles(file, reply);
      }
      case ServerReflectionRequest::kFileContainingSymbol: {
        const pb::FileDescriptor* file =
            pool->FindFileContainingSymbol(req.file_containing_symbol());
        if (file == nullptr) {
          return error(kNotFound, "symbol not found: " + req.file_containing_symbol());
        }
        return AddFiles(file, reply);
      }
      // The extended type has to be resolved first, because the pool looks extensions up by
      // descriptor and number. The file sent is the one that declares the extension, which need
      // not be the one that declares the type.
      case ServerReflectionRequest::kFileContainingExtension: {
        const auto& ext = req.file_containing_extension();
        const pb::Descriptor* type = pool->FindMessageTypeByName(ext.containing_type());
        if (type == nullptr) return error(kNotFound, "type not found: " + ext.containing_type());
        const pb::FieldDescriptor* field =
            pool->FindExtensionByNumber(type, ext.extension_number());
        if (field == nullptr) {
          return error(kNotFound, fmt::format("extension not found: {} {}", ext.containing_type(),
                                              ext.extension_number()));
        }
        return AddFiles(field->file(), reply);
      }
      case ServerReflectionRequest::kAllExtensionNumbersOfType: {
        const pb::Descriptor* type =
            pool->FindMessageTypeByName(req.all_extension_numbers_of_type());
        if (type == nullptr) {
          return error(kNotFound, "type not found: " + req.all_extension_numbers_of_type());
        }
        // A known type without extensions is not an error: the reply then carries its name and an
        // empty list of numbers.
        std::vector<const pb::FieldDescriptor*> exts;
        pool->FindAllExtensions(type, &exts);
        auto* out = reply->mutable_all_extension_numbers_response();
        out->set_base_type_name(type->full_name());
        for (const pb::FieldDescriptor* f : exts) out->add_extension_number(f->number());
        return;
      }
      case ServerReflectionRequest::kListServices: {
        auto* out = reply->mutable_list_services_response();
        // Names go out in the order the catalog gives them; unlike the metadata listing, nothing
        // is sorted here.
        for (auto& s : catalog_->Services()) out->add_service()->set_name(std::move(s.name));
        return;
      }
      case ServerReflectionRequest::MESSAGE_REQUEST_NOT_SET:
        return error(kInvalidArgument, "no reflection request");
    }
  }

  // `file` itself, then the files it imports, directly or not, that this stream has not sent.
  void AddFiles(const pb::FileDescriptor* file, ServerReflectionResponse* reply) {
    auto* out = reply->mutable_file_descriptor_response();
    std::vector<const pb::FileDescriptor*> todo = {file};
    // The result of this insert is ignored on purpose: a file asked for by the client is sent even
    // if it went out before, and only its imports are filtered. If A imports B and C, and B
    // imports C, a request for A sends A, C, B; a later request for B on the same stream sends B
    // alone.
    sent_.insert(file->name());
    while (!todo.empty()) {
      const pb::FileDescriptor* f = todo.back();
      todo.pop_back();
      pb::FileDescriptorProto proto;
      f->CopyTo(&proto);
      out->add_file_descriptor_proto(proto.SerializeAsString());
      for (int i = 0; i < f->dependency_count(); ++i) {
        const pb::FileDescriptor* dep = f->dependency(i);
        // Marking a file when it is queued, not when it is sent, keeps an import reached by two
        // paths from being queued twice.
        if (sent_.insert(dep->name()).second) todo.push_back(dep);
      }
    }
  }

  std::shared_ptr<const Catalog> catalog_;
  std::set<std::string> sent_;  // only OnRequest touches it, one call at a time
  // Guards sender_ only, which OnRequest and OnEnd both use.
  std::mutex mu_;
  std::shared_ptr<StreamSender> sender_;  // null once the call has ended
};

// Builds the service for either version; only the name differs, and both use the v1 message types
// for requests and replies.
ServiceDesc Reflection(std::string name, std::shared_ptr<const Catalog> catalog) {
  StreamOpener open = [catalog = std::move(catalog)](const Context&,
                                                     std::shared_ptr<StreamSender> sender) {
    // The opener can run many times, so the catalog pointer is copied for each stream and not
    // moved out. A new handler per stream also means that sent_ starts empty.
    return std::make_shared<ReflectionHandler>(catalog, std::move(sender));
  };
  return ServiceDesc{
      .name = std::move(name),
      .methods = {},
      .streams = {StreamDesc{"ServerReflectionInfo", &ServerReflectionRequest::default_instance(),
                             &ServerReflectionResponse::default_instance(), true, std::move(open)}},
  };
}

}  // namespace

ServiceDesc ReflectionV1AlphaService(std::shared_ptr<const Catalog> catalog) {
  // Nothing else refers to the v1alpha code; without this the linker would leave its schema
  // out of the registry, and reflection could not show it.
  pb::LinkMessageReflection<::grpc::reflection::v1alpha::ServerReflectionRequest>();
  return Reflection("grpc.reflection.v1alpha.ServerReflection", std::move(catalog));
}

// No explicit link call is needed here, because the handler itself uses the v1 messages and so
// keeps their schema in the program.
ServiceDesc ReflectionV1Service(std::shared_ptr<const Catalog> catalog) {
  return Reflection("grpc.reflection.v1.ServerReflection", std::move(catalog));
}

}  // namespace ravelin::transport::grpc
