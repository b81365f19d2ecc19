// Conversion session: channel state tables, MIDI events of each tick, DAC resampling and voices
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "../chips/ChipOutputsU.h"
#include "../common/FileIoU.h"
#include "../writers/SmfU.h"
#include "../writers/FmVoiceU.h"
#include "../writers/WaveUnit.h"
#include "../writers/vm3unit.h"
#include "FrameClockU.h"
#include "NoteOnsetsU.h"
#include "SplineU.h"

// The files a finished session produces, built in memory; an empty image means "no file".
struct TConversionImages {
  std::vector<std::uint8_t> Mid;
  std::vector<std::uint8_t> Wav;
  std::vector<std::uint8_t> Vm3;
  std::vector<TFmVoice> FmVoices;  // with KeepFmVoices: the bank's FM voices, in program order
  std::vector<std::uint8_t> Sf2;
  std::vector<std::uint8_t> Fur;
  // Set in place of Mid and Wav when the files are written straight from the session's
  // events and samples; the session must outlive them.
  std::function<void(TOutputSink&)> MidStream;
  std::function<void(TOutputSink&)> WavStream;
};

// Work that joins a session's outputs once its last tick is emitted (the drum track, say).
class TSessionExtra {
 public:
  virtual ~TSessionExtra() = default;
  // Adds its events before the MIDI file is built, and any file of its own to images.
  virtual void Finish(TSmf& smf, std::uint32_t endTick, TConversionImages& images) = 0;
};

// A voice the bank gained from an FM channel: the chip's own values with the bank's
// normalisation, and what the chip played beyond them when the voice joined the bank.
struct TKeptFmVoice {
  TFmVoice Voice;
  TFmPlayExtras Extras{};
};

class TStateConv;

// A channel record's voice with its fields as they are (the bank's voices are normalised first).
TFmVoice RecordFmVoice(const TChannelState& record, std::uint8_t program);

// Told of every tick an FM channel sounds (only the song's own SoundFont listens): struck is
// set where the tick starts a MIDI note, which players keep on the program it started with.
class TFmVoiceListener {
 public:
  virtual ~TFmVoiceListener() = default;
  virtual void Sounds(const TStateConv& session, int channel, bool struck) = 0;
};

// Told of every note the MIDI file starts and of every note it ends with none after it, as the
// tick's events are decided (the Furnace module plays the same notes). key is the MIDI key,
// fine the pitch around it in 1/32 semitone (32 on the key).
class TNoteListener {
 public:
  virtual ~TNoteListener() = default;
  virtual void NoteOn(int channel, std::uint8_t key, std::uint8_t fine) = 0;
  virtual void NoteOff(int channel) = 0;
  // An FM channel whose key is not off and whose carriers are heard, at a pitch no MIDI key
  // names (above the highest key, below the lowest, or none yet): the MIDI file has no note there.
  virtual void Unnamed(int channel) = 0;
};

class TStateConv : public TChipOutputs {
 public:
  static constexpr int kDacBlockSamples = 273;
  static constexpr int kMaxVoices = 126;

  TStateConv();
  TStateConv(const TStateConv&) = delete;
  TStateConv& operator=(const TStateConv&) = delete;

