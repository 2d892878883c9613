#pragma once
// google.protobuf.Timestamp in its RFC 3339 form, as proto3 JSON writes it:
// "2024-02-29T23:59:59.500Z", within 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999999999Z.

#include <google/protobuf/message.h>

#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace ravelin::encoding {

// Reads `text` into `msg`, a google.protobuf.Timestamp: a date and a time with an uppercase
// 'T', at most nine fraction digits, and 'Z' or an offset such as "+08:00". Refuses dates that
// do not exist, leap seconds and instants out of range.
Result<void> ParseTimestamp(std::string_view text, google::protobuf::Message* msg);

// The text form of `msg` in UTC ('Z') with 0, 3, 6 or 9 fraction digits. Refuses an instant
// out of range or nanoseconds outside [0, 999999999].
Result<std::string> FormatTimestamp(const google::protobuf::Message& msg);

}  // namespace ravelin::encoding
