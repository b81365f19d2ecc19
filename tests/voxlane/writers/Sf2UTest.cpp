// SoundFont writer: the file read back by a small reader of the published 2.01 layout
#include "writers/Sf2U.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes are read through at(), so an offset past the end throws and fails the test instead of
// yielding garbage. Low byte first: 0x2C 0x01 reads as 300.
std::uint32_t Le16(const Bytes& b, std::size_t p) { return b.at(p) | (b.at(p + 1) << 8); }
// The low half comes first. Both halves are already unsigned 32-bit, so the shift by 16 cannot
// reach a sign bit.
std::uint32_t Le32(const Bytes& b, std::size_t p) { return Le16(b, p) | (Le16(b, p + 2) << 16); }
std::string Tag(const Bytes& b, std::size_t p) { return std::string(b.begin() + static_cast<std::ptrdiff_t>(p), b.begin() + static_cast<std::ptrdiff_t>(p + 4)); }
// A name field is 20 bytes wide. Reading stops at the first zero, or after all 20 bytes if none is
// found.
std::string Name(const Bytes& b, std::size_t p) {
  std::string s;
  for (std::size_t i = 0; i < 20 && b.at(p + i); ++i) s += static_cast<char>(b[p + i]);
  return s;
}

// The chunks of one LIST body: tag -> (offset of data, size). Fails the test on a bad layout.
std::map<std::string, std::pair<std::size_t, std::size_t>> Chunks(const Bytes& f, std::size_t from, std::size_t to) {
  std::map<std::string, std::pair<std::size_t, std::size_t>> out;
  std::size_t p = from;
  while (p < to) {
    EXPECT_LE(p + 8, to);
    // EXPECT_LE records a failure but does not return, so this break is what keeps the loop from
    // reading a chunk header beyond the body.
    if (p + 8 > to) break;
    const std::size_t size = Le32(f, p + 4);
    EXPECT_LE(p + 8 + size, to) << Tag(f, p);
    out[Tag(f, p)] = {p + 8, size};
    // A chunk with an odd number of bytes is followed by one pad byte that its size field leaves
    // out: 5 bytes of data move p on by 8 + 5 + 1 = 14.
    p += 8 + size + (size & 1);
  }
  // Landing exactly on the end proves that the chunk sizes and pads add up to the size the LIST
  // gave.
  EXPECT_EQ(p, to);
  return out;
}

// The offsets count from the start of the whole file, not of the list, so a test can index the
// image with them directly.
struct TRead {
  std::map<std::string, std::pair<std::size_t, std::size_t>> Info, Sdta, Pdta;
};

// Checks the framing while it walks, so calling it is a test in itself even when the result is
// dropped. The three lists must come in the order of the loop, with nothing after them.
TRead ReadSoundFont(const Bytes& f) {
  TRead r;
  EXPECT_EQ(Tag(f, 0), "RIFF");
  // The RIFF size leaves out the eight bytes of its own tag and size field.
  EXPECT_EQ(Le32(f, 4) + 8, f.size());
  EXPECT_EQ(Tag(f, 8), "sfbk");
  std::size_t p = 12;
  for (const char* list : {"INFO", "sdta", "pdta"}) {
    EXPECT_EQ(Tag(f, p), "LIST");
    const std::size_t size = Le32(f, p + 4);
    EXPECT_EQ(Tag(f, p + 8), list);
    // The body begins after the LIST tag, its size and the four-byte list type, hence 12. The size
    // counts the type too, so the end is p + 8 + size.
    auto chunks = Chunks(f, p + 12, p + 8 + size);
    (std::string(list) == "INFO" ? r.Info : std::string(list) == "sdta" ? r.Sdta : r.Pdta) = chunks;
    p += 8 + size;
  }
  EXPECT_EQ(p, f.size());
  return r;
}

