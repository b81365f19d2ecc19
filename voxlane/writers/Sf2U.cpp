// SoundFont 2.01 writer: samples, instruments made of key zones, and presets in banks
#include "Sf2U.h"

#include <algorithm>
#include <stdexcept>

namespace {

using TBytes = std::vector<std::uint8_t>;

// Generator numbers of the format.
enum : std::uint16_t {
  kGenStartAddressOffset = 0,
  kGenStartAddressCoarseOffset = 4,
  kGenInstrument = 41,
  kGenHoldVolEnv = 35,
  kGenDecayVolEnv = 36,
  kGenSustainVolEnv = 37,
  kGenReleaseVolEnv = 38,
  kGenKeyRange = 43,
  kGenVelocityRange = 44,
  kGenSampleId = 53,
  kGenSampleModes = 54,
  kGenOverridingRootKey = 58,
};

constexpr std::uint16_t kMonoSample = 1;

// Little-endian, as RIFF wants. Bits above the low 16 are dropped without notice, so counts that
// may grow go through Index16 first.
void Put16(TBytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(TBytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// tag must have at least four characters; exactly four are copied and no terminator.
void PutTag(TBytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }
// A fixed 20-byte name, cut and zero-padded; the last byte is always 0.
void PutName(TBytes& b, const std::string& name) {
  for (std::size_t i = 0; i < TSf2::kNameLength; ++i)
    b.push_back(i + 1 < TSf2::kNameLength && i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
}
// Guards byte sizes and also the sample positions in shdr, which are 32-bit fields too.
std::uint32_t Size32(std::size_t n) {
  if (n > 0xFFFFFFF0u) throw std::length_error("the SoundFont would pass 4 GiB");
  return static_cast<std::uint32_t>(n);
}
// The size field holds the unpadded length; the pad byte after an odd body is not counted, but the
// next chunk must start at an even offset.
void PutChunk(TBytes& out, const char* tag, const TBytes& body) {
  PutTag(out, tag);
  Put32(out, Size32(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2) out.push_back(0);
}
// The size counts the four bytes of the type. No padding is needed, since PutChunk leaves chunks
// at an even length.
void PutList(TBytes& out, const char* type, const TBytes& chunks) {
  PutTag(out, "LIST");
  Put32(out, Size32(chunks.size() + 4));
  PutTag(out, type);
  out.insert(out.end(), chunks.begin(), chunks.end());
}
// A zero-terminated text chunk body of even length.
TBytes Text(const std::string& s) {
  TBytes b(s.begin(), s.end());
  b.push_back(0);
  if (b.size() % 2) b.push_back(0);
  return b;
}
void PutGen(TBytes& b, std::uint16_t oper, std::uint16_t amount) {
  Put16(b, oper);
  Put16(b, amount);
}
// Zone, generator and modulator indices are 16-bit in the file; throwing here keeps a wrapped
// index from pointing at another instrument's data.
std::uint16_t Index16(std::size_t n) {
  if (n > 0xFFFF) throw std::length_error("the SoundFont has more than 65535 zones or generators");
  return static_cast<std::uint16_t>(n);
}

// A sample's tuning; samples put in Samples directly have the defaults.
const TSf2Tuning& TuningOf(const std::vector<TSf2Sample>& samples, const std::vector<TSf2Tuning>& tunings,
                           const TSf2Sample* sample) {
  static const TSf2Tuning kDefault;
  // The index comes from the address, so sample must be an element of samples itself, not a copy.
  const auto i = static_cast<std::size_t>(sample - samples.data());
  return i < tunings.size() ? tunings[i] : kDefault;
}

}  // namespace

std::size_t TSf2::AddSample(TSf2Sample sample, TSf2Tuning tuning) {
  // Fills in defaults for samples put in Samples directly, so that the new tuning lands at the new
  // sample's index.
  Tunings.resize(Samples.size());
  Tunings.push_back(tuning);
  Samples.push_back(std::move(sample));
  return Samples.size() - 1;
}

std::size_t TSf2::AddInstrument(TSf2Instrument instrument, std::vector<TSf2Modulator> modulators) {
  Modulators.resize(Instruments.size());
  Modulators.push_back(std::move(modulators));
  Instruments.push_back(std::move(instrument));
  return Instruments.size() - 1;
}

void TSf2::AddPreset(TSf2Preset preset) { Presets.push_back(std::move(preset)); }

// The parallel lists are brought to length before and after the insertion, so entries stay
// matched. With 10 samples and 3 tunings here, and 5 samples and 2 tunings in other, Tunings grows
// to 10, 12, then 15.
void TSf2::Append(const TSf2& other) {
  const std::size_t sampleBase = Samples.size();
  const std::size_t instrumentBase = Instruments.size();
  Tunings.resize(sampleBase);
  Tunings.insert(Tunings.end(), other.Tunings.begin(), other.Tunings.end());
  Tunings.resize(sampleBase + other.Samples.size());
  Samples.insert(Samples.end(), other.Samples.begin(), other.Samples.end());
  Modulators.resize(instrumentBase);
  Modulators.insert(Modulators.end(), other.Modulators.begin(), other.Modulators.end());
  Modulators.resize(instrumentBase + other.Instruments.size());
  for (TSf2Instrument in : other.Instruments) {
    for (TSf2Zone& z : in.Zones) z.Sample += sampleBase;
    Instruments.push_back(std::move(in));
  }
  for (TSf2Preset pr : other.Presets) {
    pr.Instrument += instrumentBase;
    Presets.push_back(std::move(pr));
  }
}

std::uint64_t TSf2::SampleBytes() const {
  std::uint64_t n = 0;
  // Two bytes per sample, gap included: 1000 samples take 2092 bytes. The 64-bit sum can exceed
  // what Size32 accepts.
  for (const TSf2Sample& s : Samples) n += 2 * (std::uint64_t{s.Pcm.size()} + kSampleGap);
  return n;
}

// Fills one buffer per chunk, with running counts linking instruments to zones and zones to
// generators and modulators, then wraps the buffers into lists. Throws std::length_error when a
// size or index doesn't fit, and std::out_of_range when a zone names no existing sample.
std::vector<std::uint8_t> TSf2::BuildImage() const {
  if (Presets.empty()) return {};

  TBytes info;
  {
    TBytes ifil;
    Put16(ifil, 2);
    Put16(ifil, 1);
    PutChunk(info, "ifil", ifil);
    PutChunk(info, "isng", Text("EMU8000"));
    PutChunk(info, "INAM", Text(BankName.substr(0, 255)));
  }

  TBytes smpl, shdr;
  std::size_t position = 0;  // in samples
  for (const TSf2Sample& s : Samples) {
    const std::size_t start = position;
    for (std::int16_t v : s.Pcm) Put16(smpl, static_cast<std::uint16_t>(v));
    smpl.insert(smpl.end(), 2 * kSampleGap, 0);
    // The gap counts towards the position, or every later sample's start would be off by 46.
    position += s.Pcm.size() + kSampleGap;
    const std::size_t end = start + s.Pcm.size();
    PutName(shdr, s.Name);
    Put32(shdr, Size32(start));
    Put32(shdr, Size32(end));
    // Loop points lie inside the sample even when unused, as players check them.
    const std::size_t loopEnd = s.LoopEnd == 0 ? s.Pcm.size() : std::min(s.LoopEnd, s.Pcm.size());
    // Positions count from the start of smpl, not of the sample: start 1046, 1000 samples,
    // LoopStart 200 and LoopEnd 0 give 1246 and 2046.
    Put32(shdr, Size32(start + std::min(s.LoopStart, loopEnd)));
    Put32(shdr, Size32(start + loopEnd));
    Put32(shdr, s.Rate);
    shdr.push_back(s.RootKey);
    shdr.push_back(static_cast<std::uint8_t>(TuningOf(Samples, Tunings, &s).Correction));
    Put16(shdr, 0);     // no linked sample
    Put16(shdr, kMonoSample);
  }
  PutName(shdr, "EOS");
  // A sample header is 46 bytes; the closing record is a name and zeros.
  shdr.insert(shdr.end(), 46 - kNameLength, 0);

  TBytes inst, ibag, igen, imod;
  std::size_t bags = 0, gens = 0, mods = 0;
  for (std::size_t i = 0; i < Instruments.size(); ++i) {
    const TSf2Instrument& in = Instruments[i];
    PutName(inst, in.Name);
    // Only the first zone's index is stored; the zones end where the next record's begin, so an
    // instrument without zones repeats the index.
    Put16(inst, Index16(bags));
    for (const TSf2Zone& z : in.Zones) {
      const TSf2Sample& s = Samples.at(z.Sample);
      // Both indices are taken before this zone adds its generators and modulators, so they name
      // its first ones.
      Put16(ibag, Index16(gens));
      Put16(ibag, Index16(mods));
      const auto putModulator = [&](const TSf2Modulator& m) {
        Put16(imod, m.Source);
        Put16(imod, m.Destination);
        Put16(imod, static_cast<std::uint16_t>(m.Amount));
        Put16(imod, m.AmountSource);
        Put16(imod, m.Transform);
        ++mods;
      };
      // The instrument's modulators are repeated in each of its zones, as no global zone is
      // written. Instruments put in directly may have no list.
      if (i < Modulators.size())
        for (const TSf2Modulator& m : Modulators[i]) putModulator(m);
      for (const TSf2Modulator& m : z.Modulators) putModulator(m);
      ++bags;
      // keyRange first, then velRange, and sampleID last, as the format requires.
      PutGen(igen, kGenKeyRange, static_cast<std::uint16_t>(z.KeyLow | (z.KeyHigh << 8)));
      if (z.VelocityLow != 0 || z.VelocityHigh != 127) {
        // Low bound in the low byte: 64 to 127 gives 64 + 127 x 256 = 32576.
        PutGen(igen, kGenVelocityRange, static_cast<std::uint16_t>(z.VelocityLow | (z.VelocityHigh << 8)));
        ++gens;
      }
      PutGen(igen, kGenOverridingRootKey, s.RootKey);
      PutGen(igen, kGenSampleModes, s.Loop ? 1 : 0);
      const TSf2Tuning& t = TuningOf(Samples, Tunings, &s);
      if (t.ReleaseTimecents) {
        PutGen(igen, kGenReleaseVolEnv, static_cast<std::uint16_t>(*t.ReleaseTimecents));
        ++gens;
      }
      // The format's decay time is that of a 100 dB drop, so with sustain at 1000 cB it matches
      // TSf2Fall's Decay as it stands.
      if (t.Fall) {
        constexpr std::uint16_t kSilent = 1000;  // cB: the format's full attenuation
        PutGen(igen, kGenHoldVolEnv, static_cast<std::uint16_t>(t.Fall->HoldTimecents));
        PutGen(igen, kGenDecayVolEnv, static_cast<std::uint16_t>(t.Fall->DecayTimecents));
        PutGen(igen, kGenSustainVolEnv, kSilent);
        gens += 3;
      }
      // The offset is split because a generator amount is a signed 16-bit number: 70000 becomes 2
      // coarse steps of 32768 and 4464 samples.
      if (z.StartOffset != 0) {
        PutGen(igen, kGenStartAddressCoarseOffset, static_cast<std::uint16_t>(z.StartOffset / 32768));
        PutGen(igen, kGenStartAddressOffset, static_cast<std::uint16_t>(z.StartOffset % 32768));
        gens += 2;
      }
      PutGen(igen, kGenSampleId, Index16(z.Sample));
      // Key range, root key, sample modes and sample ID; optional generators are counted where
      // they are put. A missed count would shift the generators of every later zone.
      gens += 4;
    }
  }
  PutName(inst, "EOI");
  // The closing records hold the totals, which mark where the last instrument's zones and the last
  // zone's generators and modulators end.
  Put16(inst, Index16(bags));
  Put16(ibag, Index16(gens));
  Put16(ibag, Index16(mods));
  igen.insert(igen.end(), 4, 0);
  imod.insert(imod.end(), 10, 0);

  TBytes phdr, pbag, pgen;
  std::size_t pbags = 0;
  for (std::size_t p = 0; p < Presets.size(); ++p) {
    const TSf2Preset& pr = Presets[p];
    PutName(phdr, pr.Name);
    Put16(phdr, pr.Program);
    Put16(phdr, pr.Bank);
    Put16(phdr, Index16(pbags));
    Put32(phdr, 0);
    Put32(phdr, 0);
    Put32(phdr, 0);
    // Each preset has one zone with one generator, so p is also its generator index.
    Put16(pbag, Index16(p));
    Put16(pbag, 0);
    ++pbags;
    PutGen(pgen, kGenInstrument, Index16(pr.Instrument));
  }
  PutName(phdr, "EOP");
  // Skips program and bank, so that the zone index falls in its place in the 38-byte record.
  phdr.insert(phdr.end(), 4, 0);
  Put16(phdr, Index16(pbags));
  phdr.insert(phdr.end(), 12, 0);
  Put16(pbag, Index16(Presets.size()));
  Put16(pbag, 0);
  pgen.insert(pgen.end(), 4, 0);
  TBytes pmod(10, 0);

  TBytes sdta, pdta;
  PutChunk(sdta, "smpl", smpl);
  // The format fixes the order of these nine chunks, with modulators ahead of generators.
  PutChunk(pdta, "phdr", phdr);
  PutChunk(pdta, "pbag", pbag);
  PutChunk(pdta, "pmod", pmod);
  PutChunk(pdta, "pgen", pgen);
  PutChunk(pdta, "inst", inst);
  PutChunk(pdta, "ibag", ibag);
  PutChunk(pdta, "imod", imod);
  PutChunk(pdta, "igen", igen);
  PutChunk(pdta, "shdr", shdr);

  TBytes body;
  PutTag(body, "sfbk");
  PutList(body, "INFO", info);
  PutList(body, "sdta", sdta);
  PutList(body, "pdta", pdta);
  TBytes file;
  PutTag(file, "RIFF");
  // The size includes the "sfbk" tag but not the eight bytes of "RIFF" and the size itself.
  Put32(file, Size32(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}
