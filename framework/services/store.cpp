// The settings store service: named JSON files in app_data_dir, held in
// memory and written back by one saver thread.
//
// Reads and writes of keys happen on the main thread, in call order, on the
// in-memory object; the saver thread writes a snapshot a quiet period after
// the last change (through a temporary file, flushed, then renamed over the
// old one), so a crash leaves either the old file or the new one. Being one
// thread, it can never write an older snapshot after a newer one. A file
// that cannot be read or parsed fails the load, is never opened for
// writing, and so stays as it is.
//
// More than one process may hold the same file open (a second window is a
// second process with its own copy). A save therefore writes only what this
// process changed since its last save: under an exclusive flock on a lock
// file beside the store ("." + its name + ".lock": ".settings.json.lock"),
// it reads what the file holds now, takes from it every key this process
// has not set or deleted since, and replaces the file with the result. A
// key another process saved stays until this one changes it; one it deleted
// stays deleted. The in-memory copy changes only through this process's own
// calls: what another process saved shows at the next start, not midway
// through a page's life at whatever moment a save happened to read it. A
// file that has become unreadable meanwhile is not written over: the save
// fails and is retried like any other.
//
// A write that fails (disk full, folder gone) leaves the store dirty and is
// tried again: on the next change, after the retry interval, and when the
// process flushes before exiting. A failure is logged when its reason is new,
// so a store that keeps failing for one reason logs one line, not one a retry.
#include "framework/services.h"

#include "common/file.h"
#include "common/os_error.h"

#include "answered.h"
#include "call_args.h"
#include "framework/json_depth.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace framework {
namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct StoreFile {
  fs::path file;
  ordered data = ordered::object();
  bool auto_save = true;
  std::chrono::milliseconds debounce{100};
  std::uint64_t version = 0;        // bumped by every change
  std::uint64_t saved_version = 0;  // the version the file holds
  // Every key set or deleted since the last save, with the version of its
  // latest change: what a save takes from this copy rather than the file.
  std::map<std::string, std::uint64_t> changed;
  // Keys the defaults filled in that no save has written yet: written when
  // the file still lacks them, never over what it holds.
  std::set<std::string> unsaved_defaults;
  std::optional<Clock::time_point> due;
  std::string failing;   // the reason of the last failed write, logged once
  std::string unlocked;  // why the last save went without the lock, logged once
};

// The store's name as a relative path inside app_data_dir, spelled one way
// only ("a//b" and "a/b" are one store), so two handles never write one file.
common::Result<std::string> store_key(const std::string& name) {
  auto invalid = [&] { return common::make_error("invalid store path: " + name); };
  fs::path p(name);
  if (name.empty() || name.find('\0') != std::string::npos || p.is_absolute() || name.back() == '/') return invalid();
  for (const auto& part : p)
    if (part == ".." || part == "." || part.empty()) return invalid();
  return p.lexically_normal().generic_string();
}

common::Error save_error(const fs::path& file, const std::string& what) {
  return common::make_error("failed to save store " + file.string() + ": " + what);
}

common::Error save_error(const fs::path& file, const std::string& what, int code) {
  return save_error(file, what + ": " + common::os_error_text(code));
}

common::Result<void> write_atomically(const fs::path& file, const std::string& text) {
  // 0600: the settings are the user's alone.
  using Step = common::ReplaceFault::Step;
  auto fault = common::replace_file(file, text, {"." + file.filename().string() + ".XXXXXX", 0600, true});
  switch (fault.step) {
    case Step::None:
      return {};
    case Step::CreateTemp:
      return save_error(file, "cannot create a temporary file", fault.code);
    case Step::Write:
      return save_error(file, "cannot write", fault.code);
    case Step::Rename:
      return save_error(file, "cannot replace the file", fault.code);
  }
  return {};
}

