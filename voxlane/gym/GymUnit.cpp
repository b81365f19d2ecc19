// GYM log reader and frame clock: replays a log into the chip models and drives one conversion
#include "GymUnit.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <system_error>

#include "../chips/SndSN76489U.h"
#include "../chips/SndYM2612U.h"
#include "../common/FileIoU.h"
#include "../common/MemoryU.h"
#include "../conversion/SongTagsU.h"
#include "../drums/DrumTrackU.h"
#include "../log/GymCommandsU.h"
#include "../log/GymxFieldsU.h"
#include "../soundfont/VoiceFontU.h"
#include "../furnace/FurnaceSongU.h"
#include "../stems/StemFilesU.h"
#include "../writers/SmfTracksU.h"

// The tick a frame lands on depends on how the quotient rounds: only the 64-bit mantissa of
// the x87 type gives the figures that existing conversions were made with.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the frame clock needs the x87 80-bit extended type for long double");

namespace {

constexpr std::size_t kPumpInterval = 4096;  // commands between two event-processing calls
constexpr std::uint8_t kMetaMarker = 0x06;

std::uint32_t GetLe32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

bool HasGymxHeader(std::span<const std::uint8_t> file) { return StartsWith(file, "GYMX"); }

void InflateInto(std::span<const std::uint8_t> body, std::uint32_t expected, std::vector<std::uint8_t>& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw EVoxlaneLoadError("cannot start inflating the packed GYMX log");
  struct TEnd {
    z_stream* zs;
    ~TEnd() { inflateEnd(zs); }
  } end{&zs};

  // Grow with what really comes out, so a lying size field costs no memory; stop one
  // byte past the promised size, which is enough to know it lied.
  const std::size_t limit = static_cast<std::size_t>(expected) + 1;
  out.clear();
  const std::size_t first = std::min<std::size_t>(limit, std::max<std::size_t>(body.size() * 4, 65536));
  ReserveLarge(out, first);
  out.resize(first);
  zs.next_in = const_cast<Bytef*>(body.data());
  std::size_t fedIn = 0;
  std::size_t produced = 0;
  int rc = Z_OK;
  while (true) {
    if (produced == out.size()) {
      if (out.size() == limit) break;
      ReserveLarge(out, std::min(limit, out.size() * 2));
      out.resize(std::min(limit, out.size() * 2));
    }
    const std::size_t inChunk = std::min<std::size_t>(body.size() - fedIn, 1u << 30);
    const std::size_t outChunk = std::min<std::size_t>(out.size() - produced, 1u << 30);
    zs.next_in = const_cast<Bytef*>(body.data() + fedIn);
    zs.avail_in = static_cast<uInt>(inChunk);
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(outChunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    fedIn += inChunk - zs.avail_in;
    produced += outChunk - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR)
      throw EVoxlaneLoadError(std::string("the packed GYMX log is damaged (") + (zs.msg ? zs.msg : "bad data") + ")");
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc == Z_BUF_ERROR && zs.avail_out != 0 && fedIn == body.size())
      throw EVoxlaneLoadError("the packed GYMX log is cut off: its compressed data ends early");
  }
  if (produced != expected)
    throw EVoxlaneLoadError("the packed GYMX log inflates to " +
                            (produced > expected ? "more than " + std::to_string(expected)
                                                 : std::to_string(produced)) +
                            " bytes, but its header says " + std::to_string(expected));
  out.resize(produced);
}

}  // namespace

std::string RecogniseNonGym(std::span<const std::uint8_t> file) {
  // Both go through pakturn; named here as the one command a user can type.
  if (StartsWith(file, "Vgm "))
    return "this is a VGM log, not a GYM log: convert it with pakturn first, in one step: "
           "pakturn -c FILE.vgm | voxlane --name NAME -";
  if (file.size() >= 2 && file[0] == 0x1F && file[1] == 0x8B)
    return "this is a gzip-compressed file (such as a .vgz), not a GYM log: convert it with pakturn first, "
           "in one step: pakturn -c FILE.vgz | voxlane --name NAME -";
  if (StartsWith(file, "S98")) return "this is an S98 log, not a GYM log";
  return {};
}

