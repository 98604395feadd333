// The listing's answer records as JSON text.
#include "mail/records.h"

#include <gtest/gtest.h>

namespace kestrix::mail {
namespace {

// The listing's records keep their keys in declaration order in the answer.
TEST(ListingText, KeysInDeclarationOrder) {
  EmailInfo info;
  info.uid = 7;
  info.subject = "发票";
  info.from = "a@b.cn";
  info.date = "2026-03-05T09:30:00+08:00";
  info.attachments = {{3, "x.pdf", "application/pdf", 10}};
  EXPECT_EQ(listing_json_text(nlohmann::json::array({to_json(info)})),
            R"([{"uid":7,"subject":"发票","from":"a@b.cn","date":"2026-03-05T09:30:00+08:00",)"
            R"("attachments":[{"index":3,"filename":"x.pdf","content_type":"application/pdf","size":10}]}])");
  EXPECT_EQ(listing_json_text(nlohmann::json::array()), "[]");
}

}  // namespace
}  // namespace kestrix::mail