  // Clears the outputs, adds tempo and the set-up events of all sixteen channels, resets the
  // tables; from here on the DAC capture keeps its bytes when OptDacToWave is set.
  void Start(std::uint16_t bpm);
  // The same start, with the tempo events of a frame clock in place of the whole-number tempo.
  void Start(std::span<const TTempoMark> tempo);
  // Puts tempo[0] in place of the tempo at tick 0 (which stays first in the file) and adds
  // the later marks as tempo events of their own.
  void ReplaceTempo(std::span<const TTempoMark> tempo);
  // Title of the log as a text event at tick 0.
  void SetTitle(std::span<const std::uint8_t> text);
  // Resamples the DAC bytes of the tick (when captured), then emits the events of Tick + 1.
  void AdvanceTick();
  // As AdvanceTick, but the events go to the tick given, for clocks that place frames themselves.
  void AdvanceTo(std::uint32_t tick);
  // Ends every note and builds the output files in memory.
  TConversionImages FinishImages();
  // FinishImages in two steps, so the events can be moved in between: the closing advance...
  void CloseNotes();
  // ...and the files built from the events as they stand.
  TConversionImages BuildImages();
  // As BuildImages, but the MIDI and WAVE files are left to MidStream and WavStream, to be
  // written while this session still lives.
  TConversionImages BuildStreamedImages();
  // Ends every note and writes the ".mid" file, and ".wav" / ".vm3" as the options ask;
  // all of them or none.
  void Finish(const std::filesystem::path& fileName);

  // Events of the current tick from the differences between CurState and EmittedState. Only
  // the records changed since the last tick are looked at, and those still waiting for a
  // program: a record nobody changed equals what was emitted for it.
  void EmitTick();
  // Fills VoiceScratch with the voice of a channel record, normalised for lookup.
  void ExtractVoice(int channel);

  // The voice a channel's record holds now, normalised as the bank's voices are.
  TFmVoice HeldFmVoice(int channel) const;
  // The voice the chip holds on FM channel 0-5 (HeardFm, kept for the song's own SoundFont),
  // normalised so, under the channel's program.
  TFmVoice HeardFmVoice(int channel) const;

  // Rewrites a one-semitone step as a bend of the emitted note when the fine pitches allow.
  static void BendPriority(std::uint8_t& note, std::uint8_t& fine, std::uint8_t emittedNote,
                           std::uint8_t step, std::uint8_t emittedFine);

  TSpline Spline;
  std::uint8_t VoiceCount = 0;  // voices appended so far; the number of the next one
  TSmf Smf;
  TWaveFile Wave;
  TVm3 VoiceBank;
  // First knot of the next DAC block: the unscaled last knot of the last block that had bytes.
  double LastDacKnot = 0.0;
  // Tick advances before the DAC was first seen in use; each becomes a silent block then.
  std::uint64_t DacIdleBlocks = 0;
  TVm3Voice VoiceScratch{};
  TChannelState EmittedState[kChannelCount]{};
  std::uint32_t Tick = 0;
  bool ExtraMode = false;
  bool OptPitchBend = false;
  bool OptPanpot = false;
  bool OptDacToWave = false;
  bool OptProgramChange = false;
  bool OptBendPriority = false;
  // A pitch that moves without a new key-on plays as one held note: the legato switch on
  // each FM and PSG tone channel, and the new note starts before the old one ends.
  bool OptLegato = false;
  // Keep each voice the bank gains from an FM channel, for the voice files and the SoundFont.
  bool KeepFmVoices = false;
  std::vector<TKeptFmVoice> FmVoices;  // with KeepFmVoices, in program order
  std::int32_t TickStep = 0;
  TSessionExtra* Extra = nullptr;  // not owned
  // When set, every note that EmitTick starts is added here with its level.
  TNoteOnsets* OnsetTap = nullptr;
  TFmVoiceListener* VoiceListener = nullptr;  // not owned
  TNoteListener* NoteListener = nullptr;      // not owned

 private:
  void DacStep();
  void ChooseProgram(TChannelState& cur, int channel);
  std::vector<double> Knots;  // reused for every DAC block
  std::vector<TSpline::TPlaces> DacPlaces;           // a block's sample positions, by byte count
  TSpline::TPlaces DacPlacesOther;                   // the same for a count past those kept
  std::array<double, kDacBlockSamples> DacValues{};  // the curve at those positions
  TConversionImages ExtraImages;  // the files Extra made when the notes closed
  TSmfEvent* TempoEvent = nullptr;  // the tempo at tick 0, owned by Smf
};
