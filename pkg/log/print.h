#pragma once
// Printed forms of durations and times, shared by the message texts and the console form.

#include <chrono>
#include <string>

namespace ravelin::log {

// "1.5s", "2m3s", "1h0m0s", "250ms", "1.5µs", "0s": the largest unit first, the seconds
// (or the one small unit) with as many decimals as needed.
void AppendDuration(std::string& out, std::chrono::nanoseconds d);

// Local time with milliseconds and the zone offset without colon:
// "2025-08-04T11:07:25.120+0800".
void AppendTime(std::string& out, std::chrono::system_clock::time_point t);

// Local time to the second, RFC 3339: "2025-08-04T11:07:25+08:00", or "...Z" at offset 0.
void AppendRfc3339(std::string& out, std::chrono::system_clock::time_point t);

}  // namespace ravelin::log
