/*
 * Opens an IMAP session on the account's inbox by running the steps in order: TLS context, TLS
 * connection, server greeting, login, identification and inbox selection. The first failing step
 * ends the call, and its error text is prefixed with the name of that step. On success the caller
 * receives the client, already in the selected state.
 */
#include "mail/session.h"

#include "common/utf8.h"

namespace kestrix::mail {

common::Result<std::unique_ptr<ImapClient>> open_session(const Account& account, const SessionOptions& options,
                                                         ConnectWording wording) {
  auto context = TlsContext::create();
  if (!context.ok()) return common::make_error("TLS 初始化失败: " + context.error());

  // The same prefix is used for the TCP/TLS connection and for the greeting. The host is passed
  // through repair_utf8 because it becomes part of an error text.
  const std::string connect_prefix =
      wording == ConnectWording::WithAddress
          ? "连接 " + common::repair_utf8(account.host) + ":" + std::to_string(account.port) + " 失败: "
          : std::string("连接失败: ");
  auto transport = TlsTransport::connect(context.value(), account.host, account.port, options.timeouts);
  if (!transport.ok()) return common::make_error(connect_prefix + transport.error());
  auto client = std::make_unique<ImapClient>(std::move(transport.value()), account.password);
  // A server that completes TLS but sends no usable greeting is reported as a connection failure,
  // not a login failure.
  if (auto g = client->read_greeting(); !g.ok()) return common::make_error(connect_prefix + g.error());

  // Login runs only after a good greeting, so its failure gets its own prefix and the connection
  // prefix is dropped.
  if (auto l = client->login(account.username, account.password); !l.ok())
    return common::make_error("登录失败: " + l.error());
  // Some providers (163 Mail) refuse SELECT with "Unsafe Login" until the
  // client has named itself.
  client->identify();

  if (auto s = client->select_inbox(); !s.ok()) return common::make_error("选择收件箱失败: " + s.error());
  return client;
}

}  // namespace kestrix::mail
