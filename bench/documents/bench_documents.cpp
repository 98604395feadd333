// Figures of the document commands against their references, measured in the
// same run, interleaved so both sides see the same machine load:
//   - extract_pdf_text on a 50-page text PDF and on a one-page Chinese VAT
//     invoice against `pdftotext` (poppler-utils, reading-order mode) on the
//     same file, three ways: fresh process against fresh process (each pays
//     its start and poppler's set-up); the work alone (each side's time for a
//     blank page taken off); and the command as the window pays it (warm
//     process) against the pdftotext run;
//   - read_file_base64 of a 20 MB file through the dispatcher, the answer's
//     JSON text written, in MB/s.
//
//   bench_documents FIXTURE_DIR [ROUNDS]
#include "core/documents/documents.h"
#include "core/invoke_handler.h"
#include "framework/app_handle.h"
#include "framework/bridge.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Times {
  double wall;  // ms
  double cpu;   // ms of user + system time: what the machine's other load disturbs least
};

double cpu_ms(const struct rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Runs a program with its output thrown away.
Times run_process(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double elapsed = ms_since(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return {elapsed, cpu_ms(usage)};
}

struct Medians {
  Times warm, fresh, reference;
};

Times medians(const std::vector<Times>& runs) {
  std::vector<double> wall, cpu;
  for (const Times& t : runs) {
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
  }
  return {median(wall), median(cpu)};
}

Medians measure(const std::string& file, int rounds) {
  std::vector<Times> warm, fresh, reference;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_ms();
    auto r = kestrix::documents::extract_pdf_text(file);
    warm.push_back({ms_since(start), thread_cpu_ms() - cpu_start});
    fresh.push_back(run_process({KESTRIX_PDF_TEXT_ONCE, file}));
    reference.push_back(run_process({"pdftotext", file, "/dev/null"}));
  }
  return {medians(warm), medians(fresh), medians(reference)};
}

void line(const char* what, const Times& ours, const Times& theirs, const char* goal) {
  std::printf("  %-16s cpu %8.2f ms vs %8.2f ms: ratio %.2f%s | wall %8.2f ms vs %8.2f ms: ratio %.2f\n", what,
              ours.cpu, theirs.cpu, ours.cpu / theirs.cpu, goal, ours.wall, theirs.wall, ours.wall / theirs.wall);
}

void compare_extraction(const std::string& file, const Medians& blank, int rounds) {
  const std::string name = std::filesystem::path(file).filename().string();
  auto first = kestrix::documents::extract_pdf_text(file);
  if (!first.ok()) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), first.error().c_str());
    std::exit(1);
  }
  const Medians m = measure(file, rounds);
  const Times work{m.fresh.wall - blank.fresh.wall, m.fresh.cpu - blank.fresh.cpu};
  const Times reference_work{m.reference.wall - blank.reference.wall, m.reference.cpu - blank.reference.cpu};
  std::printf("extract_pdf_text %s (%zu bytes of text) against pdftotext, medians of %d\n", name.c_str(),
              first.value().get_ref<const std::string&>().size(), rounds);
  line("fresh process", m.fresh, m.reference, " (goal <= 0.75)");
  line("work (blank off)", work, reference_work, "");
  line("in the window", m.warm, m.reference, "");
}

void base64_through_dispatcher(int rounds) {
  const auto dir = std::filesystem::temp_directory_path() / ("kestrix-bench-documents-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "image.bin").string();
  const std::size_t size = 20u * 1000 * 1000;
  {
    std::string bytes(size, '\0');
    std::mt19937_64 random(1);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      const auto v = random();
      std::memcpy(&bytes[i], &v, 8);
    }
    std::ofstream(path, std::ios::binary) << bytes;
  }

  framework::AppHandle app("com.kestrix.bench");
  std::vector<double> times;
  std::size_t answer_size = 0;
  for (int i = 0; i < rounds + 1; ++i) {
    bool ok = false;
    std::string payload;
    framework::Responder responder([&](bool success, std::string text) {
      ok = success;
      payload = std::move(text);
    });
    const auto start = Clock::now();
    framework::dispatch_command(app, &kestrix::invoke_handler, "read_file_base64", {{"path", path}}, responder);
    const double elapsed = ms_since(start);
    if (!ok) {
      std::fprintf(stderr, "read_file_base64 failed: %s\n", payload.c_str());
      std::exit(1);
    }
    answer_size = payload.size();
    if (i > 0) times.push_back(elapsed);  // the first warms the page cache
  }
  // Where the time goes: the command's body (read and encode) alone, and
  // the responder writing that answer as JSON text alone.
  std::vector<double> body_times, write_times;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    auto value = kestrix::documents::read_file_base64(path);
    body_times.push_back(ms_since(start));
    std::string text;
    framework::Responder writer([&](bool, std::string t) { text = std::move(t); });
    start = Clock::now();
    writer.resolve(value.value());
    write_times.push_back(ms_since(start));
    if (text.size() != answer_size) {
      std::fprintf(stderr, "the responder wrote %zu bytes, the dispatcher %zu\n", text.size(), answer_size);
      std::exit(1);
    }
  }
  std::filesystem::remove_all(dir);
  const double t = median(times), body = median(body_times), write = median(write_times);
  std::printf(
      "read_file_base64 20 MB through the dispatcher (answer %zu bytes of JSON): median %.2f ms, %.0f MB/s"
      " (goal >= 500 MB/s)\n",
      answer_size, t, size / 1e6 / (t / 1000));
  std::printf(
      "  of which the command body (read + base64) %.2f ms = %.0f MB/s, the responder writing the answer %.2f ms\n",
      body, size / 1e6 / (body / 1000), write);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_documents FIXTURE_DIR [ROUNDS]\n");
    return 2;
  }
  const std::string fixtures = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  (void)kestrix::documents::extract_pdf_text(fixtures + "/blank.pdf");  // poppler's set-up, once
  const Medians blank = measure(fixtures + "/blank.pdf", rounds);
  std::printf(
      "blank page (start and set-up of each): fresh process cpu %.2f ms wall %.2f ms, pdftotext cpu %.2f ms"
      " wall %.2f ms\n",
      blank.fresh.cpu, blank.fresh.wall, blank.reference.cpu, blank.reference.wall);
  compare_extraction(fixtures + "/text_50_pages.pdf", blank, rounds);
  compare_extraction(fixtures + "/invoice.pdf", blank, rounds);
  base64_through_dispatcher(rounds);
  return 0;
}
