#include <gtest/gtest.h>

#include <cstring>

#include "platform/Classes.h"

namespace {

TEST(EWin32Error, MessageIsCodeThenLineFeedThenText) {
  const EWin32Error e(ERROR_DISK_FULL);
  EXPECT_EQ(e.Message, "Win32 Error.  Code: 112.\nThere is not enough space on the disk.");
  EXPECT_EQ(e.ErrorCode, 112u);
  EXPECT_STREQ(e.what(), e.Message.c_str());
}

// A stream that offers only Read and Write, like the handle streams.
class TPlainStream : public TStream {
 public:
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  std::int32_t Write(const void*, std::int32_t Count) override { return Count; }
};

TEST(TStream, PositioningWithoutSeekIsAbstract) {
  TPlainStream s;
  EXPECT_THROW(s.GetPosition(), EAbstractError);
  EXPECT_THROW(s.GetSize(), EAbstractError);
  EXPECT_THROW(s.SetPosition(0), EAbstractError);
  TMemoryStream m;
  EXPECT_THROW(m.CopyFrom(s, 0), EAbstractError);
  char b[4];
  EXPECT_THROW(s.ReadBuffer(b, 4), EReadError);
  s.SetSize(100);  // does nothing, raises nothing
}

// A growth left unfilled keeps the bytes written; bytes a cut left behind read as zeros when the
// stream grows over them again with SetSize.
TEST(TMemoryStream, UnfilledGrowthKeepsItsBytesAndALaterGrowthStillZeroes) {
  TMemoryStream m;
  EXPECT_EQ(m.Write("abcdef", 6), 6);
  m.SetSizeUnfilled(1 << 20);
  EXPECT_EQ(m.Size(), 1 << 20);
  EXPECT_EQ(m.Position(), 6);
  EXPECT_EQ(std::memcmp(m.Memory(), "abcdef", 6), 0);
  m.SetSizeUnfilled(3);
  EXPECT_EQ(m.Size(), 3);
  EXPECT_EQ(m.Position(), 3);
  m.SetSize(6);
  EXPECT_EQ(std::memcmp(m.Memory(), "abc\0\0\0", 6), 0);
}

TEST(TMemoryStream, GrowsWithZerosAndKeepsItsBytes) {
  TMemoryStream m;
  EXPECT_EQ(m.Write("abc", 3), 3);
  m.SetSize(20000);
  EXPECT_EQ(std::memcmp(m.Memory(), "abc", 3), 0);
  for (std::int64_t i = 3; i < 20000; ++i) ASSERT_EQ(m.Memory()[i], 0) << i;
  m.SetSize(2);
  EXPECT_EQ(m.Size(), 2);
  EXPECT_EQ(m.Position(), 2);  // the position follows a cut
  m.Seek(10, soFromBeginning);
  EXPECT_EQ(m.Write("z", 1), 1);  // a write past the end fills the gap with zeros
  EXPECT_EQ(m.Size(), 11);
  EXPECT_EQ(std::memcmp(m.Memory(), "ab\0\0\0\0\0\0\0\0z", 11), 0);
  char b[4];
  EXPECT_EQ(m.Read(b, 4), 0);  // at the end
  m.Seek(-1, soFromBeginning);
  EXPECT_EQ(m.Read(b, 4), 0);
  m.Seek(-2, soFromEnd);
  EXPECT_EQ(m.Read(b, 4), 2);
}

TEST(TComponent, OwnerFreesWhatItOwns) {
  static int alive = 0;
  struct TCounted : TComponent {
    explicit TCounted(TComponent* Owner) : TComponent(Owner) { ++alive; }
    ~TCounted() override { --alive; }
  };
  {
    TCounted owner(nullptr);
    new TCounted(&owner);
    auto* freedEarly = new TCounted(&owner);
    EXPECT_EQ(alive, 3);
    delete freedEarly;  // leaves its owner's list
    EXPECT_EQ(alive, 2);
  }
  EXPECT_EQ(alive, 0);
}

}  // namespace
