#pragma once
// Test helper: what a reflection client makes of the schema files a server sends, a
// descriptor pool of its own, as tools that read reflection build one.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/repeated_ptr_field.h>

#include <string>
#include <vector>

namespace ravelin::transport::grpc::testing {

class ReflectedSchema {
 public:
  // `files`: the serialized FileDescriptorProtos of a file descriptor response. A file that
  // does not parse, or clashes with one before it, fails the test.
  explicit ReflectedSchema(const google::protobuf::RepeatedPtrField<std::string>& files);

  // The names of the files, in the order they came.
  const std::vector<std::string>& file_names() const { return names_; }
  // A pool over the files: building a descriptor from it fails when a file it needs is
  // missing.
  const google::protobuf::DescriptorPool& pool() const { return pool_; }

 private:
  std::vector<std::string> names_;
  google::protobuf::SimpleDescriptorDatabase db_;
  google::protobuf::DescriptorPool pool_{&db_};
};

}  // namespace ravelin::transport::grpc::testing