// Several tests share this kit and rely on its numbers: sample lengths of 5 and 7, keys 36 and 38,
// and a first name of 28 characters, too long for its field. A change here changes the offsets
// they expect.
TSf2 TwoSampleKit() {
  TSf2 sf2;
  sf2.BankName = "Test bank";
  TSf2Sample a;
  a.Name = "kick with a rather long name";
  a.Pcm = {100, -100, 50, -50, 0};
  a.Rate = 8000;
  a.RootKey = 36;
  TSf2Sample b;
  b.Name = "snare";
  b.Pcm = std::vector<std::int16_t>(7, 1234);
  b.Rate = 11025;
  b.RootKey = 38;
  // Zones refer to samples, and presets to instruments, by the index the adders return. That fixes
  // the order: samples first, then the instrument, then the preset.
  const std::size_t ia = sf2.AddSample(a), ib = sf2.AddSample(b);
  const std::size_t kit = sf2.AddInstrument({"kit", {{36, 36, ia}, {38, 38, ib}}});
  sf2.AddPreset({"Song drums", 128, 0, kit});
  return sf2;
}

TEST(Sf2, TheLayoutReadsBackRecordByRecord) {
  const Bytes f = TwoSampleKit().BuildImage();
  const TRead r = ReadSoundFont(f);

  // INFO: version 2.01, the EMU8000 target, the bank's name.
  ASSERT_EQ(r.Info.count("ifil"), 1u);
  EXPECT_EQ(Le16(f, r.Info.at("ifil").first), 2u);
  EXPECT_EQ(Le16(f, r.Info.at("ifil").first + 2), 1u);
  // This string and the next are read up to their zero byte, so the writer has to store the
  // terminator inside the chunk.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[r.Info.at("isng").first])), "EMU8000");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[r.Info.at("INAM").first])), "Test bank");

  // Every record table has its size and its terminal record.
  const std::map<std::string, std::size_t> recordSize = {{"phdr", 38}, {"pbag", 4}, {"pmod", 10}, {"pgen", 4}, {"inst", 22},
                                                         {"ibag", 4},  {"imod", 10}, {"igen", 4}, {"shdr", 46}};
  for (const auto& [tag, size] : recordSize) {
    ASSERT_EQ(r.Pdta.count(tag), 1u) << tag;
    EXPECT_EQ(r.Pdta.at(tag).second % size, 0u) << tag;
  }
  // The sizes are asserted rather than expected, since the reads that follow use fixed offsets
  // into these records.
  const auto [phdr, phdrSize] = r.Pdta.at("phdr");
  ASSERT_EQ(phdrSize, 2 * 38u);
  EXPECT_EQ(Name(f, phdr), "Song drums");
  EXPECT_EQ(Le16(f, phdr + 20), 0u);    // program
  EXPECT_EQ(Le16(f, phdr + 22), 128u);  // bank
  EXPECT_EQ(Name(f, phdr + 38), "EOP");
  // A preset has no zone count of its own: its zones run from its bag index to that of the next
  // record. The terminal record closes the last preset, here at 1 after a single zone.
  EXPECT_EQ(Le16(f, phdr + 38 + 24), 1u);  // bag index past the last preset's

  // The preset zone names the instrument, last of its generators.
  const auto [pgen, pgenSize] = r.Pdta.at("pgen");
  ASSERT_EQ(pgenSize, 2 * 4u);
  // Operator 41 is the instrument generator and its amount is the instrument's index. The second
  // of the two records is the terminal one.
  EXPECT_EQ(Le16(f, pgen), 41u);
  EXPECT_EQ(Le16(f, pgen + 2), 0u);

  const auto [inst, instSize] = r.Pdta.at("inst");
  ASSERT_EQ(instSize, 2 * 22u);
  EXPECT_EQ(Name(f, inst), "kit");
  EXPECT_EQ(Name(f, inst + 22), "EOI");
  // The kit has two zones, bags 0 and 1, so the terminal instrument points at bag 2.
  EXPECT_EQ(Le16(f, inst + 22 + 20), 2u);

  // Instrument zones: key range first, sample last, root key and no loop between.
  const auto [ibag, ibagSize] = r.Pdta.at("ibag");
  ASSERT_EQ(ibagSize, 3 * 4u);
  const auto [igen, igenSize] = r.Pdta.at("igen");
  ASSERT_EQ(igenSize, (2 * 4 + 1) * 4u);
  for (int z = 0; z < 2; ++z) {
    // A zone's generators run from its own bag's index to the next bag's: 0 to 4, then 4 to 8. The
    // third bag is the terminal one, which is why z + 1 is still valid for the last zone.
    const std::size_t first = Le16(f, ibag + 4 * z), last = Le16(f, ibag + 4 * (z + 1));
    ASSERT_EQ(last - first, 4u);
    const std::size_t g = igen + 4 * first;
    const std::uint32_t key = z == 0 ? 36 : 38;
    EXPECT_EQ(Le16(f, g), 43u);
    // A range packs its low end in the low byte and its high end in the high byte. Key 36 alone
    // gives 0x2424.
    EXPECT_EQ(Le16(f, g + 2), key | (key << 8));
    EXPECT_EQ(Le16(f, g + 4), 58u);
    EXPECT_EQ(Le16(f, g + 6), key);
    // Operator 54 is the sample mode, where 0 means play without a loop. Operator 58 above it
    // overrides the root key.
    EXPECT_EQ(Le16(f, g + 8), 54u);
    EXPECT_EQ(Le16(f, g + 10), 0u);
    EXPECT_EQ(Le16(f, g + 12), 53u);
    EXPECT_EQ(Le16(f, g + 14), static_cast<std::uint32_t>(z));
  }

  // Samples: where they lie in smpl, each followed by 46 zero samples, names cut to 19.
  const auto [smpl, smplSize] = r.Sdta.at("smpl");
  // The chunk size is in bytes, while the sample headers below count in samples: 104 samples take
  // 208 bytes.
  EXPECT_EQ(smplSize, 2 * (5 + 46 + 7 + 46u));
  const auto [shdr, shdrSize] = r.Pdta.at("shdr");
  ASSERT_EQ(shdrSize, 3 * 46u);
  EXPECT_EQ(Name(f, shdr), "kick with a rather ");
  EXPECT_EQ(Le32(f, shdr + 20), 0u);
  // The end is one past the last sample, so 0 to 5 covers five. The next sample starts at 5 + 46 =
  // 51 and ends at 51 + 7 = 58.
  EXPECT_EQ(Le32(f, shdr + 24), 5u);
  EXPECT_EQ(Le32(f, shdr + 36), 8000u);
  EXPECT_EQ(f[shdr + 40], 36);
  EXPECT_EQ(Le16(f, shdr + 44), 1u);  // mono
  EXPECT_EQ(Le32(f, shdr + 46 + 20), 51u);
  EXPECT_EQ(Le32(f, shdr + 46 + 24), 58u);
  EXPECT_EQ(Name(f, shdr + 92), "EOS");
  EXPECT_EQ(static_cast<std::int16_t>(Le16(f, smpl + 2)), -100);
  for (std::size_t i = 5; i < 51; ++i) EXPECT_EQ(Le16(f, smpl + 2 * i), 0u) << i;
  EXPECT_EQ(Le16(f, smpl + 2 * 51), 1234u);
}

