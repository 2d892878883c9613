/*
 * Loads each serialized file into the database behind the pool; a failure is recorded without
 * stopping the loop, so that file's name is still listed.
 */
#include "pkg/transport/grpc/testing/reflected_schema.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

namespace ravelin::transport::grpc::testing {

ReflectedSchema::ReflectedSchema(const google::protobuf::RepeatedPtrField<std::string>& files) {
  for (const std::string& bytes : files) {
    google::protobuf::FileDescriptorProto f;
    EXPECT_TRUE(f.ParseFromString(bytes));
    EXPECT_TRUE(db_.Add(f)) << f.name();
    names_.push_back(f.name());
  }
}

}  // namespace ravelin::transport::grpc::testing
