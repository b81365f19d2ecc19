// Furnace module writer: header, song info, sub-song, chip flags, instruments, samples, patterns
#include "FurnaceModuleU.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "../common/FileIoU.h"

namespace {

// Turns a TFurSong into the bytes of a Furnace module. BuildPlain has Check refuse a song beyond
// the format's limits, then encodes the sub-song, chip flags, instruments, samples and patterns as
// finished blocks in file order. The song info is built last with empty pointer slots, which are
// filled once the size of every block is known. Build compresses that result with zlib. The
// encoding helpers narrow numbers without testing them, so they rely on Check having run first.
enum TElement : std::uint8_t { kEnd = 0, kSubSong = 1, kChipFlags = 2, kInstrument = 4, kSample = 6, kPattern = 7 };

constexpr std::uint16_t kChipYm2612 = 0x83;
constexpr std::uint16_t kChipYm2612Extended = 0xA0;
constexpr std::uint16_t kChipSn76489 = 0x03;
constexpr std::uint16_t kInsPsg = 0, kInsFm = 1, kInsSample = 4;
constexpr std::uint8_t kDepth8Bit = 8;

// Growing byte buffer that writes numbers low byte first: U16(0x1234) appends 34 12. U8 keeps the
// low 8 bits of what it is given and drops the rest.
class TBytes {
 public:
  std::vector<std::uint8_t> Data;
  void U8(std::uint32_t v) { Data.push_back(static_cast<std::uint8_t>(v)); }
  void U16(std::uint32_t v) { U8(v); U8(v >> 8); }
  void U32(std::uint32_t v) { U16(v); U16(v >> 16); }
  // Copies the float's bit pattern rather than converting its value: 440.0f is 0x43DC0000 and goes
  // out as 00 00 DC 43.
  void F32(float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(v);
  }
  void Str(const std::string& s) {
    // A text holds no 0 byte of its own: the format ends it there.
    for (char c : s)
      if (c != 0) U8(static_cast<std::uint8_t>(c));
    U8(0);
  }
  void Id(const char* id) {
    for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(id[i]));
  }
  // Overwrites four bytes that are already in the buffer and never grows it, so the slot must have
  // been written before, as BuildPlain does with U32(0).
  void Put32At(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) Data[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // A block: its id, its size after the size field, its body.
  void Block(const char* id, const std::vector<std::uint8_t>& body) {
    Id(id);
    U32(static_cast<std::uint32_t>(body.size()));
    Data.insert(Data.end(), body.begin(), body.end());
  }
  std::size_t Size() const { return Data.size(); }
};

// Like Block, but with a two-letter code and a 16-bit size, so a body may hold at most 65535
// bytes.
void Feature(TBytes& out, const char* code, const std::vector<std::uint8_t>& body) {
  out.U8(static_cast<std::uint8_t>(code[0]));
  out.U8(static_cast<std::uint8_t>(code[1]));
  out.U16(static_cast<std::uint32_t>(body.size()));
  out.Data.insert(out.Data.end(), body.begin(), body.end());
}

// The body is the version, the kind, then a run of features closed by EN. An FM instrument adds FM
// and perhaps MA, a sample instrument adds SM, and a PSG instrument has its name alone.
std::vector<std::uint8_t> InstrumentBody(const TFurInstrument& ins) {
  TBytes b;
  b.U16(TFurnaceModule::kVersion);
  switch (ins.Kind) {
    case TFurInstrument::TKind::kFm: b.U16(kInsFm); break;
    case TFurInstrument::TKind::kPsg: b.U16(kInsPsg); break;
    case TFurInstrument::TKind::kSample: b.U16(kInsSample); break;
  }
  TBytes name;
  name.Str(ins.Name);
  Feature(b, "NA", name.Data);
  if (ins.Kind == TFurInstrument::TKind::kFm) {
    TBytes fm;
    fm.U8(0xF4);  // four operators, all enabled
    // Algorithm 4 with feedback 5 gives 0x45.
    fm.U8(((ins.Algorithm & 7) << 4) | (ins.Feedback & 7));
    fm.U8(((ins.Ams & 3) << 3) | (ins.Fms & 7));
    fm.U8(0);
    fm.U8(0);
    // Furnace stores the operators in the chip's slot order: 1, 3, 2, 4.
    for (int k : {0, 2, 1, 3}) {
      const TFurFmOperator& op = ins.Op[k];
      // Detune goes in the high half in Furnace's coding, the multiple in the low half: chip
      // detune 5 (down 1) becomes 2, so with multiple 1 the byte is 0x21.
      fm.U8((FurDetune(op.Dt) << 4) | (op.Mul & 15));
      fm.U8(op.Tl & 127);
      fm.U8(((op.Ks & 3) << 6) | (op.Ar & 31));
      fm.U8(((op.Am & 1) << 7) | (op.Dr & 31));
      fm.U8((2 << 5) | (op.D2r & 31));  // the volume scales the carriers only
      fm.U8(((op.Sl & 15) << 4) | (op.Rr & 15));
      fm.U8(op.SsgEg & 15);
      fm.U8(0);
    }
    Feature(b, "FM", fm.Data);
    // A transpose of 0 writes no macro at all, and the notes play at their written keys.
    if (ins.Transpose != 0) {
      // One step of the arpeggio macro, looping on itself so it holds for the whole note.
      TBytes ma;
      ma.U16(8);  // the size of each macro's header
      for (std::uint8_t v : {1, 1, 0, 255, 0, 0x40, 0, 1}) ma.U8(v);  // arp, 8-bit signed steps
      // The cast keeps the two's complement form, so -12 is stored as 0xF4.
      ma.U8(static_cast<std::uint8_t>(ins.Transpose));
      ma.U8(255);
      Feature(b, "MA", ma.Data);
    }
  } else if (ins.Kind == TFurInstrument::TKind::kSample) {
    TBytes sm;
    sm.U16(ins.Sample);
    sm.U8(0);
    sm.U8(0);
    Feature(b, "SM", sm.Data);
  }
  // The closing mark is two bare letters without a size field, which is why it does not go through
  // Feature.
  b.U8('E');
  b.U8('N');
  // A member of a local object is not moved by itself on return; without std::move the bytes would
  // be copied.
  return std::move(b.Data);
}

std::vector<std::uint8_t> SampleBody(const TFurSample& s) {
  TBytes b;
  b.Str(s.Name);
  // The length counts samples, which equals the byte count because the data is 8-bit.
  b.U32(static_cast<std::uint32_t>(s.Data.size()));
  b.U32(s.RateHz);
  b.U32(s.RateHz);
  b.U8(kDepth8Bit);
  b.U8(0);
  b.U8(0);
  b.U8(0);
  b.U32(0xFFFFFFFFu);  // no loop
  b.U32(0xFFFFFFFFu);
  for (int i = 0; i < 4; ++i) b.U32(0xFFFFFFFFu);
  for (std::int8_t v : s.Data) b.U8(static_cast<std::uint8_t>(v));
  return std::move(b.Data);
}

// Blank rows are counted rather than written, and the count is flushed when a filled cell follows.
// A filled cell is a mask byte telling which columns are present, then those columns.
std::vector<std::uint8_t> PatternBody(int channel, int index, const TFurPattern& p) {
  TBytes b;
  b.U8(0);  // sub-song
  // The format's notes give the channel 16 bits from version 240, but the players of this
  // version read 8; ten channels fit either way.
  b.U8(static_cast<std::uint32_t>(channel));
  b.U16(static_cast<std::uint32_t>(index));
  b.Str("");
  std::size_t blank = 0;
  const auto flushBlank = [&] {
    while (blank >= 2) {
      // A skip of 129 rows would be 0xFF, the end of the pattern's data.
      const std::size_t n = std::min<std::size_t>(blank, 128);
      // A run of 2 to 128 rows takes one byte. 131 blank rows become 0xFE for 128 rows, then 0x81
      // for the other 3.
      b.U8(0x80 | (n - 2));
      blank -= n;
    }
    // A single blank row is a mask byte with no column set.
    if (blank == 1) b.U8(0);
    blank = 0;
  };
  for (const TFurCell& cell : p.Rows) {
    if (cell.Empty()) {
      ++blank;
      continue;
    }
    // The pending blank rows must go out before this cell, or it would land too early in the
    // pattern.
    flushBlank();
    std::uint8_t mask = 0;
    std::uint16_t effectMask = 0;
    if (cell.Note >= 0) mask |= 1;
    if (cell.Instrument >= 0) mask |= 2;
    if (cell.Volume >= 0) mask |= 4;
    // Two bits an effect, one for its code and one for its value: three effects give 0x3F. Eight
    // effects fill all 16 bits, the most Check lets through.
    for (std::size_t e = 0; e < cell.Effects.size(); ++e) effectMask |= 3u << (2 * e);
    // A lone effect fits into the mask byte itself as bits 3 and 4. Otherwise effects 1-4 and 5-8
    // get a mask byte each where needed: six effects give 0xFF and 0x0F.
    if (effectMask == 3) {
      mask |= 8 | 16;
    } else {
      if (effectMask & 0xFF) mask |= 32;
      if (effectMask & 0xFF00) mask |= 64;
    }
    // The mask is never 0 here, as the cell is not empty, and bit 7 stays clear, so it cannot be
    // mistaken for a blank row, a skip or the end mark.
    b.U8(mask);
    if (mask & 32) b.U8(effectMask & 0xFF);
    if (mask & 64) b.U8(effectMask >> 8);
    if (cell.Note >= 0) b.U8(static_cast<std::uint32_t>(cell.Note));
    if (cell.Instrument >= 0) b.U8(static_cast<std::uint32_t>(cell.Instrument));
    if (cell.Volume >= 0) b.U8(static_cast<std::uint32_t>(cell.Volume));
    for (const TFurEffect& e : cell.Effects) {
      b.U8(e.Code);
      b.U8(e.Value);
    }
  }
  // Trailing blank rows need no bytes: the end mark leaves the rest of the pattern empty.
  b.U8(0xFF);
  return std::move(b.Data);
}

// The clock is cut to whole hertz.
std::string ClockFlags(double clock) {
  return "clockSel=0\ncustomClock=" + std::to_string(static_cast<long>(clock)) + "\n";
}

// Throws EVoxlaneError at the first limit broken, before any byte is written. Patterns shorter
// than the pattern length pass, since their remaining rows stay empty.
void Check(const TFurSong& song) {
  const auto fail = [](const std::string& what) { throw EVoxlaneError("the Furnace module cannot hold " + what); };
  if (song.PatternLength < 1 || song.PatternLength > TFurSong::kMostRows)
    fail("patterns of " + std::to_string(song.PatternLength) + " rows");
  if (song.Orders.empty()) fail("a song without orders");
  if (song.Orders.size() > TFurSong::kMostOrders)
    fail("a song of " + std::to_string(song.Orders.size()) + " orders (at most " +
         std::to_string(TFurSong::kMostOrders) + ")");
  if (song.Instruments.size() > TFurSong::kMostInstruments)
    fail(std::to_string(song.Instruments.size()) + " instruments");
  if (song.Samples.size() > TFurSong::kMostSamples) fail(std::to_string(song.Samples.size()) + " samples");
  if (song.Speeds.empty() || song.Speeds.size() > TFurSong::kMostSpeeds)
    fail(std::to_string(song.Speeds.size()) + " speeds in turn (1 to " + std::to_string(TFurSong::kMostSpeeds) + ")");
  for (std::uint16_t s : song.Speeds)
    if (s < 1) fail("a speed of 0");
  if (song.TempoNumerator < 1 || song.TempoDenominator < 1) fail("a virtual tempo of 0");
  for (int c = 0; c < song.Channels(); ++c) {
    if (song.Patterns[c].size() > TFurSong::kMostPatternsPerChannel)
      fail(std::to_string(song.Patterns[c].size()) + " patterns on one channel");
    for (const TFurPattern& p : song.Patterns[c]) {
      if (p.Rows.size() > song.PatternLength) fail("a pattern longer than the pattern length");
      for (const TFurCell& cell : p.Rows) {
        if (cell.Effects.size() > TFurSong::kMostEffects) fail("more than 8 effects in a cell");
        // The cast to int matters: compared with an unsigned size, the -1 of an empty instrument
        // column would turn into a huge number and be refused.
        if (cell.Note > TFurCell::kNoteOff + 2 || cell.Instrument >= static_cast<int>(song.Instruments.size()) ||
            cell.Volume > 127)
          fail("a cell out of range");
      }
    }
  }
  // A channel without patterns counts as having one, so order 0 is valid there; BuildPlain writes
  // a blank pattern 0 for it.
  for (const auto& row : song.Orders)
    for (int c = 0; c < song.Channels(); ++c)
      if (row[c] >= std::max<std::size_t>(song.Patterns[c].size(), 1)) fail("an order naming no pattern");
}

}  // namespace

