// The HTTP service. Every request is checked against the call's URL scope
// before anything leaves, and each redirect target is checked again before
// it is followed. Transfers run on one libcurl multi handle driven by a pump
// task on the runtime: the pump occupies a single worker while requests are
// in flight, however many there are, and ends when none is left, so the
// pool's other workers stay free for the application's own tasks.
#include "framework/scopes.h"
#include "framework/services.h"

#include "common/json_text.h"

#include "base64.h"
#include "call_args.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace framework {
namespace {

using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

const char* standard_reason(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

bool token_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool valid_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!token_char(c)) return false;
  return true;
}

bool valid_header_value(std::string_view s) {
  for (unsigned char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// Headers that decide the message's framing or its target are libcurl's to
// write; a page that could set them could smuggle a second request.
bool reserved_header(const std::string& lower_name) {
  static const std::set<std::string> names = {"host",       "content-length", "transfer-encoding",
                                              "connection", "upgrade",        "te",
                                              "trailer",    "keep-alive",     "proxy-connection"};
  return names.count(lower_name) != 0;
}

// The answer's text begins with its body member, so the body can be received
// right behind it and escaped where it lies: no second buffer, no move.
constexpr std::string_view kBodyMember = "{\"body\":\"";

struct Transfer {
  std::uint64_t rid = 0;
  std::string method;
  std::string url;  // normalised, in scope
  Headers headers;
  std::string body;
  bool has_body = false;
  ScopeSet scopes;
  Responder responder;

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  int redirects = 0;
  std::atomic<bool> cancelled{false};
  bool too_large = false;
  std::size_t max_body = 0;

  long status = 0;
  std::string reason;
  Headers response_headers;
  std::string response_body;
  // The body's escapes, counted as each piece arrives.
  common::JsonEscapeCounter escapes;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t->response_body.empty()) {
    curl_off_t length = -1;
    std::size_t room = kBodyMember.size() + 4096;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
        static_cast<std::size_t>(length) <= t->max_body)
      // Room for the escapes and the members after the body as well.
      room += static_cast<std::size_t>(length) + static_cast<std::size_t>(length) / 8;
    t->response_body.reserve(room);
    t->response_body.assign(kBodyMember);
  }
  if (t->response_body.size() - kBodyMember.size() + n > t->max_body) {
    t->too_large = true;
    return 0;
  }
  t->response_body.append(data, n);
  t->escapes.count(std::string_view(t->response_body).substr(kBodyMember.size()), false);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (after 100 Continue, say): forget the last one.
    t->response_headers.clear();
    t->reason.clear();
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::size_t sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string_view::npos) t->reason = trim(line.substr(sp2 + 1));
    }
    return n;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  t->response_headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return n;
}

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(Runtime& runtime, HttpOptions options) : runtime_(runtime), options_(options), multi_(curl_multi_init()) {}

  ~Engine() {
    for (auto& [rid, t] : live_) {
      if (t->easy) curl_multi_remove_handle(multi_, t->easy);
      t->responder.reject("request canceled");
    }
    live_.clear();
    for (CURL* e : spare_) curl_easy_cleanup(e);
    curl_multi_cleanup(multi_);
  }

  bool ok() const { return multi_ != nullptr; }

  void submit(std::shared_ptr<Transfer> t) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      t->responder.reject("request canceled");
      return;
    }
    if (live_.count(t->rid)) {
      lock.unlock();
      t->responder.reject("request id " + std::to_string(t->rid) + " is already in use");
      return;
    }
    live_[t->rid] = t;
    incoming_.push_back(std::move(t));
    const bool running = start_pump_locked();
    // Woken once the lock is free: a pump woken while it is held would only
    // wake to wait for it, one more switch per request.
    lock.unlock();
    if (running) curl_multi_wakeup(multi_);
  }

  void cancel(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto it = live_.find(rid);
    if (it == live_.end()) return;
    it->second->cancelled = true;
    if (pump_running_) curl_multi_wakeup(multi_);
  }

  void shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (auto& [rid, t] : live_) t->cancelled = true;
    if (pump_running_) curl_multi_wakeup(multi_);
    idle_.wait(lock, [this] { return !pump_running_; });
  }

 private:
  // Clears the running flag if the pump task is dropped unrun (the runtime
  // going away first), so shutdown() never waits for a pump that won't come.
  struct PumpToken {
    std::shared_ptr<Engine> engine;
    std::uint64_t generation;
    ~PumpToken() {
      std::lock_guard lock(engine->mutex_);
      if (engine->pump_running_ && engine->generation_ == generation) {
        engine->pump_running_ = false;
        engine->idle_.notify_all();
      }
    }
  };

  // Answers true when a pump runs already (the caller wakes it), false when
  // one was started.
  bool start_pump_locked() {
    if (pump_running_) return true;
    pump_running_ = true;
    // One token per pump: constructed in place, so no temporary runs its destructor.
    std::shared_ptr<PumpToken> token(new PumpToken{shared_from_this(), ++generation_});
    runtime_.spawn([token] { token->engine->pump(token->generation); });
    return false;
  }

  void configure(Transfer& t) {
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, one scope check at a time.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count() * 1000));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // Certificates and host names are verified against the system's store
    // (libcurl's defaults, stated so that nobody turns them off unnoticed).
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);

    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (t.has_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data());
      if (t.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    } else if (t.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (t.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    } else if (t.method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    }

    if (t.header_list) curl_slist_free_all(t.header_list);
    t.header_list = nullptr;
    bool expect = false;
    for (const auto& [name, value] : t.headers) {
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t.header_list = curl_slist_append(t.header_list, line.c_str());
      expect = expect || lower(name) == "expect";
    }
    // libcurl would otherwise wait up to a second for "100 Continue" before
    // sending a large body.
    if (!expect) t.header_list = curl_slist_append(t.header_list, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);

    t.status = 0;
    t.reason.clear();
    t.response_headers.clear();
    t.response_body.clear();
    t.escapes = {};
    t.error[0] = '\0';
  }

  // Answers true when the transfer was handed back to the multi handle.
  bool follow_redirect(Transfer& t) {
    if (t.status != 301 && t.status != 302 && t.status != 303 && t.status != 307 && t.status != 308) return false;
    char* location = nullptr;
    if (curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) return false;
    std::string target = location;
    auto checked = scopes::check_url(t.scopes, target);
    if (!checked) {
      finish_error(t, checked.error());
      return true;
    }
    if (++t.redirects > options_.max_redirects) {
      finish_error(t, "error following redirect for url (" + t.url + "): too many redirects");
      return true;
    }
    auto from = scopes::parse_url(t.url);
    auto to = scopes::parse_url(*checked);
    bool same_origin = from && to && from->scheme == to->scheme && from->host == to->host && from->port == to->port;
    if (!same_origin) {
      // Credentials meant for one origin never travel to another.
      std::erase_if(t.headers, [](const auto& h) {
        std::string n = lower(h.first);
        return n == "authorization" || n == "cookie" || n == "proxy-authorization";
      });
    }
    if (t.status == 303 || ((t.status == 301 || t.status == 302) && t.method == "POST")) {
      if (t.method != "HEAD") t.method = "GET";
      t.has_body = false;
      t.body.clear();
      std::erase_if(t.headers, [](const auto& h) {
        std::string n = lower(h.first);
        return n == "content-type" || n == "content-encoding" || n == "content-language";
      });
    }
    t.url = *checked;
    curl_multi_remove_handle(multi_, t.easy);
    configure(t);
    curl_multi_add_handle(multi_, t.easy);
    return true;
  }

  void finish_error(Transfer& t, const std::string& message) {
    t.responder.reject(message);
    release(t);
  }

  void finish(Transfer& t, CURLcode code) {
    if (t.cancelled) return finish_error(t, "request canceled");
    if (t.too_large)
      return finish_error(t, "error reading answer for url (" + t.url + "): the answer is larger than " +
                                 std::to_string(options_.max_body_bytes) + " bytes");
    if (code != CURLE_OK) {
      std::string why = t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code));
      return finish_error(t, "error sending request for url (" + t.url + "): " + why);
    }
    // The answer's text is written here rather than by the generic JSON
    // writer, which would take tens of milliseconds over a megabyte body.
    auto small = [](const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
    json headers = json::array();
    for (auto& [n, v] : t.response_headers) headers.push_back(json::array({std::move(n), std::move(v)}));
    std::string tail = ",\"status\":" + std::to_string(t.status);
    tail += ",\"statusText\":" + small(t.reason.empty() ? std::string(standard_reason(t.status)) : t.reason);
    tail += ",\"url\":" + small(t.url);
    tail += ",\"headers\":" + small(headers) + "}";
    std::string& buf = t.response_body;
    if (buf.empty()) buf.assign(kBodyMember);
    std::string_view raw = std::string_view(buf).substr(kBodyMember.size());
    std::string text;
    t.escapes.count(raw, true);
    if (auto growth = t.escapes.growth()) {
      common::escape_json_in_place(buf, kBodyMember.size(), *growth);
      buf.push_back('"');
      buf += tail;
      text = std::move(buf);
    } else {
      text = "{\"bodyBase64\":";
      common::append_json_string(text, detail::base64_encode(raw));
      text += tail;
    }
    t.responder.resolve_json_text(std::move(text));
    release(t);
  }

  void release(Transfer& t) {
    if (t.easy) {
      curl_multi_remove_handle(multi_, t.easy);
      // Reset now, while the transfer's buffers it points at still exist.
      if (spare_.size() < kSpareHandles) {
        curl_easy_reset(t.easy);
        spare_.push_back(t.easy);
        t.easy = nullptr;
      }
    }
    std::shared_ptr<Transfer> keep;
    {
      std::lock_guard lock(mutex_);
      auto it = live_.find(t.rid);
      if (it != live_.end() && it->second.get() == &t) {
        keep = std::move(it->second);
        live_.erase(it);
      }
    }
    active_.erase(&t);
  }

  // How long an idle pump waits for the next request before it gives its
  // worker back: requests in bursts (a page's batch of recognitions) then
  // reuse one running thread instead of waking a new one each time.
  static constexpr std::chrono::milliseconds kLinger{100};

  void pump(std::uint64_t generation) {
    std::optional<std::chrono::steady_clock::time_point> idle_since;
    for (;;) {
      std::deque<std::shared_ptr<Transfer>> fresh;
      bool stopping;
      {
        std::lock_guard lock(mutex_);
        fresh.swap(incoming_);
        stopping = stopping_;
      }
      for (auto& t : fresh) {
        if (spare_.empty()) {
          t->easy = curl_easy_init();
        } else {
          t->easy = spare_.back();
          spare_.pop_back();
        }
        if (!t->easy) {
          finish_error(*t, "error sending request for url (" + t->url + "): out of memory");
          continue;
        }
        t->max_body = options_.max_body_bytes;
        configure(*t);
        active_[t.get()] = t;
        curl_multi_add_handle(multi_, t->easy);
      }
      // Cancelled transfers end now, before another byte moves.
      std::vector<Transfer*> cancelled;
      for (auto& [p, t] : active_)
        if (t->cancelled || stopping) cancelled.push_back(p);
      for (Transfer* t : cancelled) finish_error(*t, "request canceled");

      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        if (!t || !active_.count(t)) continue;
        CURLcode code = msg->data.result;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
        if (code == CURLE_OK && !t->cancelled && follow_redirect(*t)) continue;
        finish(*t, code);
      }
      int wait_ms = 1000;
      {
        std::lock_guard lock(mutex_);
        if (active_.empty() && incoming_.empty()) {
          auto now = std::chrono::steady_clock::now();
          if (!idle_since) idle_since = now;
          auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - *idle_since);
          if (stopping_ || idle >= kLinger) {
            if (generation_ == generation) {
              pump_running_ = false;
              idle_.notify_all();
            }
            return;
          }
          wait_ms = static_cast<int>((kLinger - idle).count()) + 1;
        } else {
          idle_since.reset();
        }
      }
      curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }
  }

  Runtime& runtime_;
  HttpOptions options_;
  CURLM* multi_;

  std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::uint64_t, std::shared_ptr<Transfer>> live_;  // guarded by mutex_
  std::deque<std::shared_ptr<Transfer>> incoming_;           // guarded by mutex_
  bool pump_running_ = false;                                // guarded by mutex_
  bool stopping_ = false;                                    // guarded by mutex_
  std::uint64_t generation_ = 0;                             // guarded by mutex_

  std::map<Transfer*, std::shared_ptr<Transfer>> active_;  // the pump's own
  // Handles of finished transfers, reset, for the next ones: a fresh handle
  // costs its set-up and fresh transfer buffers on every request.
  static constexpr std::size_t kSpareHandles = 4;
  std::vector<CURL*> spare_;  // the pump's own
};

