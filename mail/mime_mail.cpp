#include "mail/mime_mail.h"

#include "common/glib_ref.h"
#include "common/utf8.h"
#include "mail/encoded_words.h"

#include <gmime/gmime.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace kestrix::mail {

namespace {

void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string text_of(const char* s) { return s ? common::repair_utf8(s) : std::string(); }

std::string first_address(InternetAddressList* list, int depth) {
  if (!list || depth > 4 || internet_address_list_length(list) <= 0) return {};
  InternetAddress* a = internet_address_list_get_address(list, 0);
  if (INTERNET_ADDRESS_IS_MAILBOX(a)) return text_of(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
  if (INTERNET_ADDRESS_IS_GROUP(a))
    return first_address(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), depth + 1);
  return {};
}

// Parser options: the lenient decoder GMime reads mail with, and a strict
// one whose decoder splits words at white space only, so it never looks
// ahead for the end of a start.
struct Options {
  common::GOwned<GMimeParserOptions, g_mime_parser_options_free> lenient;
  common::GOwned<GMimeParserOptions, g_mime_parser_options_free> strict;
  // Set for a mail GMime's lenient decoder would take time with the square
  // of its size to read (see parse): it was parsed with `strict`, and every
  // header this class reads is decoded here instead.
  bool parsed_strictly = false;
};

// GMime decodes every header value the same way (unfold, then RFC 2047) and
// reads Content-Type and Content-Disposition parameters from that decoded
// text; the last header of a name is the one it uses. This is that value
// with the encoded words mended first (see mail/encoded_words.h); none when
// the header is missing or needs no mending, so that GMime's own value
// stands and a mail without such words reads exactly as GMime reads it.
std::optional<std::string> mended_value(GMimeObject* object, const char* name, const Options& options) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  GMimeHeader* header = nullptr;
  const int count = list ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(h), name) == 0) header = h;
  }
  const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
  if (!raw) return std::nullopt;
  const common::GChars unfolded(g_mime_utils_header_unfold(raw));
  auto mended = mend_encoded_words(unfolded.get());
  if (!mended && !options.parsed_strictly) return std::nullopt;
  const common::GChars decoded(
      g_mime_utils_header_decode_text(options.lenient.get(), mended ? mended->c_str() : unfolded.get()));
  return decoded ? std::string(decoded.get()) : std::string();
}

// The file name of a part: its Content-Disposition filename, else its
// Content-Type name, each decoded (RFC 2047 and RFC 2231) once. A mended
// value is parsed strictly: it is decoded text already, and what decoding
// gave must not be taken for a word again.
std::optional<std::string> file_name(GMimeObject* part, const Options& options) {
  if (auto text = mended_value(part, "Content-Disposition", options)) {
    common::GRef<GMimeContentDisposition> d(g_mime_content_disposition_parse(options.strict.get(), text->c_str()));
    if (const char* f = d ? g_mime_content_disposition_get_parameter(d.get(), "filename") : nullptr)
      return common::repair_utf8(f);
  } else if (const char* f = g_mime_object_get_content_disposition_parameter(part, "filename")) {
    return common::repair_utf8(f);
  }
  if (auto text = mended_value(part, "Content-Type", options)) {
    common::GRef<GMimeContentType> t(g_mime_content_type_parse(options.strict.get(), text->c_str()));
    if (const char* n = t ? g_mime_content_type_get_parameter(t.get(), "name") : nullptr) return common::repair_utf8(n);
  } else if (const char* n = g_mime_object_get_content_type_parameter(part, "name")) {
    return common::repair_utf8(n);
  }
  return std::nullopt;
}

// Writes a part's content to `stream` (see decoded_size).
void write_content(GMimeObject* part, GMimeStream* stream) {
  if (GMIME_IS_PART(part)) {
    if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part)))
      g_mime_data_wrapper_write_to_stream(content, stream);
  } else {
    // Mail arrives over IMAP with CR LF line ends; the DOS format keeps them.
    common::GOwned<GMimeFormatOptions, g_mime_format_options_free> format(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_DOS);
    g_mime_object_write_content_to_stream(part, format.get(), stream);
  }
  g_mime_stream_flush(stream);
}

}  // namespace

struct MimeMail::Impl {
  // Kept for the headers decoded after parsing (the fallback charsets).
  Options options;
  common::GRef<GMimeMessage> message;
  std::vector<GMimeObject*> parts;  // borrowed from the message
};