std::span<const std::uint8_t> GymCommandData(std::span<const std::uint8_t> file,
                                             std::vector<std::uint8_t>& storage) {
  if (!HasGymxHeader(file)) return file;
  if (file.size() < TGymLayout::kHeaderSize)
    throw EVoxlaneLoadError("the GYMX header is cut off: " + std::to_string(file.size()) + " bytes of " +
                            std::to_string(TGymLayout::kHeaderSize));
  const std::uint32_t packed = GetLe32(file, TGymLayout::kPackedSizeOffset);
  std::span<const std::uint8_t> body = file.subspan(TGymLayout::kHeaderSize);
  if (packed == 0) return body;
  if (packed > TGymLayout::kMaxInflatedSize)
    throw EVoxlaneLoadError("the packed GYMX log claims " + std::to_string(packed) +
                            " bytes of commands; at most " + std::to_string(TGymLayout::kMaxInflatedSize) +
                            " are accepted");
  InflateInto(body, packed, storage);
  return storage;
}

std::string SongName(std::span<const std::uint8_t> file, const std::filesystem::path& fileName) {
  if (HasGymxHeader(file) && file.size() >= TGymLayout::kHeaderSize) {
    const std::string title = ReadGymxFields(file).Title;
    const auto first = title.find_first_not_of(' ');
    if (first != std::string::npos) return title.substr(first, title.find_last_not_of(' ') - first + 1);
  }
  return fileName.stem().string();
}

std::uint32_t TGymFormat::FrameToTick(std::uint32_t frames, std::uint32_t framesPerBar, std::uint32_t scale,
                                      std::uint32_t barLength) {
  // Each step rounded to the 64-bit mantissa, in exactly this order.
  volatile long double a = static_cast<long double>(frames) / static_cast<long double>(framesPerBar);
  a = a * 192.0L;
  volatile long double b = 192.0L / static_cast<long double>(barLength);
  a = a * b;
  a = a * static_cast<long double>(scale);
  const long double whole = std::trunc(static_cast<long double>(a));
  // Beyond 32 bits the tick counter wraps, as an unsigned 32-bit counter does.
  if (!(whole < 18446744073709551616.0L) || whole < 0) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole));
}

std::filesystem::path TGymFormat::ExePath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::path(".") / "";
  return exe.parent_path() / "";
}

TGymOutputPaths TGymFormat::OutputPathsFor(const std::filesystem::path& fileName) const {
  std::filesystem::path mid = ChangeFileExt(fileName, ".mid");
  if (!Options.OutputDir.empty()) mid = Options.OutputDir / mid.filename();
  return {mid, ChangeFileExt(mid, ".wav"), ChangeFileExt(mid, ".vm3"), ChangeFileExt(mid, ".sf2"),
          ChangeFileExt(mid, ".fur")};
}

