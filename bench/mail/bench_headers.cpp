// Reading a mail whose one long header is made of encoded-word starts that
// never close, against a mail of the same size whose header is plain text,
// timed in the same run: a Content-Type parameter of 1 MB, one whose one
// encoded word decodes to 640 KB (GMime decodes parameters twice) and a
// Subject of 280 KB, each mail read as the listing reads it (examine_mail). Goal: the
// unclosed starts take at most 3 times the plain header's time.
//
//   bench_mail_headers [ROUNDS]
#include "mail/listing.h"
#include "tests/mail/support/mails.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Seconds to read `raw`; false in `kept` when the listing would drop it.
double read_once(const std::string& raw, bool& kept) {
  static const std::vector<std::string> keywords = kestrix::mail::keyword_list(std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  auto info = kestrix::mail::examine_mail(1, raw, keywords);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  kept = kept && info && info->attachments.size() == 1 && info->attachments[0].filename == "a.pdf";
  return took.count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  struct Case {
    const char* label;
    mailtest::LongHeader where;
    std::size_t size;
  } cases[] = {
      {"Content-Type parameter of 1 MB", mailtest::LongHeader::kContentType, 1u << 20},
      {"parameter decoding to 640 KB", mailtest::LongHeader::kEncodedParameter, 640u << 10},
      {"Subject of 280 KB", mailtest::LongHeader::kSubject, 280u << 10},
  };
  std::printf("reading a mail with one long header, unclosed encoded-word starts against plain text, %d rounds\n",
              rounds);
  for (const auto& c : cases) {
    const std::string starts = mailtest::long_header_mail(c.where, c.size);
    const std::string plain = mailtest::long_header_mail(c.where, c.size, "abcdefghijklm ");
    bool kept = true;
    read_once(starts, kept);  // warm-up
    read_once(plain, kept);
    std::vector<double> s, p;
    for (int i = 0; i < rounds; ++i) {
      s.push_back(read_once(starts, kept));
      p.push_back(read_once(plain, kept));
    }
    const double ratio = median(s) / median(p);
    std::printf("  %-32s (%zu B mail)  starts median %.3f s, plain median %.3f s, ratio %.2f (goal <= 3: %s)%s\n",
                c.label, starts.size(), median(s), median(p), ratio, ratio <= 3 ? "met" : "not met",
                kept ? "" : "  LISTING WRONG: a mail was dropped or lost its a.pdf");
  }
  return 0;
}