// Samples alone give nothing a player could select, so the image comes back empty and no error is
// raised.
TEST(Sf2, NoPresetNoFile) {
  TSf2 sf2;
  sf2.AddSample({"lonely", {1, 2, 3}, 8000, 60, false, 0, 0});
  EXPECT_TRUE(sf2.BuildImage().empty());
}

TEST(Sf2, ALoopedSampleCarriesItsLoopAndMode) {
  TSf2 sf2;
  // This first sample only pushes the looped one away from zero, to 100 + 46 = 146. Otherwise loop
  // points relative to the sample and absolute ones would look the same.
  const std::size_t pad = sf2.AddSample({"pad", std::vector<std::int16_t>(100, 7), 22050, 60, false, 0, 0});
  const std::size_t s = sf2.AddSample({"tone", std::vector<std::int16_t>(64, 5), 22050, 69, true, 16, 48});
  sf2.AddPreset({"Voice", 0, 5, sf2.AddInstrument({"voice", {{0, 59, pad}, {60, 127, s}}})});
  const Bytes f = sf2.BuildImage();
  const TRead r = ReadSoundFont(f);
  const std::size_t shdr = r.Pdta.at("shdr").first + 46;  // the second sample
  EXPECT_EQ(Le32(f, shdr + 20), 146u);
  // The loop is given relative to its sample but stored as a position in the whole pool: 16
  // becomes 162 and 48 becomes 194.
  EXPECT_EQ(Le32(f, shdr + 28), 146u + 16);
  EXPECT_EQ(Le32(f, shdr + 32), 146u + 48);
  // The first zone has four generators of four bytes. Within the second, + 2 is the amount of the
  // key range and + 10 that of the sample mode.
  const std::size_t igen = r.Pdta.at("igen").first + 16;  // the second zone
  EXPECT_EQ(Le16(f, igen + 2), 60u | (127u << 8));
  EXPECT_EQ(Le16(f, igen + 10), 1u);
  EXPECT_EQ(Le16(f, r.Pdta.at("phdr").first + 20), 5u);
}