namespace {

// Frame clock and replay position carried from one pass of a log to the next.
struct TReplayState {
  std::uint32_t Frames = 0;
  std::uint32_t LastTick = 0;
  bool ClockStarted = false;
  std::size_t UntilPump = kPumpInterval;
};

// Plays commands into the chip models; the frame clock goes on from where state left it.
// Without a clock, frames land on ticks as the bar length gives them.
void PlayCommands(TGymFormat& gym, TStateConv& session, TSndYM2612& ym, TSndSN76489& psg,
                  std::span<const std::uint8_t> commands, TReplayState& state, TDrumTrack* drums,
                  const TFrameClock* clock, TChipWriteTap* tap) {
  const std::uint8_t* data = commands.data();
  const std::size_t size = commands.size();
  const bool dacToWave = gym.Options.DacToWave;
  const bool noiseElsewhere = drums || gym.Options.SoundFont;
  const std::uint32_t barLength = gym.Options.BarLengthOrDefault();
  std::size_t pos = 0;
  std::uint32_t frames = state.Frames;
  std::uint32_t lastTick = state.LastTick;
  bool clockStarted = state.ClockStarted;
  std::size_t untilPump = state.UntilPump;
  const bool pumping = static_cast<bool>(gym.ProcessEvents);
  constexpr auto kPort0 = static_cast<std::uint8_t>(TGymCommand::kYm2612Port0);
  constexpr auto kPort1 = static_cast<std::uint8_t>(TGymCommand::kYm2612Port1);
  // A log that streams samples is mostly DAC writes in a row. takeRun hands the YM2612 writes
  // after pos to take while wanted accepts their register, each one still counted towards the
  // next event-processing call, and stops short of that call for the main loop to make.
  const auto takeRun = [&](auto wanted, auto take) {
    while (size - pos >= 3 && (data[pos] == kPort0 || data[pos] == kPort1) && wanted(data[pos + 1])) {
      if (pumping) {
        if (untilPump == 1) break;
        --untilPump;
      }
      take(data[pos], data[pos + 2]);
      pos += 3;
    }
  };
  const auto isDacWrite = [](std::uint8_t reg) { return reg == kDacDataRegister || reg == kDacEnableRegister; };
  while (pos < size) {
    if (gym.ProcessEvents && --untilPump == 0) {
      untilPump = kPumpInterval;
      gym.ProcessEvents(pos, size);
    }
    const std::uint8_t c = data[pos++];
    switch (static_cast<TGymCommand>(c)) {
      case TGymCommand::kFrameEnd: {
        ++frames;
        if (clock) {
          // A clock may put the first frame at tick 0, beside the set-up events.
          const std::uint32_t tick = clock->TickOf(frames);
          if (drums) drums->EndFrame(tick);
          if (!clockStarted || tick > lastTick) {
            clockStarted = true;
            lastTick = tick;
            session.AdvanceTo(tick);
          }
        } else {
          const std::uint32_t tick = TGymFormat::FrameToTick(frames, TGymFormat::kFramesPerBar, 1, barLength);
          // The frame's writes land a tick after it (below); its drums land with them.
          if (drums) drums->EndFrame(tick + 1);
          // Frames that do not reach a new tick keep their writes for the next one that does.
          if (tick > lastTick) {
            lastTick = tick;
            session.Tick = tick;
            session.AdvanceTick();
          }
        }
        // After the session's tick, so the tap's frame holds the notes the tick decided.
        if (tap) tap->FrameEnd();
        break;
      }
      case TGymCommand::kYm2612Port0:
      case TGymCommand::kYm2612Port1: {
        if (size - pos < 2) {  // a write cut off by the end of the log is not applied
          pos = size;
          break;
        }
        const std::uint8_t reg = data[pos];
        const std::uint8_t value = data[pos + 1];
        pos += 2;
        if (tap) tap->Ym(static_cast<std::uint8_t>(c - 1), reg, value);
        if (drums && reg == kDacDataRegister) drums->DacByte(value);
        // Without DAC capture the sample stream would only cost time; with no drums listening
        // nothing reads it, so a run of it is passed over.
        if (!dacToWave && isDacWrite(reg)) {
          if (!drums && !tap) takeRun(isDacWrite, [](std::uint8_t, std::uint8_t) {});
          break;
        }
        if (reg == kDacDataRegister) {
          ym.WriteDacSample(session, static_cast<std::uint8_t>(c - 1), value);
          if (!drums && !tap)
            takeRun([](std::uint8_t r) { return r == kDacDataRegister; },
                    [&](std::uint8_t command, std::uint8_t sample) {
                      ym.WriteDacSample(session, static_cast<std::uint8_t>(command - 1), sample);
                    });
          break;
        }
        ym.Write(session, static_cast<std::uint8_t>(c - 1), reg, value);
        break;
      }
      case TGymCommand::kSn76489: {
        if (pos >= size) break;
        const std::uint8_t value = data[pos++];
        if (tap) tap->Psg(value);
        psg.Write(session, 0, value, value);
        if (drums) drums->PsgWrite(value);
        // The noise plays on channel 10 with the drums, and as the song's SoundFont's own
        // notes without them.
        if (noiseElsewhere) TDrumTrack::SilenceNoiseRecord(session);
        break;
      }
      default:
        ++pos;  // unknown commands carry one byte
        break;
    }
  }
  state.Frames = frames;
  state.LastTick = lastTick;
  state.ClockStarted = clockStarted;
  state.UntilPump = untilPump;
}

}  // namespace

