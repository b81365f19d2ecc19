// Song tags as MIDI meta events: the song's texts at the start of the song
#include "SongTagsU.h"

namespace {

constexpr std::uint8_t kMetaText = 0x01;
constexpr std::uint8_t kMetaTrackName = 0x03;

void AddText(TSmf& smf, std::string_view label, const std::string& text) {
  if (text.empty()) return;
  smf.AddMeta(0, kMetaText, std::string(label) + text);
}

}  // namespace

void AddSongTags(TSmf& smf, const TSongTags& tags) {
  // An empty text would give an event with nothing to write, which the writer leaves out.
  if (!tags.Title.empty()) smf.AddMeta(0, kMetaTrackName, tags.Title);
  AddText(smf, "Game: ", tags.Game);
  AddText(smf, "Publisher: ", tags.Publisher);
  AddText(smf, "Dumped by: ", tags.DumpedBy);
  AddText(smf, "", tags.Comment);
}