common::Result<Headers> read_headers(const json& v) {
  Headers out;
  auto add = [&](const json& name, const json& value) -> common::Result<void> {
    if (!name.is_string() || !value.is_string()) return common::make_error("header names and values must be texts");
    const auto& n = name.get_ref<const std::string&>();
    const auto& val = value.get_ref<const std::string&>();
    if (!valid_token(n)) return common::make_error("invalid header name: " + n);
    if (!valid_header_value(val)) return common::make_error("invalid value for header " + n);
    if (reserved_header(lower(n))) return common::make_error("header not allowed: " + n);
    out.emplace_back(n, val);
    return {};
  };
  if (v.is_null()) return out;
  if (v.is_object()) {
    for (const auto& [k, val] : v.items()) TRY(add(json(k), val));
    return out;
  }
  if (!v.is_array()) return common::make_error("headers must be a list of [name, value] pairs");
  for (const auto& pair : v) {
    if (!pair.is_array() || pair.size() != 2)
      return common::make_error("headers must be a list of [name, value] pairs");
    TRY(add(pair[0], pair[1]));
  }
  return out;
}

class HttpService final : public Service {
 public:
  explicit HttpService(HttpOptions options) : options_(options) {}
  ~HttpService() override {
    if (engine_) engine_->shutdown();
  }

