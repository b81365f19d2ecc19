// Format-1 MIDI file from a format-0 one: one track for the song, one per sounding channel
#include "SmfTracksU.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "../common/FileIoU.h"
#include "../common/MemoryU.h"

namespace {

constexpr std::size_t kHeaderChunkSize = 14;  // "MThd", length 6, format, tracks, division
constexpr std::size_t kTrackStart = kHeaderChunkSize + 8;  // after "MTrk" and its length
constexpr std::uint8_t kStatusNoteOn = 0x90;
constexpr std::uint8_t kStatusSysEx = 0xF0;
constexpr std::uint8_t kStatusMeta = 0xFF;
constexpr std::uint8_t kMetaTrackName = 0x03;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
constexpr int kSongTrack = 16;  // index of track 1 among the per-channel lists

[[noreturn]] void Malformed(const std::string& what) {
  throw EVoxlaneError("cannot split the MIDI file into tracks: " + what);
}

// One event of the input: its absolute tick and where its bytes (after the delta) lie.
struct TSpan {
  std::uint32_t Tick;
  std::size_t Begin;
  std::size_t End;
};

class TTrackReader {
 public:
  explicit TTrackReader(std::span<const std::uint8_t> bytes) : Bytes(bytes) {}

  std::uint8_t Byte() {
    if (Pos >= Bytes.size()) Malformed("the track ends inside an event");
    return Bytes[Pos++];
  }
  std::uint32_t VarLen() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t b = Byte();
      value = (value << 7) | (b & 0x7Fu);
      if ((b & 0x80) == 0) return value;
    }
    Malformed("a variable-length number is longer than four bytes");
  }
  void Skip(std::size_t count) {
    if (Bytes.size() - Pos < count) Malformed("an event's data runs past the track");
    Pos += count;
  }
  std::size_t Pos = kTrackStart;

 private:
  std::span<const std::uint8_t> Bytes;
};

// Appends one track chunk: the events in order (an optional name first), then the end.
void AppendTrack(TArrayOfByte& out, std::span<const std::uint8_t> input, const std::vector<TSpan>& events,
                 const std::string& name, std::uint32_t endTick) {
  out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
  const std::size_t lengthAt = out.size() - 4;
  if (!name.empty()) {
    out.insert(out.end(), {0, kStatusMeta, kMetaTrackName});
    AppendVarLen(out, static_cast<std::uint32_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
  }
  std::uint32_t last = 0;
  for (const TSpan& e : events) {
    AppendVarLen(out, e.Tick - last);
    last = e.Tick;
    out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(e.Begin),
               input.begin() + static_cast<std::ptrdiff_t>(e.End));
  }
  AppendVarLen(out, endTick - last);
  out.insert(out.end(), {kStatusMeta, kMetaEndOfTrack, 0});
  const auto length = static_cast<std::uint32_t>(out.size() - lengthAt - 4);
  for (int i = 0; i < 4; ++i) out[lengthAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
}

}  // namespace

std::string ChannelTrackName(int channel) {
  if (channel >= 0 && channel <= 5) return "FM " + std::to_string(channel + 1);
  if (channel >= 6 && channel <= 8) return "PSG " + std::to_string(channel - 5);
  if (channel == 9) return "Drums";
  if (channel == 15) return "PSG noise";
  return "Channel " + std::to_string(channel + 1);
}

TArrayOfByte SplitIntoChannelTracks(std::span<const std::uint8_t> in) {
  if (in.size() < kTrackStart || std::string_view(reinterpret_cast<const char*>(in.data()), 4) != "MThd" ||
      std::string_view(reinterpret_cast<const char*>(in.data()) + kHeaderChunkSize, 4) != "MTrk" || in[9] != 0)
    Malformed("expected a format-0 file");

  // Each event goes to its channel's list or to the song's; the lists keep the input's order.
  std::array<std::vector<TSpan>, kSongTrack + 1> lists;
  std::array<bool, kSongTrack> hasNote{};
  TTrackReader r(in);
  std::uint32_t tick = 0;
  std::uint32_t endTick = 0;
  bool ended = false;
  while (!ended) {
    tick += r.VarLen();
    const std::size_t begin = r.Pos;
    const std::uint8_t status = r.Byte();
    int list = kSongTrack;
    if (status == kStatusMeta) {
      const std::uint8_t type = r.Byte();
      r.Skip(r.VarLen());
      if (type == kMetaEndOfTrack) {
        endTick = tick;
        ended = true;
        continue;
      }
    } else if (status == kStatusSysEx) {
      r.Skip(r.VarLen());
    } else if (status >= 0x80 && status < 0xF0) {
      const std::uint8_t kind = status & 0xF0;
      r.Skip(kind == 0xC0 || kind == 0xD0 ? 1 : 2);
      list = status & 0x0F;
      if (kind == kStatusNoteOn) hasNote[static_cast<std::size_t>(list)] = true;
    } else {
      Malformed("unexpected status byte " + std::to_string(status));
    }
    lists[static_cast<std::size_t>(list)].push_back({tick, begin, r.Pos});
  }

  // A channel that never plays gets no track: its set-up events stay with the song's, so
  // that nothing of the input is lost. Those are merged back in input order.
  std::vector<TSpan> song = lists[kSongTrack];
  for (int c = 0; c < kSongTrack; ++c)
    if (!hasNote[static_cast<std::size_t>(c)])
      song.insert(song.end(), lists[static_cast<std::size_t>(c)].begin(), lists[static_cast<std::size_t>(c)].end());
  std::sort(song.begin(), song.end(), [](const TSpan& a, const TSpan& b) { return a.Begin < b.Begin; });

  TArrayOfByte out;
  ReserveLarge(out, in.size() + 64 * kSongTrack);
  out.insert(out.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(kHeaderChunkSize));
  std::uint16_t tracks = 1;
  for (const bool note : hasNote) tracks = static_cast<std::uint16_t>(tracks + (note ? 1 : 0));
  out[9] = 1;  // format 1
  out[10] = static_cast<std::uint8_t>(tracks >> 8);
  out[11] = static_cast<std::uint8_t>(tracks);
  AppendTrack(out, in, song, {}, endTick);
  for (int c = 0; c < kSongTrack; ++c)
    if (hasNote[static_cast<std::size_t>(c)])
      AppendTrack(out, in, lists[static_cast<std::size_t>(c)], ChannelTrackName(c), endTick);
  return out;
}
