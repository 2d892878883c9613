#pragma once
// JSON pieces of the log lines.

#include <string>
#include <string_view>

#include "pkg/log/log.h"

namespace ravelin::logging {

// The two line forms differ in how durations and times are written.
enum class Form { kConsole, kJson };

// `s` as a JSON string: the quote and the backslash escaped, \n \r \t, other control
// characters as \u00XX, each byte that is not part of valid UTF-8 as \ufffd, everything
// else (non-ASCII text included) unchanged.
void AppendJsonString(std::string& out, std::string_view s);

// A value as JSON. Console form: a duration as text ("1.5s"), a time as text with
// milliseconds. JSON form: both as seconds (since the Unix epoch for a time) with a
// fraction. Numbers that JSON cannot hold (NaN, infinities) are written as texts.
void AppendJsonValue(std::string& out, const log::Value& v, Form form);

}  // namespace ravelin::logging
