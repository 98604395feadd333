// The answer records of the mail listing.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrix::mail {

// One qualifying attachment: its position among all parts of the mail, its
// decoded file name, content type text and decoded length in bytes.
struct AttachmentInfo {
  std::uint64_t index = 0;
  std::string filename;
  std::string content_type;
  std::uint64_t size = 0;
};

// One kept mail; `attachments` is never empty in an answer.
struct EmailInfo {
  std::uint32_t uid = 0;
  std::string subject;
  std::string from;
  std::string date;
  std::vector<AttachmentInfo> attachments;
};

nlohmann::json to_json(const AttachmentInfo& info);
nlohmann::json to_json(const EmailInfo& info);

// The JSON text of a listing answer (an array of to_json(EmailInfo)) with
// each record's keys in declaration order, as the page reads them; the
// in-memory JSON sorts its keys. Throws the JSON writer's error for text
// that is not UTF-8 (the records hold only valid text).
std::string listing_json_text(const nlohmann::json& mails);

}  // namespace kestrix::mail
