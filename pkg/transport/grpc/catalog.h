#pragma once
// What a gRPC server serves: each service's wire name with its method names, in the order of
// registration. Read by the service listing and by reflection.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ravelin::transport::grpc {

class Catalog {
 public:
  struct Service {
    std::string name;
    std::vector<std::string> methods;
  };

  void Add(std::string name, std::vector<std::string> methods) {
    std::lock_guard lock(mu_);
    services_.push_back(Service{std::move(name), std::move(methods)});
  }

  std::vector<Service> Services() const {
    std::lock_guard lock(mu_);
    return services_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Service> services_;
};

}  // namespace ravelin::transport::grpc
