#include <gtest/gtest.h>

#include "platform/zip/data_archive.h"

namespace brask::zip {
namespace {

TEST(ZipArchive, Masks) {
  EXPECT_TRUE(MatchesMasks("COMPANY.DAT", DataFileMasks()));
}

}  // namespace
}  // namespace brask::zip