std::vector<std::uint8_t> TFurnaceModule::BuildPlain(const TFurSong& song) {
  Check(song);
  const int channels = song.Channels();

  // Every block but the song info, in the order they follow it.
  TBytes sub;
  sub.F32(song.TicksPerSecond);
  sub.U8(1);  // arpeggio speed
  sub.U8(1);  // effect speed divider
  sub.U16(song.PatternLength);
  sub.U16(static_cast<std::uint32_t>(song.Orders.size()));
  sub.U8(song.HighlightA);
  sub.U8(song.HighlightB);
  sub.U16(song.TempoNumerator);
  sub.U16(song.TempoDenominator);
  sub.U8(static_cast<std::uint32_t>(song.Speeds.size()));
  // All 16 slots are written whatever the count: speeds 6 and 3 are followed by fourteen zeros.
  for (std::size_t i = 0; i < TFurSong::kMostSpeeds; ++i) sub.U16(i < song.Speeds.size() ? song.Speeds[i] : 0);
  sub.Str("");
  sub.Str("");
  // The song holds its orders step by step, but the file wants all steps of one channel before the
  // next channel, hence the swapped loops.
  for (int c = 0; c < channels; ++c)
    for (const auto& row : song.Orders) sub.U8(row[c]);
  // Unless the song sets a column count, the channel gets as many as its fullest cell uses, and at
  // least 1.
  for (int c = 0; c < channels; ++c) {
    std::size_t most = 1;
    for (const TFurPattern& p : song.Patterns[c])
      for (const TFurCell& cell : p.Rows) most = std::max(most, cell.Effects.size());
    sub.U8(song.EffectColumns[c] ? song.EffectColumns[c] : static_cast<std::uint32_t>(most));
  }
  for (int c = 0; c < channels; ++c) sub.U8(0);  // shown
  for (int c = 0; c < channels; ++c) sub.U8(0);  // not collapsed
  for (int c = 0; c < 2 * channels; ++c) sub.Str("");  // default names
  for (int c = 0; c < channels; ++c) sub.U32(0);  // default colours

  struct TPlaced {
    TElement Type;
    std::vector<std::uint8_t> Bytes;  // the whole block, id and size included
  };
  std::vector<TPlaced> blocks;
  const auto add = [&](TElement type, const char* id, const std::vector<std::uint8_t>& body) {
    TBytes b;
    b.Block(id, body);
    blocks.push_back({type, std::move(b.Data)});
  };
  add(kSubSong, "SNG2", sub.Data);
  // The flags follow the order in which the song info lists the chips, the YM2612 first.
  for (double clock : {song.YmClock, song.PsgClock}) {
    TBytes f;
    f.Str(ClockFlags(clock));
    add(kChipFlags, "FLAG", f.Data);
  }
  for (const TFurInstrument& ins : song.Instruments) add(kInstrument, "INS2", InstrumentBody(ins));
  for (const TFurSample& s : song.Samples) add(kSample, "SMP2", SampleBody(s));
  for (int c = 0; c < channels; ++c) {
    if (song.Patterns[c].empty()) {
      add(kPattern, "PATN", PatternBody(c, 0, TFurPattern{}));
      continue;
    }
    for (std::size_t i = 0; i < song.Patterns[c].size(); ++i)
      add(kPattern, "PATN", PatternBody(c, static_cast<int>(i), song.Patterns[c][i]));
  }

  // The song info, with its element pointers filled in once the blocks are placed.
  TBytes info;
  for (const std::string* s : {&song.Name, &song.Author, &song.System, &song.Album}) info.Str(*s);
  for (int i = 0; i < 4; ++i) info.Str("");
  info.F32(440.0f);
  info.U8(0);  // the system name is the one given
  info.F32(1.0f);
  info.U16(channels);
  info.U16(2);
  info.U16(song.Fm3Operators ? kChipYm2612Extended : kChipYm2612);
  // The PSG's four channels are taken off the total: 10 leaves 6 for the YM2612, 13 leaves 9 for
  // the extended chip.
  info.U16(static_cast<std::uint32_t>(channels - 4));
  info.F32(1.0f);
  info.F32(0.0f);
  info.F32(0.0f);
  info.U16(kChipSn76489);
  info.U16(4);
  info.F32(0.5f);  // the PSG's share of the mix on the console
  info.F32(0.0f);
  info.F32(0.0f);
  info.U32(0);  // no patchbay connections of its own...
  info.U8(1);   // ...Furnace makes them
  std::vector<std::pair<TElement, std::vector<std::size_t>>> lists;  // type, pointer slots
  for (TElement type : {kSubSong, kChipFlags, kInstrument, kSample, kPattern}) {
    std::size_t count = 0;
    for (const TPlaced& b : blocks) count += b.Type == type;
    // A type without blocks, such as samples in a song that has none, gets no list entry.
    if (count == 0) continue;
    info.U8(type);
    info.U32(static_cast<std::uint32_t>(count));
    std::vector<std::size_t> slots;
    for (std::size_t i = 0; i < count; ++i) {
      // The position is noted before the placeholder is written, and counts from the start of the
      // info body.
      slots.push_back(info.Size());
      info.U32(0);
    }
    lists.emplace_back(type, std::move(slots));
  }
  info.U8(kEnd);

  constexpr std::size_t kHeaderSize = 32;
  const std::size_t infoStart = kHeaderSize;
  const std::size_t infoBodyStart = infoStart + 8;
  // The info has its final length by now, as filling the slots does not change it. The first block
  // therefore starts at 40 plus that length.
  std::size_t at = infoBodyStart + info.Size();
  std::vector<std::size_t> offsets(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    offsets[i] = at;
    at += blocks[i].Bytes.size();
  }
  // The pointers are 32-bit offsets, so a larger file could not be addressed.
  if (at > 0xFFFFFFFFu) throw EVoxlaneError("the Furnace module cannot be larger than 4 GB");
  // Slots are filled in block order, so the third instrument block lands in the third instrument
  // slot and indexes into the lists stay true.
  for (auto& [type, slots] : lists) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i)
      if (blocks[i].Type == type) info.Put32At(slots[k++], static_cast<std::uint32_t>(offsets[i]));
  }

  TBytes out;
  out.Data.reserve(at);
  // The string_view leaves out the literal's closing 0. These 16 bytes and the 16 that follow make
  // up kHeaderSize; a change in either would shift every pointer.
  for (char c : std::string_view("-Furnace module-")) out.U8(static_cast<std::uint8_t>(c));
  out.U16(kVersion);
  out.U16(0);
  out.U32(static_cast<std::uint32_t>(infoStart));
  out.U32(0);
  out.U32(0);
  out.Block("INF2", info.Data);
  for (const TPlaced& b : blocks) out.Data.insert(out.Data.end(), b.Bytes.begin(), b.Bytes.end());
  return std::move(out.Data);
}

std::vector<std::uint8_t> TFurnaceModule::Build(const TFurSong& song) {
  const std::vector<std::uint8_t> plain = BuildPlain(song);
  // compressBound gives the worst-case size for the buffer; compress2 then replaces it with the
  // size really used, to which the buffer is cut.
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::vector<std::uint8_t> packed(size);
  if (compress2(packed.data(), &size, plain.data(), static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw EVoxlaneError("the Furnace module could not be compressed");
  packed.resize(size);
  return packed;
}
