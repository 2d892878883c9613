#include "api/ipvs/v1/ipvs_json.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ipvs/v1/ipvs.pb.h"
#include "pkg/encoding/field_lookup.h"
#include "pkg/encoding/json/number.h"
#include "pkg/encoding/json/reader.h"
#include "pkg/encoding/json/tokenizer.h"

namespace ipvs::v1 {
namespace {

namespace json = ravelin::encoding::json;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using ravelin::encoding::FieldNames;

// Where the reader is: the message whose keys come next, or the list whose items do.
enum class At { kStart, kRequest, kCluster, kServices, kService, kCheck, kReals, kReal, kEnd };

// The keys of one open message: its field names and which fields it has had.
struct Keys {
  explicit Keys(const Descriptor* type) : names(ravelin::encoding::NamesOf(type)) {}

  // The field written as `key`, once; nullptr for a key that names none or names it again.
  const FieldDescriptor* Take(std::string_view key) {
    const FieldDescriptor* f = names->FindNext(&next, key);
    if (f == nullptr) return nullptr;
    const int index = next - 1;  // FindNext leaves `next` just past the field it found
    // These messages have a few fields; one past the 64th would be left to reflection.
    if (index >= 64) return nullptr;
    const uint64_t bit = uint64_t{1} << index;
    if ((seen & bit) != 0) return nullptr;
    seen |= bit;
    return f;
  }

