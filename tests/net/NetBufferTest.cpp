#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/NetBuffer.h"

namespace zv {
namespace {

std::string PeekText(const TNetBuffer& B) {
  std::vector<std::uint8_t> area(TNetBuffer::MaxChunk);
  size_t n = B.Peek(area.data());
  return std::string(area.begin(), area.begin() + static_cast<long>(n));
}

TEST(NetBuffer, ChunksLeaveInOrderAndArePartlyConsumable) {
  TNetBuffer b;
  b.Lock();
  EXPECT_EQ(PeekText(b), "");
  EXPECT_TRUE(b.Advance(5));  // no chunk: used up
  b.Append("hello", 5);
  b.Append("world!", 6);
  EXPECT_EQ(b.TotalSize(), 11u);
  EXPECT_EQ(b.QueuedBytes(), 11u);
  EXPECT_EQ(PeekText(b), "hello");  // one chunk at a time, never merged
  EXPECT_FALSE(b.Advance(2));
  EXPECT_EQ(PeekText(b), "llo");
  EXPECT_EQ(b.TotalSize(), 11u);   // read positions are not subtracted
  EXPECT_EQ(b.QueuedBytes(), 9u);  // but are from what is still to send
  EXPECT_TRUE(b.Advance(3));
  b.DropHead();
  EXPECT_EQ(b.TotalSize(), 6u);
  EXPECT_EQ(b.QueuedBytes(), 6u);
  EXPECT_EQ(PeekText(b), "world!");
  EXPECT_FALSE(b.Advance(1));
  b.DropHead();  // a head dropped half read
  EXPECT_EQ(b.QueuedBytes(), 0u);
  b.Append("x", 1);
  b.Clear();
  EXPECT_EQ(b.TotalSize(), 0u);
  EXPECT_EQ(b.QueuedBytes(), 0u);
  b.Unlock();
}

TEST(NetBuffer, OversizedBlockIsCutToOneChunk) {
  TNetBuffer b;
  std::string big(70000, 'x');
  b.Append(big.data(), big.size());
  b.Append("", 0);
  EXPECT_EQ(b.TotalSize(), TNetBuffer::MaxChunk);
}

}  // namespace
}  // namespace zv
