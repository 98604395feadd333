// The two mail commands: list the recent mails of an IMAP inbox that carry
// invoice-like attachments, and save one attachment into the application's
// attachments folder.
//
// Each call opens its own IMAP session over TLS (system trust store, host
// name checked), blocks its thread until the session ends, and shares
// nothing with other calls, so calls may run on several threads at once.
// Connecting gives up after 30 s, and any read after 120 s without
// progress; the failure names the step in which it happened. Failures
// answer the step's Chinese phrase followed by the cause; the password never
// appears in them.
#pragma once

#include "common/result.h"
#include "framework/app_handle.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrix::mail {

// Answers the JSON array of the kept mails (at most 50), each
// {"uid", "subject", "from", "date", "attachments": [{"index", "filename",
// "content_type", "size"}]}; listing_json_text (mail/records.h) writes it
// with the keys in that order.
common::CommandResult imap_fetch_emails(const std::string& host, std::uint16_t port, const std::string& username,
                                        const std::string& password, std::uint32_t days,
                                        const std::optional<std::vector<std::string>>& extra_keywords);

// Saves part `attachment_index` of mail `uid` under app_data_dir/attachments
// and answers the saved file's full path as a JSON string.
common::CommandResult imap_download_attachment(framework::AppHandle& app, const std::string& host, std::uint16_t port,
                                               const std::string& username, const std::string& password,
                                               std::uint32_t uid, std::uint64_t attachment_index);

}  // namespace kestrix::mail
