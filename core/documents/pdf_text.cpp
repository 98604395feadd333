#include "core/documents/pdf_text.h"

#include "core/documents/text_layout.h"

#include <Error.h>
#include <ErrorCodes.h>
#include <GfxFont.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <Object.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <XRef.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrix::documents {

namespace {

using Clock = std::chrono::steady_clock;

// What one extraction learns from poppler's process-wide error callback,
// which carries no user data: it reaches the running extraction through a
// thread-local pointer.
struct Session {
  std::string last_message;
  // The first message during drawing that means the content could not be
  // interpreted as written; poppler itself carries on without that content.
  std::string content_error;
  bool drawing = false;
  Clock::time_point deadline;
  bool timed_out = false;
  bool text_too_large = false;
  // The document's bytes, which every stream of the document reads from.
  std::string* buffer = nullptr;

  bool stopped() const { return timed_out || text_too_large; }

  // Poppler's abort callback alone cannot end a run: each nested content
  // stream (a form, a soft mask) restarts the operator count it checks, so
  // forms of a few operators drawing each other a billion times never see
  // it. Blanking the bytes ends every stream still to be read, at any depth,
  // and makes every later object fetch fail, so the run unwinds by itself in
  // a few steps; what was already parsed stays valid.
  void stop() {
    if (buffer != nullptr) std::fill(buffer->begin(), buffer->end(), ' ');
  }
  void stop_for_time() {
    timed_out = true;
    stop();
  }
  void stop_for_size() {
    text_too_large = true;
    stop();
  }
};

thread_local Session* current_session = nullptr;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Operators whose operands decide what text is read or where it lands.
bool shapes_text(std::string_view op) {
  static constexpr std::string_view kOps[] = {"Tj", "TJ", "'",  "\"", "Tf", "Tc", "Tw", "Tz", "TL",
                                              "Ts", "Tr", "Td", "TD", "Tm", "T*", "cm", "Do"};
  return std::find(std::begin(kOps), std::end(kOps), op) != std::end(kOps);
}

// Poppler reports these and carries on without the content, so the text
// would have silent holes; the extraction is refused instead. Missing
// operands drop the rest of the content stream whatever the operator; an
// operand of the wrong type skips only its operator, which matters only when
// that operator shapes the text (a bad colour does not).
bool is_uninterpretable_content(std::string_view message) {
  if (starts_with(message, "Too few (") || message == "No font in show") return true;
  // "Arg #N to 'OP' operator is wrong type (TYPE)"
  if (!starts_with(message, "Arg #") || message.find("wrong type") == std::string_view::npos) return false;
  const auto open = message.find('\'');
  const auto close = open == std::string_view::npos ? open : message.find("' operator", open + 1);
  if (close == std::string_view::npos) return false;
  return shapes_text(message.substr(open + 1, close - open - 1));
}

void on_poppler_error(ErrorCategory /*category*/, Goffset /*pos*/, const char* message) {
  Session* session = current_session;
  if (session == nullptr || message == nullptr) return;
  session->last_message = message;
  if (session->drawing && session->content_error.empty() && is_uninterpretable_content(message)) {
    session->content_error = message;
  }
}

class SessionScope {
 public:
  explicit SessionScope(Session& session) { current_session = &session; }
  ~SessionScope() { current_session = nullptr; }
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;
};

void ensure_poppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The callback first, so nothing poppler says while setting up is printed.
    setErrorCallback(&on_poppler_error);
    globalParams = std::make_unique<GlobalParams>();
  });
}

bool abort_check(void* data) {
  auto* session = static_cast<Session*>(data);
  if (session->stopped()) return true;
  if (Clock::now() >= session->deadline) {
    session->stop_for_time();
    return true;
  }
  return false;
}

