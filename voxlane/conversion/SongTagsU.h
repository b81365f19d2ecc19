// Song tags as MIDI meta events: the GYMX header's texts at the start of the song
#pragma once

#include "../gym/GymxFieldsU.h"
#include "../writers/SmfU.h"

// Adds, at tick 0, a sequence/track name (FF 03) with the title and a text event (FF 01) for
// each other non-empty text: "Game: ...", "Publisher: ...", "Dumped by: ...", then the
// comment as it stands. The emulator's name says nothing about the song and is left out.
void AddSongTags(TSmf& smf, const TGymxFields& fields);
