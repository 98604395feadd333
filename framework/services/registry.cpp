#include "framework/services.h"

#include "call_args.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace framework {

void ServiceRegistry::add(std::unique_ptr<Service> service) {
  if (!service) return;
  auto same = [&](const std::unique_ptr<Service>& s) { return s->name() == service->name(); };
  services_.erase(std::remove_if(services_.begin(), services_.end(), same), services_.end());
  services_.push_back(std::move(service));
}

common::Result<void> ServiceRegistry::set_manifest(const nlohmann::json& manifest) {
  auto parsed = acl::Manifest::from_json(manifest);
  if (!parsed) return common::make_error(parsed.error());
  manifest_ = std::move(*parsed);
  return {};
}

common::Result<void> ServiceRegistry::init_all(const nlohmann::json& config_sections, ServiceHost& host) {
  for (auto& service : services_) {
    std::string name(service->name());
    const nlohmann::json* section = nullptr;
    if (config_sections.is_object()) {
      auto it = config_sections.find(name);
      if (it != config_sections.end()) section = &*it;
    }
    if (auto r = service->init(section, host); !r)
      return common::make_error("failed to initialise service " + name + ": " + r.error());
  }
  return {};
}

std::vector<std::string> ServiceRegistry::flush_all(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::string> unfinished;
  for (auto& service : services_) {
    bool done = false;
    try {
      done = service->flush(deadline);
    } catch (...) {
    }
    if (!done) unfinished.emplace_back(service->name());
  }
  return unfinished;
}

std::vector<std::string> ServiceRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& s : services_) out.emplace_back(s->name());
  return out;
}

void ServiceRegistry::dispatch(const CallOrigin& origin, const std::string& service, const std::string& op,
                               nlohmann::json args, Responder responder) {
  auto scopes = manifest_.check(origin, service, op);
  if (!scopes) {
    responder.reject(scopes.error());
    return;
  }
  auto it = std::find_if(services_.begin(), services_.end(),
                         [&](const std::unique_ptr<Service>& s) { return s->name() == service; });
  if (it == services_.end()) {
    responder.reject(acl::refusal_text(service, op));
    return;
  }
  ServiceCall call{op, std::move(args), std::move(*scopes), responder};
  try {
    (*it)->call(std::move(call));
  } catch (const std::exception& e) {
    // Settling is idempotent: a service that answered before throwing keeps its answer.
    responder.reject(e.what());
  } catch (...) {
    responder.reject(acl::operation_key(service, op) + " failed");
  }
}

