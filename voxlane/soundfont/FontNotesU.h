// Notes the song's SoundFont adds to the MIDI file beside the conversion's own
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../conversion/StateConvU.h"
#include "../log/ChipWriteTapU.h"
#include "../writers/SmfU.h"

// Channel events kept aside while a song replays and added to its MIDI file at the end.
class TChannelEventList {
 public:
  void NoteOn(std::int32_t time, std::uint8_t ch, std::uint8_t key) { Put(time, 0x90 | ch, key, 127); }
  void NoteOff(std::int32_t time, std::uint8_t ch, std::uint8_t key) { Put(time, 0x80 | ch, key, 0); }
  void Control(std::int32_t time, std::uint8_t ch, std::uint8_t controller, std::uint8_t value) {
    Put(time, 0xB0 | ch, controller, value);
  }
  void Program(std::int32_t time, std::uint8_t ch, std::uint8_t program) { Put(time, 0xC0 | ch, program, 0); }
  void Bend(std::int32_t time, std::uint8_t ch, std::uint8_t msb) { Put(time, 0xE0 | ch, 0, msb); }

  // Adds them all, in the order they were kept; the file keeps that order within a tick.
  void AddTo(TSmf& smf) const {
    for (const TEvent& e : Events) {
      const auto ch = static_cast<std::uint8_t>(e.Status & 0x0F);
      switch (e.Status & 0xF0) {
        case 0x80: smf.PutNoteOff(e.Time, ch, e.Data1); break;
        case 0x90: smf.PutNoteOn(e.Time, ch, e.Data1, e.Data2); break;
        case 0xB0: smf.PutControlChange(e.Time, ch, e.Data1, e.Data2); break;
        case 0xC0: smf.PutProgramChange(e.Time, ch, e.Data1); break;
        default: smf.PutPitchBend(e.Time, ch, e.Data2); break;
      }
    }
  }

 private:
  struct TEvent {
    std::int32_t Time;
    std::uint8_t Status, Data1, Data2;
  };
  void Put(std::int32_t time, int status, std::uint8_t d1, std::uint8_t d2) {
    Events.push_back({time, static_cast<std::uint8_t>(status), d1, d2});
  }
  std::vector<TEvent> Events;
};

// Notes from the chip's writes as the replay reads them, each on a preset of a bank of the
// font's own whose voices it keeps.
class TFontNotes : public TChipWriteTap {
 public:
  explicit TFontNotes(const TStateConv& session) : Session(session) {}
  void Psg(std::uint8_t) override {}

  // Adds the notes to the file; a note still sounding ends at endTime.
  virtual void AddTo(TSmf& smf, std::int32_t endTime) const = 0;
  // The voice of program p of the bank, and what the chip played beyond it; nullptr if none.
  const TKeptFmVoice* Voice(std::uint8_t program) const {
    return program < Voices.size() ? &Voices[program] : nullptr;
  }

 protected:
  // The program of a voice, known by the bytes that tell it from another: a new one after
  // the last, or the last where a bank's 128 are taken.
  int ProgramOf(const std::string& key, TKeptFmVoice voice) {
    const auto found = Programs.find(key);
    if (found != Programs.end()) return found->second;
    if (Voices.size() == 128) return 127;
    const int program = static_cast<int>(Voices.size());
    voice.Voice.Program = static_cast<std::uint8_t>(program);
    Voices.push_back(std::move(voice));
    Programs.emplace(key, program);
    return program;
  }

  // What one MIDI channel of these notes last sent; Key -1: no note sounding.
  struct TSent {
    int Key = -1, Bend = -1, Volume = -1, Pan = -1, Program = -1;
  };
  // A frame of a sounding note on ch. Where strike, the sounding key ends and the note's
  // program in bank (program(), asked for only then) is selected where it changed; pan,
  // expression and bend follow where they changed, then the struck key.
  template <class TProgram>
  void PlayFrame(std::int32_t time, std::uint8_t ch, std::uint16_t bank, TSent& sent, bool strike, int key, int bend,
                 int volume, int pan, TProgram program) {
    if (strike) {
      if (sent.Key >= 0) Events.NoteOff(time, ch, static_cast<std::uint8_t>(sent.Key));
      const int p = program();
      if (p != sent.Program) {
        Events.Control(time, ch, kCcBank, static_cast<std::uint8_t>(bank));
        Events.Program(time, ch, static_cast<std::uint8_t>(p));
        sent.Program = p;
      }
    }
    if (pan != sent.Pan) Events.Control(time, ch, kCcPan, static_cast<std::uint8_t>(pan));
    if (volume != sent.Volume) Events.Control(time, ch, kCcExpression, static_cast<std::uint8_t>(volume));
    if (bend != sent.Bend) Events.Bend(time, ch, static_cast<std::uint8_t>(bend));
    if (strike) Events.NoteOn(time, ch, static_cast<std::uint8_t>(key));
    sent.Key = key, sent.Bend = bend, sent.Volume = volume, sent.Pan = pan;
  }
  // The sounding key on ch ends, if there is one.
  void EndNote(std::int32_t time, std::uint8_t ch, TSent& sent) {
    if (sent.Key >= 0) Events.NoteOff(time, ch, static_cast<std::uint8_t>(sent.Key));
    sent.Key = -1;
  }
  // With the kept events in the file, a note still sounding at the file's end ends there.
  static void EndAt(TSmf& smf, std::int32_t endTime, std::uint8_t ch, const TSent& sent) {
    if (sent.Key >= 0) smf.PutNoteOff(endTime, ch, static_cast<std::uint8_t>(sent.Key));
  }

  static constexpr std::uint8_t kCcBank = 0, kCcPan = 10, kCcExpression = 11;
  const TStateConv& Session;
  TChannelEventList Events;

 private:
  std::map<std::string, int> Programs;
  std::vector<TKeptFmVoice> Voices;
};
