// Where the time of the benchmarked calls goes, inside one process: the
// setup hook, the store's command bodies, the answer's JSON writing as the
// framework's responder does it, and the argument parsing of a batch.
//
// usage: bench_store_phases BIG_HOME EMPTY_HOME BATCH_ARGS_FILE RUNS
#include "common/json_text.h"
#include "core/invoke_handler.h"
#include "framework/bridge.h"
#include "store/store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Elapsed time since t in milliseconds, as a double.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes a copy and sorts it; with an even count it gives the upper middle value (four runs give
// the third smallest).
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Compact output; the strict handler throws on invalid UTF-8 instead of replacing it.
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

// One call through the application's dispatcher, answered as the window's
// bridge would be: the resolved value's JSON text.
std::string dispatch(framework::AppHandle& app, const std::string& name, nlohmann::json args) {
  std::string payload;
  // Only the text is kept and success is ignored; payload is read once dispatch_command returns,
  // so only an answer given by then is seen.
  framework::Responder responder([&](bool, std::string text) { payload = std::move(text); });
  framework::dispatch_command(app, &kestrix::invoke_handler, name, std::move(args), responder);
  return payload;
}

std::unique_ptr<framework::AppHandle> open_store(const fs::path& home) {
  // Set before the handle is made and setup runs, overwriting the previous run's value.
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  auto app = std::make_unique<framework::AppHandle>("com.kestrix.desktop", 1);
  if (auto r = kestrix::store::setup_database(*app); !r) {
    std::fprintf(stderr, "setup failed: %s\n", r.error().c_str());
    std::exit(1);
  }
  return app;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_store_phases BIG_HOME EMPTY_HOME BATCH_ARGS_FILE RUNS\n");
    return 2;
  }
  fs::path big = argv[1], empty = argv[2];
  // Text that is not a number gives zero runs.
  int runs = std::atoi(argv[4]);
  // Silences the setup lines of every run; the report goes to stdout.
  std::freopen("/dev/null", "w", stderr);  // the setup lines

  std::vector<double> setup, get, get_dump, get_fast, get_dispatch, numbers, numbers_dump;
  std::size_t answer_size = 0;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto app = open_store(big);
    setup.push_back(ms_since(t));
    auto& db = *app->state().get<kestrix::store::DbState>();

    t = Clock::now();
    auto list = kestrix::store::db_get_invoices(db);
    get.push_back(ms_since(t));
    t = Clock::now();
    // This size is the reference for the two checks below.
    answer_size = dump(list.value()).size();
    get_dump.push_back(ms_since(t));
    t = Clock::now();
    std::string fast;
    // Reserved first so the timed escape includes no reallocation.
    fast.reserve(answer_size);
    // get_ref requires the answer to be a JSON string and throws otherwise.
    common::append_json_string(fast, list.value().get_ref<const std::string&>());
    get_fast.push_back(ms_since(t));
    if (fast.size() != answer_size) std::printf("escaped sizes differ\n");
    // Dropping the big answer now keeps it from sitting in memory beside the dispatcher's copy.
    list = common::CommandResult(nlohmann::json());

    t = Clock::now();
    std::string through = dispatch(*app, "db_get_invoices", nlohmann::json::object());
    get_dispatch.push_back(ms_since(t));
    // Only the length is compared, not the text.
    if (through.size() != answer_size) std::printf("dispatched answer differs\n");

    t = Clock::now();
    auto nums = kestrix::store::db_get_invoice_numbers(db);
    numbers.push_back(ms_since(t));
    t = Clock::now();
    (void)dump(nums.value());
    numbers_dump.push_back(ms_since(t));
  }

  std::ifstream in(argv[3], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string args_text = ss.str();
  std::vector<double> args_parse, batch;
  // The process id keeps concurrent benchmarks apart.
  fs::path scratch = fs::temp_directory_path() / ("kestrix-phases-" + std::to_string(getpid()));
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    // Parsed with exceptions on: a bad file aborts the program.
    auto args = nlohmann::json::parse(args_text);
    std::string invoices = args["invoices"].get<std::string>();
    args_parse.push_back(ms_since(t));

    // A fresh copy of the empty home for each run, so every batch starts from the same store; the
    // copy and the setup stay outside the timing.
    fs::remove_all(scratch);
    fs::copy(empty, scratch, fs::copy_options::recursive);
    auto app = open_store(scratch);
    t = Clock::now();
    auto stored = kestrix::store::db_insert_batch(*app->state().get<kestrix::store::DbState>(), invoices);
    batch.push_back(ms_since(t));
    // A batch is expected to store all 10,000 invoices; any other count ends the benchmark.
    if (!stored.ok() || stored.value() != 10000) {
      std::printf("batch failed\n");
      return 1;
    }
  }
  fs::remove_all(scratch);

  std::printf("  where the time goes (in one process, medians):\n");
  std::printf("    setup hook on the 100,000-row file      %7.1f ms\n", median(setup));
  std::printf("    db_get_invoices body                    %7.1f ms   answer written as JSON %7.1f ms (%.1f MB)\n",
              median(get), median(get_dump), answer_size / 1e6);
  std::printf("      the same answer through the dispatcher %6.1f ms; its text escaped word-at-a-time %.1f ms\n",
              median(get_dispatch), median(get_fast));
  std::printf("    db_get_invoice_numbers body             %7.1f ms   answer written as JSON %7.1f ms\n",
              median(numbers), median(numbers_dump));
  std::printf("    db_insert_batch body (read + insert)    %7.1f ms   argument object parsed %7.1f ms (%.1f MB)\n",
              median(batch), median(args_parse), args_text.size() / 1e6);
  return 0;
}
