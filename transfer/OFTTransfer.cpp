#include "transfer/OFTTransfer.h"

#include <algorithm>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv {

namespace {

// A frame's name as UTF-8: OFT names come as ASCII, ISO-8859-1 or UCS-2 big-endian, with
// folders separated by 0x01; only the last part is a file's name.
std::string NameOf(const TOFTFrame& F) {
  std::string utf8;
  auto put = [&](std::uint32_t c) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | c >> 6);
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | c >> 12);
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  if (F.NameEncoding == 2) {
    for (std::size_t i = 0; i + 1 < F.Name.size(); i += 2) {
      const std::uint32_t c =
          static_cast<unsigned char>(F.Name[i]) << 8 | static_cast<unsigned char>(F.Name[i + 1]);
      put(c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);  // a lone half of a pair is no character
    }
  } else if (F.NameEncoding == 3) {
    for (char c : F.Name) put(static_cast<unsigned char>(c));
  } else {
    utf8 = F.Name;
  }
  std::replace(utf8.begin(), utf8.end(), '\x01', '/');
  const std::size_t slash = utf8.rfind('/');
  return slash == std::string::npos ? utf8 : utf8.substr(slash + 1);
}

// Takes one whole frame from In into F; 0 while it is incomplete, -1 when it is none.
int TakeFrame(std::string& In, TOFTFrame& F) {
  if (In.size() < OFTHeadLength) return 0;
  const std::size_t length = OFTFrameLength(In, OFTFrameLimit);
  if (length == 0) return -1;
  if (In.size() < length) return 0;
  const bool ok = ParseOFTFrame(std::string_view(In).substr(0, length), F);
  In.erase(0, length);
  return ok ? 1 : -1;
}

}  // namespace

// A large file is summed in parts on threads of their own (reading it is most of the time the
// sender waits before its first PROMPT); the parts' sums add up.
bool OFTFileChecksum(const std::string& Path, std::uint64_t Length, std::uint32_t& Sum,
                     const std::atomic<bool>* Stop) {
  const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  Length =
      std::min<std::uint64_t>(Length, static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)));
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  constexpr std::uint64_t PartMin = 32ull << 20;
  const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  const std::uint64_t parts = std::clamp<std::uint64_t>(Length / PartMin, 1, threads);
  std::vector<std::uint64_t> taken(parts, 0);
  std::vector<char> failed(parts, 0);
  auto sumPart = [&](std::uint64_t Part) {
    const std::uint64_t from = Length / parts * Part;
    const std::uint64_t to = Part + 1 == parts ? Length : Length / parts * (Part + 1);
    std::vector<std::uint8_t> buffer(1 << 18);
    for (std::uint64_t at = from; at < to;) {
      if (Stop && Stop->load(std::memory_order_relaxed)) {
        failed[Part] = 1;
        return;
      }
      const ssize_t n =
          pread(fd, buffer.data(),
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at)),
                static_cast<off_t>(at));
      if (n < 0) failed[Part] = 1;
      if (n <= 0) return;
      taken[Part] += OFTChecksumTaken(buffer.data(), static_cast<std::size_t>(n), at);
      at += static_cast<std::uint64_t>(n);
    }
  };
  std::vector<std::thread> helpers;
  for (std::uint64_t p = 1; p < parts; ++p) helpers.emplace_back(sumPart, p);
  sumPart(0);
  for (std::thread& t : helpers) t.join();
  close(fd);
  std::uint64_t all = 0;
  for (std::uint64_t t : taken) all += t;
  Sum = OFTChecksumLeft(OFTChecksumStart, all);
  return std::none_of(failed.begin(), failed.end(), [](char f) { return f != 0; });
}

// ---- Receiving ----------------------------------------------------------------------------------

TOFTReceiver::TOFTReceiver(std::string Cookie_, std::string Dir_)
    : Cookie(std::move(Cookie_)), Dir(std::move(Dir_)) {}

bool TOFTReceiver::Fail(const std::string& Why) {
  File.Abort();
  State = TState::Failed;
  FError = Why;
  return false;
}

bool TOFTReceiver::Feed(const std::uint8_t* Data, std::size_t Len) {
  while (Len > 0 || ((State == TState::Prompt || State == TState::ResumeWait) && !In.empty())) {
    if (State == TState::Finished) return Fail("the sender sent more after the last file");
    if (State == TState::Failed) return false;
    if (State == TState::Data) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(Len, Frame.Size - File.Received()));
      Sum = OFTChecksum(Data, n, Sum, File.Received());
      if (!File.Write(Data, n)) return Fail("the file cannot be written");
      Data += n;
      Len -= n;
      if (File.Received() == Frame.Size && !FileComplete()) return false;
      continue;
    }
    // A PROMPT (or the answer to our RESUME), gathered until it is whole.
    In.append(reinterpret_cast<const char*>(Data), Len);
    Len = 0;
    TOFTFrame f;
    const int got = TakeFrame(In, f);
    if (got < 0) return Fail("the sender sent no file frame");
    if (got == 0) return true;
    if (!(State == TState::ResumeWait ? Resumed(f) : Prompted(f))) return false;
    // What came after the frame is the file's first bytes.
    std::string rest = std::exchange(In, {});
    if (!rest.empty() && !Feed(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()))
      return false;
  }
  return State != TState::Failed && State != TState::Finished;
}

