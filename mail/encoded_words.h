// The one mend of GMime's header decoding: runs of RFC 2047 encoded words.
//
// GMime 3.2.13 (Debian 12's) joins the payloads of adjacent base64 words of
// one charset and decodes them as one stream, and padding ends that stream:
// "=?utf-8?B?5rex5ZyzYQ==?= =?utf-8?B?5aKe5YC8?=" reads "深圳a", not
// "深圳a增值". Encoders that base64 each folded piece on its own (Python's
// email.header, long subjects from many mail programs) write exactly this,
// and the lost tail often holds the ".pdf" or the keyword the listing needs.
// Later GMime versions mend it; this one is what the platform ships.
//
// So before GMime decodes a header, each group of adjacent encoded words of
// one charset is replaced by a single base64 word carrying the group's bytes.
// GMime then does everything else as before: the charset conversion (its
// aliases, unknown charsets, invalid bytes), raw 8-bit text, dropping the
// white space between words, and the parameter parsing that follows.
//
// Thread-safety: a pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrix::mail {

// `text` (an unfolded header value) with every group of two or more encoded
// words of one charset (compared without case and language) that stand
// next to each other, separated by white space only, replaced by one
// "=?charset?B?...?=" word. Each word's payload, B or Q, is decoded on its
// own, so padding ends only its own word; the bytes of the group are joined
// before any charset conversion, so a character split across two words stays
// whole. The one exception, as GMime has it, is a base64 word cut inside a
// four-character quartet, or a Q word cut inside an "=XX" escape, without
// padding: its tail goes on in the next word of the same encoding.
//
// An encoded word here is "=?" charset ["*" language] "?" B or Q "?" text
// "?=" with the charset a token and the text printable ASCII other than "?";
// anything else is left as it is. None when nothing had to be replaced.
std::optional<std::string> rejoin_encoded_words(std::string_view text);

}  // namespace kestrix::mail