std::uint32_t TGymFormat::Replay(TStateConv& session, std::span<const std::uint8_t> commands,
                                 const TGymLoopPlan& loop, TDrumTrack* drums, const TFrameClock* clock,
                                 TChipWriteTap* tap) {
  TSndYM2612 ym;
  TSndSN76489 psg;
  ym.SetClock(kYm2612Clock);
  psg.SetClock(kSn76489Clock);
  ym.PitchWithoutMultipliers = session.OptProgramChange && session.ExtraMode;
  ym.AsHeard = Options.SoundFont;
  psg.InitPsgVoices(session);

  TReplayState state;
  PlayCommands(*this, session, ym, psg, commands, state, drums, clock, tap);
  // The chips keep their state from one pass to the next, as the hardware would when a
  // player jumps back to the loop point.
  if (loop.Loops)
    for (std::uint32_t pass = 1; pass < loop.Passes; ++pass)
      PlayCommands(*this, session, ym, psg, commands.subspan(loop.LoopOffset), state, drums, clock, tap);
  if (ProcessEvents) ProcessEvents(commands.size(), commands.size());
  return state.Frames;
}

void TGymFormat::PlaceOnFoundBeat(TStateConv& session, std::uint32_t frames, const TNoteOnsets& onsets) {
  FoundBeat = TBeatFinder::Find(onsets.Onsets);
  std::unique_ptr<TBeatClock> beat;
  if (FoundBeat.Found)
    beat = std::make_unique<TBeatClock>(static_cast<std::uint32_t>(std::llround(FoundBeat.Period / 60.0 * 1e6)),
                                        FoundBeat.FirstBeat);
  // The tick a frame end would have had in a conversion made on the chosen clock directly.
  const auto tickOf = [&](std::uint32_t frameEnds) -> std::int64_t {
    if (frameEnds == 0) return 0;
    return beat ? beat->TickOf(frameEnds)
                : std::int64_t{FrameToTick(frameEnds, kFramesPerBar, 1, Options.BarLengthOrDefault())} + 1;
  };
  // On the frame-count clock the events of frame end F are at tick F and the closing events
  // two ticks after the last frame end; on the chosen clock too they come two ticks after
  // the last frame end's tick.
  const std::int64_t lastTick = tickOf(frames);
  const auto clamp = [](std::int64_t t) { return static_cast<std::int32_t>(std::min<std::int64_t>(t, INT32_MAX)); };
  session.Smf.Retime([&](std::int32_t t) -> std::int32_t {
    if (t <= 0) return t;
    const auto frameEnds = static_cast<std::uint32_t>(t);
    if (frameEnds <= frames) return clamp(tickOf(frameEnds));
    return clamp(lastTick + (frameEnds - frames));
  });
  if (!beat) return;
  session.ReplaceTempo(beat->TempoMap());
  char text[64];
  std::snprintf(text, sizeof text, "tempo %.2f BPM (auto)", 60000000.0 / beat->MicrosPerQuarter());
  session.Smf.AddMeta(0, 1, std::string_view(text));
}

TConversionImages TGymFormat::ConvertImage(std::span<const std::uint8_t> file, bool extraMode) {
  if (std::string why = RecogniseNonGym(file); !why.empty()) throw EVoxlaneLoadError(why);
  std::vector<std::uint8_t> inflated;
  KitName.clear();
  return ConvertCommands(file, GymCommandData(file, inflated), extraMode);
}

