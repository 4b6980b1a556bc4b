#include "transfer/FileDisk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv {

namespace {

constexpr std::size_t FilePiece = 256 * 1024;
constexpr int MaxNumbered = 10000;

bool WriteAll(int Fd, const void* Data, std::size_t Len) {
  const auto* p = static_cast<const char*>(Data);
  while (Len > 0) {
    ssize_t w = write(Fd, p, Len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    Len -= static_cast<std::size_t>(w);
  }
  return true;
}

// The longest name a received file is given before " (K)" and ".part".
constexpr std::size_t MaxNameBytes = 240;

// "name (K).ext" for K > 0; a leading dot does not start an extension.
std::string Numbered(const std::string& Name, int K) {
  if (K == 0) return Name;
  std::size_t dot = Name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = Name.size();
  return Name.substr(0, dot) + " (" + std::to_string(K) + ")" + Name.substr(dot);
}

bool Exists(const std::string& Path) {
  struct stat st {};
  return lstat(Path.c_str(), &st) == 0;
}

}  // namespace

std::string SafeFileName(const std::string& Name) {
  std::size_t cut = Name.find_last_of("/\\");
  std::string base = cut == std::string::npos ? Name : Name.substr(cut + 1);
  while (!base.empty() && base.back() == '\0') base.pop_back();
  if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string::npos)
    return {};
  // Nothing that hides the file, reads as an option, or writes to a terminal: C0 controls,
  // DEL, C1 controls (as UTF-8 or as single bytes) and the bidirectional overrides become '_'.
  std::string out;
  for (std::size_t i = 0; i < base.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(base[i]);
    unsigned char next = i + 1 < base.size() ? static_cast<unsigned char>(base[i + 1]) : 0;
    unsigned char third = i + 2 < base.size() ? static_cast<unsigned char>(base[i + 2]) : 0;
    if (c < 0x20 || c == 0x7F) {
      out += '_';
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += '_';
      ++i;
    } else if (c == 0xE2 && ((next == 0x80 && third >= 0xAA && third <= 0xAE) ||
                             (next == 0x81 && third >= 0xA6 && third <= 0xA9))) {
      out += '_';  // U+202A..U+202E, U+2066..U+2069
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out[0] == '.' || out[0] == '-') out[0] = '_';
  // At most MaxNameBytes, so that " (K)" and ".part" still fit a name of 255 bytes; the
  // extension is kept and no UTF-8 sequence is cut.
  if (out.size() > MaxNameBytes) {
    std::size_t dot = out.rfind('.');
    std::string ext = dot != std::string::npos && out.size() - dot <= 16 ? out.substr(dot) : "";
    std::size_t keep = MaxNameBytes - ext.size();
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
    out = out.substr(0, keep) + ext;
  }
  return out;
}

bool TFileReceiver::Open(const std::string& Dir, const std::string& Name, std::uint64_t Size) {
  Abort();
  FDir = Dir;
  FName = Name;
  FSize = Size;
  FReceived = 0;
  FPartPath.clear();
  // A part file of our own: created new, never one that is there already.
  for (int k = 0; k < MaxNumbered && Fd < 0; ++k) {
    std::string part = Dir + "/" + Numbered(Name, k) + ".part";
    int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    // Held while it is written: no other transfer takes it up meanwhile.
    flock(fd, LOCK_EX | LOCK_NB);
    Fd = fd;
    FPartPath = part;
  }
  return Fd >= 0;
}

std::uint64_t TFileReceiver::OpenToResume(const std::string& Dir, const std::string& Name,
                                          std::uint64_t Size) {
  Abort();
  const std::string part = Dir + "/" + Name + ".part";
  const int fd = open(part.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_size <= 0 ||
      static_cast<std::uint64_t>(st.st_size) >= Size || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      lseek(fd, 0, SEEK_END) != st.st_size) {
    close(fd);
    return 0;
  }
  fcntl(fd, F_SETFL, 0);
  Fd = fd;
  FDir = Dir;
  FName = Name;
  FSize = Size;
  FReceived = static_cast<std::uint64_t>(st.st_size);
  FPartPath = part;
  return FReceived;
}

bool TFileReceiver::Restart() {
  if (Fd < 0) return false;
  Pending.clear();
  FReceived = 0;
  if (ftruncate(Fd, 0) == 0 && lseek(Fd, 0, SEEK_SET) == 0) return true;
  Abort();
  return false;
}

bool TFileReceiver::Flush() {
  bool ok = WriteAll(Fd, Pending.data(), Pending.size());
  Pending.clear();
  return ok;
}

bool TFileReceiver::Write(const void* Data, std::size_t Len) {
  if (Fd < 0) return false;
  const char* bytes = static_cast<const char*>(Data);
  FReceived += Len;
  // A piece as large as a gathered one goes to the disk as it is, not through the gathering.
  if (Pending.empty() && Len >= FilePiece) {
    if (WriteAll(Fd, bytes, Len)) return true;
    Abort();
    return false;
  }
  Pending.insert(Pending.end(), bytes, bytes + Len);
  if (Pending.size() >= FilePiece && !Flush()) {
    Abort();
    return false;
  }
  return true;
}

std::string TFileReceiver::Finish() {
  if (Fd < 0) return {};
  bool ok = Flush();
  Pending.shrink_to_fit();
  ok = close(Fd) == 0 && ok;
  Fd = -1;
  if (!ok) return {};
  // The complete file takes the first free name; an existing file is never replaced.
  for (int k = 0; k < MaxNumbered; ++k) {
    std::string target = FDir + "/" + Numbered(FName, k);
    if (Exists(target)) continue;
    if (link(FPartPath.c_str(), target.c_str()) != 0) {
      if (errno == EEXIST) continue;
      break;
    }
    unlink(FPartPath.c_str());
    FPartPath.clear();
    return target;
  }
  return {};
}

std::string TFileReceiver::Abort() {
  if (Fd < 0) return {};
  Flush();
  Pending.clear();
  Pending.shrink_to_fit();
  close(Fd);
  Fd = -1;
  return FPartPath;
}

bool TFileSender::Open(const std::string& Path, std::uint64_t Size) {
  Close();
  Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  FSize = Size;
  FSent = 0;
  FFailed = Fd < 0;
  return Fd >= 0;
}

std::size_t TFileSender::Fill(std::uint8_t* Data, std::size_t Want, bool& Last) {
  if (Fd < 0) {
    Last = true;
    return 0;
  }
  Want = static_cast<std::size_t>(std::min<std::uint64_t>(Want, FSize - FSent));
  std::size_t got = 0;
  while (got < Want) {
    if (AheadPos >= Ahead.size()) {
      Ahead.resize(FilePiece);
      ssize_t r;
      do {
        r = pread(Fd, Ahead.data(), FilePiece, static_cast<off_t>(FSent + got));
      } while (r < 0 && errno == EINTR);
      Ahead.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
      AheadPos = 0;
      if (r <= 0) break;
    }
    std::size_t n = std::min(Want - got, Ahead.size() - AheadPos);
    std::memcpy(Data + got, Ahead.data() + AheadPos, n);
    AheadPos += n;
    got += n;
  }
  FSent += got;
  // A file that shrank or went meanwhile ends where it ends, as a failure.
  if (got < Want) FFailed = true;
  Last = FSent >= FSize || got < Want;
  return got;
}

void TFileSender::Close() {
  if (Fd >= 0) close(Fd);
  Fd = -1;
  Ahead.clear();
  Ahead.shrink_to_fit();
  AheadPos = 0;
}

}  // namespace zv
