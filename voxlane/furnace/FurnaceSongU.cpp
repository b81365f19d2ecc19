// Furnace song builder: the MIDI file's notes, the voice an instrument, carrier levels the volume
#include "FurnaceSongU.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "../chips/FmKeyCodeU.h"
#include "../common/FileIoU.h"
#include "FurnaceOperatorRegsU.h"
#include "FurnacePitchU.h"
#include "FurnaceVoiceEditsU.h"

namespace {

// Operators that sound, by algorithm: bit 3 is operator 1, bit 0 operator 4.
constexpr std::array<std::uint8_t, 8> kCarriers = {0x1, 0x1, 0x1, 0x1, 0x5, 0x7, 0x7, 0xF};
constexpr int kPsgChannel = 6;

// The nearest Furnace note on the PSG and the E5xx value that tunes it to key.
void PsgNoteAndFine(double key, int& note, int& fine) {
  const int whole = static_cast<int>(std::lround(key));
  note = std::clamp(whole + kFurPsgMidiOffset, 0, kFurMostNote);
  fine = FurFineFor(key, whole);
}

std::string Digits(int n, int width) {
  std::string s = std::to_string(n);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

}  // namespace

TFurnaceSong::TFurnaceSong(double ymClock, double psgClock) : YmClock(ymClock), PsgClock(psgClock), PsgPeriods(psgClock), Fm3(ymClock) {
  // The chip starts with both outputs of every channel on.
  for (int p = 0; p < 2; ++p)
    for (int r = 0xB4; r < 0xB7; ++r) Regs[p][r] = 0xC0;
}

void TFurnaceSong::Ym(std::uint8_t port, std::uint8_t reg, std::uint8_t data) {
  port = port ? 1 : 0;
  if (port == 0) Fm3.Write(reg, data);
  if (port == 0 && reg == 0x28) {
    const int ch = FmChannelOfKeyCode(data);
    if (ch < 0) return;
    const bool on = (data & 0xF0) != 0;
    TFmChannel& c = Fm[ch];
    if (on && !c.KeyOn) c.Struck = true;
    c.KeyOn = on;
    return;
  }
  if (port == 0 && reg == 0x2A) {
    Dac.Byte(data);
    return;
  }
  if (port == 0 && reg == 0x22) {
    Lfo = data & 15;
    return;
  }
  if (port == 0 && reg == 0x2B) {
    DacOn = data & 0x80;
    return;
  }
  Regs[port][reg] = data;
  if (reg >= 0xA0 && reg <= 0xA2) {
    const int ch = port * 3 + (reg & 3);
    // The high bits wait for the low byte, which the chip latches them with.
    FNum[ch] = static_cast<std::uint16_t>(((Regs[port][reg + 4] & 7) << 8) | data);
    Block[ch] = (Regs[port][reg + 4] >> 3) & 7;
  }
}

void TFurnaceSong::Psg(std::uint8_t data) {
  if (data & 0x80) Latch = (data >> 4) & 7;
  const int ch = Latch >> 1;
  if (Latch & 1) {
    Attenuation[ch] = data & 15;
    return;
  }
  if (ch == 3) {
    NoiseReg = data & 7;
    Tone[3].Struck = true;  // the chip restarts the noise
    return;
  }
  if (data & 0x80)
    Period[ch] = static_cast<std::uint16_t>((Period[ch] & 0x3F0) | (data & 15));
  else
    Period[ch] = static_cast<std::uint16_t>((Period[ch] & 15) | ((data & 0x3F) << 4));
}

TFurInstrument TFurnaceSong::FmVoice(int ch, int transpose, int& volume, std::string& key) const {
  const int port = ch / 3, base = ch % 3;
  const std::uint8_t* r = Regs[port];
  TFurInstrument ins;
  ins.Algorithm = r[0xB0 + base] & 7;
  ins.Feedback = (r[0xB0 + base] >> 3) & 7;
  ins.Ams = (r[0xB4 + base] >> 4) & 3;
  ins.Fms = r[0xB4 + base] & 7;
  ins.Transpose = static_cast<std::int8_t>(transpose);
  const std::uint8_t carriers = kCarriers[ins.Algorithm];
  int loudest = 127;
  for (int k = 0; k < 4; ++k)
    if (carriers & (8 >> k)) loudest = std::min(loudest, r[0x40 + kFurSlotOffset[k] + base] & 127);
  key = {static_cast<char>(r[0xB0 + base]), static_cast<char>(r[0xB4 + base] & 0x37), static_cast<char>(transpose)};
  for (int k = 0; k < 4; ++k) {
    int tl = r[0x40 + kFurSlotOffset[static_cast<std::size_t>(k)] + base] & 127;
    // The loudest carrier plays at full level; the volume column carries the rest.
    if (carriers & (8 >> k)) tl -= loudest;
    ins.Op[static_cast<std::size_t>(k)] = FurOperatorOf(r, base, k, static_cast<std::uint8_t>(tl), key);
  }
  volume = 127 - loudest;
  return ins;
}

int TFurnaceSong::AddVoice(const std::string& key, const TFurInstrument& voice) {
  const auto [it, added] = VoiceIndex.try_emplace(key, static_cast<int>(Voices.size()));
  if (added) Voices.push_back(voice);
  return it->second;
}

void TFurnaceSong::NoteOn(int channel, std::uint8_t key, std::uint8_t fine) {
  if (channel >= 0 && channel < kNoteChannels) Calls[static_cast<std::size_t>(channel)] = {TNoteCall::TKind::kOn, key, fine};
}

void TFurnaceSong::NoteOff(int channel) {
  if (channel >= 0 && channel < kNoteChannels) Calls[static_cast<std::size_t>(channel)] = {TNoteCall::TKind::kOff};
}

void TFurnaceSong::Unnamed(int channel) {
  if (channel >= 0 && channel < 6) Calls[static_cast<std::size_t>(channel)] = {TNoteCall::TKind::kUnnamed};
}

void TFurnaceSong::FmFrame(int ch) {
  TFmChannel& c = Fm[ch];
  const TNoteCall call = std::exchange(Calls[static_cast<std::size_t>(ch)], {});
  TFurCell cell;
  bool struck = false;  // a note that keys the channel on starts at this row
  const bool dac = ch == 5 && DacOn;
  const double hz = YmHz(FNum[ch], Block[ch], YmClock);
  if (dac) {
    // The DAC's hits take the channel's instrument and volume; an FM note after them sets its own.
    c.Instrument = c.Volume = -1;
    if (c.Sounding) cell.Note = TFurCell::kNoteOff;
    c.Sounding = c.Silent = c.Unnamed = false;
  } else if (call.Kind == TNoteCall::TKind::kOff) {
    // Carriers silenced under a held key end the MIDI file's note, but the chip's envelope
    // runs on: the module's note stays, at volume 0, and the MIDI file's next note is legato.
    int volume = 0;
    std::string key;
    FmVoice(ch, c.Transpose, volume, key);
    c.Silent = c.Sounding && c.KeyOn && volume == 0;
    if (!c.Silent) {
      if (c.Sounding) cell.Note = TFurCell::kNoteOff;
      c.Sounding = false;
    }
  } else if (call.Kind == TNoteCall::TKind::kNone && (c.Silent || c.Unnamed) && !c.KeyOn) {
    // The key of a silenced note, or of the chip's own, let go: the release starts where the chip's does.
    cell.Note = TFurCell::kNoteOff;
    c.Sounding = c.Silent = c.Unnamed = false;
  } else if (call.Kind == TNoteCall::TKind::kUnnamed && c.KeyOn && hz > 0) {
    // A pitch no MIDI key names (a voice of high multipliers, say, that plays a cymbal) is still
    // heard on the chip: keyed on, it is a note of the module's own on the F-number's key; a
    // sounding note whose pitch leaves the keys' range plays on, and its pitch follows. The
    // chip's key-ons strike it, not the MIDI file's strikes at every voice edit.
    if (c.Struck || !c.Sounding) {
      struck = true;
      c.Struck = false;
      if (c.Legato) {
        cell.Effects.push_back({0xEA, 0});
        c.Legato = false;
      }
      c.Note = std::clamp(static_cast<int>(std::lround(FurKeyOf(hz))) + kFurMidiOffset, 0, kFurMostNote);
      c.Transpose = 0;
      c.Sounding = true;
      cell.Note = static_cast<std::int16_t>(c.Note);
    }
    c.Silent = false;
    c.Unnamed = true;
  } else if (call.Kind == TNoteCall::TKind::kOn) {
    c.Silent = c.Unnamed = false;
    // The MIDI file's key is the lowest operator's pitch, octaves from the F-number's when no
    // operator runs at multiplier 1 (and further at the lowest F-numbers): the instrument
    // shifts the written key back by the semitones between them.
    const double midiKey = call.Key + (call.Fine - 32) / 32.0;
    const int transpose = hz > 0 ? std::clamp(static_cast<int>(std::lround(FurKeyOf(hz) - midiKey)), -96, 96) : 0;
    // A new MIDI note without a key-on since the module's last note is the chip's tone moving
    // (or its carriers raised again): a legato note keeps the envelope running.
    const bool legato = c.Sounding && !c.Struck;
    struck = !legato;
    c.Struck = false;
    if (legato != c.Legato) {
      cell.Effects.push_back({0xEA, static_cast<std::uint8_t>(legato ? 1 : 0)});
      c.Legato = legato;
    }
    c.Note = std::clamp(call.Key + kFurMidiOffset, 0, kFurMostNote);
    c.Transpose = transpose;
    c.Sounding = true;
    cell.Note = static_cast<std::int16_t>(c.Note);
  }
  if (c.Sounding) {
    int volume = 0;
    std::string key;
    const TFurInstrument voice = FmVoice(ch, c.Transpose, volume, key);
    // The fine pitch tunes the written note to the chip's, within the semitone either side it reaches.
    int fine = c.Fine;
    if (hz > 0) {
      // The chip's own note has no MIDI notes to follow its pitch: further than E5xx reaches, it slides.
      if (c.Unnamed && cell.Note < 0)
        if (const auto slide = FurSlideNote(FurKeyOf(hz) - (c.Note - kFurMidiOffset + c.Transpose), c.Note))
          cell.Effects.push_back(*slide);
      fine = FurFineFor(FurKeyOf(hz), c.Note - kFurMidiOffset + c.Transpose);
    }
    // Furnace loads an instrument at a struck note; inside a note (legato ones too) and at a
    // note of the instrument already loaded, the voice follows the chip through FM parameter
    // effects, and only the voices a note starts with become instruments.
    const auto known = VoiceIndex.find(key);
    const bool load = struck && (known == VoiceIndex.end() || known->second != c.Instrument);
    if (load) cell.Instrument = static_cast<std::int16_t>(AddVoice(key, voice));
    if (load || volume != c.Volume) cell.Volume = static_cast<std::int16_t>(volume);
    c.Volume = volume;
    if (fine != c.Fine) cell.Effects.push_back({0xE5, static_cast<std::uint8_t>(fine)});
    c.Fine = fine;
    const std::uint8_t b4 = Regs[ch / 3][0xB4 + ch % 3];
    const int pan = ((b4 & 0x80) ? 0xF0 : 0) | ((b4 & 0x40) ? 0x0F : 0);
    if (pan != c.Pan) cell.Effects.push_back({0x08, static_cast<std::uint8_t>(pan)});
    c.Pan = pan;
    if (load) {
      c.Instrument = cell.Instrument;
      c.Playing = voice;
    } else if (c.Instrument >= 0) {
      // The first channel's last rows keep room for the LFO and the song's jumps; what does
      // not fit waits for the next row.
      const std::vector<TFurEffect> edits = FurnaceVoiceEdits(c.Playing, voice);
      const std::size_t room = TFurSong::kMostEffects - cell.Effects.size() - (ch == 0 ? 3 : 0);
      const std::size_t take = std::min(edits.size(), room);
      cell.Effects.insert(cell.Effects.end(), edits.begin(), edits.begin() + static_cast<std::ptrdiff_t>(take));
      c.Playing = FurnaceVoiceAfter(c.Playing, edits, take);
    }
  } else if (c.Volume > 0 && !dac) {
    // A driver silences a note's release by taking its carriers to level 127 (often keying a
    // silent note on): the chip's release stops there, and so does the module's.
    int volume = 0;
    std::string key;
    FmVoice(ch, c.Transpose, volume, key);
    if (volume == 0) cell.Volume = static_cast<std::int16_t>(c.Volume = 0);
  }
  Rows[ch].push_back(std::move(cell));
}

int TFurnaceSong::PsgInstrument(bool noise) {
  const std::string key(1, noise ? '\2' : '\1');
  const auto [it, added] = VoiceIndex.try_emplace(key, static_cast<int>(Voices.size()));
  if (added) {
    TFurInstrument ins;
    ins.Kind = TFurInstrument::TKind::kPsg;
    ins.Name = noise ? "PSG noise" : "PSG tone";
    Voices.push_back(ins);
  }
  return it->second;
}

void TFurnaceSong::PsgFrame(int ch) {
  TPsgChannel& c = Tone[ch];
  const TNoteCall call = std::exchange(Calls[static_cast<std::size_t>(kPsgChannel + ch)], {});
  TFurCell cell;
  if (call.Kind == TNoteCall::TKind::kOff) {
    if (c.Sounding) cell.Note = TFurCell::kNoteOff;
    c.Sounding = false;
  } else if (call.Kind == TNoteCall::TKind::kOn) {
    cell.Note = static_cast<std::int16_t>(std::clamp(call.Key + kFurPsgMidiOffset, 0, kFurMostNote));
    if (!c.Sounding || c.Volume < 0) cell.Instrument = static_cast<std::int16_t>(PsgInstrument(false));
    c.Note = cell.Note;
    c.Sounding = true;
  }
  if (c.Sounding) {
    const int volume = 15 - Attenuation[ch];
    const std::uint16_t period = Period[ch] ? Period[ch] : 1024;
    const double key = FurKeyOf(PsgClock / (32.0 * period));
    if (cell.Note < 0)
      if (const auto slide = FurSlideNote(key - (c.Note - kFurPsgMidiOffset), c.Note)) cell.Effects.push_back(*slide);
    const int fine = PsgPeriods.FineFor(c.Note, period, FurFineFor(key, c.Note - kFurPsgMidiOffset));
    if (volume != c.Volume || cell.Note >= 0) cell.Volume = static_cast<std::int16_t>(volume);
    c.Volume = volume;
    if (fine != c.Fine) cell.Effects.push_back({0xE5, static_cast<std::uint8_t>(fine)});
    c.Fine = fine;
  }
  Rows[kPsgChannel + ch].push_back(std::move(cell));
}

void TFurnaceSong::NoiseFrame() {
  TPsgChannel& c = Tone[3];
  TFurCell cell;
  const int volume = 15 - Attenuation[3];
  if (volume == 0) {
    if (c.Sounding) cell.Note = TFurCell::kNoteOff;
    c.Sounding = false;
  } else {
    int note = 0, fine = 0x80;
    const int rate = NoiseReg & 3;
    const int mode = ((rate == 3) ? 0x10 : 0) | ((NoiseReg & 4) ? 1 : 0);
    if (rate == 3) {
      const std::uint16_t period = Period[2] ? Period[2] : 1024;
      PsgNoteAndFine(FurKeyOf(PsgClock / (32.0 * period)), note, fine);
      fine = PsgPeriods.FineFor(note, period, fine);
    } else {
      // The preset rates are chosen by the note's name: C, C# and D, slowest first.
      note = 108 + 2 - rate;
    }
    const bool moved = note != c.Note;
    if (!c.Sounding || moved || c.Struck) {
      cell.Note = static_cast<std::int16_t>(note);
      if (!c.Sounding || c.Volume < 0) cell.Instrument = static_cast<std::int16_t>(PsgInstrument(true));
      c.Note = note;
      c.Sounding = true;
    }
    if (volume != c.Volume || cell.Note >= 0) cell.Volume = static_cast<std::int16_t>(volume);
    c.Volume = volume;
    if (mode != c.Mode) cell.Effects.push_back({0x20, static_cast<std::uint8_t>(mode)});
    c.Mode = mode;
    if (fine != c.Fine) cell.Effects.push_back({0xE5, static_cast<std::uint8_t>(fine)});
    c.Fine = fine;
  }
  c.Struck = false;
  Rows[kPsgChannel + 3].push_back(std::move(cell));
}

void TFurnaceSong::FrameEnd() {
  for (int ch = 0; ch < 6; ++ch) FmFrame(ch);
  // The LFO is the chip's, set from the first channel's column: 10xy, x on, y the speed.
  if (Lfo != EmittedLfo) {
    Rows[0].back().Effects.push_back({0x10, static_cast<std::uint8_t>(((Lfo >> 3) << 4) | (Lfo & 7))});
    EmittedLfo = Lfo;
  }
  Fm3.Frame(Regs[0]);
  for (int ch = 0; ch < 3; ++ch) PsgFrame(ch);
  NoiseFrame();
  Dac.EndFrame(Frames());
}

TFurSong TFurnaceSong::Song(const std::string& voicePrefix) const {
  const bool loops = PassEnd > 0 && LoopFrame > 0 && LoopFrame < PassEnd && PassEnd <= Frames();
  const std::uint32_t frames = loops ? PassEnd : Frames();
  constexpr std::uint32_t kRows = TFurSong::kMostRows;
  // The intro and the loop each start an order of their own, so the jump can find the loop.
  const auto ordersOf = [](std::uint32_t n) { return (n + kRows - 1) / kRows; };
  std::uint32_t units = frames, loopUnit = loops ? LoopFrame : 0;  // rows
  std::uint32_t introOrders = loops ? ordersOf(loopUnit) : 0;
  std::uint32_t orders = std::max<std::uint32_t>(1, introOrders + ordersOf(units - loopUnit));
  // Refused before the DAC's sounds are worked out; on a beat grid the rows are counted later.
  if (orders > TFurSong::kMostOrders && !Grid)
    throw EVoxlaneError("the song is too long for a Furnace module: " + std::to_string(frames) +
                        " frames at one row each need " + std::to_string(orders) + " patterns in a row, at most " +
                        std::to_string(TFurSong::kMostOrders) + " (" + std::to_string(kMostFrames) + " frames)");
  TFurSong song;
  song.YmClock = YmClock;
  song.PsgClock = PsgClock;
  song.PatternLength = kRows;
  // Channel 3's operators, when the log plays them apart, bring their voices after the song's own.
  song.Fm3Operators = Fm3.Used();
  std::vector<TFurInstrument> voices = Voices;
  if (song.Fm3Operators) voices.insert(voices.end(), Fm3.Voices().begin(), Fm3.Voices().end());
  int fmCount = 0;
  for (const TFurInstrument& v : voices) fmCount += v.Kind == TFurInstrument::TKind::kFm;
  const int width = fmCount >= 100 ? 3 : 2;
  int fmNumber = 0;
  for (TFurInstrument v : voices) {
    if (v.Kind == TFurInstrument::TKind::kFm) v.Name = voicePrefix + " " + Digits(fmNumber++, width);
    song.Instruments.push_back(std::move(v));
  }
  // The DAC's sounds: one sample for each group of hits that play the same sound, or the
  // whole stream as one when no hits stand out; each hit a note on FM 6.
  std::vector<TFurCell> fm6 = Rows[5];
  TDacDrums dac = Dac;
  if (!dac.Bytes.empty()) {
    dac.Analyse(Frames());
    const auto addSample = [&](std::string name, std::vector<std::int8_t> data, double rate) {
      song.Samples.push_back({name, static_cast<std::uint32_t>(std::clamp(std::lround(rate), 1000L, 96000L)),
                              std::move(data)});
      TFurInstrument ins;
      ins.Kind = TFurInstrument::TKind::kSample;
      ins.Name = std::move(name);
      ins.Sample = static_cast<std::uint16_t>(song.Samples.size() - 1);
      song.Instruments.push_back(std::move(ins));
      return static_cast<std::int16_t>(song.Instruments.size() - 1);
    };
    const auto hit = [&](std::uint32_t frame, std::int16_t instrument) {
      if (frame >= fm6.size()) return;
      TFurCell& cell = fm6[frame];
      cell.Note = 108;
      cell.Instrument = instrument;
      cell.Volume = 127;
    };
    if (dac.Groups.empty()) {
      std::vector<std::int8_t> data;
      for (std::uint8_t b : dac.Bytes) data.push_back(static_cast<std::int8_t>(b - 128));
      std::size_t first = 0;
      while (first + 1 < dac.FrameStarts.size() && dac.FrameStarts[first + 1] == 0) ++first;
      const double seconds = std::max<double>(1.0, static_cast<double>(dac.FrameStarts.size() - 1 - first)) / 60.0;
      hit(static_cast<std::uint32_t>(first), addSample("DAC", std::move(data), dac.Bytes.size() / seconds));
    } else {
      std::vector<std::int16_t> groupInstrument;
      for (std::size_t g = 0; g < dac.Groups.size() && song.Samples.size() < TFurSong::kMostSamples; ++g) {
        std::vector<std::int8_t> data;
        for (std::int16_t v : dac.GroupSound(g)) data.push_back(static_cast<std::int8_t>(v / 256));
        groupInstrument.push_back(
            addSample("DAC " + Digits(static_cast<int>(g), 2), std::move(data), dac.GroupRate(g)));
      }
      for (const TDacDrumHit& h : dac.Hits)
        if (h.Group < groupInstrument.size()) hit(h.StartTick, groupInstrument[h.Group]);
    }
  }
  // The module's channels in Furnace's order: with channel 3's operators apart, they take FM 3's place.
  std::array<std::vector<TFurCell>, 4> operators;
  std::array<const std::vector<TFurCell>*, TFurSong::kMostChannels> columns{};
  for (int ch = 0; ch < TFurSong::kChannels; ++ch) columns[ch] = ch == 5 ? &fm6 : &Rows[ch];
  if (song.Fm3Operators) {
    std::rotate(columns.begin() + 3, columns.begin() + TFurSong::kChannels, columns.end());
    for (int op = 0; op < 4; ++op) {
      operators[op] = Fm3.Column(op, static_cast<int>(Voices.size()));
      columns[2 + op] = &operators[op];
    }
  }
  const int channels = song.Channels();
  TFurTempoRows tempoRows;
  if (Grid) {
    tempoRows = FurnaceTempoRows(columns, frames, loopUnit, *Grid);
    for (int ch = 0; ch < channels; ++ch) columns[ch] = &tempoRows.Columns[ch];
    units = tempoRows.Rows;
    loopUnit = tempoRows.LoopRow;
    song.Speeds = {tempoRows.Speed};
    song.TempoNumerator = static_cast<std::uint16_t>(tempoRows.Tempo.Numerator);
    song.TempoDenominator = static_cast<std::uint16_t>(tempoRows.Tempo.Denominator);
    song.HighlightA = TFurTempoRows::kRowsPerBeat;
    song.HighlightB = TFurTempoRows::kRowsPerBar;
  }
  // The first row of each order, and where its rows end. On a beat grid the first pattern of
  // the intro and of the loop ends at a bar line, so that the rest start on bars and their
  // highlights fall on beats.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  const auto split = [&](std::uint32_t from, std::uint32_t to) {
    std::uint32_t f = from;
    constexpr std::uint32_t kBar = TFurTempoRows::kRowsPerBar;
    const std::uint32_t bar = from + (tempoRows.BarPhase % kBar + kBar - from % kBar) % kBar;
    if (Grid && bar > from && bar < to) {
      spans.emplace_back(from, bar);
      f = bar;
    }
    for (; f < to; f += kRows) spans.emplace_back(f, std::min(f + kRows, to));
  };
  split(0, loopUnit);
  introOrders = static_cast<std::uint32_t>(spans.size());
  split(loopUnit, units);
  if (spans.empty()) spans.emplace_back(0, 0);
  orders = static_cast<std::uint32_t>(spans.size());
  if (orders > TFurSong::kMostOrders)
    throw EVoxlaneError("the song is too long for a Furnace module: " + std::to_string(units) +
                        " rows need " + std::to_string(orders) + " patterns in a row, at most " +
                        std::to_string(TFurSong::kMostOrders) + " (" +
                        std::to_string(TFurSong::kMostOrders * kRows) + " rows)");
  song.Orders.resize(orders);
  for (int ch = 0; ch < channels; ++ch) {
    std::map<std::vector<TFurCell>, std::uint8_t> seen;
    for (std::size_t o = 0; o < orders; ++o) {
      const auto [first, last] = spans[o];
      const std::vector<TFurCell>& all = *columns[ch];
      std::vector<TFurCell> rows(all.begin() + first, all.begin() + last);
      if (ch == 0 && !rows.empty()) {
        // A short pattern before the last moves on early; the last row of the song jumps back.
        if (o + 1 < orders && rows.size() < kRows) rows.back().Effects.push_back({0x0D, 0x00});
        if (loops && o + 1 == orders) rows.back().Effects.push_back({0x0B, static_cast<std::uint8_t>(introOrders)});
        // Without a loop the song stops with the log, not at the end of its last pattern.
        // (Furnace plays a song that runs off its last order again from the start.)
        if (!loops && o + 1 == orders && (rows.size() < kRows || Grid)) rows.back().Effects.push_back({0xFF, 0x00});
      }
      while (!rows.empty() && rows.back().Empty()) rows.pop_back();
      // Patterns whose rows repeat are written once.
      const auto [it, added] = seen.try_emplace(rows, static_cast<std::uint8_t>(song.Patterns[ch].size()));
      if (added) song.Patterns[ch].push_back({std::move(rows)});
      song.Orders[o][ch] = it->second;
    }
  }
  return song;
}

std::vector<std::uint8_t> FurnaceModuleOf(const TFurnaceSong& song, const TFurnaceTags& tags,
                                          const std::string& voicePrefix) {
  TFurSong module = song.Song(voicePrefix);
  module.Name = tags.Title;
  module.Author = tags.Author;
  module.Album = tags.Album;
  if (!tags.System.empty()) module.System = tags.System;
  return TFurnaceModule::Build(module);
}