  std::shared_ptr<const FieldNames> names;
  int next = 0;       // the field after the last one given: the likely next key
  uint64_t seen = 0;  // by field index
};

// A whole number in [0, UINT32_MAX] in any form a JSON number may take.
bool ReadWholeUint32(std::string_view text, uint32_t* out) {
  const auto n = json::ParseWhole(text);
  if (!n || !json::InRange(*n, 0, UINT32_MAX)) return false;
  *out = static_cast<uint32_t>(n->magnitude);
  return true;
}

// A whole number in [0, UINT32_MAX], from a JSON number or a string holding one.
bool ReadUint32(std::string_view text, uint32_t* out) {
  // Most are a few digits without a leading zero, which cannot be out of range.
  if (!text.empty() && text.size() <= 9 && (text[0] != '0' || text.size() == 1)) {
    uint32_t v = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return ReadWholeUint32(text, out);
      v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    *out = v;
    return true;
  }
  return ReadWholeUint32(text, out);
}

// The values of an enum type by name, as FindEnumValue gives them: each name its own value.
// A few names, so a look along them beats a hash.
class EnumNames {
 public:
  explicit EnumNames(const google::protobuf::EnumDescriptor* type) {
    for (int i = 0; i < type->value_count(); ++i) {
      values_.emplace_back(type->value(i)->name(), type->value(i)->number());
    }
  }
  const int* Find(std::string_view name) const {
    for (const auto& [value_name, number] : values_) {
      if (ravelin::encoding::SameName(value_name, name)) return &number;
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<std::string_view, int>> values_;
};

// An enum value by its declared name, or by a number that names a declared value.
template <typename Enum>
bool ReadEnum(std::string_view text, bool quoted, const EnumNames& names, bool (*declared)(int),
              Enum* out) {
  int number = 0;
  if (quoted) {
    const int* value = names.Find(text);
    if (value == nullptr) return false;
    number = *value;
  } else {
    const auto n = json::ParseWhole(text);
    if (!n || !json::InRange(*n, INT32_MIN, INT32_MAX)) return false;
    number = static_cast<int>(json::Signed(*n));
    if (!declared(number)) return false;
  }
  *out = static_cast<Enum>(number);
  return true;
}

// Takes the tokens of one request document (see json::Tokenizer); refuses, and so gives the
// document to the reflective reader, at the first token outside the usual form.
template <typename Req>
class ClusterReader {
 public:
  explicit ClusterReader(Req* req) : req_(req) {}

  bool Null() { return false; }
  bool Bool(bool value) {
    if (at_ != At::kRequest || Take() != Req::kValidateOnlyFieldNumber) return false;
    req_->set_validate_only(value);
    return true;
  }
  bool RawNumber(std::string_view text) { return Scalar(text, false); }
  bool String(std::string_view text) { return Scalar(text, true); }

  bool Key(std::string_view key) {
    Keys* keys = KeysHere();
    field_ = keys == nullptr ? nullptr : keys->Take(key);
    return field_ != nullptr;
  }

  bool StartObject() {
    const int number = Take();
    switch (at_) {
      case At::kStart:
        return Enter(At::kRequest, request_);
      case At::kRequest:
        if (number != Req::kClusterFieldNumber) return false;
        cluster_ = req_->mutable_cluster();
        return Enter(At::kCluster, cluster_keys_);
      case At::kServices:
        service_ = cluster_->add_services();
        return Enter(At::kService, service_keys_);
      case At::kService:
        if (number != VirtualService::kHealthCheckFieldNumber) return false;
        check_ = service_->mutable_health_check();
        return Enter(At::kCheck, check_keys_);
      case At::kReals:
        real_ = service_->add_real_servers();
        return Enter(At::kReal, real_keys_);
      default:
        return false;
    }
  }

  bool EndObject() {
    switch (at_) {
      case At::kRequest:
        at_ = At::kEnd;
        return true;
      case At::kCluster:
        at_ = At::kRequest;
        return true;
      case At::kService:
        at_ = At::kServices;
        return true;
      case At::kCheck:
        at_ = At::kService;
        return true;
      case At::kReal:
        at_ = At::kReals;
        return true;
      default:
        return false;
    }
  }

  bool StartArray() {
    const int number = Take();
    if (at_ == At::kCluster && number == IpvsCluster::kServicesFieldNumber) {
      at_ = At::kServices;
      return true;
    }
    if (at_ == At::kService && number == VirtualService::kRealServersFieldNumber) {
      at_ = At::kReals;
      return true;
    }
    return false;
  }

  bool EndArray() {
    if (at_ == At::kServices) {
      at_ = At::kCluster;
      return true;
    }
    if (at_ == At::kReals) {
      at_ = At::kService;
      return true;
    }
    return false;
  }

  // Never shown: a refused document is read again by the reflective reader.
  const std::string& error() const {
    static const std::string none;
    return none;
  }

 private:
  Keys* KeysHere() {
    switch (at_) {
      case At::kRequest:
        return &request_;
      case At::kCluster:
        return &cluster_keys_;
      case At::kService:
        return &service_keys_;
      case At::kCheck:
        return &check_keys_;
      case At::kReal:
        return &real_keys_;
      default:
        return nullptr;
    }
  }

  bool Enter(At at, Keys& keys) {
    at_ = at;
    keys.seen = 0;
    keys.next = 0;  // a message's keys begin again with its first field
    return true;
  }

  // The number of the field whose value comes next, 0 for a list item; the key is used up.
  int Take() {
    const int number = field_ == nullptr ? 0 : field_->number();
    field_ = nullptr;
    return number;
  }

  bool Scalar(std::string_view text, bool quoted) {
    const int number = Take();
    switch (at_) {
      case At::kCluster:
        return quoted && ClusterText(number, text);
      case At::kService:
        switch (number) {
          case VirtualService::kPortFieldNumber: {
            uint32_t port = 0;
            if (!ReadUint32(text, &port)) return false;
            service_->set_port(port);
            return true;
          }
          case VirtualService::kProtocolFieldNumber: {
            Protocol protocol{};
            if (!ReadEnum(text, quoted, protocols_, Protocol_IsValid, &protocol)) {
              return false;
            }
            service_->set_protocol(protocol);
            return true;
          }
          case VirtualService::kSchedulerFieldNumber:
            if (!quoted) return false;
            service_->set_scheduler(text.data(), text.size());
            return true;
          default:
            return false;
        }
      case At::kCheck:
        return CheckValue(number, text, quoted);
      case At::kReal:
        switch (number) {
          case RealServer::kIpFieldNumber:
            if (!quoted) return false;
            real_->set_ip(text.data(), text.size());
            return true;
          case RealServer::kWeightFieldNumber: {
            uint32_t weight = 0;
            if (!ReadUint32(text, &weight)) return false;
            real_->set_weight(weight);
            return true;
          }
          case RealServer::kForwardModeFieldNumber: {
            ForwardMode mode{};
            if (!ReadEnum(text, quoted, modes_, ForwardMode_IsValid, &mode)) {
              return false;
            }
            real_->set_forward_mode(mode);
            return true;
          }
          default:
            return false;
        }
      default:
        return false;
    }
  }

  bool CheckValue(int number, std::string_view text, bool quoted) {
    if (number == HealthCheck::kCheckPortFieldNumber) {
      uint32_t port = 0;
      if (!ReadUint32(text, &port)) return false;
      check_->set_check_port(port);
      return true;
    }
    if (!quoted) return false;
    switch (number) {
      case HealthCheck::kCheckTypeFieldNumber:
        check_->set_check_type(text.data(), text.size());
        return true;
      case HealthCheck::kServiceFieldNumber:
        check_->set_service(text.data(), text.size());
        return true;
      case HealthCheck::kRequestFieldNumber:
        check_->set_request(text.data(), text.size());
        return true;
      case HealthCheck::kReceiveFieldNumber:
        check_->set_receive(text.data(), text.size());
        return true;
      case HealthCheck::kVirtualHostFieldNumber:
        check_->set_virtual_host(text.data(), text.size());
        return true;
      default:
        return false;
    }
  }

  bool ClusterText(int number, std::string_view text) {
    switch (number) {
      case IpvsCluster::kVipFieldNumber:
        cluster_->set_vip(text.data(), text.size());
        return true;
      case IpvsCluster::kPeerVipFieldNumber:
        cluster_->set_peer_vip(text.data(), text.size());
        return true;
      case IpvsCluster::kPriorityFieldNumber:
        cluster_->set_priority(text.data(), text.size());
        return true;
      case IpvsCluster::kNodeIpFieldNumber:
        cluster_->set_node_ip(text.data(), text.size());
        return true;
      case IpvsCluster::kPeerIpFieldNumber:
        cluster_->set_peer_ip(text.data(), text.size());
        return true;
      case IpvsCluster::kLdirectordConfigDirFieldNumber:
        cluster_->set_ldirectord_config_dir(text.data(), text.size());
        return true;
      default:
        return false;
    }
  }

  Req* req_;
  IpvsCluster* cluster_ = nullptr;
  VirtualService* service_ = nullptr;
  HealthCheck* check_ = nullptr;
  RealServer* real_ = nullptr;
  At at_ = At::kStart;
  const FieldDescriptor* field_ = nullptr;  // the field of the last key, until its value
  Keys request_{Req::descriptor()};
  Keys cluster_keys_{IpvsCluster::descriptor()};
  Keys service_keys_{VirtualService::descriptor()};
  Keys check_keys_{HealthCheck::descriptor()};
  Keys real_keys_{RealServer::descriptor()};
  // Made per document: a few small allocations beside the megabytes this reader is for.
  const EnumNames protocols_{Protocol_descriptor()};
  const EnumNames modes_{ForwardMode_descriptor()};
};

template <typename Req>
bool Read(std::string_view data, Req* req) {
  ClusterReader<Req> reader(req);
  return json::Tokenizer<ClusterReader<Req>>(data, reader).Run().has_value();
}

}  // namespace

bool ReadClusterRequestJson(std::string_view data, google::protobuf::Message* msg) {
  if (auto* create = dynamic_cast<CreateIpvsClusterRequest*>(msg)) return Read(data, create);
  if (auto* update = dynamic_cast<UpdateIpvsClusterRequest*>(msg)) return Read(data, update);
  return false;
}

void RegisterIpvsJsonReaders() {
  json::RegisterTypedReader(CreateIpvsClusterRequest::descriptor(), ReadClusterRequestJson);
  json::RegisterTypedReader(UpdateIpvsClusterRequest::descriptor(), ReadClusterRequestJson);
}

}  // namespace ipvs::v1
