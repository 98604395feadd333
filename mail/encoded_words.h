// The one mend of GMime's header decoding: RFC 2047 encoded words.
//
// GMime 3.2.13 (Debian 12's) joins the payloads of adjacent words it takes
// for one charset and decodes them as one stream, and base64 padding ends
// that stream: "=?utf-8?B?5rex5ZyzYQ==?= =?utf8?B?5aKe5YC8?=" reads "深圳a",
// not "深圳a增值". Encoders that base64 each folded piece on its own (Python's
// email.header, long subjects from many mail programs) write exactly this,
// and the lost tail often holds the ".pdf" or the keyword the listing needs.
// "One charset" is GMime's converter name compared as text, and that name
// depends on what the process met first ("gbk" reads as "GBK" once a
// "gb2312" word or "GBK" in capitals has been converted), so the same
// header could read differently after another mail.
//
// GMime's lenient reader also takes "=?" for the start of a word up to the
// next "?=", however far: a start that is not a word swallows the words
// after it, and a header of starts that never close costs time with the
// square of its length.
//
// So before GMime decodes a header, it is rewritten into a form GMime reads
// as RFC 2047 does, in any process state. GMime then does everything else as
// before: the charset conversion (its aliases, unknown charsets, invalid
// bytes), raw 8-bit text, dropping the white space between words, and the
// parameter parsing that follows.
//
// Both functions read GMime's charset table (g_mime_init first); they keep
// no state of their own and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix::mail {

// `text` (an unfolded header value) rewritten, or none when GMime reads it as
// RFC 2047 does already (ordinary mail keeps GMime's own reading):
// - Each group of encoded words that stand next to each other (white space
//   only between them) and whose charsets GMime converts with one converter,
//   whatever the labels' spelling, becomes one Q word. Q has no padding, and
//   adjacent groups never share a converter, so GMime cannot cut it again.
//   Each word's payload, B or Q, is decoded on its own; the bytes of the
//   group are joined before the conversion, so a character split across two
//   words stays whole. As GMime has it, a base64 word cut inside a quartet,
//   or a Q word cut inside an "=XX" escape, goes on in the next word of its
//   encoding; a Q "=" not followed by two hex digits stands for itself.
// - A "=?" that GMime would take for a start but that is not an encoded
//   word, and that would swallow a word after it or never close, goes into
//   a UTF-8 Q word together with the ASCII text and white space around it
//   (up to the next word or 8-bit text), so it reads as the text it is and
//   keeps the white space GMime would drop beside a word.
//   A start GMime closes before the next word (a word RFC 2047 does not
//   allow but GMime reads, with spaces or 8-bit bytes in it) is left to it.
//
// An encoded word here is "=?" charset ["*" language] "?" B or Q "?" text
// "?=" with the charset a token and the text printable ASCII other than "?".
// Takes time in proportion to the length of `text`.
std::optional<std::string> mend_encoded_words(std::string_view text);

// About how many characters GMime's lenient decoder would scan ahead, in all,
// from encoded-word starts in `raw` (a whole mail) that do not close within
// their header field, counting the starts inside decoded payloads too, since
// GMime decodes parameters a second time. Ordinary mail gives a small number
// (well below its size); a header of unclosed starts gives about the square
// of its length. Takes time in proportion to the length of `raw`.
std::uint64_t unclosed_start_lookahead(std::string_view raw);

}  // namespace kestrix::mail