// An exclusive flock on a lock file beside the store, which every process
// saving the store takes around its read and its replace. The holder removes
// the file before it lets go, so nothing is left beside the store; a process
// that was waiting on the removed file finds another file, or none, under
// the name once it has the lock, and tries again.
//
// flock needs no write access, so what cannot be opened for writing (a file
// made read-only, another user's file, a folder) is locked through a
// descriptor for reading. Such a lock is as good between processes, but the
// holder removes only a regular file of its own user, which it could have
// made itself: a folder or another user's file was put there by someone
// else and stays, and since the name keeps its inode, waiters go on taking
// turns on it. A link is never followed: it could lead to any file, or make
// the first save create one wherever it points.
class SaveLock {
 public:
  // Waits for the lock. Locking is between processes that save the same
  // store; where no lock can be had (the file cannot be created or opened, a
  // link in its place, a file system without flock), the save goes on
  // without it, as it would in a process of its own, and missing() says why.
  explicit SaveLock(const fs::path& file) : path_(file.parent_path() / ("." + file.filename().string() + ".lock")) {
    for (;;) {
      auto fd = open_lock_file();
      if (!fd.valid()) return;
      int r;
      while ((r = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
      }
      if (r != 0) {
        fail("cannot lock", errno);
        return;
      }
      struct stat held {};
      struct stat named {};
      if (::fstat(fd.get(), &held) != 0 || ::lstat(path_.c_str(), &named) != 0) {
        if (errno == ENOENT) continue;
        fail("cannot inspect", errno);
        return;
      }
      if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        fd_ = std::move(fd);
        removable_ = S_ISREG(held.st_mode) && held.st_uid == ::geteuid();
        return;
      }
    }
  }
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  // Removed while still held: nobody can take a lock on a file under the
  // name that is about to go.
  ~SaveLock() {
    if (fd_.valid() && removable_) ::unlink(path_.c_str());
  }

  // Why the save goes on without the lock; empty while it is held.
  const std::string& missing() const { return missing_; }

 private:
  common::UniqueFd open_lock_file() {
    // Non-blocking: a FIFO in the file's place must not stall the save.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    common::UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CREAT | flags, 0600));
    if (!fd.valid()) {
      const int for_writing = errno;
      if (for_writing == ELOOP) {
        missing_ = path_.string() + " is a symbolic link, and a lock is never taken through one";
        return {};
      }
      fd = common::UniqueFd(::open(path_.c_str(), O_RDONLY | flags));
      if (!fd.valid()) {
        // Absent: what stopped its creation is the reason.
        fail("cannot open", errno == ENOENT ? for_writing : errno);
        return {};
      }
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
      fail("cannot inspect", errno);
      return {};
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      missing_ = path_.string() + " is neither a file nor a folder";
      return {};
    }
    return fd;
  }

  void fail(const std::string& what, int code) {
    missing_ = what + " " + path_.string() + ": " + common::os_error_text(code);
  }

  fs::path path_;
  common::UniqueFd fd_;
  bool removable_ = false;
  std::string missing_;
};

// The object a store file holds, or why it cannot be taken for one.
common::Result<ordered> parse_store(const std::string& text) {
  // Refused like any unreadable file, so it is never written over either.
  if (!framework::json_depth_within(text)) return common::make_error(framework::json_too_deep_text());
  ordered data;
  try {
    data = ordered::parse(text);
  } catch (const ordered::exception& e) {
    // Not only syntax: a number beyond a double's range ("1e999") is refused
    // with out_of_range.
    return common::make_error(e.what());
  }
  if (!data.is_object()) return common::make_error("the file does not hold a JSON object");
  return data;
}

common::Result<ordered> read_store(const fs::path& file, const std::string& name) {
  auto fail = [&](const std::string& why) { return common::make_error("failed to load store " + name + ": " + why); };
  using Step = common::ReadFault::Step;
  std::string text;
  const auto fault = common::read_file(file, text, {.non_blocking = true, .regular_only = true});
  if (fault.step == Step::Open && fault.code == ENOENT) return ordered::object();
  if (fault.step == Step::NotRegular) return fail("not a regular file");
  if (fault) return fail(common::os_error_text(fault.code));
  auto data = parse_store(text);
  if (!data) return fail(data.error());
  return data;
}

// What one save writes: this process's copy, with every key it has not
// changed since its last save as the file holds it now. A key the file holds
// and the copy lacks was saved by another process and is kept; one the copy
// holds and the file lacks was deleted by another process and stays so,
// unless it is a default never saved. The copy's member order is kept and
// keys only the file holds follow it, so a file nobody else wrote comes out
// exactly as the copy.
ordered merge_store(const ordered& mine, const ordered& theirs, const std::set<std::string>& changed,
                    const std::set<std::string>& unsaved_defaults) {
  ordered out = mine;
  for (const auto& [key, value] : theirs.items())
    if (!changed.count(key)) out[key] = value;
  std::vector<std::string> gone;
  for (const auto& [key, value] : out.items())
    if (!changed.count(key) && !unsaved_defaults.count(key) && !theirs.contains(key)) gone.push_back(key);
  for (const auto& key : gone) out.erase(key);
  return out;
}