bool TOFTReceiver::Prompted(const TOFTFrame& F) {
  if (F.Type != OFT_PROMPT) return Fail("the sender sent no file frame");
  if (F.Encrypt != 0 || F.Compress != 0) return Fail("the sender wants encryption or compression");
  const std::string name = SafeFileName(NameOf(F));
  if (name.empty()) return Fail("the file's name cannot be used");
  Frame = F;
  FName = name;
  // The start of this file, left by a transfer that ended early: the sender is asked to go on
  // after it (it compares the start with its own and says from where it sends).
  const std::uint64_t have = File.OpenToResume(Dir, name, F.Size);
  std::uint32_t sum = OFTChecksumStart;
  if (have > 0 && OFTFileChecksum(File.PartPath(), have, sum) && have <= 0xFFFFFFFFu) {
    Sum = sum;
    TOFTFrame resume = F;
    resume.BytesReceived = static_cast<std::uint32_t>(have);
    resume.ReceivedChecksum = sum;
    Answer(resume, OFT_RESUME);
    State = TState::ResumeWait;
    return true;
  }
  if (have > 0) File.Abort();
  if (!File.Open(Dir, name, F.Size)) return Fail("the file cannot be created");
  Sum = OFTChecksumStart;
  Answer(F, OFT_ACK);
  State = TState::Data;
  return Frame.Size > 0 || FileComplete();
}

void TOFTReceiver::Answer(TOFTFrame F, std::uint16_t Type) {
  F.Type = Type;
  F.Cookie = Cookie;
  Output += BuildOFTFrame(F);
}

bool TOFTReceiver::Resumed(const TOFTFrame& F) {
  if (F.Type != OFT_RESUME_ACCEPT) return Fail("the sender sent a frame out of turn");
  // Anything but the start we have (a sender that found it different, or that does not
  // resume) means the file comes from its beginning.
  if (F.BytesReceived != File.Received() || F.ReceivedChecksum != Sum) {
    if (!File.Restart()) return Fail("the file cannot be written");
    Sum = OFTChecksumStart;
  }
  Answer(F, OFT_RESUME_ACK);
  State = TState::Data;
  return true;
}

bool TOFTReceiver::FileComplete() {
  const std::string path = File.Finish();
  if (path.empty()) return Fail("the file cannot be written");
  FReceived.push_back(path);
  TOFTFrame done = Frame;
  done.BytesReceived = Frame.Size;
  done.ReceivedChecksum = Sum;
  done.ForkReceivedChecksum = OFTChecksumStart;
  Answer(done, OFT_DONE);
  if (Frame.FilesLeft <= 1) {
    State = TState::Finished;
    return false;  // nothing more is to come: the connection may end once the output is out
  }
  State = TState::Prompt;
  return true;
}

// ---- Sending ------------------------------------------------------------------------------------

TOFTSender::TOFTSender(std::vector<std::string> Files_, std::string Cookie_,
                       std::vector<std::uint32_t> Sums_)
    : Files(std::move(Files_)), Sums(std::move(Sums_)), Cookie(std::move(Cookie_)) {}

bool TOFTSender::Fail(const std::string& Why) {
  File.Close();
  State = TState::Failed;
  FError = Why;
  return false;
}

bool TOFTSender::Start() {
  if (Files.empty()) return Fail("no file");
  for (const std::string& path : Files) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail("cannot read " + path);
    if (static_cast<std::uint64_t>(st.st_size) > 0xFFFFFFFFull ||
        Total + static_cast<std::uint64_t>(st.st_size) > 0xFFFFFFFFull)
      return Fail("too large: " + path);
    Sizes.push_back(static_cast<std::uint32_t>(st.st_size));
    Total += static_cast<std::uint64_t>(st.st_size);
  }
  Index = 0;
  return PromptNext();
}