TEST(Sf2, AnOddLengthNameIsPaddedToAnEvenChunk) {
  TSf2 sf2 = TwoSampleKit();
  sf2.BankName = "odd";  // "odd\0" is even; "even\0" is not
  const Bytes a = sf2.BuildImage();
  sf2.BankName = "even";
  const Bytes b = sf2.BuildImage();
  ReadSoundFont(a);
  ReadSoundFont(b);
  // With its terminator the first name takes 4 bytes and the second 5, which padding makes 6.
  EXPECT_EQ(b.size(), a.size() + 2);
}

}  // namespace

namespace {

// The generators of every instrument zone, in file order, as (operator, amount) pairs.
std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> ZoneGenerators(const Bytes& f) {
  const TRead r = ReadSoundFont(f);
  const auto [ibag, ibagSize] = r.Pdta.at("ibag");
  const std::size_t igen = r.Pdta.at("igen").first;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> zones;
  // The last bag is the terminal one and no zone, so it serves only as the end of the zone before
  // it.
  for (std::size_t z = 0; z + 1 < ibagSize / 4; ++z) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> gens;
    for (std::uint32_t g = Le16(f, ibag + 4 * z); g < Le16(f, ibag + 4 * (z + 1)); ++g)
      gens.emplace_back(Le16(f, igen + 4 * g), Le16(f, igen + 4 * g + 2));
    zones.push_back(gens);
  }
  return zones;
}

}  // namespace