struct Snapshot {
  fs::path file;
  ordered data;
  std::set<std::string> changed;
  std::set<std::string> unsaved_defaults;
};

// Read, merge and replace, under the lock; unlocked tells why there was
// none when the save went on without it.
common::Result<void> save_store(const Snapshot& s, std::string& unlocked) {
  std::error_code ec;
  fs::create_directories(s.file.parent_path(), ec);
  if (ec) return save_error(s.file, "cannot create its folder", ec.value());
  SaveLock lock(s.file);
  unlocked = lock.missing();
  using Step = common::ReadFault::Step;
  std::string text;
  const auto fault = common::read_file(s.file, text, {.non_blocking = true, .regular_only = true});
  const ordered* result = &s.data;
  ordered merged;
  // No file, or something other than a file in its place: nothing another
  // process saved can be lost, and the replace meets whatever is there, as
  // it always did.
  if (!(fault.step == Step::Open && fault.code == ENOENT) && fault.step != Step::NotRegular) {
    if (fault) return save_error(s.file, "cannot read what it holds now", fault.code);
    auto theirs = parse_store(text);
    if (!theirs) return save_error(s.file, "what it holds now cannot be read: " + theirs.error());
    merged = merge_store(s.data, *theirs, s.changed, s.unsaved_defaults);
    result = &merged;
  }
  std::string out = result->dump(2, ' ', false, ordered::error_handler_t::replace);
  out.push_back('\n');
  return write_atomically(s.file, out);
}

class StoreEngine {
 public:
  explicit StoreEngine(StoreOptions options) : options_(options), saver_([this] { saver_loop(); }) {}

