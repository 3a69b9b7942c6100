/*
 * Answers JSON-RPC over HTTP for one connection. Run() guards RunExchange(), which checks the
 * caller's address, reads head and body through one THTTPRequestReader under one deadline, passes
 * the parsed object to the context's dispatcher and ends in SendReply(). The reader keeps unread
 * bytes in its buffer, so body bytes that arrive together with the headers are not lost. The error
 * number and text start as 100 and "No data"; SendReply() reports them when no call succeeded and
 * none wrote an error. A refused address or origin, or a failed read, ends without a reply.
 */
#include "rpc/URPCHTTP.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "core/UExceptions.h"
#include "core/ULog.h"

namespace {

constexpr size_t kReceiveChunk = 65536;
const char* const kSender = "TRPCProcess";
const char* const kTooLarge = "Request too large";

// Changes ASCII letters only, whatever the locale, and keeps the length, so positions in the
// result also fit the original line.
std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string TrimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The next blank-separated word from position at (blanks before it skipped).
std::string NextWord(const std::string& line, size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  // Without a further blank find() gives npos, the largest size_t, so min() ends the word at the
  // end of the line.
  const size_t end = std::min(line.find(' ', at), line.size());
  std::string word = line.substr(at, end - at);
  at = end;
  return word;
}

// The announced body length of a "Content-Length" line: the text after the line's first blank
// as a decimal integer; -1 when there is no blank or no number; INT64_MAX when the number does
// not fit in 64 bits.
int64_t ContentLengthOf(const std::string& line) {
  // "Content-Length: 42" gives 42, but "Content-Length:42" has no blank and gives -1, which is
  // then handled as no body.
  const size_t blank = line.find(' ');
  if (blank == std::string::npos) return -1;
  std::string text = TrimBlanks(line.substr(blank + 1));
  // from_chars() takes a minus sign but no plus sign, so a leading plus is removed first.
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  if (text.empty()) return -1;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters make the number unusable: "12abc" stops at "a" and gives -1. A number that
  // is too large still consumes all its digits, so it passes here and reaches the range test
  // below.
  if (end != text.data() + text.size()) return -1;
  if (error == std::errc::result_out_of_range) return text[0] == '-' ? -1 : INT64_MAX;
  if (error != std::errc()) return -1;
  return value < 0 ? -1 : value;
}

std::string TwoDigits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

}  // namespace

// ---- THTTPRequestReader ----

THTTPRequestReader::THTTPRequestReader(TRPCConnection& connection, uint32_t receiveTimeoutMs,
                                       std::chrono::steady_clock::time_point deadline)
    : connection_(connection), receiveTimeoutMs_(receiveTimeoutMs), deadline_(deadline) {}

bool THTTPRequestReader::Fill() {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline_ - std::chrono::steady_clock::now())
                        .count();
  // Once the deadline has passed no receive is tried, so a caller that sends a byte at a time
  // cannot prolong the exchange beyond it.
  if (left <= 0) return false;
  const uint32_t waitMs = static_cast<uint32_t>(std::min<int64_t>(left, receiveTimeoutMs_));
  // Drops taken bytes only when they fill at least half of the buffer, which keeps the copying
  // rare. scanned_ is never below start_, so the subtraction cannot wrap.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  const size_t size = buffer_.size();
  buffer_.resize(size + kReceiveChunk);
  const int64_t count =
      connection_.Receive(buffer_.data() + size, static_cast<int64_t>(kReceiveChunk), waitMs);
  // Cuts the buffer back to the bytes received; on a failure it returns to its former size and the
  // unread bytes stay valid.
  buffer_.resize(size + static_cast<size_t>(std::max<int64_t>(count, 0)));
  return count > 0;
}