TConversionImages TGymFormat::ConvertCommands(std::span<const std::uint8_t> file,
                                              std::span<const std::uint8_t> commands, bool extraMode,
                                              bool streamed) {
  // Options built by hand get the refusals the command line and the window give.
  if (std::string why = CheckConvertOptions(Options); !why.empty()) throw EVoxlaneError(why);
  const TConvertOptions& o = Options;
  const std::uint32_t barLength = o.BarLengthOrDefault();
  // Shared with the images' writers when the files are written straight from it.
  const auto sessionOwner = std::make_shared<TStateConv>();
  TStateConv& session = *sessionOwner;
  session.ExtraMode = extraMode;
  session.OptPitchBend = o.PitchBend;
  session.OptBendPriority = o.BendPriority;
  session.OptPanpot = o.Panpot;
  session.OptDacToWave = o.DacToWave;
  session.OptProgramChange = o.ProgramChange;
  session.OptLegato = o.Legato;
  session.KeepFmVoices = o.VoiceFormats.Any() || o.SoundFont;
  // The densest logs give about one event for every three bytes; reserving more than that
  // costs only address space, while growing a long list copies it again and again. The cap
  // keeps a huge log from asking for gigabytes of address space up front.
  constexpr std::size_t kMostReservedEvents = std::size_t{1} << 24;
  session.Smf.Reserve(std::min(commands.size() / 2 + 256, kMostReservedEvents));
  const bool ownClock = o.Clock && !o.TempoAuto;
  if (ownClock)
    session.Start(o.Clock->TempoMap());
  else
    session.Start(static_cast<std::uint16_t>(GetTempo()));
  const TGymxFields fields = ReadGymxFields(file);
  std::string title = fields.Title;
  if (HasGymxHeader(file))
    session.SetTitle(std::span(reinterpret_cast<const std::uint8_t*>(title.data()), title.size()));
  // The emulator's name says nothing about the song and is left out.
  if (o.Tags) AddSongTags(session.Smf, {fields.Title, fields.Game, fields.Publisher, fields.DumpedBy, fields.Comment});
  TGymLoopPlan loop;  // played once
  if (o.LoopPasses > 0) loop = PlanGymLoop(commands, fields.LoopStart, o.LoopPasses);
  std::optional<TDrumTrack> drums;
  if (title.empty() && (o.Drums || o.SoundFont || o.Furnace))
    title = KitName.empty() ? std::string("voxlane") : KitName;
  if (o.Drums) {
    // The song's own SoundFont holds the drum kit too, so the drum track writes none itself.
    drums.emplace(false, title);
    session.Extra = &*drums;
  }
  std::optional<TVoiceFont> font;
  if (o.SoundFont) {
    font.emplace(session, title, drums ? &*drums : nullptr);
    font->Threads = o.RenderThreads;
    font->TicksAreFrames = o.TempoAuto;
    session.Extra = &*font;
    session.VoiceListener = &font->Heard;
  }
  TDrumTrack* const drumTrack = drums ? &*drums : nullptr;
  std::optional<TFurnaceSong> furnace;
  if (o.Furnace) {
    furnace.emplace(kYm2612Clock, kSn76489Clock);
    if (loop.Loops) furnace->SetLoop(loop.LoopFrame, loop.FrameCount);
    session.NoteListener = &*furnace;
  }
  // The module and the font's own notes follow the chip's writes as the replay reads them.
  TChipWriteTap* tap = furnace ? &*furnace : nullptr;
  std::optional<TChipWriteTapPair> taps;
  if (font) tap = tap ? &taps.emplace(*tap, font->Tap()) : &font->Tap();
  // Where the loop starts and where its first pass ends, on the clock the events are placed by.
  const auto addLoopMarks = [&](const TFrameClock* clock) {
    if (!loop.Loops) return;
    const auto tickOf = [&](std::uint32_t frame) {
      // Without a clock the events of a frame carry its tick plus one, and so do the marks.
      return static_cast<std::int32_t>(clock ? clock->TickOf(frame)
                                             : FrameToTick(frame, kFramesPerBar, 1, barLength) + 1);
    };
    session.Smf.AddMeta(tickOf(loop.LoopFrame), kMetaMarker, "loopStart");
    session.Smf.AddMeta(tickOf(loop.FrameCount), kMetaMarker, "loopEnd");
  };

  TConversionImages images;
  if (!o.TempoAuto) {
    const TFrameClock* clock = ownClock ? o.Clock.get() : nullptr;
    Replay(session, commands, loop, drumTrack, clock, tap);
    addLoopMarks(clock);
    session.CloseNotes();
    images = streamed ? session.BuildStreamedImages() : session.BuildImages();
  } else {
    // One replay on a clock of one tick per frame; the beat is found in its notes and the
    // events are moved onto it.
    const TFrameCountClock frameCount;
    TNoteOnsets onsets;
    session.OnsetTap = &onsets;
    const std::uint32_t frames = Replay(session, commands, loop, drumTrack, &frameCount, tap);
    addLoopMarks(&frameCount);
    session.CloseNotes();
    session.OnsetTap = nullptr;
    // The drum track's notes join the session's at its close; they are onsets too.
    if (drumTrack)
      session.Smf.ForEachChannelEvent([&](std::int32_t time, std::uint8_t status, std::uint8_t, std::uint8_t velocity) {
        if (status == (0x90 | TDrumTrack::kDrumChannel) && velocity > 0 && time > 0)
          onsets.Add(static_cast<std::uint32_t>(time), velocity);
      });
    PlaceOnFoundBeat(session, frames, onsets);
    images = streamed ? session.BuildStreamedImages() : session.BuildImages();
  }
  if (o.Tracks) images.Mid = SplitIntoChannelTracks(images.Mid);
  if (furnace) {
    // A beat grid, given or found, puts the module's rows on its sixteenth notes.
    if (const auto* beat = dynamic_cast<const TBeatClock*>(ownClock ? o.Clock.get() : nullptr))
      furnace->SetRowGrid({beat->MicrosPerQuarter() * 60e-6, beat->PickupMicros() * 60e-6});
    else if (o.TempoAuto && FoundBeat.Found)
      furnace->SetRowGrid({FoundBeat.Period, FoundBeat.FirstBeat});
    // A GYMX log names its game and publisher; its emulator field is the dumper's, not a system.
    images.Fur = FurnaceModuleOf(*furnace, {fields.Title, fields.Publisher, fields.Game, {}}, title);
  }
  // The writers run after this returns: they keep the session alive.
  for (std::function<void(TOutputSink&)>* stream : {&images.MidStream, &images.WavStream})
    if (*stream) *stream = [sessionOwner, write = std::move(*stream)](TOutputSink& sink) { write(sink); };
  return images;
}