  ~StoreEngine() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    saver_.join();
  }

  // Runs the job on the saver thread (file reads and explicit saves). A job
  // that throws rejects the call of op with the exception's text.
  void post(std::string op, Responder responder, std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back({std::move(op), std::move(responder), std::move(job)});
    }
    wake_.notify_all();
  }

  // From the main thread before the process exits: writes every dirty
  // auto-saving store on the saver thread and waits for that, at most until
  // the deadline. Answers whether every such store is saved.
  bool flush(Clock::time_point deadline) {
    auto state = std::make_shared<FlushState>();
    // No page waits for this job: it answers the waiting thread below, even
    // when it fails.
    post("flush", {}, [this, state] {
      bool ok = true;
      try {
        std::vector<std::shared_ptr<StoreFile>> dirty;
        {
          std::lock_guard lock(mutex_);
          for (auto& [name, s] : stores_)
            if (s->auto_save && s->version != s->saved_version) dirty.push_back(s);
        }
        for (auto& s : dirty) ok = write_and_note(*s) && ok;
      } catch (...) {
        ok = false;
      }
      std::lock_guard lock(state->mutex);
      state->done = true;
      state->ok = ok;
      state->cv.notify_all();
    });
    std::unique_lock lock(state->mutex);
    if (!state->cv.wait_until(lock, deadline, [&] { return state->done; })) return false;
    return state->ok;
  }

  common::Result<void> load(const std::string& name, const fs::path& file, bool auto_save,
                            std::chrono::milliseconds debounce, const json& defaults) {
    {
      std::lock_guard lock(mutex_);
      if (stores_.count(name)) return {};
    }
    auto data = TRY(read_store(file, name));
    auto store = std::make_shared<StoreFile>();
    store->file = file;
    store->data = std::move(data);
    store->auto_save = auto_save;
    store->debounce = debounce;
    if (defaults.is_object())
      for (const auto& [k, v] : defaults.items())
        if (!store->data.contains(k)) {
          store->data[k] = ordered::parse(v.dump());
          store->unsaved_defaults.insert(k);
        }
    std::lock_guard lock(mutex_);
    stores_.emplace(name, std::move(store));
    return {};
  }

  common::Result<json> get(const std::string& name, const std::string& key) {
    std::lock_guard lock(mutex_);
    auto s = find(name);
    if (!s) return not_loaded(name);
    auto it = s->data.find(key);
    if (it == s->data.end()) return json{{"exists", false}, {"value", nullptr}};
    return json{{"exists", true}, {"value", json::parse(it->dump())}};
  }

  common::Result<void> set(const std::string& name, const std::string& key, const json& value) {
    ordered v = ordered::parse(value.dump());
    std::lock_guard lock(mutex_);
    auto s = find(name);
    if (!s) return not_loaded(name);
    s->data[key] = std::move(v);
    changed_locked(*s, key);
    return {};
  }

  common::Result<bool> erase(const std::string& name, const std::string& key) {
    std::lock_guard lock(mutex_);
    auto s = find(name);
    if (!s) return not_loaded(name);
    // A key this copy lacks may still be in the file, saved by another
    // process since this one loaded it: deleting it is a change all the same.
    bool existed = s->data.erase(key) > 0;
    changed_locked(*s, key);
    return existed;
  }

  // On the saver thread only.
  common::Result<void> save_now(const std::string& name) {
    std::shared_ptr<StoreFile> s;
    {
      std::lock_guard lock(mutex_);
      s = find(name);
      if (!s) return not_loaded(name);
    }
    return write(*s, true);
  }

 private:
  struct Job {
    std::string op;
    Responder responder;
    std::function<void()> run;
  };

  struct FlushState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
  };

  static common::Error not_loaded(const std::string& name) { return common::make_error("store not loaded: " + name); }

  std::shared_ptr<StoreFile> find(const std::string& name) {
    auto it = stores_.find(name);
    return it == stores_.end() ? nullptr : it->second;
  }

  void changed_locked(StoreFile& s, const std::string& key) {
    s.changed[key] = ++s.version;
    if (!s.auto_save) return;
    s.due = Clock::now() + s.debounce;
    wake_.notify_all();
  }

  // Takes the snapshot under the lock and writes it outside.
  common::Result<void> write(StoreFile& s, bool always) {
    Snapshot snap;
    std::uint64_t version;
    std::string unlocked;
    {
      std::lock_guard lock(mutex_);
      if (!always && s.version == s.saved_version) return {};
      snap.file = s.file;
      snap.data = s.data;
      for (const auto& [key, at] : s.changed) snap.changed.insert(key);
      snap.unsaved_defaults = s.unsaved_defaults;
      version = s.version;
      s.due.reset();
      unlocked = s.unlocked;  // kept by a save that fails before it reaches the lock
    }
    auto r = save_checked(snap, unlocked);
    note_unlocked(s, unlocked);
    std::lock_guard lock(mutex_);
    if (!r) return r;
    if (version > s.saved_version) s.saved_version = version;
    // A key changed again while the file was written stays changed.
    std::erase_if(s.changed, [&](const auto& entry) { return entry.second <= version; });
    for (const auto& key : snap.unsaved_defaults) s.unsaved_defaults.erase(key);
    return r;
  }

  // A save that throws fails like one that cannot write: its store stays
  // dirty and the saver thread goes on.
  static common::Result<void> save_checked(const Snapshot& snap, std::string& unlocked) {
    try {
      return save_store(snap, unlocked);
    } catch (const std::exception& e) {
      return save_error(snap.file, e.what());
    } catch (...) {
      return save_error(snap.file, "an exception without a text");
    }
  }

  // A save that went on without the lock says so when its reason is new.
  void note_unlocked(StoreFile& s, const std::string& unlocked) {
    {
      std::lock_guard lock(mutex_);
      if (s.unlocked == unlocked) return;
      s.unlocked = unlocked;
    }
    if (!unlocked.empty())
      std::fprintf(stderr, "saving store %s without its lock: %s\n", s.file.c_str(), unlocked.c_str());
  }

  // A write of the saver thread, with the failure bookkeeping: a failed one
  // is scheduled again after the retry interval (unless a change has already
  // asked for an earlier write) and logged only when its reason is new.
  bool write_and_note(StoreFile& s) {
    auto r = write(s, false);
    std::string line;
    {
      std::lock_guard lock(mutex_);
      if (r) {
        s.failing.clear();
        return true;
      }
      if (r.error() != s.failing) {
        s.failing = r.error();
        line = r.error();
      }
      auto retry = Clock::now() + options_.retry_interval;
      if (s.auto_save && (!s.due || *s.due > retry)) s.due = retry;
    }
    if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
    return false;
  }

  void saver_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        detail::run_answered(job.responder, "store", job.op, job.run);
        job = {};  // its captures go outside the lock
        lock.lock();
        continue;
      }
      std::optional<Clock::time_point> next;
      std::vector<std::shared_ptr<StoreFile>> due;
      auto now = Clock::now();
      for (auto& [name, s] : stores_) {
        if (!s->due) continue;
        if (*s->due <= now)
          due.push_back(s);
        else if (!next || *s->due < *next)
          next = s->due;
      }
      if (!due.empty()) {
        lock.unlock();
        for (auto& s : due) (void)write_and_note(*s);
        lock.lock();
        continue;
      }
      if (stopping_) {
        // The final flush: whatever auto-saving stores still hold unsaved.
        std::vector<std::shared_ptr<StoreFile>> dirty;
        for (auto& [name, s] : stores_)
          if (s->auto_save && s->version != s->saved_version) dirty.push_back(s);
        lock.unlock();
        for (auto& s : dirty) (void)write_and_note(*s);
        return;
      }
      if (next)
        wake_.wait_until(lock, *next);
      else
        wake_.wait(lock);
    }
  }

  StoreOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, std::shared_ptr<StoreFile>> stores_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread saver_;  // last: starts after every member above exists
};

