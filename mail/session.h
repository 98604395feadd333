// The session steps the two mail commands share, and the commands' bodies
// with their limits and clock open to tests.
#pragma once

#include "common/result.h"
#include "framework/app_handle.h"
#include "mail/imap_client.h"
#include "mail/transport.h"

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrix::mail {

struct Account {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
};

struct SessionOptions {
  Timeouts timeouts;
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

// How a failure of the connection step is worded.
enum class ConnectWording { WithAddress, Plain };

// TLS client, connection with greeting, LOGIN (then ID where offered) and
// SELECT of the inbox. A failure answers the step's full rejection text.
common::Result<std::unique_ptr<ImapClient>> open_session(const Account& account, const SessionOptions& options,
                                                         ConnectWording wording);

common::CommandResult fetch_emails(const Account& account, std::uint32_t days,
                                   const std::optional<std::vector<std::string>>& extra_keywords,
                                   const SessionOptions& options);

common::CommandResult download_attachment(framework::AppHandle& app, const Account& account, std::uint32_t uid,
                                          std::uint64_t attachment_index, const SessionOptions& options);

}  // namespace kestrix::mail