bool TOFTSender::PromptNext() {
  const std::string& path = Files[Index];
  std::uint32_t sum = 0;
  if (Index < Sums.size())
    sum = Sums[Index];
  else if (!OFTFileChecksum(path, Sizes[Index], sum))
    return Fail("cannot read " + path);
  Frame = TOFTFrame{};
  Frame.Type = OFT_PROMPT;
  Frame.TotalFiles = static_cast<std::uint16_t>(std::min<std::size_t>(Files.size(), 0xFFFF));
  Frame.FilesLeft = static_cast<std::uint16_t>(std::min<std::size_t>(Files.size() - Index, 0xFFFF));
  Frame.TotalSize = static_cast<std::uint32_t>(Total);
  Frame.Size = Sizes[Index];
  Frame.Checksum = sum;
  const std::size_t slash = path.rfind('/');
  Frame.Name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Names beyond ASCII go as UCS-2 (what every peer reads); ASCII as it is.
  if (std::any_of(Frame.Name.begin(), Frame.Name.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    std::string ucs2;
    const std::string& s = Frame.Name;
    for (std::size_t i = 0; i < s.size();) {
      std::uint32_t c = static_cast<unsigned char>(s[i]);
      std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (n > 1) {
        c &= 0xFF >> (n + 1);
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
          c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      }
      if (c > 0xFFFF) c = '_';  // beyond UCS-2
      ucs2 += static_cast<char>(c >> 8);
      ucs2 += static_cast<char>(c & 0xFF);
      i += n;
    }
    Frame.Name = ucs2;
    Frame.NameEncoding = 2;
  }
  Output += BuildOFTFrame(Frame);
  Offset = 0;
  State = TState::WaitAck;
  return true;
}

bool TOFTSender::OpenAt(std::uint64_t From) {
  File.Close();
  if (!File.Open(Files[Index], Sizes[Index])) return Fail("cannot read " + Files[Index]);
  // The receiver has the start: it is read past, not sent.
  std::vector<std::uint8_t> skip(1 << 16);
  std::uint64_t left = From;
  bool last = false;
  while (left > 0 && !last) {
    const std::size_t n = File.Fill(
        skip.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, skip.size())), last);
    if (n == 0) break;
    left -= n;
  }
  if (File.Failed()) return Fail("cannot read " + Files[Index]);
  State = File.Sent() >= Sizes[Index] ? TState::WaitDone : TState::Data;
  return true;
}

bool TOFTSender::Feed(const std::uint8_t* Data, std::size_t Len) {
  In.append(reinterpret_cast<const char*>(Data), Len);
  for (;;) {
    if (State == TState::Failed) return false;
    TOFTFrame f;
    const int got = TakeFrame(In, f);
    if (got < 0) return Fail("the receiver sent no file frame");
    if (got == 0) return State != TState::Finished;
    if (!Handle(f)) return false;
  }
}

bool TOFTSender::Handle(const TOFTFrame& F) {
  if (F.Type == OFT_ACK && State == TState::WaitAck) {
    if (F.Cookie != Cookie) return Fail("the receiver gave a wrong cookie");
    return OpenAt(0);
  }
  if (F.Type == OFT_RESUME && State == TState::WaitAck) {
    if (F.Cookie != Cookie) return Fail("the receiver gave a wrong cookie");
    // The receiver has a start of the file: resumed from there when it is ours, else anew.
    std::uint32_t sum = 0;
    TOFTFrame accept = Frame;
    accept.Type = OFT_RESUME_ACCEPT;
    accept.Cookie = Cookie;
    accept.BytesReceived = 0;
    accept.ReceivedChecksum = OFTChecksumStart;
    if (F.BytesReceived <= Frame.Size && OFTFileChecksum(Files[Index], F.BytesReceived, sum) &&
        sum == F.ReceivedChecksum) {
      accept.BytesReceived = F.BytesReceived;
      accept.ReceivedChecksum = sum;
    }
    Offset = accept.BytesReceived;
    Output += BuildOFTFrame(accept);
    return true;
  }
  if (F.Type == OFT_RESUME_ACK && State == TState::WaitAck) {
    const std::uint64_t from = Offset;
    if (!OpenAt(from)) return false;
    Offset = 0;  // File.Sent() counts from the file's start
    return true;
  }
  if (F.Type == OFT_DONE && (State == TState::WaitDone || State == TState::Data)) {
    // A receiver that has the whole file already may say so at once.
    File.Close();
    if (++Index >= Files.size()) {
      State = TState::Finished;
      return false;
    }
    return PromptNext();
  }
  return Fail("the receiver sent a frame out of turn");
}

std::size_t TOFTSender::FillData(std::uint8_t* Out, std::size_t Max) {
  if (State != TState::Data) return 0;
  bool last = false;
  const std::size_t n = File.Fill(Out, Max, last);
  if (File.Failed()) {
    Fail("cannot read " + Files[Index]);
    return 0;
  }
  if (last || File.Sent() >= Sizes[Index]) State = TState::WaitDone;
  return n;
}

}  // namespace zv
