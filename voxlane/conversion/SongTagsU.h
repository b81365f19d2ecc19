// Song tags as MIDI meta events: the song's texts at the start of the song
#pragma once

#include <string>

#include "../writers/SmfU.h"

// The texts a log may carry about its song, each as its bytes stand; empty when absent.
struct TSongTags {
  std::string Title;
  std::string Game;
  std::string Publisher;
  std::string DumpedBy;
  std::string Comment;
};

// Adds, at tick 0, a sequence/track name (FF 03) with the title and a text event (FF 01) for
// each other non-empty text: "Game: ...", "Publisher: ...", "Dumped by: ...", then the
// comment as it stands.
void AddSongTags(TSmf& smf, const TSongTags& tags);
