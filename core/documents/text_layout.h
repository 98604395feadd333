// The layout rules that turn the glyphs of a PDF into the text handed to the
// recognition model. The recognition prompt was tuned on exactly this shape of
// text, so the rules are followed to the letter, including their quirks:
//
// - the state (previous glyph's end position and vertical position) starts at
//   (100000, 0) and is carried across pages, so a document normally starts
//   with two line feeds and pages are not separated by anything of their own;
// - only the first glyph of each drawn string may get a line feed or a space
//   before it, from three strict comparisons scaled by the glyph's size;
// - a size that is not a number (mirrored text) makes every comparison false.
//
// Not thread-safe; one instance per extraction.
#pragma once

#include <string>
#include <string_view>

namespace kestrix::documents {

class TextLayout {
 public:
  // A text-showing operator starts drawing one string.
  void begin_string() { string_start_ = true; }

  // One glyph: its origin (x, y) in page space with y growing downwards, its
  // effective size, its advance width in thousandths of the size (w / 1000),
  // and the characters the font maps it to (possibly none).
  void glyph(double x, double y, double size, double advance, std::string_view chars);

  const std::string& text() const { return text_; }
  std::string take_text() { return std::move(text_); }

 private:
  double last_end_ = 100000.0;
  double last_y_ = 0.0;
  bool string_start_ = false;
  std::string text_;
};

}  // namespace kestrix::documents
