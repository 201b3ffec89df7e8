// Session object and its settings.
#include <gtest/gtest.h>

#include "engine/CompressSettings.h"

namespace {

TEST(CompressSettingsTest, LevelTouchesOnlyDepthAndParseMode) {
  struct Case {
    uint8_t Level;
    uint32_t Depth;
    uint8_t Parse;
  };
  const Case cases[] = {{0, 1, 0}, {4, 12, 0}, {6, 24, 0}, {7, 8, 2}, {9, 16, 3}, {10, 16, 4}};
  IOProcedures* io = reinterpret_cast<IOProcedures*>(0x1000);
  for (const Case& c : cases) {
    CompressSettings s;
    s.WindowSize = 0x123456;
    s.ChunkSize = 4096;
    s.Io = io;
    s.SetLevel(c.Level);
    EXPECT_EQ(s.BucketDepth, c.Depth) << int(c.Level);
    EXPECT_EQ(s.ParseMode, c.Parse) << int(c.Level);
    EXPECT_EQ(s.WindowSize, 0x123456u);
    EXPECT_EQ(s.ChunkSize, 4096u);
    EXPECT_EQ(s.Io, io);
  }
}

TEST(CompressSettingsTest, DefaultsKeepTheArchiveOwnedFields) {
  CompressSettings s;
  IOProcedures* io = reinterpret_cast<IOProcedures*>(0x2000);
  s.ChunkSize = 0x40000;
  s.Io = io;
  s.SetLevel(10);
  s.WindowSize = 0x8000;
  s.SetDefaults();
  EXPECT_EQ(s.BucketDepth, 4u);
  EXPECT_EQ(s.ParseMode, 0);
  EXPECT_EQ(s.WindowSize, 0x2000000u);
  EXPECT_EQ(s.BlockLimit, 0x800000u);
  EXPECT_EQ(s.ReadSize, 0x800000u);
  EXPECT_EQ(s.ChunkSize, 0x40000u);
  EXPECT_EQ(s.Io, io);
}

TEST(CompressSettingsTest, LevelOutOfRangeChangesNothing) {
  CompressSettings s;
  s.SetLevel(7);
  s.SetLevel(11);
  s.SetLevel(255);
  EXPECT_EQ(s.BucketDepth, 8u);
  EXPECT_EQ(s.ParseMode, 2);
}

}  // namespace