  std::string_view name() const override { return "http"; }

  common::Result<void> init(const json*, ServiceHost& host) override {
    static std::once_flag once;
    static CURLcode global = CURLE_OK;
    std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK) return common::make_error(std::string("libcurl: ") + curl_easy_strerror(global));
    engine_ = std::make_shared<Engine>(host.app().runtime(), options_);
    if (!engine_->ok()) return common::make_error("libcurl: cannot create a transfer handle");
    return {};
  }

  void call(ServiceCall call) override {
    if (!engine_) return call.responder.reject("the HTTP service is not initialised");
    if (call.op == "fetch") return fetch(std::move(call));
    if (call.op == "fetch_cancel") {
      detail::CallArgs args("http", call);
      auto rid = args.id("rid");
      if (!rid) return call.responder.reject(args.error());
      engine_->cancel(*rid);
      return call.responder.resolve(nullptr);
    }
    call.responder.reject(acl::refusal_text("http", call.op));
  }

 private:
  void fetch(ServiceCall call) {
    detail::CallArgs args("http", call);
    auto rid = args.id("rid");
    auto url = args.text("url");
    auto method = args.optional_text("method");
    auto headers_arg = args.any("headers", false);
    auto body64 = args.optional_text("bodyBase64");
    if (args.failed()) return call.responder.reject(args.error());
    // Looked at in place: copying the argument would copy the whole body.
    json* body_arg = nullptr;
    if (auto it = call.args.find("body"); it != call.args.end()) body_arg = &*it;
    if (body_arg && !body_arg->is_null() && !body_arg->is_string())
      return call.responder.reject("invalid args `body` for command `http|fetch`: expected a string");

    auto checked = scopes::check_url(call.scopes, *url);
    if (!checked) return call.responder.reject(checked.error());

    auto t = std::make_shared<Transfer>();
    t->rid = *rid;
    t->url = std::move(*checked);
    t->method = method->value_or("GET");
    for (char& c : t->method)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!valid_token(t->method)) return call.responder.reject("invalid HTTP method: " + t->method);
    auto headers = read_headers(*headers_arg);
    if (!headers) return call.responder.reject(headers.error());
    t->headers = std::move(*headers);
    if (*body64) {
      auto decoded = detail::base64_decode(**body64);
      if (!decoded) return call.responder.reject("invalid args `bodyBase64` for command `http|fetch`: not base64");
      t->body = std::move(*decoded);
      t->has_body = true;
    } else if (body_arg && body_arg->is_string()) {
      // Moved, not copied: a request body may be a megabyte-sized image.
      t->body = std::move(body_arg->get_ref<std::string&>());
      t->has_body = true;
    }
    t->scopes = std::move(call.scopes);
    t->responder = call.responder;
    engine_->submit(std::move(t));
  }

  HttpOptions options_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace

std::unique_ptr<Service> make_http_service(HttpOptions options) { return std::make_unique<HttpService>(options); }

}  // namespace framework
