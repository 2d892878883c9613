/*
 * Writes a whole HTTP/1.1 answer to the end of a string: status line, the handler's fields, Date,
 * Content-Length, Connection, then the body. AppendAnswer does the work and drops fields whose
 * names are malformed or which the server sets itself, so that the framing comes from the actual
 * body. The date text is cached per thread, which needs no lock.
 */
#include "pkg/transport/http/response.h"

#include <algorithm>
#include <array>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "pkg/text/token.h"

namespace ravelin::transport::http {
namespace {

namespace bhttp = boost::beast::http;

bool ValidKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!text::TokenByte(c)) return false;
  }
  return true;
}

// The match is exact, so it relies on keys in canonical spelling.
bool ServerOwned(std::string_view key) {
  return key == "Content-Length" || key == "Connection" || key == "Transfer-Encoding";
}

void AppendNumber(std::string* out, uint64_t n) {
  // The largest 64-bit number has 20 digits, so to_chars cannot run out of room and `ec` needs no
  // check.
  std::array<char, 20> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  out->append(buf.data(), end);
}

// "Mon, 02 Jan 2006 15:04:05 GMT" for the current second, made once per second per thread.
std::string_view DateValue() {
  thread_local time_t cached_second = -1;
  // The text is 29 bytes without a NUL; `buf` below has room for the one snprintf adds. The
  // returned view points here, so it must be copied before this thread asks again.
  thread_local std::array<char, 29> text{};
  time_t now = std::time(nullptr);
  if (now != cached_second) {
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    std::array<char, 32> buf{};
    std::snprintf(buf.data(), buf.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    std::copy_n(buf.data(), text.size(), text.data());
    cached_second = now;
  }
  return std::string_view(text.data(), text.size());
}

}  // namespace

void AppendAnswer(std::string* out, int status, const Header& header, std::string_view body,
                  ConnectionField connection, bool head) {
  if (status < 100 || status > 999) status = 500;
  out->append("HTTP/1.1 ");
  AppendNumber(out, static_cast<uint64_t>(status));
  out->push_back(' ');
  // A code Beast has no name for, such as 299, gets the reason `status code 299`.
  if (bhttp::int_to_status(static_cast<unsigned>(status)) == bhttp::status::unknown) {
    out->append("status code ");
    AppendNumber(out, static_cast<uint64_t>(status));
  } else {
    auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    out->append(reason.data(), reason.size());
  }
  out->append("\r\n");
  bool has_date = false;
  for (const Header::Field& f : header.fields()) {
    if (!ValidKey(f.key) || ServerOwned(f.key)) continue;
    // Set before the values are written, so a Date key with no values leaves the answer without a
    // date.
    has_date = has_date || f.key == "Date";
    for (const std::string& v : f.values) {
      out->append(f.key);
      out->append(": ");
      size_t from = out->size();
      out->append(v);
      // A line break in a value would begin a new field; `a\r\nb` becomes a and b with two blanks
      // between.
      for (size_t i = from; i < out->size(); ++i) {
        if ((*out)[i] == '\r' || (*out)[i] == '\n') (*out)[i] = ' ';
      }
      out->append("\r\n");
    }
  }
  if (!has_date) {
    out->append("Date: ");
    out->append(DateValue());
    out->append("\r\n");
  }
  out->append("Content-Length: ");
  // The full size, even for a HEAD answer, whose body is left out below.
  AppendNumber(out, body.size());
  out->append("\r\n");
  if (connection == ConnectionField::kClose) out->append("Connection: close\r\n");
  if (connection == ConnectionField::kKeepAlive) out->append("Connection: keep-alive\r\n");
  out->append("\r\n");
  if (!head) out->append(body);
}

}  // namespace ravelin::transport::http
