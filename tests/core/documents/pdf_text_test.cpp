// extract_pdf_text on the generated fixtures: the exact text of each, the
// error texts, and robustness against damaged and hostile documents.
#include "core/documents/pdf_text.h"
#include "core/documents/documents.h"
#include "core/documents/file_io.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kestrix::documents {
namespace {

std::string fixture(const std::string& name) { return std::string(KESTRIX_PDF_FIXTURES) + "/" + name; }

std::string fixture_bytes(const std::string& name) {
  auto data = read_whole_file(fixture(name));
  EXPECT_TRUE(data.ok()) << name << ": " << data.error();
  return data.ok() ? data.value() : std::string();
}

struct TextCase {
  const char* fixture;
  std::string expected;
};

class ExtractPdfText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ExtractPdfText, AnswersTheExactText) {
  const auto result = extract_pdf_text(fixture(GetParam().fixture));
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result.value().is_string());
  EXPECT_EQ(result.value().get<std::string>(), GetParam().expected);
}

const char* const kInvoiceText =
    "\n\n电子发票（增值税专用发票）"
    "\n 发票号码： 24442000000123456789"
    "\n\n开票日期： 2024年05月20日"
    "\n\n购买方 名称： 深圳市启明星科技有限公司 销售方 名称： 广州云帆信息技术有限公司"
    "\n\n统一社会信用代码/纳税人识别号： 91440300MA5G8K2X7Q 统一社会信用代码/纳税人识别号： 91440101MA9W3L6P2R"
    "\n\n项目名称 规格型号 单位 数量 单价 金额 税率/征收率 税额"
    "\n\n*信息技术服务*软件开发服务 项 1 1000.00 1000.00 6% 60.00"
    "\n*现代服务*技术咨询服务 次 2 35.00 70.00 6% 4.20"
    "\n\n合 计 ￥1070.00 ￥64.20"
    "\n\n价税合计（大写） 壹仟壹佰叁拾肆元贰角 （小写） ￥1134.20"
    "\n\n备注 项目编号：KX-2024-0520"
    "\n\n开票人：王芳";

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ExtractPdfText,
    ::testing::Values(
        // One string more than 1.5 sizes below the top: two line feeds first.
        TextCase{"one_string.pdf", "\n\nInvoice No. 20240001"},
        // The same line as two strings with a 6 pt gap: one space between.
        TextCase{"two_strings.pdf", "\n\nInvoice No. 20240001"},
        // Strings on and just past each threshold (see the fixture maker).
        TextCase{"boundaries.pdf", "\n\nABCD EF\nGH\n\nIJKL MN\nOP"},
        // Each element of a TJ array is a string of its own; ' is one too.
        TextCase{"tj_array.pdf", "\n\nAB CDEF\n\nGH\n\nIJ"},
        // Pages of different heights; the state carries over, so the third
        // page's line joins the second page's last line.
        TextCase{"lines_pages.pdf", "\n\nLine one\n\nLine two\nLine three\n\nPage two first\n\ncontinued Page three"},
        // A media box starting at y = 100 with /Rotate 90: flipped by its
        // height in its own coordinates, rotation ignored.
        TextCase{"media_origin.pdf", "\n\nFirst page\n Second page"},
        // Identity-H with a ToUnicode map and W widths of 800: a character
        // outside the BMP and one code that maps to two letters.
        TextCase{"chinese_tounicode.pdf", "\n\n增值税电子普通发票\n\n开票日期 2024-05-01\n\n发票号码： 𠮷No"},
        // Mirrored text: its size is not a number, nothing is inserted before
        // it, and the next string's comparisons with its end fail as well.
        TextCase{"mirrored.pdf", "\n\nNormalMirror\nAfter"},
        TextCase{"rotated_quarter.pdf", "\n\nUprightTurned\nBelow"},
        // Type3 widths are read from the widths array over 1000.
        TextCase{"type3.pdf", "\n\nA C"},
        TextCase{"bad_unicode.pdf",
                 "\n\nA\xEF\xBF\xBD\xEF\xBF\xBD"
                 "A"},
        // Encrypted with an owner password only: opens with the empty one.
        TextCase{"owner_only.pdf", "\n\nInvoice No. 20240001"},
        // A scanned page has no text layer; a blank page has no content.
        TextCase{"scan.pdf", ""}, TextCase{"blank.pdf", ""},
        // Cut after its body: the reader rebuilds the cross-reference table.
        TextCase{"truncated_tail.pdf", "\n\nCut short"},
        // Only the page's own content: not the pattern's cells, not the
        // annotation's appearance, and an inline image does not eat the text.
        TextCase{"tiling_pattern.pdf", "\n\nOver the pattern"}, TextCase{"annotation.pdf", "\n\nPage text"},
        TextCase{"huge_inline_image.pdf", "\n\nAfter the image"},
        // A colour operand of the wrong type does not touch the text.
        TextCase{"wrong_colour_operand.pdf", "\n\nStill read"},
        // Adobe-GB1 font with the UCS-2 CMap, as invoice software writes it.
        TextCase{"invoice.pdf", kInvoiceText}),
    [](const ::testing::TestParamInfo<TextCase>& info) {
      std::string name = info.param.fixture;
      return name.substr(0, name.find('.'));
    });

struct ErrorCase {
  const char* fixture;
  std::string expected;
};