namespace detail {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string base64_encode(std::string_view in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.resize((in.size() + 2) / 3 * 4);
  std::size_t o = 0, i = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(in.data());
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    out[o++] = table[v >> 18];
    out[o++] = table[(v >> 12) & 63];
    out[o++] = table[(v >> 6) & 63];
    out[o++] = table[v & 63];
  }
  if (i < in.size()) {
    unsigned v = b[i] << 16;
    if (i + 1 < in.size()) v |= b[i + 1] << 8;
    out[o++] = table[v >> 18];
    out[o++] = table[(v >> 12) & 63];
    out[o++] = i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        if (pad) return std::nullopt;
        v[k] = value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    // Bits that the padding leaves over must be zero: one text per byte string.
    if ((pad == 1 && (v[2] & 3)) || (pad == 2 && (v[1] & 15))) return std::nullopt;
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 255));
    if (pad < 1) out.push_back(static_cast<char>(n & 255));
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, n = s.size();
  while (i < n) {
    // Runs of ASCII are the common case: skip eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, b + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned min;
    if ((c & 0xE0) == 0xC0) len = 2, min = 0x80, c &= 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, min = 0x800, c &= 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, min = 0x10000, c &= 0x07;
    else return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (b[i + k] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

namespace {

// Whether any of the eight bytes of w needs an escape in a JSON string: a
// control character, '"' or '\\'. May flag a clean word (the caller then
// looks at its bytes one by one) but never misses one.
inline bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return (below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

}  // namespace

namespace {

std::size_t escaped_length(unsigned char c) {
  switch (c) {
    case '"': case '\\': case '\n': case '\r': case '\t': case '\b': case '\f': return 2;
    default: return c < 0x20 ? 6 : 1;
  }
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Writes the escape of c into dst (escaped_length(c) bytes).
void write_escape(char* dst, unsigned char c) {
  static const char* hex = "0123456789abcdef";
  dst[0] = '\\';
  switch (c) {
    case '"': dst[1] = '"'; return;
    case '\\': dst[1] = '\\'; return;
    case '\n': dst[1] = 'n'; return;
    case '\r': dst[1] = 'r'; return;
    case '\t': dst[1] = 't'; return;
    case '\b': dst[1] = 'b'; return;
    case '\f': dst[1] = 'f'; return;
    default:
      dst[1] = 'u';
      dst[2] = '0';
      dst[3] = '0';
      dst[4] = hex[c >> 4];
      dst[5] = hex[c & 15];
  }
}

}  // namespace

std::optional<std::size_t> json_escape_growth(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t extra = 0, i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, b + i, 8);
      // Plain ASCII without anything to escape: the common case by far.
      if (!(w & 0x8080808080808080ull) && !word_needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    unsigned c = b[i];
    if (c < 0x80) {
      extra += escaped_length(static_cast<unsigned char>(c)) - 1;
      ++i;
      continue;
    }
    std::size_t len;
    unsigned min;
    if ((c & 0xE0) == 0xC0) len = 2, min = 0x80, c &= 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, min = 0x800, c &= 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, min = 0x10000, c &= 0x07;
    else return std::nullopt;
    if (i + len > n) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (b[i + k] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += len;
  }
  return extra;
}

void wrap_json_string_in_place(std::string& buf, std::string_view prefix, std::string_view suffix) {
  std::size_t extra = 0;
  for (unsigned char c : buf) extra += escaped_length(c) - 1;
  wrap_json_string_in_place(buf, prefix, suffix, extra);
}

void escape_json_in_place(std::string& buf, std::size_t from, std::size_t extra) {
  const std::size_t end = buf.size();
  if (extra == 0) return;
  buf.resize(end + extra);
  char* p = buf.data();
  // From the back: the text only ever moves right, so no byte is overwritten
  // before it has been read.
  std::size_t src = end, dst = end + extra;
  while (src > from) {
    std::size_t k = src;
    while (k > from) {
      if (k - from >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p + k - 8, 8);
        if (!word_needs_escape(w)) {
          k -= 8;
          continue;
        }
      }
      if (needs_escape(static_cast<unsigned char>(p[k - 1]))) break;
      --k;
    }
    std::size_t run = src - k;
    dst -= run;
    if (dst != k) std::memmove(p + dst, p + k, run);
    src = k;
    if (src == from) break;
    auto c = static_cast<unsigned char>(p[--src]);
    dst -= escaped_length(c);
    write_escape(p + dst, c);
  }
}

void wrap_json_string_in_place(std::string& buf, std::string_view prefix, std::string_view suffix,
                               std::size_t extra) {
  // The prefix and the opening quote go in front (one move of the text),
  // then the text is escaped where it lies.
  const std::size_t n = buf.size();
  const std::size_t head = prefix.size() + 1;
  buf.resize(n + head);
  std::memmove(buf.data() + head, buf.data(), n);
  std::memcpy(buf.data(), prefix.data(), prefix.size());
  buf[prefix.size()] = '"';
  escape_json_in_place(buf, head, extra);
  buf.push_back('"');
  buf.append(suffix);
}

void append_json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t run = 0, i = 0;
  while (i < n) {
    // Eight bytes at a time through the long clean stretches of text.
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (!word_needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(p + run, i - run);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    run = ++i;
  }
  out.append(p + run, n - run);
  out.push_back('"');
}

}  // namespace detail
}  // namespace framework
