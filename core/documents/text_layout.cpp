/*
 * Appends glyph text, separating strings by line feeds or a space judged from the previous glyph's
 * position.
 */
#include "core/documents/text_layout.h"

#include <cmath>

namespace kestrix::documents {

void TextLayout::glyph(double x, double y, double size, double advance, std::string_view chars) {
  if (string_start_) {
    const double dy = std::fabs(y - last_y_);
    if (dy > 1.5 * size) text_ += '\n';
    // Size 10: a 16-unit drop leftward gives two line feeds.
    if (dy > 0.5 * size && x < last_end_) text_ += '\n';
    if (x > last_end_ + 0.1 * size) text_ += ' ';
  }
  text_ += chars;
  string_start_ = false;
  last_y_ = y;
  last_end_ = x + advance * size;
}

}  // namespace kestrix::documents