TEST(Sf2, AppendedBanksKeepTheirOwnSamplesInstrumentsAndTunings) {
  TSf2 melodic;
  TSf2Sample tone;
  tone.Name = "tone";
  tone.Pcm = std::vector<std::int16_t>(32, 9);
  tone.RootKey = 60;
  // A 0.5 s release; held 1.41 s (600 timecents), then falling 100 dB in 8 s (3600).
  const std::size_t s = melodic.AddSample(tone, {-7, std::int16_t{-1200}, TSf2Fall{600, 3600}});
  melodic.AddPreset({"Voice", 0, 3, melodic.AddInstrument({"voice", {{0, 127, s}}})});
  melodic.Append(TwoSampleKit());

  ASSERT_EQ(melodic.Samples.size(), 3u);
  ASSERT_EQ(melodic.Presets.size(), 2u);
  // Appending moves every index past what the bank already holds. One sample and one instrument
  // are there, so the kit's instrument 0 becomes 1 and its samples 0 and 1 become 1 and 2.
  EXPECT_EQ(melodic.Presets[1].Instrument, 1u);
  EXPECT_EQ(melodic.Instruments[1].Zones[0].Sample, 1u);
  EXPECT_EQ(melodic.Instruments[1].Zones[1].Sample, 2u);
  // Two bytes a sample, with a gap counted after each of the three sounds, the last one included.
  EXPECT_EQ(melodic.SampleBytes(), 2u * (32 + 5 + 7 + 3 * TSf2::kSampleGap));

  const Bytes f = melodic.BuildImage();
  const auto zones = ZoneGenerators(f);
  ASSERT_EQ(zones.size(), 3u);
  // keyRange first, sampleID last; the release and the fall (hold, decay, and a sustain of
  // full attenuation, 1000 cB) only where they were asked for.
  using TGen = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(zones[0].front().first, 43u);
  EXPECT_EQ(zones[0].back(), (TGen{53, 0}));
  // Amounts are read as unsigned 16-bit words, so a release of -1200 shows up as 65536 - 1200 =
  // 64336. Only the presence of these generators is checked, not their order among themselves.
  for (const TGen& g : {TGen{38, 0x10000 - 1200}, TGen{35, 600}, TGen{36, 3600}, TGen{37, 1000}})
    EXPECT_NE(std::find(zones[0].begin(), zones[0].end(), g), zones[0].end()) << g.first;
  for (std::size_t z = 1; z < 3; ++z) {
    EXPECT_EQ(zones[z].back(), (TGen{53, static_cast<std::uint32_t>(z)}));
    // Operators 35 to 38 are the envelope's hold, decay, sustain and release. The kit asked for
    // none of them, so the first bank's settings must not spill over.
    for (const auto& g : zones[z]) EXPECT_TRUE(g.first < 35 || g.first > 38) << g.first;
  }
  // The pitch correction is the sample header's signed byte.
  const std::size_t shdr = ReadSoundFont(f).Pdta.at("shdr").first;
  EXPECT_EQ(static_cast<std::int8_t>(f[shdr + 41]), -7);
  EXPECT_EQ(f[shdr + 46 + 41], 0);
}

TEST(Sf2, AnInstrumentsModulatorsGoWithEachOfItsZones) {
  TSf2 sf2;
  TSf2Sample a;
  a.Pcm = std::vector<std::int16_t>(16, 3);
  const std::size_t s0 = sf2.AddSample(a), s1 = sf2.AddSample(a);
  const TSf2Modulator expression{0x058B, 48, 1440, 0, 0};
  sf2.AddPreset({"voice", 0, 0, sf2.AddInstrument({"voice", {{0, 59, s0}, {60, 127, s1}}}, {expression})});
  sf2.Append(TwoSampleKit());  // a kit without modulators after it
  const Bytes f = sf2.BuildImage();
  const TRead r = ReadSoundFont(f);
  const auto [ibag, ibagSize] = r.Pdta.at("ibag");
  const auto [imod, imodSize] = r.Pdta.at("imod");
  ASSERT_EQ(ibagSize / 4, 5u);  // four zones and the terminal bag
  ASSERT_EQ(imodSize, 3 * 10u);  // one per zone of the voice, then the terminal record
  // A bag is two words, the generator index and then the modulator index, hence offsets 2, 6, 10
  // and so on.
  const std::vector<std::uint32_t> modIndex = {Le16(f, ibag + 2), Le16(f, ibag + 6), Le16(f, ibag + 10),
                                               Le16(f, ibag + 14), Le16(f, ibag + 18)};
  // Equal neighbours mean a zone without modulators. The voice's zones take records 0 and 1, and
  // both kit zones span 2 to 2.
  EXPECT_EQ(modIndex, (std::vector<std::uint32_t>{0, 1, 2, 2, 2}));
  for (std::size_t m = 0; m < 2; ++m) {
    EXPECT_EQ(Le16(f, imod + 10 * m), 0x058Bu);
    EXPECT_EQ(Le16(f, imod + 10 * m + 2), 48u);
    EXPECT_EQ(Le16(f, imod + 10 * m + 4), 1440u);
  }
  for (std::size_t i = 20; i < 30; ++i) EXPECT_EQ(f[imod + i], 0);
}