THTTPRequestReader::TResult THTTPRequestReader::ReadLine(std::string& line) {
  line.clear();
  while (true) {
    const size_t end = buffer_.find("\r\n", std::max(start_, scanned_));
    if (end != std::string::npos) {
      // One receive can bring up to 65536 bytes, so a complete line may already be too long when
      // its end is found. The line is left empty and nothing is taken.
      if (end - start_ > THTTPLimits::kMaxLineBytes) return TResult::rrTooLarge;
      line = buffer_.substr(start_, end - start_);
      start_ = end + 2;
      scanned_ = start_;
      return TResult::rrOk;
    }
    // A CR at the very end may still be followed by its LF.
    scanned_ = std::max(start_, buffer_.empty() ? 0 : buffer_.size() - 1);
    // 8193 unread bytes are still allowed: they may be a full line of 8192 and a CR whose LF has
    // yet to come.
    if (buffer_.size() - start_ > THTTPLimits::kMaxLineBytes + 1) return TResult::rrTooLarge;
    if (!Fill()) return TResult::rrFailed;
  }
}

THTTPRequestReader::TResult THTTPRequestReader::ReadBody(int64_t length, std::string& body) {
  body.clear();
  const size_t wanted = static_cast<size_t>(std::max<int64_t>(length, 0));
  while (true) {
    // Bytes left over from reading the headers are used first; a receive follows only if they are
    // too few.
    const size_t take = std::min(wanted - body.size(), buffer_.size() - start_);
    body.append(buffer_, start_, take);
    start_ += take;
    scanned_ = std::max(scanned_, start_);
    if (body.size() == wanted) return TResult::rrOk;
    // A body cut short counts as read, so it goes on to the JSON parser; only a body without a
    // single byte fails.
    if (!Fill()) return body.empty() ? TResult::rrFailed : TResult::rrOk;
  }
}

// ---- TRPCExchange ----

TRPCExchange::TRPCExchange(TRPCContext& context, TRPCConnection& connection)
    : context_(context), connection_(connection), clock_([] { return std::time(nullptr); }) {}

std::string TRPCExchange::Peer() const {
  return connection_.RemoteIP() + ":" + std::to_string(connection_.RemotePort());
}

void TRPCExchange::Log(TLogType type, const std::string& text) const {
  TLog::BroadcastLog(type, kSender, text);
}

bool TRPCExchange::Run() {
  try {
    return RunExchange();
  } catch (const std::exception& e) {
    Log(TLogType::lterror, Peer() + " Error " + ExceptionClassName(e) + ":" + e.what());
  } catch (...) {
    Log(TLogType::lterror, Peer() + " Error: unknown exception");
  }
  return false;
}

bool TRPCExchange::RunExchange() {
  // One snapshot serves the whole exchange, so the origin that is checked and the one sent back in
  // the reply agree even if the settings change meanwhile.
  settings_ = context_.Settings();
  if (!TRPCContext::IsValidClientIP(settings_.validIPs, connection_.RemoteIP())) {
    Log(TLogType::lterror, Peer() + " INVALID IP");
    return false;
  }
  THTTPRequestReader reader(
      connection_, settings_.receiveTimeoutMs,
      std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.exchangeDeadlineMs));
  std::string protocol;
  // Request lines without a protocol follow each other like headers, and count against the
  // same cap.
  for (int requestLines = 1;; ++requestLines) {
    THTTPRequestHead head;
    const THeadOutcome outcome = ReadHead(reader, head);
    // Copied before the outcome is examined, because a stopped request is still answered and its
    // status line repeats this protocol.
    protocol = head.protocol;
    if (outcome == THeadOutcome::hoFailed) return false;
    if (outcome == THeadOutcome::hoStop) break;
    if (requestLines > THTTPLimits::kMaxHeaders) {
      errorNumber_ = 100;
      errorText_ = kTooLarge;
      break;
    }
    // A request without an Origin header passes; one with it must match the allowed origin
    // exactly, including case.
    if (head.hasOrigin &&
        (settings_.allowedOrigin.empty() || head.origin != settings_.allowedOrigin)) {
      Log(TLogType::lterror, Peer() + " Refused request from origin " + head.origin);
      return false;
    }
    // Tested before any of the body is read, so an oversized one is never buffered. A length
    // beyond 64 bits arrives as INT64_MAX and ends here too.
    if (head.contentLength > THTTPLimits::kMaxBodyBytes) {
      errorNumber_ = 100;
      errorText_ = kTooLarge;
      break;
    }
    std::string body;
    if (head.contentLength > 0 &&
        reader.ReadBody(head.contentLength, body) != THTTPRequestReader::TResult::rrOk) {
      return false;
    }
    if (!ProcessBody(body)) break;
    if (!protocol.empty()) break;
  }
  SendReply(protocol);
  return true;
}

