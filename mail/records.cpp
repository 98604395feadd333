/*
 * Converts listing records to JSON and writes the listing answer. to_json builds the in-memory
 * form, and listing_json_text copies each record into ordered_json so the keys come out in a fixed
 * order.
 */
#include "mail/records.h"

namespace kestrix::mail {

nlohmann::json to_json(const AttachmentInfo& info) {
  return nlohmann::json{
      {"index", info.index}, {"filename", info.filename}, {"content_type", info.content_type}, {"size", info.size}};
}

nlohmann::json to_json(const EmailInfo& info) {
  nlohmann::json attachments = nlohmann::json::array();
  for (const auto& a : info.attachments) attachments.push_back(to_json(a));
  return nlohmann::json{{"uid", info.uid},
                        {"subject", info.subject},
                        {"from", info.from},
                        {"date", info.date},
                        {"attachments", std::move(attachments)}};
}

std::string listing_json_text(const nlohmann::json& mails) {
  using ordered = nlohmann::ordered_json;
  ordered out = ordered::array();
  for (const auto& mail : mails) {
    ordered attachments = ordered::array();
    // at() throws for a missing key, so the input must have the shape that to_json writes.
    for (const auto& a : mail.at("attachments")) {
      ordered item = ordered::object();
      for (const char* key : {"index", "filename", "content_type", "size"}) item[key] = ordered(a.at(key));
      attachments.push_back(std::move(item));
    }
    ordered record = ordered::object();
    for (const char* key : {"uid", "subject", "from", "date"}) record[key] = ordered(mail.at(key));
    record["attachments"] = std::move(attachments);
    out.push_back(std::move(record));
  }
  // Indent -1 gives compact text on one line, and the strict handler throws on invalid UTF-8.
  return out.dump(-1, ' ', false, ordered::error_handler_t::strict);
}

}  // namespace kestrix::mail