bool refuse_annotation(Annot* /*annot*/, void* /*data*/) { return false; }

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A font's Unicode mapping may hold UTF-16 surrogates or values beyond
// Unicode; the answer must be valid UTF-8, so pairs are joined and anything
// else invalid becomes U+FFFD.
void append_unicode(std::string& out, const Unicode* u, int len) {
  for (int i = 0; i < len; ++i) {
    std::uint32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
}

// Sees every string and glyph that a page's content shows and feeds them to
// the layout. Everything else is refused or skipped as cheaply as poppler
// allows: images are not decoded, patterns and shadings are not expanded.
class TextDevice final : public OutputDev {
 public:
  TextDevice(TextLayout& layout, Session& session, std::size_t max_text_bytes)
      : layout_(layout), session_(session), max_text_bytes_(max_text_bytes) {}

  void set_page_height(double height) { page_height_ = height; }

  // Once stopped, forms are handed to drawForm, which draws nothing.
  bool useDrawForm() override { return session_.stopped(); }
  void drawForm(Ref) override {}

  // Every form and soft mask saves the state first: a place to look at the
  // clock however deep the drawing goes.
  void saveState(GfxState*) override { (void)stopping(); }
  void beginTransparencyGroup(GfxState*, const double*, GfxColorSpace*, bool, bool, bool) override { (void)stopping(); }

  bool upsideDown() override { return false; }
  bool useDrawChar() override { return true; }
  bool interpretType3Chars() override { return false; }
  bool needNonText() override { return true; }

  bool useTilingPatternFill() override { return true; }
  bool tilingPatternFill(GfxState*, Gfx*, Catalog*, GfxTilingPattern*, const double*, int, int, int, int, double,
                         double) override {
    return true;
  }
  bool useShadedFills(int) override { return true; }
  bool functionShadedFill(GfxState*, GfxFunctionShading*) override { return true; }
  bool axialShadedFill(GfxState*, GfxAxialShading*, double, double) override { return true; }
  bool radialShadedFill(GfxState*, GfxRadialShading*, double, double) override { return true; }
  bool gouraudTriangleShadedFill(GfxState*, GfxGouraudTriangleShading*) override { return true; }
  bool patchMeshShadedFill(GfxState*, GfxPatchMeshShading*) override { return true; }

  void drawImageMask(GfxState*, Object*, Stream*, int, int, bool, bool, bool) override {}
  void setSoftMaskFromImageMask(GfxState*, Object*, Stream*, int, int, bool, bool, double*) override {}
  void unsetSoftMaskFromImageMask(GfxState*, double*) override {}
  void drawImage(GfxState*, Object*, Stream*, int, int, GfxImageColorMap*, bool, const int*, bool) override {}
  void drawMaskedImage(GfxState*, Object*, Stream*, int, int, GfxImageColorMap*, bool, Stream*, int, int, bool,
                       bool) override {}
  void drawSoftMaskedImage(GfxState*, Object*, Stream*, int, int, GfxImageColorMap*, bool, Stream*, int, int,
                           GfxImageColorMap*, bool) override {}

  void startPage(int, GfxState* state, XRef*) override {
    // The state's matrix at the start of a page is poppler's base matrix
    // (device space from page space); its inverse takes glyph positions back
    // into the page's own coordinates.
    const double* m = state->getCTM();
    const double det = m[0] * m[3] - m[1] * m[2];
    if (det == 0 || !std::isfinite(det)) {
      inverse_base_[0] = 1, inverse_base_[1] = 0, inverse_base_[2] = 0, inverse_base_[3] = 1;
      inverse_base_[4] = 0, inverse_base_[5] = 0;
      return;
    }
    inverse_base_[0] = m[3] / det;
    inverse_base_[1] = -m[1] / det;
    inverse_base_[2] = -m[2] / det;
    inverse_base_[3] = m[0] / det;
    inverse_base_[4] = (m[2] * m[5] - m[3] * m[4]) / det;
    inverse_base_[5] = (m[1] * m[4] - m[0] * m[5]) / det;
  }

  void beginString(GfxState*, const GooString* s) override {
    layout_.begin_string();
    string_ = s;
    string_offset_ = 0;
  }
  void endString(GfxState*) override { string_ = nullptr; }

  void drawChar(GfxState* state, double x, double y, double, double, double, double, CharCode code, int nBytes,
                const Unicode* u, int uLen) override {
    if (stopping()) return;
    const char* raw = nullptr;
    if (string_ != nullptr && nBytes > 0 && string_offset_ + nBytes <= string_->getLength()) {
      raw = string_->c_str() + string_offset_;
    }
    if (nBytes > 0) string_offset_ += nBytes;

    // Page coordinates of the glyph's origin, y then measured from the top.
    double dx = 0, dy = 0;
    state->transform(x, y, &dx, &dy);
    const double* ib = inverse_base_;
    const double px = dx * ib[0] + dy * ib[2] + ib[4];
    const double py = dx * ib[1] + dy * ib[3] + ib[5];

    // The font size carried as the vector (f, f) through horizontal scaling,
    // the text matrix and the current matrix (in page space).
    const double f = state->getFontSize();
    const double th = state->getHorizScaling();
    const double* tm = state->getTextMat();
    const double a = f * th * tm[0] + f * tm[2];
    const double b = f * th * tm[1] + f * tm[3];
    const double* c = state->getCTM();
    const double p0 = c[0] * ib[0] + c[1] * ib[2];
    const double p1 = c[0] * ib[1] + c[1] * ib[3];
    const double p2 = c[2] * ib[0] + c[3] * ib[2];
    const double p3 = c[2] * ib[1] + c[3] * ib[3];
    const double uu = a * p0 + b * p2;
    const double vv = a * p1 + b * p3;
    const double size = std::sqrt(uu * vv);  // not a number for mirrored text, by design

    chars_.clear();
    append_unicode(chars_, u, uLen);
    layout_.glyph(px, page_height_ - py, size, advance(state->getFont().get(), code, raw, nBytes), chars_);
    if (layout_.text().size() > max_text_bytes_) session_.stop_for_size();
  }

 private:
  // Whether the run has been stopped; looks at the clock every few calls.
  bool stopping() {
    if (session_.stopped()) return true;
    if (++calls_ % 64 == 0 && Clock::now() >= session_.deadline) session_.stop_for_time();
    return session_.stopped();
  }

  // The glyph's advance width from the font's widths, in thousandths of an em.
  static double advance(const GfxFont* font, CharCode code, const char* raw, int nBytes) {
    if (font == nullptr) return 0;
    if (font->isCIDFont()) {
      if (raw == nullptr) return 0;
      char bytes[8];
      const int n = nBytes < static_cast<int>(sizeof bytes) ? nBytes : static_cast<int>(sizeof bytes);
      std::memcpy(bytes, raw, static_cast<std::size_t>(n));
      return static_cast<const GfxCIDFont*>(font)->getWidth(bytes, n);
    }
    const auto* simple = static_cast<const Gfx8BitFont*>(font);
    const double width = simple->getWidth(static_cast<unsigned char>(code & 0xFF));
    if (font->getType() == fontType3) {
      // Type3 widths come scaled by the font matrix; the rule wants the
      // widths array's own numbers over 1000.
      const double scale = font->getFontMatrix()[0];
      return scale != 0 ? width / scale / 1000.0 : 0.0;
    }
    return width;
  }

  TextLayout& layout_;
  Session& session_;
  std::size_t max_text_bytes_;
  double page_height_ = 0;
  double inverse_base_[6] = {1, 0, 0, 1, 0, 0};
  const GooString* string_ = nullptr;
  int string_offset_ = 0;
  std::string chars_;
  unsigned calls_ = 0;
};

std::string describe_error_code(int code) {
  switch (code) {
    case errOpenFile:
      return "couldn't open the PDF file";
    case errBadCatalog:
      return "couldn't read the page catalog";
    case errDamaged:
      return "the PDF file is damaged and couldn't be repaired";
    case errEncrypted:
      return "the PDF file is encrypted and the password was incorrect or not supplied";
    case errPermission:
      return "the PDF file doesn't allow that operation";
    case errFileIO:
      return "file I/O error";
    default:
      return "the document could not be read (error code " + std::to_string(code) + ")";
  }
}

// Poppler falls back to a letter-sized page when no media box is declared;
// the layout depends on the page height, so such a page is not guessed at.
bool declares_media_box(XRef* xref, Page* page) {
  Object node = xref->fetch(page->getRef());
  for (int depth = 0; depth < 64 && node.isDict(); ++depth) {
    if (node.dictLookup("MediaBox").isArray()) return true;
    node = node.dictLookup("Parent");
  }
  return false;
}

std::string seconds_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

common::Result<std::string> extract(std::string& bytes, const PdfTextLimits& limits, Session& session) {
  session.deadline = Clock::now() + limits.time_limit;
  session.buffer = &bytes;
  const auto stopped = [&]() -> common::Result<std::string> {
    return common::make_error("PDF error: reading the document took longer than " + seconds_text(limits.time_limit) +
                              " and was stopped");
  };
  const auto too_large = [&]() -> common::Result<std::string> {
    return common::make_error("PDF error: the document's text grew past " +
                              std::to_string(limits.max_text_bytes >> 20) + " MiB and reading was stopped");
  };

  // PDFDoc owns and deletes the stream; the stream only points into `bytes`.
  auto* stream = new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(objNull));
  auto doc = std::make_unique<PDFDoc>(stream);
  if (!doc->isOk()) {
    const int code = doc->getErrorCode();
    if (code == errEncrypted) {
      std::fputs("extract_pdf_text: encrypted documents need a password, which cannot be given here\n", stderr);
    }
    return common::make_error("PDF error: " +
                              (session.last_message.empty() ? describe_error_code(code) : session.last_message));
  }

  TextLayout layout;
  TextDevice device(layout, session, limits.max_text_bytes);
  const int pages = doc->getNumPages();
  for (int number = 1; number <= pages; ++number) {
    if (Clock::now() >= session.deadline) session.stop_for_time();
    if (session.stopped()) return stopped();
    Page* page = doc->getPage(number);
    // A page tree whose count promises more pages than it holds: the pages
    // that exist are all there is to read.
    if (page == nullptr) continue;
    if (!declares_media_box(doc->getXRef(), page)) {
      return common::make_error("PDF error: page " + std::to_string(number) + " has no media box");
    }
    device.set_page_height(page->getMediaHeight());
    session.drawing = true;
    doc->displayPage(&device, number, 72, 72, -page->getRotate(), true, false, false, &abort_check, &session,
                     &refuse_annotation, nullptr);
    session.drawing = false;
    if (session.text_too_large) return too_large();
    if (session.timed_out) return stopped();
    if (!session.content_error.empty()) return common::make_error("PDF error: " + session.content_error);
  }
  return layout.take_text();
}

}  // namespace

common::Result<std::string> extract_text_from_pdf(std::string bytes, const PdfTextLimits& limits) {
  ensure_poppler();
  Session session;
  SessionScope scope(session);
  try {
    return extract(bytes, limits, session);
  } catch (const std::bad_alloc&) {
    return common::make_error("PDF error: out of memory while reading the document");
  } catch (const std::exception& e) {
    return common::make_error(std::string("PDF error: ") + e.what());
  }
}

}  // namespace kestrix::documents