namespace {

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec, aError, bError;
  const bool aThere = std::filesystem::exists(a, aError);
  const bool bThere = std::filesystem::exists(b, bError);
  if (aThere && bThere) {
    const bool same = std::filesystem::equivalent(a, b, ec);
    if (!ec) return same;
  } else if (aError || bError) {
    // Not known to be there or not: the resolved paths decide.
  } else if (aThere != bThere) {
    return false;  // a file that is there and a path that leads nowhere are not one file
  } else {
    // Neither is there yet: resolving a path keeps the name it ends in, so two names differ
    // whatever their folders resolve to, and resolving costs a system call per folder.
    const std::filesystem::path na = a.lexically_normal().filename(), nb = b.lexically_normal().filename();
    const auto plain = [](const std::filesystem::path& n) { return !n.empty() && n != "." && n != ".."; };
    if (plain(na) && plain(nb) && na != nb) return false;
  }
  const std::filesystem::path ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ec);
  if (ec) return false;
  const std::filesystem::path cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), ec);
  if (ec) return false;
  return ca == cb;
}

}  // namespace

std::int32_t TGymFormat::Convert(const std::filesystem::path& fileName) {
  LastError.clear();
  const std::unique_ptr<TInputFile> input = TInputFile::Open(fileName);
  return ConvertLoaded(input->Bytes(), fileName);
}