TEST(Sf2, AZoneChosenByVelocityCarriesItsRangeAndItsOwnModulators) {
  TSf2 sf2;
  TSf2Sample a;
  a.Pcm = std::vector<std::int16_t>(16, 3);
  const std::size_t s0 = sf2.AddSample(a), s1 = sf2.AddSample(a);
  TSf2Zone low{0, 127, s0}, high{0, 127, s1};
  // Both zones cover all keys, so velocity alone tells them apart: 127 picks the first and 126 the
  // second.
  low.VelocityLow = low.VelocityHigh = 127;
  high.VelocityLow = high.VelocityHigh = 126;
  high.StartOffset = 40000;  // one coarse step of 32768 and 7232
  high.Modulators.push_back({0x0002, 48, -300, 0, 0});
  const TSf2Modulator expression{0x058B, 48, 1440, 0, 0};
  sf2.AddPreset({"voice", 0, 0, sf2.AddInstrument({"voice", {low, high}}, {expression})});
  sf2.Append(TwoSampleKit());
  const Bytes f = sf2.BuildImage();

  // velRange straight after keyRange, as the format requires; the kit's zones have none.
  using TGen = std::pair<std::uint32_t, std::uint32_t>;
  const auto zones = ZoneGenerators(f);
  ASSERT_EQ(zones.size(), 4u);
  ASSERT_GE(zones[0].size(), 2u);
  ASSERT_GE(zones[1].size(), 2u);
  EXPECT_EQ(zones[0][1], (TGen{44, 127 | 127 << 8}));
  EXPECT_EQ(zones[1][1], (TGen{44, 126 | 126 << 8}));
  for (std::size_t z = 2; z < 4; ++z)
    for (const auto& g : zones[z]) EXPECT_NE(g.first, 44u);
  // The start's offset only where one was asked for, before sampleID.
  const auto has = [&](std::size_t z, TGen g) { return std::find(zones[z].begin(), zones[z].end(), g) != zones[z].end(); };
  // Operator 4 counts steps of 32768 samples and operator 0 single samples, so 1 and 7232 make
  // 40000.
  EXPECT_TRUE(has(1, TGen{4, 1}));
  EXPECT_TRUE(has(1, TGen{0, 7232}));
  for (const auto& g : zones[0]) EXPECT_TRUE(g.first != 0 && g.first != 4) << g.first;
  EXPECT_EQ(zones[1].back().first, 53u);

  // The instrument's modulator in both zones, the second zone's own after it.
  const TRead r = ReadSoundFont(f);
  const auto [ibag, ibagSize] = r.Pdta.at("ibag");
  const auto [imod, imodSize] = r.Pdta.at("imod");
  // The shared modulator twice, the second zone's own one, and the terminal record.
  ASSERT_EQ(imodSize, 4 * 10u);
  const std::vector<std::uint32_t> modIndex = {Le16(f, ibag + 2), Le16(f, ibag + 6), Le16(f, ibag + 10)};
  // The second zone runs from 1 to 3, so it holds two records: the instrument's at byte 10 and its
  // own at byte 20.
  EXPECT_EQ(modIndex, (std::vector<std::uint32_t>{0, 1, 3}));
  EXPECT_EQ(Le16(f, imod + 10), 0x058Bu);
  EXPECT_EQ(Le16(f, imod + 20), 0x0002u);
  EXPECT_EQ(static_cast<std::int16_t>(Le16(f, imod + 24)), -300);
}
