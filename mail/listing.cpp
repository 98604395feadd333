/*
 * Turns fetched mails into listing records. keep_mails hands each fetched text in turn to
 * examine_mail, which parses it with MimeMail and gathers the parts that qualify by type or name.
 * The mail is kept only when its lower-cased subject and attachment names contain a keyword from
 * keyword_list. search_date separately builds the date for the IMAP search.
 */
#include "mail/listing.h"

#include "mail/mime_mail.h"
#include "mail/server_text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kestrix::mail {

namespace {

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::array<const char*, 10> kDefaultKeywords = {"发票",    "invoice", "电子发票", "增值税", "票据",
                                                          "billing", "receipt", "tax",      "fapiao", "发 票"};

// The year is widened to long long, so adding 1900 to tm_year cannot overflow int; a false answer
// may still leave `out` filled.
bool local_date(std::time_t when, std::tm& out) {
  if (!localtime_r(&when, &out)) return false;
  const long long year = static_cast<long long>(out.tm_year) + 1900;
  return year >= 1 && year <= 9999;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string search_date(std::time_t now, std::uint32_t days) {
  // 64-bit seconds: no 32-bit day count can overflow the subtraction.
  static_assert(sizeof(std::time_t) >= 8);
  // Even the largest day count fits: 4,294,967,295 × 86,400 is about 3.7e14 seconds. For example,
  // 30 days gives 2,592,000.
  const std::time_t back = static_cast<std::time_t>(days) * 86'400;
  std::tm tm{};
  if (!local_date(now - back, tm)) localtime_r(&now, &tm);
  char buf[24];
  // The % 12 keeps the month index within the table; 5 March 2024 prints as "05-Mar-2024".
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d", tm.tm_mday, kMonths[static_cast<std::size_t>(tm.tm_mon) % 12],
                tm.tm_year + 1900);
  return buf;
}

std::vector<std::string> keyword_list(const std::optional<std::vector<std::string>>& extra) {
  std::vector<std::string> list(kDefaultKeywords.begin(), kDefaultKeywords.end());
  if (!extra) return list;
  for (const std::string& k : *extra) {
    // Extras are lower-cased before the duplicate check, so "Invoice" matches the default
    // "invoice" and is skipped; repeated extras are added once.
    std::string low = lower(k);
    if (std::find(list.begin(), list.end(), low) == list.end()) list.push_back(std::move(low));
  }
  return list;
}

bool qualifies(std::string_view content_type, std::string_view filename) {
  // This is a case-sensitive substring test on the type, so both "application/pdf" and
  // "application/x-pdf" pass.
  if (content_type.find("pdf") != std::string_view::npos) return true;
  if (content_type.find("image/") != std::string_view::npos) return true;
  const std::string name = lower(filename);
  return ends_with(name, ".pdf") || ends_with(name, ".jpg") || ends_with(name, ".jpeg") || ends_with(name, ".png");
}

std::optional<EmailInfo> examine_mail(std::uint32_t uid, std::string_view raw,
                                      const std::vector<std::string>& keywords) {
  auto mail = MimeMail::parse(raw);
  if (!mail) return std::nullopt;
  EmailInfo info;
  info.uid = uid;
  info.subject = mail->subject();
  const std::size_t count = mail->part_count();
  for (std::size_t i = 0; i < count; ++i) {
    MailPart part = mail->part(i);
    // A part without a file name is skipped even when its type would qualify.
    if (!part.filename) continue;
    if (!qualifies(part.content_type, *part.filename)) continue;
    // The index is the part's position among all parts, not among the kept ones.
    info.attachments.push_back(
        AttachmentInfo{i, std::move(*part.filename), std::move(part.content_type), mail->decoded_size(i)});
  }
  if (info.attachments.empty()) return std::nullopt;
  // The match text is the subject, then a space and each attachment name: "Your Invoice" with
  // "a.pdf" gives "your invoice a.pdf".
  std::string match = lower(info.subject);
  for (const auto& a : info.attachments) {
    match.push_back(' ');
    match += lower(a.filename);
  }
  const bool hit = std::any_of(keywords.begin(), keywords.end(),
                               [&](const std::string& k) { return match.find(k) != std::string::npos; });
  if (!hit) return std::nullopt;
  // From and date are read only for mails that are kept.
  info.from = mail->from();
  info.date = mail->date();
  return info;
}

std::vector<EmailInfo> keep_mails(std::vector<FetchedMail>& mails, const std::vector<std::string>& keywords) {
  std::vector<EmailInfo> kept;
  for (FetchedMail& m : mails) {
    // The cap is checked before each examination, so mails after the 50th keep their texts
    // unexamined.
    if (kept.size() >= kKeptMailCap) break;
    // A missing text becomes empty, which MimeMail::parse rejects. Resetting drops the fetched
    // copy, and `raw` is freed at the end of the iteration.
    std::string raw = m.text ? std::move(*m.text) : std::string();
    m.text.reset();
    if (auto info = examine_mail(m.uid, raw, keywords)) kept.push_back(std::move(*info));
  }
  return kept;
}

}  // namespace kestrix::mail
