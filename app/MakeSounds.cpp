// Writes the application's default sounds into the folder named on the command line: short
// tones with a soft attack and decay, 16-bit mono PCM at 22,050 Hz.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int Rate = 22050;

// One tone of a sound. A frequency of 0 or less gives silence of the same length.
struct TNote {
  double Hz;
  double Seconds;
};

// Low byte first, the order WAV needs whatever the machine's own: 22050 (0x5622) becomes 22 56,
// and through Put32 22 56 00 00.
void Put16(std::string& Out, std::uint16_t V) {
  Out += static_cast<char>(V & 0xFF);
  Out += static_cast<char>(V >> 8);
}
void Put32(std::string& Out, std::uint32_t V) {
  Put16(Out, static_cast<std::uint16_t>(V & 0xFFFF));
  Put16(Out, static_cast<std::uint16_t>(V >> 16));
}

// Makes all samples first, because the header before them states their size.
bool Write(const std::string& Path, const std::vector<TNote>& Notes) {
  std::vector<std::int16_t> samples;
  for (const TNote& n : Notes) {
    // Fractions of a sample are dropped: 0.09 s gives 1984, not 1984.5.
    int count = static_cast<int>(n.Seconds * Rate);
    for (int i = 0; i < count; ++i) {
      // Time restarts with each note, so each has its own attack and decay.
      double t = static_cast<double>(i) / Rate;
      // Rises from 0 to full over 8 ms, about 176 samples, which avoids a click at the start.
      double attack = std::fmin(1.0, t / 0.008);
      // Scaled by the note's length: every note ends near e^-4, about 2% of its level.
      double decay = std::exp(-4.0 * t / n.Seconds);
      double v =
          n.Hz > 0 ? std::sin(2 * M_PI * n.Hz * t) + 0.3 * std::sin(4 * M_PI * n.Hz * t) : 0.0;
      // The two sines add up to at most 1.3, so dividing by 1.3 and scaling by 0.35 keeps samples
      // within about 11468, well inside 16 bits.
      samples.push_back(static_cast<std::int16_t>(v * attack * decay * 0.35 * 32767 / 1.3));
    }
  }
  std::string data;
  data += "RIFF";
  // The size of all that follows this field: 36 header bytes plus two per sample, so 100 samples
  // give 236.
  Put32(data, static_cast<std::uint32_t>(36 + samples.size() * 2));
  data += "WAVEfmt ";
  Put32(data, 16);
  Put16(data, 1);  // PCM
  Put16(data, 1);  // mono
  Put32(data, Rate);
  Put32(data, Rate * 2);
  Put16(data, 2);
  Put16(data, 16);
  data += "data";
  Put32(data, static_cast<std::uint32_t>(samples.size() * 2));
  for (std::int16_t s : samples) Put16(data, static_cast<std::uint16_t>(s));
  std::FILE* f = std::fopen(Path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose writes out what is still buffered, so its failure counts as well.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zv-make-sounds FOLDER\n");
    return 2;
  }
  std::string dir = argv[1];
  struct {
    const char* Name;
    std::vector<TNote> Notes;
  } sounds[] = {
      {"InICQ.wav", {{880, 0.09}, {1175, 0.16}}},
      {"OutICQ.wav", {{1175, 0.07}, {880, 0.12}}},
      {"InURL.wav", {{988, 0.08}, {1319, 0.08}, {1568, 0.14}}},
      {"OutURL.wav", {{1568, 0.07}, {1319, 0.07}, {988, 0.12}}},
      {"Online.wav", {{523, 0.08}, {659, 0.08}, {784, 0.16}}},
      {"Offline.wav", {{784, 0.08}, {659, 0.08}, {523, 0.16}}},
      {"Default.wav", {{660, 0.15}}},
  };
  for (const auto& s : sounds)
    if (!Write(dir + "/" + s.Name, s.Notes)) {
      std::fprintf(stderr, "zv-make-sounds: cannot write %s/%s\n", dir.c_str(), s.Name);
      return 1;
    }
  return 0;
}