class ExtractPdfTextRejects : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ExtractPdfTextRejects, WithTheReadersMessage) {
  ::testing::internal::CaptureStderr();
  const auto result = extract_pdf_text(fixture(GetParam().fixture));
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().expected);
  // Poppler's own diagnostics are kept for the error text, never printed.
  if (std::string(GetParam().fixture) != "user_password.pdf") {
    EXPECT_EQ(stderr_text, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ExtractPdfTextRejects,
    ::testing::Values(ErrorCase{"user_password.pdf", "PDF error: Incorrect password"},
                      // An image whose name ends in .pdf.
                      ErrorCase{"not_a_pdf.pdf", "PDF error: Couldn't read xref table"},
                      // Cut before its catalog.
                      ErrorCase{"truncated.pdf", "PDF error: Couldn't read xref table"},
                      ErrorCase{"missing_operands.pdf", "PDF error: Too few (0) args to 'Tj' operator"},
                      ErrorCase{"wrong_operand.pdf", "PDF error: Arg #0 to 'Tj' operator is wrong type (integer)"},
                      ErrorCase{"unknown_font.pdf", "PDF error: No font in show"},
                      ErrorCase{"no_media_box.pdf", "PDF error: page 1 has no media box"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) {
      std::string name = info.param.fixture;
      return name.substr(0, name.find('.'));
    });

TEST(ExtractPdfTextNotice, AUserPasswordWritesOneNoticeLine) {
  ::testing::internal::CaptureStderr();
  const auto result = extract_pdf_text(fixture("user_password.pdf"));
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(stderr_text, "extract_pdf_text: encrypted documents need a password, which cannot be given here\n");
}

TEST(ExtractPdfTextNotice, AnEmptyFileIsNotADocument) {
  test_support::TempDir dir;
  test_support::write_file(dir.file("empty.pdf"), "");
  const auto result = extract_pdf_text(dir.file("empty.pdf"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "PDF error: Document stream is empty");
}

TEST(ExtractPdfTextState, AFailureLeavesNothingBehindForTheNextCall) {
  ASSERT_FALSE(extract_pdf_text(fixture("missing_operands.pdf")).ok());
  ASSERT_FALSE(extract_pdf_text(fixture("not_a_pdf.pdf")).ok());
  const auto result = extract_pdf_text(fixture("one_string.pdf"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), "\n\nInvoice No. 20240001");
  const auto second = extract_pdf_text(fixture("user_password.pdf"));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "PDF error: Incorrect password");
}

TEST(ExtractPdfTextState, TheAnswerIsValidUtf8Json) {
  const auto result = extract_pdf_text(fixture("bad_unicode.pdf"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_NO_THROW((void)result.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
}

TEST(ExtractPdfTextLimits, ADocumentThatRunsForMinutesIsStoppedAtTheDeadline) {
  PdfTextLimits limits;
  limits.time_limit = std::chrono::milliseconds(300);
  const auto result = extract_text_from_pdf(fixture_bytes("form_bomb.pdf"), limits);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "PDF error: reading the document took longer than 300 ms and was stopped");
}

// Soft masks that set soft masks: nested streams that no form gate covers.
TEST(ExtractPdfTextLimits, NestedSoftMasksAreStoppedAtTheDeadline) {
  PdfTextLimits limits;
  limits.time_limit = std::chrono::milliseconds(300);
  const auto result = extract_text_from_pdf(fixture_bytes("soft_mask_bomb.pdf"), limits);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "PDF error: reading the document took longer than 300 ms and was stopped");
}

TEST(ExtractPdfTextLimits, TextThatGrowsWithoutEndIsStopped) {
  PdfTextLimits limits;
  limits.time_limit = std::chrono::minutes(10);
  limits.max_text_bytes = std::size_t{1} << 20;
  const auto result = extract_text_from_pdf(fixture_bytes("text_bomb.pdf"), limits);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "PDF error: the document's text grew past 1 MiB and reading was stopped");
}

TEST(ExtractPdfTextLimits, TheDefaultDeadlineIsTwentySeconds) {
  EXPECT_EQ(PdfTextLimits{}.time_limit, std::chrono::seconds(20));
}

// Every prefix of a small document, and seeded byte damage to the invoice:
// each answer is a text or a "PDF error: ", never a stop of the process.
TEST(ExtractPdfTextRobustness, EveryPrefixOfADocument) {
  const std::string bytes = fixture_bytes("one_string.pdf");
  ASSERT_FALSE(bytes.empty());
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const auto result = extract_text_from_pdf(bytes.substr(0, n));
    if (!result.ok()) {
      EXPECT_EQ(result.error().rfind("PDF error: ", 0), 0u) << n << ": " << result.error();
    }
  }
}

TEST(ExtractPdfTextRobustness, DamagedBytes) {
  const std::string original = fixture_bytes("chinese_tounicode.pdf");
  ASSERT_FALSE(original.empty());
  std::mt19937 random(20240520);
  PdfTextLimits limits;
  limits.time_limit = std::chrono::seconds(5);
  for (int round = 0; round < 400; ++round) {
    std::string bytes = original;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      bytes[random() % bytes.size()] = static_cast<char>(random() & 0xFF);
    }
    const auto result = extract_text_from_pdf(bytes, limits);
    if (!result.ok()) {
      EXPECT_EQ(result.error().rfind("PDF error: ", 0), 0u) << round << ": " << result.error();
    } else {
      EXPECT_NO_THROW(
          (void)nlohmann::json(result.value()).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
    }
  }
}

}  // namespace
}  // namespace kestrix::documents
