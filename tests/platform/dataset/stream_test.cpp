/*
 * Exercises the in-memory stream and the file stream: how reads, writes and seeks move the
 * position, what happens at and past the end, and how file names are matched. The steps of each
 * test build on the position and content left by the steps before.
 */
#include "platform/dataset/stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/dataset/database_error.h"

namespace brask::data {
namespace {

TEST(Stream, MemoryStreamReadsWritesAndSeeks) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(5, s.Size());
  // A refused seek returns -1 and leaves the position where it was.
  EXPECT_EQ(-1, s.Seek(-1, TSeekOrigin::soBeginning));
  EXPECT_EQ(5, s.Position());
  EXPECT_EQ(3, s.Seek(-2, TSeekOrigin::soEnd));
  char buf[8] = {};
  EXPECT_EQ(2, s.Read(buf, 8));
  EXPECT_STREQ("lo", buf);
  // At the end Read just returns fewer bytes, while ReadBuffer throws unless it gets them all.
  EXPECT_THROW(s.ReadBuffer(buf, 1), EStreamError);
  s.Seek(7, TSeekOrigin::soBeginning);
  s.WriteBuffer("!", 1);  // past the end: the gap is zeros
  EXPECT_EQ(std::string("hello\0\0!", 8), std::string(s.Data().begin(), s.Data().end()));
  s.SetSize(2);
  // Shrinking pulls the position back from 8 to the new end.
  EXPECT_EQ(2, s.Position());
  TMemoryStream copy;
  // A count of 0 copies the whole source from its start, although its position is already at the
  // end.
  copy.CopyFrom(s, 0);
  EXPECT_EQ(2, copy.Size());
}

TEST(Stream, FileStreamTakesEitherDelimiter) {
  // The process id keeps test runs that happen at the same time out of each other's folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("brask_stream_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string back = dir.string() + "\\Data.bin";
  {
    // The block closes the file before it is opened again under another spelling.
    TFileStream out(back, TFileMode::fmCreate);
    out.WriteBuffer("abc", 3);
  }
  {
    // Both the delimiter and the case differ from the name the file was created with.
    TFileStream in(dir.string() + "/DATA.BIN", TFileMode::fmOpenRead);
    EXPECT_EQ(3, in.Size());
    EXPECT_EQ("abc", in.ReadRest());
    EXPECT_EQ(0, in.Write("x", 1));  // read-only
  }
  try {
    TFileStream missing(dir.string() + "\\none.bin", TFileMode::fmOpenRead);
    FAIL();
  } catch (const EStreamError& e) {
    EXPECT_EQ("Cannot open file \"" + dir.string() + "/none.bin\"", e.what());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brask::data
