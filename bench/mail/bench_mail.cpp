// Listing 1,000 mails of about 100 KB within 30 days from a Dovecot on
// loopback, against the raw protocol floor (the same single UID FETCH by
// Python's imaplib) in the same run, and the listing's peak memory against
// the bytes it fetched.
//
//   bench_mail [ROUNDS]                 the whole benchmark
//   bench_mail --one PORT USER PASS     one listing in a fresh process; prints
//                                       "RSS_BEFORE_KB PEAK_KB MAILS"
#include "mail/listing.h"
#include "mail/mail.h"
#include "tests/mail/support/dovecot.h"
#include "tests/mail/support/mails.h"
#include "tests/mail/support/pki.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Listing returns are checked against 50 entries below, while the floor must report all of these
// mails.
constexpr int kMails = 1000;
constexpr std::size_t kAttachmentBytes = 73'000;  // about 100 KB once in base64

// Returns the resident set size in kB, parsed from the number after "VmRSS:" in /proc/self/status;
// 0 if no such line is found.
long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Runs the command through the shell and returns all of its standard output; the exit status is
// not checked, and a failed popen gives an empty string.
std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// Sorts a copy; an even count averages the two middle values, e.g. {4, 1, 3, 2} gives (2 + 3) / 2
// = 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Child mode: argv[2] is the port, argv[3] the user, argv[4] the password; the three printed
// numbers are read back in main in the same order.
int one_listing(int argc, char** argv) {
  if (argc < 5) return 2;
  const long before = rss_kb();
  auto r = kestrix::mail::imap_fetch_emails("localhost", static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3],
                                            argv[4], 30, std::nullopt);
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is the process's peak since it started, in kB on Linux, so main subtracts the RSS
  // taken before the listing to get the listing's own growth.
  std::printf("%ld %ld %zu\n", before, usage.ru_maxrss, r.value().size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Checked before argv[1] is read as a round count, because the child is started with "--one" as
  // its first argument.
  if (argc > 1 && std::string(argv[1]) == "--one") return one_listing(argc, argv);
  // At least one round, so the medians below never see an empty vector even when atoi gives 0.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string floor_script = BENCH_MAIL_DIR "/floor.py";

  const std::time_t now = std::time(nullptr);
  std::vector<mailtest::SeedMail> mails;
  std::size_t seeded = 0;
  for (int i = 0; i < kMails; ++i) {
    std::string text = mailtest::make_mail("电子发票 " + std::to_string(i),
                                           {{"application/pdf", "fapiao_" + std::to_string(i) + ".pdf",
                                             mailtest::filler(kAttachmentBytes, static_cast<unsigned>(i + 1))}});
    seeded += text.size();
    // Ages run from one hour to 28 days and one hour, e.g. i = 28 is 28 × 86,400 + 3,600 s old and
    // i = 29 wraps to one hour, all inside the 30-day window.
    mails.push_back({std::move(text), now - (i % 29) * 86'400 - 3600});
  }
  const std::string pki_ca = mailtest::test_pki().ca_cert;
  mailtest::Dovecot server({{"bench", "bench-pw", std::move(mails)}});
  const std::string port = std::to_string(server.port());
  const std::string since = kestrix::mail::search_date(now, 30);
  const std::string floor_cmd =
      "/usr/bin/python3 " + floor_script + " localhost " + port + " bench bench-pw " + since + " " + pki_ca;

  // Dovecot builds its indexes on the first fetch; neither side pays that.
  (void)run_capture(floor_cmd);
  (void)kestrix::mail::imap_fetch_emails("localhost", server.port(), "bench", "bench-pw", 30, std::nullopt);

  std::vector<double> floor_s, ours_s;
  std::size_t fetched = 0;
  for (int r = 0; r < rounds; ++r) {
    std::istringstream f(run_capture(floor_cmd));
    double secs = 0;
    std::size_t count = 0;
    // The script prints seconds, bytes fetched and mail count; `fetched` keeps the last round's
    // value for the memory ratio.
    f >> secs >> fetched >> count;
    if (count != static_cast<std::size_t>(kMails)) {
      std::fprintf(stderr, "floor fetched %zu mails\n", count);
      return 1;
    }
    floor_s.push_back(secs);

    const auto t0 = std::chrono::steady_clock::now();
    auto listed = kestrix::mail::imap_fetch_emails("localhost", server.port(), "bench", "bench-pw", 30, std::nullopt);
    const auto t1 = std::chrono::steady_clock::now();
    if (!listed.ok() || listed.value().size() != 50) {
      std::fprintf(stderr, "listing failed: %s\n", listed.ok() ? "wrong count" : listed.error().c_str());
      return 1;
    }
    // Only the listing call is timed; the checks above stay outside the interval.
    ours_s.push_back(std::chrono::duration<double>(t1 - t0).count());
  }

  // Peak memory in a fresh process, so the mails made above do not count.
  std::istringstream m(run_capture(std::string(argv[0]) + " --one " + port + " bench bench-pw"));
  long before_kb = 0, peak_kb = 0, kept = 0;
  // If the child fails, its output is empty and all three values stay 0.
  m >> before_kb >> peak_kb >> kept;

  const double ours = median(ours_s), floor = median(floor_s);
  const double ratio = ours / floor;
  const double fetched_mib = static_cast<double>(fetched) / (1 << 20);
  // Example: a peak of 150,000 kB over a start of 20,000 kB gives 130,000 / 1024 ≈ 127 MiB.
  const double peak_mib = static_cast<double>(peak_kb - before_kb) / 1024;
  // Against 100 MiB fetched, 127 MiB of growth gives 1.27, within the 1.5 goal.
  const double mem_ratio = peak_mib / fetched_mib;
  std::printf(
      "listing %d mails (%.1f MiB fetched, %zu B seeded per mail on average) from Dovecot on loopback, %d rounds\n",
      kMails, fetched_mib, seeded / kMails, rounds);
  std::printf("  imap_fetch_emails   median %.3f s  (best %.3f s)\n", ours,
              *std::min_element(ours_s.begin(), ours_s.end()));
  std::printf("  imaplib floor       median %.3f s  (best %.3f s)\n", floor,
              *std::min_element(floor_s.begin(), floor_s.end()));
  std::printf("  ratio %.2f (goal <= 1.3: %s)\n", ratio, ratio <= 1.3 ? "met" : "NOT met");
  std::printf("  peak memory of one listing: %.1f MiB above its start, %.2f x the fetched bytes (goal <= 1.5: %s)\n",
              peak_mib, mem_ratio, mem_ratio <= 1.5 ? "met" : "NOT met");
  return 0;
}
