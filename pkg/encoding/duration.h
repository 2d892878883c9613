#pragma once
// google.protobuf.Duration in its text form: decimal seconds with at most nine fraction
// digits and the suffix "s", such as "2s", "0.5s" or "-1.500s". Every codec that meets a
// Duration field reads and writes this form.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace ravelin::encoding {

bool IsDuration(const google::protobuf::Descriptor* desc);

// Whether `field` holds a message other than a Duration: the codecs write such a message as
// nested fields, a Duration as its text.
bool IsPlainMessage(const google::protobuf::FieldDescriptor* field);

// Reads `text` into `msg`, a google.protobuf.Duration. Refuses other units ("500ms", "1m"),
// bare numbers, more than nine fraction digits and values beyond +-315576000000.999999999
// seconds, the range that FormatDuration writes.
Result<void> ParseDuration(std::string_view text, google::protobuf::Message* msg);

// The text form of `msg`, with 0, 3, 6 or 9 fraction digits. Refuses a value out of range
// or whose seconds and nanoseconds disagree in sign.
Result<std::string> FormatDuration(const google::protobuf::Message& msg);

}  // namespace ravelin::encoding