TRPCExchange::THeadOutcome TRPCExchange::ReadHead(THTTPRequestReader& reader,
                                                  THTTPRequestHead& head) {
  std::string line;
  THTTPRequestReader::TResult result = reader.ReadLine(line);
  if (result == THTTPRequestReader::TResult::rrFailed) return THeadOutcome::hoFailed;
  if (result == THTTPRequestReader::TResult::rrTooLarge) {
    errorNumber_ = 100;
    errorText_ = kTooLarge;
    return THeadOutcome::hoStop;
  }
  if (line.empty()) return THeadOutcome::hoStop;
  size_t at = 0;
  head.method = NextWord(line, at);
  head.uri = NextWord(line, at);
  head.protocol = TrimBlanks(line.substr(at));
  if (head.method.empty() || head.uri.empty()) {
    head.protocol.clear();
    return THeadOutcome::hoStop;
  }
  // A request line of two words has no headers to read; the length stays -1 and the caller goes on
  // to the next line.
  if (head.protocol.empty()) return THeadOutcome::hoOk;
  if (!StartsWith(head.protocol, "HTTP/1.1")) {
    errorText_ = "Invalid protocol " + head.protocol;
    return THeadOutcome::hoStop;
  }
  for (int headers = 0;;) {
    result = reader.ReadLine(line);
    if (result == THTTPRequestReader::TResult::rrFailed) return THeadOutcome::hoFailed;
    // A line that is too long also comes back empty, so the result must be tested as well, or it
    // would pass for the end of the headers. The closing empty line is not counted: 100 headers
    // pass, the 101st stops the request.
    if (line.empty() && result == THTTPRequestReader::TResult::rrOk) break;
    if (result == THTTPRequestReader::TResult::rrTooLarge || ++headers > THTTPLimits::kMaxHeaders) {
      errorNumber_ = 100;
      errorText_ = kTooLarge;
      return THeadOutcome::hoStop;
    }
    const std::string upper = UpperCase(line);
    if (StartsWith(upper, "CONTENT-LENGTH:")) {
      head.contentLength = ContentLengthOf(line);
    } else if (StartsWith(upper, "ORIGIN:")) {
      head.hasOrigin = true;
      // Cut from the original line, not the upper-case copy, since the origin is compared by case;
      // 7 is the length of "ORIGIN:".
      head.origin = TrimBlanks(line.substr(7));
    }
  }
  return THeadOutcome::hoOk;
}

bool TRPCExchange::ProcessBody(const std::string& body) {
  std::unique_ptr<TDNJSONData> parsed;
  try {
    parsed = TDNJSONData::ParseText(body);
  } catch (const std::exception& e) {
    errorText_ = std::string("Error decoding JSON: ") + e.what();
    Log(TLogType::lterror, Peer() + " Error decoding JSON: " + e.what());
    return false;
  }
  if (!parsed) {
    // The text itself is never logged: it may hold a password.
    Log(TLogType::lterror,
        Peer() + " Received data is not a JSON (length " + std::to_string(body.size()) + " bytes)");
    // Going on without an error of its own leaves the reply to the standing error, at first 100
    // "No data".
    return true;
  }
  // JSON that is not an object, such as an array of calls, is not dispatched and gets the same
  // standing error.
  if (auto* request = dynamic_cast<TDNJSONObject*>(parsed.get())) ProcessRequestObject(*request);
  return true;
}

