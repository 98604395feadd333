#include "mail/records.h"

namespace kestrix::mail {

nlohmann::json to_json(const AttachmentInfo& info) {
  return nlohmann::json{{"index", info.index},
                        {"filename", info.filename},
                        {"content_type", info.content_type},
                        {"size", info.size}};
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

}  // namespace kestrix::mail
