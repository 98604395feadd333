// libFuzzer target over the listing's parse-and-list step: any bytes as the
// text of one fetched mail. Nothing may crash, hang or leak, the answer must
// stay writable JSON, and every part must save as many bytes as listed.
#include "mail/attachment_store.h"
#include "mail/listing.h"
#include "mail/mime_mail.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrix::mail;
  static const auto defaults = keyword_list(std::nullopt);
  // An empty keyword matches every mail, so the listing goes all the way.
  static const auto everything = keyword_list(std::vector<std::string>{""});
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  if (auto info = examine_mail(7, raw, defaults)) (void)to_json(*info).dump();
  if (auto info = examine_mail(7, raw, everything)) {
    (void)to_json(*info).dump();
    if (info->attachments.empty()) std::abort();
  }

  if (auto mail = MimeMail::parse(raw)) {
    (void)mail->subject();
    (void)mail->from();
    (void)mail->date();
    for (std::size_t i = 0; i < mail->part_count() && i < 64; ++i) {
      const MailPart part = mail->part(i);
      const std::string name = safe_file_name(part.filename, i);
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) std::abort();
      if (mail->decoded_size(i) != mail->decoded_content(i).size()) std::abort();
    }
  }
  return 0;
}
