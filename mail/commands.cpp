/*
 * Implements two IMAP commands. One fetches recent mails, filters them by keywords and answers
 * them as a JSON array. The other saves one part of one mail into the attachments subfolder of the
 * app data folder. Each command opens a session, does its work and logs out only on success. The
 * imap_ entry points build the Account and turn memory exhaustion into an error answer.
 */
#include "mail/mail.h"

#include "mail/attachment_store.h"
#include "mail/listing.h"
#include "mail/mime_mail.h"
#include "mail/session.h"

#include <new>

namespace kestrix::mail {

common::CommandResult fetch_emails(const Account& account, std::uint32_t days,
                                   const std::optional<std::vector<std::string>>& extra_keywords,
                                   const SessionOptions& options) {
  // TRY hands a failed session's error back unchanged, without the Chinese prefix the later steps
  // add.
  const std::unique_ptr<ImapClient> session = TRY(open_session(account, options, ConnectWording::WithAddress));
  ImapClient& client = *session;

  auto uids = client.uid_search_since(search_date(options.now(), days));
  if (!uids.ok()) return common::make_error("搜索邮件失败: " + uids.error());
  // With no matching UIDs the fetch is skipped and the answer is an empty array.
  if (uids.value().empty()) {
    client.logout();
    return nlohmann::json::array();
  }

  auto mails = client.uid_fetch_rfc822(uids.value());
  if (!mails.ok()) return common::make_error("获取邮件失败: " + mails.error());

  // Logout comes after filtering and is called only on this success path; earlier returns leave
  // the session to the unique_ptr.
  const std::vector<EmailInfo> kept = keep_mails(mails.value(), keyword_list(extra_keywords));
  client.logout();
  nlohmann::json answer = nlohmann::json::array();
  for (const EmailInfo& info : kept) answer.push_back(to_json(info));
  return answer;
}

common::CommandResult download_attachment(framework::AppHandle& app, const Account& account, std::uint32_t uid,
                                          std::uint64_t attachment_index, const SessionOptions& options) {
  const std::unique_ptr<ImapClient> session = TRY(open_session(account, options, ConnectWording::Plain));
  ImapClient& client = *session;

  auto mails = client.uid_fetch_rfc822({uid});
  if (!mails.ok()) return common::make_error("获取邮件失败: " + mails.error());
  // The answer for the asked UID; a server that leaves the UID out of its
  // answer still names the mail by position.
  const FetchedMail* found = nullptr;
  for (const FetchedMail& m : mails.value())
    if (m.uid == uid && m.text) {
      found = &m;
      break;
    }
  // A UID of 0 is taken as an answer that carried no UID, and it is used only when no exact match
  // exists.
  if (!found)
    for (const FetchedMail& m : mails.value())
      if (m.uid == 0 && m.text) {
        found = &m;
        break;
      }
  if (!found) return common::make_error("邮件未找到");

  auto mail = MimeMail::parse(*found->text);
  if (!mail) return common::make_error("解析邮件失败");
  // The range check runs before the narrowing cast to size_t, so an index too large for size_t is
  // refused instead of wrapping.
  if (attachment_index >= mail->part_count()) return common::make_error("附件不存在");
  const auto index = static_cast<std::size_t>(attachment_index);
  // The index also names an unnamed part: part 3 is saved as attachment_3.
  const std::string name = safe_file_name(mail->part(index).filename, attachment_index);

  const auto data_dir = TRY(app.app_data_dir());
  const auto folder = data_dir / "attachments";
  // Creates the attachments folder and any missing parents before saving.
  TRY(ensure_folder(folder));

  const std::string bytes = mail->decoded_content(index);
  auto saved = save_attachment(folder, name, bytes);
  if (!saved.ok()) return common::make_error("保存附件失败: " + saved.error());
  // Logout only after a successful save, so the answered path is always a saved file.
  client.logout();
  return nlohmann::json(saved.value().string());
}

common::CommandResult imap_fetch_emails(const std::string& host, std::uint16_t port, const std::string& username,
                                        const std::string& password, std::uint32_t days,
                                        const std::optional<std::vector<std::string>>& extra_keywords) {
  try {
    // Default SessionOptions are used here; the lower-level functions take them so other options
    // can be passed.
    return fetch_emails(Account{host, port, username, password}, days, extra_keywords, SessionOptions{});
  } catch (const std::bad_alloc&) {
    return common::make_error("获取邮件失败: out of memory");
  }
}

common::CommandResult imap_download_attachment(framework::AppHandle& app, const std::string& host, std::uint16_t port,
                                               const std::string& username, const std::string& password,
                                               std::uint32_t uid, std::uint64_t attachment_index) {
  try {
    return download_attachment(app, Account{host, port, username, password}, uid, attachment_index, SessionOptions{});
  } catch (const std::bad_alloc&) {
    return common::make_error("保存附件失败: out of memory");
  }
}

}  // namespace kestrix::mail