class StoreService final : public Service {
 public:
  explicit StoreService(StoreOptions options) : options_(options) {}

  std::string_view name() const override { return "store"; }

  common::Result<void> init(const json*, ServiceHost& host) override {
    host_ = &host;
    engine_ = std::make_unique<StoreEngine>(options_);
    return {};
  }

  void call(ServiceCall call) override {
    if (!engine_) return call.responder.reject("the store service is not initialised");
    detail::CallArgs args("store", call);
    auto given = args.text("path");
    if (!given) return call.responder.reject(args.error());
    auto path = store_key(*given);
    if (!path) return call.responder.reject(path.error());
    const std::string& op = call.op;
    if (op == "load") return load(call, *path, args);
    if (op == "get") {
      auto key = args.text("key");
      if (!key) return call.responder.reject(args.error());
      auto r = engine_->get(*path, *key);
      if (!r) return call.responder.reject(r.error());
      return call.responder.resolve(*r);
    }
    if (op == "set") {
      auto key = args.text("key");
      auto value = args.any("value", true);
      if (args.failed()) return call.responder.reject(args.error());
      auto r = engine_->set(*path, *key, *value);
      if (!r) return call.responder.reject(r.error());
      return call.responder.resolve(nullptr);
    }
    if (op == "delete") {
      auto key = args.text("key");
      if (!key) return call.responder.reject(args.error());
      auto r = engine_->erase(*path, *key);
      if (!r) return call.responder.reject(r.error());
      return call.responder.resolve(*r);
    }
    if (op == "save") {
      StoreEngine* engine = engine_.get();
      engine_->post(op, call.responder, [engine, name = *path, responder = call.responder] {
        auto r = engine->save_now(name);
        if (!r) return responder.reject(r.error());
        responder.resolve(nullptr);
      });
      return;
    }
    call.responder.reject(acl::refusal_text("store", op));
  }

  bool flush(Clock::time_point deadline) override { return !engine_ || engine_->flush(deadline); }

 private:
  void load(const ServiceCall& call, const std::string& name, detail::CallArgs& args) {
    auto auto_save_arg = args.any("autoSave", false);
    auto defaults = args.any("defaults", false);
    if (args.failed()) return call.responder.reject(args.error());
    bool auto_save = true;
    std::chrono::milliseconds debounce = options_.default_debounce;
    if (auto_save_arg->is_boolean()) {
      auto_save = auto_save_arg->get<bool>();
    } else if (auto_save_arg->is_number_integer() && auto_save_arg->get<std::int64_t>() >= 0) {
      debounce = std::chrono::milliseconds(auto_save_arg->get<std::uint64_t>());
    } else if (!auto_save_arg->is_null()) {
      return call.responder.reject(
          "invalid args `autoSave` for command `store|load`: expected a boolean or a number of milliseconds");
    }
    if (!defaults->is_null() && !defaults->is_object())
      return call.responder.reject("invalid args `defaults` for command `store|load`: expected an object");
    auto base = host_->app().app_data_dir();
    if (!base) return call.responder.reject(base.error());
    StoreEngine* engine = engine_.get();
    engine_->post("load", call.responder,
                  [engine, name, file = *base / name, auto_save, debounce, defaults = std::move(*defaults),
                   responder = call.responder] {
                    auto r = engine->load(name, file, auto_save, debounce, defaults);
                    if (!r) return responder.reject(r.error());
                    responder.resolve(nullptr);
                  });
  }

  StoreOptions options_;
  ServiceHost* host_ = nullptr;
  std::unique_ptr<StoreEngine> engine_;
};

}  // namespace

std::unique_ptr<Service> make_store_service(StoreOptions options) { return std::make_unique<StoreService>(options); }

}  // namespace framework
