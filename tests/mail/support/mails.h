// Mails for the tests: the hand-written fixtures, and mails made to measure
// (one attachment of a chosen size, nested bombs, bulk).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace mailtest {

// The bytes of tests/mail/fixtures/NAME.
std::string fixture(const std::string& name);
// The names of every fixture, sorted.
std::vector<std::string> fixture_names();

struct Attachment {
  std::string content_type;             // "application/pdf"
  std::optional<std::string> filename;  // Content-Disposition filename
  std::string bytes;
};

// A multipart/mixed mail: a text body, then the attachments in base64.
// No Subject header when `subject` is none.
std::string make_mail(const std::optional<std::string>& subject, const std::vector<Attachment>& attachments,
                      const std::string& date = "Thu, 05 Mar 2026 09:30:00 +0800",
                      const std::string& from = "sender@example.com");

// `depth` multiparts, each the only child of the one before, a PDF inside.
std::string mime_bomb(std::size_t depth);

// Mails with one long header, each with an a.pdf: the Content-Type of the
// PDF carries `size` bytes in a parameter, or as the payload of one UTF-8
// Q word in a parameter, or they follow "invoice " in the Subject.
// Made of `unit` over and over: "=?utf-8?B?abc " gives encoded-word starts
// that never close, as spam can carry; a plain unit gives a mail of the
// same size to compare with.
enum class LongHeader { kContentType, kEncodedParameter, kSubject };
std::string long_header_mail(LongHeader where, std::size_t size, const std::string& unit = "=?utf-8?B?abc ");

// Deterministic filler bytes.
std::string filler(std::size_t size, unsigned seed = 1);

}  // namespace mailtest