std::int32_t TGymFormat::ConvertLoaded(std::span<const std::uint8_t> file, const std::filesystem::path& fileName) {
  LastError.clear();
  if (std::string why = RecogniseNonGym(file); !why.empty()) throw EVoxlaneLoadError(why);
  // Unpacking problems are load failures and must be known before anything is written.
  std::vector<std::uint8_t> inflated;
  const std::span<const std::uint8_t> commands = GymCommandData(file, inflated);

  try {
    std::error_code ec;
    const TConvertOptions& o = Options;
    const bool extraMode = o.ExtraMode || std::filesystem::exists(ExePath() / kExtraModeMarker, ec);
    const TGymOutputPaths out = OutputPathsFor(fileName);
    const auto refuse = [&](const std::filesystem::path& output) {
      LastError = "the output " + output.string() + " would overwrite the input; rename the input first";
      return -1;
    };
    if (SameFile(out.Mid, fileName)) return refuse(out.Mid);
    if (o.DacToWave && SameFile(out.Wav, fileName)) return refuse(out.Wav);
    if (o.ProgramChange && extraMode && SameFile(out.Vm3, fileName)) return refuse(out.Vm3);
    if (o.SoundFont && SameFile(out.Sf2, fileName)) return refuse(out.Sf2);
    KitName = SongName(file, fileName);

    // The split into tracks needs the whole format-0 file in memory; every other MIDI and
    // WAVE file goes from the session to its file through a small buffer.
    TConversionImages images = ConvertCommands(file, commands, extraMode, !o.Tracks);
    std::vector<TPendingOutput> outputs;
    outputs.push_back({out.Mid, std::move(images.Mid), {}, std::move(images.MidStream)});
    if (images.WavStream)
      outputs.push_back({out.Wav, {}, kWaveCreateError, std::move(images.WavStream)});
    else if (!images.Wav.empty())
      outputs.push_back({out.Wav, std::move(images.Wav), kWaveCreateError});
    if (!images.Vm3.empty()) outputs.push_back({out.Vm3, std::move(images.Vm3), {}});
    for (TPendingOutput& voiceFile :
         BuildVoiceFiles(o.VoiceFormats, images.FmVoices, out.Mid, KitName)) {
      if (SameFile(voiceFile.Path, fileName)) return refuse(voiceFile.Path);
      outputs.push_back(std::move(voiceFile));
    }
    if (!images.Sf2.empty()) outputs.push_back({out.Sf2, std::move(images.Sf2), {}});
    if (o.Furnace) {
      if (SameFile(out.Fur, fileName)) return refuse(out.Fur);
      outputs.push_back({out.Fur, std::move(images.Fur), {}});
    }
    if (o.Stems) {
      // The same passes as the MIDI file's, from the log's first frame, its time 0.
      TGymLoopPlan loop;
      if (o.LoopPasses > 0) loop = PlanGymLoop(commands, ReadGymxFields(file).LoopStart, o.LoopPasses);
      std::function<void(std::uint64_t, std::uint64_t)> progress;
      if (ProcessEvents)
        progress = [this](std::uint64_t done, std::uint64_t total) {
          ProcessEvents(static_cast<std::size_t>(done), static_cast<std::size_t>(total));
        };
      for (TPendingOutput& stem : StemFiles(TStemRender::Render(commands, loop, o.RenderThreads, progress), out.Mid)) {
        if (SameFile(stem.Path, fileName)) return refuse(stem.Path);
        outputs.push_back(std::move(stem));
      }
    }
    WriteFilesAtomically(outputs);
    return 0;
  } catch (const EVoxlaneError& e) {
    LastError = e.what();
  } catch (const std::bad_alloc&) {
    LastError = "out of memory";
  } catch (const std::exception& e) {
    LastError = e.what();
  }
  return -1;
}
