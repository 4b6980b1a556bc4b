/*
 * Keeps outgoing bytes as a row of chunks, each with a read position, so a partly sent block
 * resumes where it stopped. Bytes leave at the head, either chunk by chunk with Head or Peek,
 * Advance and DropHead, or across chunks with Gather and then Consume. Total changes by whole
 * chunks, Unread by the bytes passed.
 */
#include "net/NetBuffer.h"

#include <cstring>

namespace zv {

void TNetBuffer::Append(const void* Data, std::size_t Len) {
  if (Len == 0) return;
  if (Len > MaxChunk) Len = MaxChunk;
  const auto* p = static_cast<const std::uint8_t*>(Data);
  Chunks.push_back(TChunk{std::vector<std::uint8_t>(p, p + Len), 0});
  Total += Len;
  Unread += Len;
}

void TNetBuffer::Append(std::vector<std::uint8_t>&& Bytes) {
  if (Bytes.empty()) return;
  std::size_t len = Bytes.size();
  Chunks.push_back(TChunk{std::move(Bytes), 0});
  Total += len;
  Unread += len;
}

std::size_t TNetBuffer::Peek(std::uint8_t* Dest) const {
  if (Chunks.empty()) return 0;
  const TChunk& head = Chunks.front();
  if (head.ReadPos >= head.Bytes.size()) return 0;
  std::size_t n = head.Bytes.size() - head.ReadPos;
  if (n > MaxChunk) n = MaxChunk;
  std::memcpy(Dest, head.Bytes.data() + head.ReadPos, n);
  return n;
}

std::size_t TNetBuffer::Head(const std::uint8_t*& Data) const {
  Data = nullptr;
  if (Chunks.empty()) return 0;
  const TChunk& head = Chunks.front();
  if (head.ReadPos >= head.Bytes.size()) return 0;
  Data = head.Bytes.data() + head.ReadPos;
  return head.Bytes.size() - head.ReadPos;
}

// A used-up chunk stays until the caller drops it. N may pass the end: with 10 bytes, ReadPos 8
// and N 5, Unread falls by 2 and ReadPos becomes 13, hence the range tests before the
// subtractions.
bool TNetBuffer::Advance(std::size_t N) {
  if (Chunks.empty()) return true;
  TChunk& head = Chunks.front();
  std::size_t left = head.ReadPos < head.Bytes.size() ? head.Bytes.size() - head.ReadPos : 0;
  Unread -= N < left ? N : left;
  head.ReadPos += N;
  return head.ReadPos >= head.Bytes.size();
}

std::size_t TNetBuffer::Gather(std::uint8_t* Dest, std::size_t Max) const {
  std::size_t n = 0;
  for (const TChunk& c : Chunks) {
    if (n == Max) break;
    std::size_t left = c.ReadPos < c.Bytes.size() ? c.Bytes.size() - c.ReadPos : 0;
    std::size_t take = left < Max - n ? left : Max - n;
    if (take) std::memcpy(Dest + n, c.Bytes.data() + c.ReadPos, take);
    n += take;
  }
  return n;
}

// With 3 and 10 unread bytes, Consume(8) drops the first chunk and moves the second by 5. An N
// above what is queued empties the queue.
void TNetBuffer::Consume(std::size_t N) {
  while (N > 0 && !Chunks.empty()) {
    const TChunk& head = Chunks.front();
    std::size_t left = head.ReadPos < head.Bytes.size() ? head.Bytes.size() - head.ReadPos : 0;
    std::size_t take = left < N ? left : N;
    N -= take;
    if (Advance(take)) DropHead();
  }
}

void TNetBuffer::DropHead() {
  if (Chunks.empty()) return;
  const TChunk& head = Chunks.front();
  if (head.ReadPos < head.Bytes.size()) Unread -= head.Bytes.size() - head.ReadPos;
  Total -= head.Bytes.size();
  Chunks.pop_front();
}

void TNetBuffer::Clear() {
  Chunks.clear();
  Total = 0;
  Unread = 0;
}

}  // namespace zv
