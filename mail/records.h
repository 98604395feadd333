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

}  // namespace kestrix::mail
