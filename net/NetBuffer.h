#pragma once

// The send queue of a socket, shared by the main thread (which appends) and the socket's worker
// (which sends). Each Append is one chunk; chunks are never merged. Every operation but
// Lock/Unlock is called with the lock held.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace zv {

class TNetBuffer {
 public:
  static constexpr std::size_t MaxChunk = 65535;

  void Lock() { Mutex.lock(); }
  void Unlock() { Mutex.unlock(); }

  // A new chunk at the tail holding the block; a block above 65,535 bytes is cut to that.
  void Append(const void* Data, std::size_t Len);
  // A new chunk at the tail made of Bytes themselves (no copy, any size).
  void Append(std::vector<std::uint8_t>&& Bytes);
  // Copies the unread part of the head chunk, at most MaxChunk bytes, into Dest; its size.
  std::size_t Peek(std::uint8_t* Dest) const;
  // The unread part of the head chunk, in place, and its size. The bytes stay where they are
  // until the head is dropped or the buffer cleared: a single sending thread may use them with
  // the lock released, as appends do not move chunks.
  std::size_t Head(const std::uint8_t*& Data) const;
  // Copies unread bytes of the chunks from the head on, at most Max, into Dest; their number.
  std::size_t Gather(std::uint8_t* Dest, std::size_t Max) const;
  // Moves the head chunk's read position by N; true when the chunk is used up (or none).
  bool Advance(std::size_t N);
  // Takes N unread bytes from the head on, dropping the chunks used up.
  void Consume(std::size_t N);
  void DropHead();
  void Clear();
  // Sum of the chunk lengths (read positions not subtracted).
  std::size_t TotalSize() const { return Total; }
  // The bytes not yet sent.
  std::size_t QueuedBytes() const { return Unread; }

 private:
  struct TChunk {
    std::vector<std::uint8_t> Bytes;
    std::size_t ReadPos = 0;
  };
  std::mutex Mutex;
  std::deque<TChunk> Chunks;
  std::size_t Total = 0;
  std::size_t Unread = 0;
};

}  // namespace zv
