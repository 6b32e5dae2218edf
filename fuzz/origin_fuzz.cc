// The origin judgement, against a reference written here: the three configured https origins,
// and http://localhost:PORT or http://127.0.0.1:PORT with PORT a decimal 1-65535 without
// leading zeros. Every origin the reference admits is admitted; every origin admitted is one
// of the three or begins with one of the two loopback prefixes; and for every origin a browser
// can send (the ASCII serialization of an origin) the gate and the reference agree exactly.
// The gate in front of a handler admits, answers preflights and refuses as judged.
#include <cstdint>
#include <string>

#include "base/logger.h"
#include "base/quote.h"
#include "check.h"
#include "service/origin_gate.h"

namespace {

constexpr std::string_view kConfigured[] = {FUZZ_ORIGIN_1, FUZZ_ORIGIN_2, FUZZ_ORIGIN_3};
constexpr std::string_view kLoopbackPrefixes[] = {"http://localhost:", "http://127.0.0.1:"};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool validPort(std::string_view p) {
  if (p.empty() || p.size() > 5 || p.front() == '0') return false;
  int v = 0;
  for (const char c : p) {
    if (!isDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  return v <= 65535;
}

bool referenceAdmits(std::string_view origin) {
  for (const std::string_view o : kConfigured) {
    if (origin == o) return true;
  }
  for (const std::string_view prefix : kLoopbackPrefixes) {
    if (origin.starts_with(prefix) && validPort(origin.substr(prefix.size()))) return true;
  }
  return false;
}

bool hasLoopbackPrefix(std::string_view origin) {
  for (const std::string_view prefix : kLoopbackPrefixes) {
    if (origin.starts_with(prefix)) return true;
  }
  return false;
}

// "null", or scheme "://" host [":" port] as browsers write an origin: a lower-case scheme, a
// lower-case name or dotted address (or a bracketed IPv6 address), a port without leading zeros.
bool isSerializedOrigin(std::string_view o) {
  if (o == "null") return true;
  const std::size_t sep = o.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  for (std::size_t i = 0; i < sep; ++i) {
    const char c = o[i];
    const bool ok =
        (c >= 'a' && c <= 'z') || (i > 0 && (isDigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  std::string_view rest = o.substr(sep + 3);
  std::string_view host = rest, port;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(0, close + 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty() && (!rest.starts_with(':') || !validPort(rest.substr(1)))) return false;
    for (const char c : host.substr(1, host.size() - 2)) {
      if (!isDigit(c) && !(c >= 'a' && c <= 'f') && c != ':' && c != '.') return false;
    }
    return host.size() > 2;
  }
  const std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (!validPort(port)) return false;
  }
  if (host.empty()) return false;
  for (const char c : host) {
    if (!(c >= 'a' && c <= 'z') && !isDigit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

void checkGate(std::string_view origin, bool admitted, bool preflight) {
  // One for the whole run, as the companion has: its counts are what bounds the log.
  static service::RefusalLog refusals;
  bool reached = false;
  const service::Handler gated = service::withCORS(
      [&](service::Response&, const service::Request&) { reached = true; }, refusals);
  service::Request request;
  request.method = preflight ? "OPTIONS" : "GET";
  request.path = "/plix/handshake";
  request.headers.add("Origin", origin);
  service::Response response;
  gated(response, request);
  const std::string* allow = response.headers.find("Access-Control-Allow-Origin");
  FUZZ_CHECK((allow != nullptr) == admitted);
  if (allow != nullptr) FUZZ_CHECK(*allow == origin);
  if (preflight) {
    FUZZ_CHECK(response.status == 204 && !reached);
  } else if (admitted) {
    FUZZ_CHECK(reached);
  } else {
    FUZZ_CHECK(response.status == 403 && !reached);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  base::setLogWriter([](std::string_view) {});  // refusals are logged; not wanted here
  for (const std::string_view o : kConfigured) {
    FUZZ_CHECK(o.starts_with("https://") && service::isAllowedOrigin(o));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool preflight = data[0] & 1;
  const std::string_view origin(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool admitted = service::isAllowedOrigin(origin);
  const bool reference = referenceAdmits(origin);
  const std::string about = base::quote(origin);
  if (reference) FUZZ_CHECK_ABOUT(admitted, about);
  if (admitted) {
    bool configured = false;
    for (const std::string_view o : kConfigured) configured |= origin == o;
    FUZZ_CHECK_ABOUT(configured || hasLoopbackPrefix(origin), about);
  }
  if (isSerializedOrigin(origin)) FUZZ_CHECK_ABOUT(admitted == reference, about);
  checkGate(origin, admitted, preflight);
  return 0;
}
