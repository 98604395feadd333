// The layout rules on synthetic glyphs, where every number is chosen on or
// next to a threshold.
#include "core/documents/text_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kestrix::documents {
namespace {

// A size that is NaN makes every comparison against it false. The NaN cases use this to show that
// no separator is inserted.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One input to TextLayout. starts_string makes lay_out call begin_string before this glyph, and
// the other fields go unchanged into glyph().
struct Glyph {
  bool starts_string;
  double x, y, size, advance;
  std::string chars;
};

// name becomes the generated test name through the naming lambda, so each name must be unique and
// a valid identifier.
struct LayoutCase {
  const char* name;
  std::vector<Glyph> glyphs;
  std::string expected;
};

// A fresh layout per call means every case starts from the initial state. Glyphs are fed in vector
// order, so each separator depends only on the glyph before it.
std::string lay_out(const std::vector<Glyph>& glyphs) {
  TextLayout layout;
  for (const Glyph& g : glyphs) {
    if (g.starts_string) layout.begin_string();
    layout.glyph(g.x, g.y, g.size, g.advance, g.chars);
  }
  return layout.text();
}

class LayoutRules : public ::testing::TestWithParam<LayoutCase> {};

// Worked example for "GapPastATenthIsOneSpace": A starts at x 10 and, with advance 0.5 and size
// 10, ends at 15. B at 16.01 leaves a gap of 1.01, more than a tenth of 10, so one space is added.
// At 16 the gap is exactly 1 and nothing is added. Vertically, a drop of 15 (one and a half sizes)
// gives one line feed and 15.01 gives two. The first glyph is measured the same way from y 0: y
// 100 gives two line feeds, 15 gives one and 5 gives none.
TEST_P(LayoutRules, ProduceTheExpectedText) { EXPECT_EQ(lay_out(GetParam().glyphs), GetParam().expected); }

// Size 10 throughout unless a case says otherwise: a tenth is 1, half is 5,
// one and a half is 15. Glyphs advance 0.5, so each ends 5 after its x.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutRules,
    ::testing::Values(
        LayoutCase{"FirstGlyphBelowTheTopGetsTwoLineFeeds", {{true, 10, 100, 10, 0.5, "A"}}, "\n\nA"},
        LayoutCase{"FirstGlyphNearTheTopGetsOneLineFeed", {{true, 10, 15, 10, 0.5, "A"}}, "\nA"},
        LayoutCase{"FirstGlyphAtHalfASizeGetsNothing", {{true, 10, 5, 10, 0.5, "A"}}, "A"},
        LayoutCase{"FirstGlyphPastTheInitialEndGetsASpace", {{true, 100002, 0, 10, 0.5, "A"}}, " A"},
        LayoutCase{"GlyphsInsideAStringGetNothing",
                   {{true, 10, 100, 10, 0.5, "A"}, {false, 500, 300, 10, 0.5, "B"}, {false, 0, 0, 10, 0.5, "C"}},
                   "\n\nABC"},
        LayoutCase{
            "GapOfExactlyATenthIsNoSpace", {{true, 10, 100, 10, 0.5, "A"}, {true, 16, 100, 10, 0.5, "B"}}, "\n\nAB"},
        LayoutCase{
            "GapPastATenthIsOneSpace", {{true, 10, 100, 10, 0.5, "A"}, {true, 16.01, 100, 10, 0.5, "B"}}, "\n\nA B"},
        LayoutCase{
            "WideGapIsStillOneSpace", {{true, 10, 100, 10, 0.5, "A"}, {true, 400, 100, 10, 0.5, "B"}}, "\n\nA B"},
        LayoutCase{"LineExactlyOneAndAHalfSizesDownGetsOneLineFeed",
                   {{true, 10, 100, 10, 0.5, "A"}, {true, 10, 115, 10, 0.5, "B"}},
                   "\n\nA\nB"},
        LayoutCase{"LineJustPastOneAndAHalfSizesGetsTwo",
                   {{true, 10, 100, 10, 0.5, "A"}, {true, 10, 115.01, 10, 0.5, "B"}},
                   "\n\nA\n\nB"},
        LayoutCase{
            "LineUpwardsCountsTheSame", {{true, 10, 100, 10, 0.5, "A"}, {true, 10, 80, 10, 0.5, "B"}}, "\n\nA\n\nB"},
        LayoutCase{"ExactlyHalfASizeDownGetsNothing",
                   {{true, 10, 100, 10, 0.5, "A"}, {true, 10, 105, 10, 0.5, "B"}},
                   "\n\nAB"},
        LayoutCase{"CloseLineRightOfTheEndGetsOnlyASpace",
                   {{true, 10, 100, 10, 0.5, "A"}, {true, 30, 106, 10, 0.5, "B"}},
                   "\n\nA B"},
        LayoutCase{"FarLineRightOfTheEndGetsOneLineFeedAndASpace",
                   {{true, 10, 100, 10, 0.5, "A"}, {true, 30, 130, 10, 0.5, "B"}},
                   "\n\nA\n B"},
        LayoutCase{"StartingExactlyAtTheEndIsNotLeftOfIt",
                   {{true, 10, 100, 10, 0.5, "A"}, {true, 15, 110, 10, 0.5, "B"}},
                   "\n\nAB"},
        LayoutCase{"TheNewGlyphsSizeScalesTheThresholds",
                   {{true, 10, 100, 10, 0.5, "A"}, {true, 10, 130, 20, 0.5, "B"}},
                   "\n\nA\nB"},
        LayoutCase{
            "EmptyGlyphStillMovesTheState", {{true, 10, 100, 10, 0.5, ""}, {true, 15, 100, 10, 0.5, "B"}}, "\n\nB"},
        LayoutCase{"GlyphWithSeveralCharacters", {{true, 10, 5, 10, 0.5, "ffi"}}, "ffi"},
        LayoutCase{"NaNSizeInsertsNothing", {{true, 10, 100, kNaN, 0.5, "M"}}, "M"},
        LayoutCase{"AfterANaNSizeTheEndComparisonsFail",
                   {{true, 10, 100, 10, 0.5, "A"},
                    {true, 50, 130, kNaN, 0.5, "M"},
                    {true, 10, 160, 10, 0.5, "B"},
                    {true, 400, 160, 10, 0.5, "C"}},
                   "\n\nAM\nB C"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Calls begin_string twice with no glyph in between.
TEST(LayoutState, AStringThatShowsNoGlyphLeavesTheFlagForTheNext) {
  TextLayout layout;
  layout.begin_string();
  layout.begin_string();
  layout.glyph(10, 100, 10, 0.5, "A");
  // The second begin_string changes nothing: A still counts as the first glyph of a new string
  // and, at y 100, gets the same two line feeds as with a single call.
  EXPECT_EQ(layout.text(), "\n\nA");
}

}  // namespace
}  // namespace kestrix::documents