void TRPCExchange::ProcessRequestObject(TDNJSONObject& request) {
  errorNumber_ = 0;
  errorText_.clear();
  const std::string method = request.AsString("method", std::string());
  TDNJSONObject& params = request.ObjectByName("params");
  Log(TLogType::ltinfo, Peer() + " Processing method " + method);
  try {
    int32_t number = 0;
    std::string text;
    succeeded_ = context_.ProcessMethod(method, params, reply_, number, text);
    if (!succeeded_) {
      // A method may return false without calling Fail(); the reply then still carries an error,
      // number 100.
      if (number != 0 || !text.empty()) {
        WriteError(number, text);
      } else {
        WriteError(100, "Unknown error processing method");
      }
    }
  } catch (const std::exception& e) {
    Log(TLogType::lterror,
        "Exception processing method" + method + " (" + ExceptionClassName(e) + "): " + e.what());
    WriteError(100, e.what());
    succeeded_ = false;
  }
  // The caller's id is returned as it came if it is a scalar; an absent id, an object or an array
  // leaves this default value.
  TDNJSONScalar id;
  if (const TDNJSONNameValue* member = request.FindName("id")) {
    if (const auto* scalar = dynamic_cast<const TDNJSONVariantValue*>(member->Value())) {
      id = scalar->Value();
    }
  }
  reply_.ValueByName("id").SetValue(id);
  reply_.ValueByName("jsonrpc").SetValue("2.0");
}

void TRPCExchange::WriteError(int32_t number, const std::string& text) {
  TDNJSONObject& error = reply_.ObjectByName("error");
  error.ValueByName("code").SetValue(number);
  error.ValueByName("message").SetValue(text);
}

void TRPCExchange::SendReply(const std::string& protocol) {
  // Covers requests that stopped before a method ran; an error already written by
  // ProcessRequestObject() is kept.
  if (!succeeded_ && reply_.IndexOfName("error") < 0) WriteError(errorNumber_, errorText_);
  const std::string json = reply_.ToCompactJSON();
  // The status is 200 for errors too, as they travel in the JSON. With an empty protocol no
  // headers follow and the JSON comes right after this line.
  std::string out = protocol + " 200\r\n";
  if (!protocol.empty()) {
    out += "Server: Tavrok HTTP JSON-RPC Server\r\n";
    out += "Content-Type: application/json;charset=utf-8\r\n";
    out += "Content-length: " + std::to_string(json.size()) + "\r\n";
    out += "Connection: close\r\n";
    if (!settings_.allowedOrigin.empty()) {
      out += "Access-Control-Allow-Origin: " + settings_.allowedOrigin + "\r\n";
    }
    out += "Date: " + RFC822DateTime(clock_()) + "\r\n";
    out += "\r\n";
  }
  out += json;
  connection_.Send(out);
}

std::string TRPCExchange::RFC822DateTime(std::time_t time) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  // The reentrant form is needed because request threads run side by side and localtime() shares
  // one result between them.
  localtime_r(&time, &local);
  const long offsetMinutes = local.tm_gmtoff / 60;
  // The sign is written apart from the digits: an offset of -12600 seconds is -210 minutes,
  // magnitude 210, and gives "-0330".
  const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  return std::string(kDays[local.tm_wday]) + ", " + std::to_string(local.tm_mday) + " " +
         kMonths[local.tm_mon] + " " + std::to_string(local.tm_year + 1900) + " " +
         TwoDigits(local.tm_hour) + ":" + TwoDigits(local.tm_min) + ":" + TwoDigits(local.tm_sec) +
         " " + (offsetMinutes < 0 ? "-" : "+") + TwoDigits(static_cast<int>(magnitude / 60)) +
         TwoDigits(static_cast<int>(magnitude % 60));
}
