// The listing's rules, free of any network: the search date, the keyword
// list, which parts qualify, and which mails are kept.
#pragma once

#include "mail/imap_client.h"
#include "mail/records.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::mail {

inline constexpr std::size_t kKeptMailCap = 50;

// "dd-Mon-yyyy" of the local date `days` × 86,400 s before `now`, with
// English month names whatever the locale. A date outside years 1..9999
// (which IMAP cannot write) falls back to today.
std::string search_date(std::time_t now, std::uint32_t days);

// The ten default keywords, then each extra one lower-cased, skipping texts
// the list already holds.
std::vector<std::string> keyword_list(const std::optional<std::vector<std::string>>& extra);

// A part qualifies by a content type containing "pdf" or "image/", or by a
// file name ending (lower-cased) in .pdf, .jpg, .jpeg or .png.
bool qualifies(std::string_view content_type, std::string_view filename);

// The mail as the listing answers it, or none when it has no qualifying part
// or its match text holds none of the keywords. `raw` may be empty.
std::optional<EmailInfo> examine_mail(std::uint32_t uid, std::string_view raw,
                                      const std::vector<std::string>& keywords);

// Examines the fetched mails in order until 50 are kept. Each mail's text
// is released once examined, so the peak stays near the fetched bytes.
std::vector<EmailInfo> keep_mails(std::vector<FetchedMail>& mails, const std::vector<std::string>& keywords);

}  // namespace kestrix::mail
