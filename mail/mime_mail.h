// One mail as GMime parses it: the summary fields and the flat list of its
// MIME parts, numbered the way both mail commands number them.
//
// The list follows g_mime_message_foreach: the top part first, then every
// container and leaf depth-first; a message/rfc822 part is one part (its
// inner parts are not counted). GMime stops nesting at 1,024 levels, so a
// hostile mail cannot make the walk or the parse recurse without bound.
//
// A MimeMail is used by one thread at a time; any number may exist at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix::mail {

struct MailPart {
  // type "/" subtype as the mail writes them; empty without a Content-Type.
  std::string content_type;
  // Content-Disposition filename, else Content-Type name (both decoded).
  std::optional<std::string> filename;
};

class MimeMail {
 public:
  // None for text GMime cannot make a message of (empty, no headers, binary).
  static std::optional<MimeMail> parse(std::string_view raw);

  MimeMail(MimeMail&&) noexcept;
  MimeMail& operator=(MimeMail&&) noexcept;
  ~MimeMail();

  // The decoded subject; "(无主题)" when the mail has none.
  std::string subject() const;
  // The bare address of the first From mailbox (inside a group, its first
  // member); empty when there is none.
  std::string from() const;
  // The Date header as RFC 3339 in its own offset ("Z" for +00:00); empty
  // when the header is missing or unusable.
  std::string date() const;

  std::size_t part_count() const;
  MailPart part(std::size_t index) const;
  // The part's content as it would be saved: a leaf decoded from its
  // transfer encoding, a container or attached mail as written out.
  std::uint64_t decoded_size(std::size_t index) const;
  std::string decoded_content(std::size_t index) const;

 private:
  struct Impl;
  explicit MimeMail(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrix::mail