MimeMail::MimeMail(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MimeMail::MimeMail(MimeMail&&) noexcept = default;
MimeMail& MimeMail::operator=(MimeMail&&) noexcept = default;
MimeMail::~MimeMail() = default;

std::optional<MimeMail> MimeMail::parse(std::string_view raw) {
  init_gmime();
  if (raw.empty()) return std::nullopt;
  Options options;
  // Raw 8-bit headers from Chinese mailers are mostly GB18030 when not UTF-8.
  const char* fallback[] = {"utf-8", "gb18030", nullptr};
  for (auto* o : {&options.lenient, &options.strict}) {
    o->reset(g_mime_parser_options_new());
    g_mime_parser_options_set_fallback_charsets(o->get(), fallback);
  }
  g_mime_parser_options_set_rfc2047_compliance_mode(options.strict.get(), GMIME_RFC_COMPLIANCE_STRICT);
  // GMime's lenient decoder scans from each start of an encoded word to the
  // end of its header for the "?=" that ends it, during the parse itself
  // (the subject, and parameters twice). A header of starts that never
  // close, as spam can carry, then costs minutes; real mail scans a few
  // characters per start. Such a mail is parsed strictly, which costs time
  // in proportion to its size, and the headers read from it are decoded by
  // mended_value, whose rewrite leaves no start open.
  constexpr std::uint64_t kLookaheadPerByte = 16;
  options.parsed_strictly = unclosed_start_lookahead(raw) > kLookaheadPerByte * raw.size();
  common::GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  common::GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  common::GRef<GMimeMessage> message(g_mime_parser_construct_message(
      parser.get(), options.parsed_strictly ? options.strict.get() : options.lenient.get()));
  if (!message) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  g_mime_message_foreach(
      message.get(),
      [](GMimeObject*, GMimeObject* part, gpointer data) { static_cast<Impl*>(data)->parts.push_back(part); },
      impl.get());
  impl->message = std::move(message);
  return MimeMail(std::move(impl));
}

std::string MimeMail::subject() const {
  if (auto mended = mended_value(GMIME_OBJECT(impl_->message.get()), "Subject", impl_->options))
    return common::repair_utf8(*mended);
  const char* s = g_mime_message_get_subject(impl_->message.get());
  return s ? common::repair_utf8(s) : std::string("(无主题)");
}

std::string MimeMail::from() const { return first_address(g_mime_message_get_from(impl_->message.get()), 0); }

std::string MimeMail::date() const {
  GDateTime* d = g_mime_message_get_date(impl_->message.get());
  if (!d) return {};
  const int year = g_date_time_get_year(d);
  if (year < 0 || year > 9999) return {};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, g_date_time_get_month(d),
                g_date_time_get_day_of_month(d), g_date_time_get_hour(d), g_date_time_get_minute(d),
                g_date_time_get_second(d));
  std::string out = buf;
  const long long minutes = g_date_time_get_utc_offset(d) / G_TIME_SPAN_MINUTE;
  if (minutes == 0) return out + "Z";
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", minutes < 0 ? '-' : '+', std::llabs(minutes) / 60,
                std::llabs(minutes) % 60);
  return out + buf;
}

std::size_t MimeMail::part_count() const { return impl_->parts.size(); }

MailPart MimeMail::part(std::size_t index) const {
  GMimeObject* p = impl_->parts.at(index);
  MailPart out;
  // GMime gives every part a type (text/plain by default); only a part
  // whose header says nothing counts as having none.
  if (g_mime_object_get_header(p, "Content-Type")) {
    GMimeContentType* ct = g_mime_object_get_content_type(p);
    out.content_type = text_of(g_mime_content_type_get_media_type(ct));
    std::string sub = text_of(g_mime_content_type_get_media_subtype(ct));
    if (!sub.empty()) out.content_type += "/" + sub;
  }
  out.filename = file_name(p, impl_->options);
  return out;
}

std::uint64_t MimeMail::decoded_size(std::size_t index) const {
  common::GRef<GMimeStream> counter(g_mime_stream_null_new());
  write_content(impl_->parts.at(index), counter.get());
  return static_cast<std::uint64_t>(GMIME_STREAM_NULL(counter.get())->written);
}

std::string MimeMail::decoded_content(std::size_t index) const {
  common::GRef<GMimeStream> sink(g_mime_stream_mem_new());
  write_content(impl_->parts.at(index), sink.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

}  // namespace kestrix::mail
