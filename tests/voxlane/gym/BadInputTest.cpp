// voxlane on damaged, hostile and unreachable input: a clear reason, and nothing written
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "../../BadInputSupport.h"
#include "gym/GymUnit.h"
#include "ui/VoxlaneCli.h"

namespace {

namespace fs = std::filesystem;
using badinput::Bytes;
using badinput::PutLe32;
using badinput::WriteBytes;

// A short song: an FM voice and note, a PSG tone, frames between.
Bytes SmallLog() {
  // The log holds 47 bytes and six frame ends, and rows further down depend on both figures.
  // Command 1 takes a register and a value, command 3 takes one byte, and 0 ends a frame. A change
  // here also moves the "inflates to 47 bytes" message, the loop start of 5 that stands for the
  // last frame, and the cut at byte 20 in the pipe row.
  return {1, 0x22, 0,    1, 0x27, 0,    1, 0x30, 0x71, 1, 0x40, 0x23, 1, 0x50, 0x5F, 1,    0x80,
          0x11, 1, 0xB4, 0xC0, 1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0, 0, 0, 3, 0x8E, 3,
          0x0F, 3, 0x90, 0, 0, 1, 0x28, 0, 3, 0x9F, 0, 0};
}

// A DAC-only song long enough that its WAVE file is much larger than its MIDI file.
Bytes DacLog(int frames) {
  // Register 0x2B with its top bit set turns the DAC on; the samples that follow go to 0x2A.
  Bytes log{1, 0x2B, 0x80};
  for (int f = 0; f < frames; ++f) {
    // Twelve samples a frame, each 7 above the one before and wrapped to a byte: frame 3, sample 1
    // gives 37 * 7 = 259, stored as 3. As 7 and 256 share no factor, all 256 values pass before
    // one repeats, so the DAC never rests on a level. A frame takes 37 bytes, so DacLog(200) is
    // 7403 bytes long.
    for (int i = 0; i < 12; ++i) log.insert(log.end(), {1, 0x2A, static_cast<std::uint8_t>((f * 12 + i) * 7)});
    log.push_back(0);
  }
  return log;
}

Bytes GymxHeader(std::uint32_t packedSize) {
  // Whatever the caller does not set stays zero: blank texts, and a loop start of 0, which is read
  // as no loop. A packed size of 0 marks the commands after the header as not packed.
  Bytes h(TGymLayout::kHeaderSize, 0);
  h[0] = 'G';
  h[1] = 'Y';
  h[2] = 'M';
  h[3] = 'X';
  PutLe32(h, TGymLayout::kPackedSizeOffset, packedSize);
  return h;
}

// The first log is taken by value and grown in place, so the caller's own copy keeps its length.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The length must not exceed bytes.size(): the end iterator is computed without a check. The
// truncation tests go up to and including the full size, which yields a whole copy.
Bytes Prefix(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// A GYMX log whose command data is zlib-packed, with the packed-size field as given.
Bytes PackedLog(const Bytes& packedBody, std::uint32_t claimedSize) {
  // The claimed size is not compared with the body, so a row can make the header say too much, too
  // little or the truth.
  return Concat(GymxHeader(claimedSize), packedBody);
}

using badinput::TBadInputRow;
using badinput::WriteInput;

// 300 MiB of zeros, packed to about 300 KB: past the largest size a header may claim.
const Bytes& BombBody() {
  // Packed once and kept, since several rows share it. 300 MiB is 314572800 bytes, 44 MiB above
  // the limit of 268435456. The zip bomb row for the pipe needs it while the table is being built;
  // the file rows fetch it only when their own lambda runs.
  static const Bytes body = badinput::DeflateZeros(std::uint64_t{300} << 20, false);
  return body;
}

// The small song behind a GYMX header whose loop start and texts are as given.
Bytes HeadedLog(std::uint32_t loopStart, const Bytes& texts = {}) {
  Bytes h = GymxHeader(0);
  // The texts start right behind the four magic bytes and may fill 416 bytes, up to the loop start
  // at offset 420. The loop start is written afterwards, so full text fields leave it intact.
  std::copy(texts.begin(), texts.end(), h.begin() + 4);
  PutLe32(h, 420, loopStart);
  return Concat(h, SmallLog());
}

// With --loops 2 the loop start matters to the result, and --tags brings the header's texts into
// play, so the header rows share these options.
const std::vector<std::string> kLoopTagTrack = {"--loops", "2", "--tags", "--tracks"};

// A run that reads the log from standard input, through a pipe, under the name song.
badinput::TChildSetup Piped(Bytes log) { return {.Stdin = std::move(log)}; }
// The folder goes unused because the log arrives through the pipe. With no input file to take a
// name from, --name decides the output's: song.mid.
std::vector<std::string> PipeArgs(const fs::path&) { return {"--name", "song", "-"}; }

// Each row gives a name, a function that prepares the folder and returns the arguments, the exit
// status, a piece of the expected message, the files the run should write, and the child's setup.
// The functions run with their test, but the piped logs are built along with the table. In these
// rows status 2 stands for refused input or arguments, and 1 for a run that could not deliver its
// output, such as a failed write, an output that is the input, or a song that is too long.
const std::vector<TBadInputRow>& Rows() {
  static const std::vector<TBadInputRow> rows = {
      {"EmptyFileIsAnEmptySong",
       [](const fs::path& d) { return WriteInput(d, "empty.gym", {}); }, 0, "empty.gym: Done", {"empty.mid"}, {}},
      // The log is read where it lies in the page cache: its last byte is the last of a page,
      // and a write cut off there must be noticed without a look past it.
      {"LogEndingInsideAWriteAtAPageEnd",
       [](const fs::path& d) {
         // Frame ends pad the log to 4094 bytes, and the two bytes added next bring it to exactly
         // 4096. The final key-on write names its register but lacks its value, which would lie on
         // the following page.
         Bytes log = SmallLog();
         while (log.size() < 4096 - 2) log.push_back(0);
         // Command 1 and register 0x28 without the value byte.
         log.insert(log.end(), {1, 0x28});
         return WriteInput(d, "page.gym", log);
       },
       0, "page.gym: Done", {"page.mid"}, {}},
      // What follows the packed stream up to the page's end is not looked at.
      {"PackedLogEndingAtAPageEnd",
       [](const fs::path& d) {
         // The claim matches the 3000 zeros that were packed, so the zero padding behind the
         // stream is the only oddity. A reader that took the padding for part of the stream would
         // fail this row.
         Bytes log = PackedLog(badinput::DeflateZeros(3000, false), 3000);
         while (log.size() % 4096 != 0) log.push_back(0);
         return WriteInput(d, "packed.gym", log);
       },
       0, "packed.gym: Done", {"packed.mid"}, {}},
      {"GymxHeaderShorterThan428Bytes",
       [](const fs::path& d) { return WriteInput(d, "short.gym", Prefix(GymxHeader(0), 427)); },
       2, "short.gym: Error! the GYMX header is cut off: 427 bytes of 428", {}, {}},
      {"PackedSizeClaimsMoreThanTheBodyHolds",
       [](const fs::path& d) {
         // The stream itself is whole and yields the 47 bytes of the small log, so only the
         // comparison with the claimed 1000 can refuse it.
         return WriteInput(d, "more.gym", PackedLog(badinput::Deflate(SmallLog(), false), 1000));
       },
       2, "inflates to 47 bytes, but its header says 1000", {}, {}},
      {"PackedSizeClaimsLessThanTheBodyHolds",
       [](const fs::path& d) {
         // Inflating has to stop once an eleventh byte turns up, which is why the message says
         // "more than 10" and not 47.
         return WriteInput(d, "less.gym", PackedLog(badinput::Deflate(SmallLog(), false), 10));
       },
       2, "inflates to more than 10 bytes, but its header says 10", {}, {}},
      {"PackedSizeAbove256MiBIsRefusedBeforeInflating",
       [](const fs::path& d) {
         // The body is the harmless 47-byte log, so the refusal comes from the claim alone.
         // 0xFFFFFFFF is 4294967295, and the accepted maximum of 268435456 is 256 MiB.
         return WriteInput(d, "huge.gym", PackedLog(badinput::Deflate(SmallLog(), false), 0xFFFFFFFFu));
       },
       2, "claims 4294967295 bytes of commands; at most 268435456 are accepted", {}, {}},
      {"ZipBombClaimingTheLargestSize",
       [](const fs::path& d) {
         // The claim equals the maximum exactly and so passes the check on the header. The bomb
         // must then be stopped while inflating, when its output goes past 256 MiB.
         return WriteInput(d, "bomb.gym", PackedLog(BombBody(), 256u << 20));
       },
       2, "inflates to more than 268435456 bytes", {}, {}},
      {"ZipBombClaimingASmallSize",
       [](const fs::path& d) {
         // The same body with a small claim: here the bound is the 4096 bytes the header states,
         // not the general maximum.
         return WriteInput(d, "bomb.gym", PackedLog(BombBody(), 4096));
       },
       2, "inflates to more than 4096 bytes", {}, {}},
      {"DamagedPackedBody",
       [](const fs::path& d) {
         Bytes body = badinput::Deflate(SmallLog(), false);
         // Flipping all bits of the last byte is sure to change the checksum, while the compressed
         // data before it and the claimed size stay right. Only the checksum comparison can notice
         // the damage.
         body[body.size() - 1] ^= 0xFF;  // the Adler-32 checksum
         return WriteInput(d, "damaged.gym", PackedLog(body, static_cast<std::uint32_t>(SmallLog().size())));
       },
       2, "the packed GYMX log is damaged", {}, {}},
      {"VgmGivenToTheGymReader",
       [](const fs::path& d) { return WriteInput(d, "song.gym", {'V', 'g', 'm', ' ', 0, 0, 0, 0}); }, 2,
       "this is a VGM log, not a GYM log", {}, {}},
      {"GzipGivenToTheGymReader",
       [](const fs::path& d) { return WriteInput(d, "song.vgz", badinput::Deflate(SmallLog(), true)); }, 2,
       "gzip-compressed", {}, {}},
      {"DirectoryAsInput",
       [](const fs::path& d) {
         // The name ends in .gym, so the refusal has to come from what the path is and not from
         // its extension.
         fs::create_directory(d / "folder.gym");
         return std::vector<std::string>{"folder.gym"};
       },
       2, "folder.gym: Error! folder.gym is a folder, not a log file", {}, {}},
      {"DeviceThatNeverEnds", [](const fs::path&) { return std::vector<std::string>{"/dev/zero"}; }, 2,
       "/dev/zero: Error! /dev/zero is not a regular file", {}, {}},
      {"MissingFile", [](const fs::path&) { return std::vector<std::string>{"missing.gym"}; }, 2,
       "missing.gym: Error! cannot open missing.gym: No such file or directory", {}, {}},
      {"UnreadableFile",
       [](const fs::path& d) {
         auto args = WriteInput(d, "locked.gym", SmallLog());
         // Permissions are taken away after the file is written. The run needs AsNobody, because
         // root may open a file whatever its mode bits say.
         fs::permissions(d / "locked.gym", fs::perms::none);
         return args;
       },
       2, "locked.gym: Error! cannot open locked.gym: Permission denied", {}, {.FileSizeLimit = std::nullopt, .AsNobody = true}},
      {"ReadOnlyOutputFolder",
       [](const fs::path& d) {
         fs::create_directory(d / "ro");
         // Read and execute stay set, so the folder can be found and entered, and creating a file
         // in it is what fails. As with the locked file, root would not be stopped by this.
         fs::permissions(d / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         return WriteInput(d, "song.gym", SmallLog(), {"-o", "ro"});
       },
       1, "song.gym: Error! cannot write ro/song.mid: Permission denied", {}, {.FileSizeLimit = std::nullopt, .AsNobody = true}},
      {"OutputFolderBelowARegularFile",
       [](const fs::path& d) {
         // A regular file cannot have entries below it, so plain/out can neither exist nor be
         // created.
         WriteBytes(d / "plain", {1, 2, 3});
         return WriteInput(d, "song.gym", SmallLog(), {"-o", "plain/out"});
       },
       2, "the output folder plain/out does not exist", {}, {}},
      {"MidiWriteFailsPartWayOverAnOlderOutput",
       [](const fs::path& d) {
         // An earlier output is in place before the run, and the limit of 64 bytes makes the new
         // one fail while it is being written. The row expects no written file.
         WriteBytes(d / "song.mid", {'o', 'l', 'd'});
         return WriteInput(d, "song.gym", SmallLog());
       },
       1, "song.gym: Error! cannot write song.mid: File too large", {}, {.FileSizeLimit = 64, .AsNobody = false}},
      {"WaveWriteFailsPartWayAfterTheMidiFitted",
       [](const fs::path& d) { return WriteInput(d, "dac.gym", DacLog(200), {"--dac-to-wave"}); }, 1,
       "dac.gym: Error! WAVEファイルが作成出来ません。", {}, {.FileSizeLimit = 16384, .AsNobody = false}},
      {"InputNamedLikeItsMidiOutput",
       [](const fs::path& d) { return WriteInput(d, "song.mid", SmallLog()); }, 1,
       "would overwrite the input", {}, {}},
      // The output folder is the input's own folder under another name.
      {"InputNamedLikeItsMidiOutputThroughALinkedFolder",
       [](const fs::path& d) {
         fs::create_directory(d / "real");
         // The link's target is relative to the folder holding the link, so link and real name the
         // same folder. The output real/song.mid is therefore the input link/song.mid, though the
         // two paths differ as text; comparing the strings would miss it.
         fs::create_directory_symlink("real", d / "link");
         WriteBytes(d / "real" / "song.mid", SmallLog());
         return std::vector<std::string>{"-o", "real", "link/song.mid"};
       },
       1, "would overwrite the input", {}, {}},
      {"InputNamedLikeItsFurnaceOutput",
       [](const fs::path& d) { return WriteInput(d, "song.fur", SmallLog(), {"--furnace"}); }, 1,
       "would overwrite the input", {}, {}},
      // 65,537 frames: one row more than 256 patterns of 256 rows hold.
      {"SongTooLongForAFurnaceModule",
       [](const fs::path& d) { return WriteInput(d, "long.gym", Concat(SmallLog(), Bytes(65537, 0)), {"--furnace"}); },
       1, "long.gym: Error! the song is too long for a Furnace module", {}, {}},
      {"InputNamedLikeItsWaveOutput",
       [](const fs::path& d) { return WriteInput(d, "song.wav", DacLog(4), {"--dac-to-wave"}); }, 1,
       "would overwrite the input", {}, {}},
      // Header values that make no sense are read as no loop, texts as their bytes stand.
      {"LoopStartPastTheEnd",
       [](const fs::path& d) { return WriteInput(d, "loop.gym", HeadedLog(0xFFFFFFFF), kLoopTagTrack); }, 0,
       "loop.gym: Done", {"loop.mid"}, {}},
      {"LoopStartAtTheLastFrame",
       [](const fs::path& d) { return WriteInput(d, "loop.gym", HeadedLog(5), kLoopTagTrack); }, 0,
       "loop.gym: Done", {"loop.mid"}, {}},
      {"LoopStartZero",
       [](const fs::path& d) { return WriteInput(d, "loop.gym", HeadedLog(0), kLoopTagTrack); }, 0,
       "loop.gym: Done", {"loop.mid"}, {}},
      {"TextFieldsWithoutA0Byte",
       [](const fs::path& d) { return WriteInput(d, "text.gym", HeadedLog(1, Bytes(416, 'x')), kLoopTagTrack); }, 0,
       "text.gym: Done", {"text.mid"}, {}},
      {"TextFieldsThatAreNoUtf8",
       [](const fs::path& d) {
         // The bytes break UTF-8 in several ways: 0xFF never occurs in it, 0xC3 is followed by no
         // continuation byte, 0x80 continues nothing, and ED A0 80 encodes a surrogate.
         return WriteInput(d, "text.gym", HeadedLog(2, Bytes{0xFF, 0xC3, 0x28, 0x80, 0xED, 0xA0, 0x80}), kLoopTagTrack);
       },
       0, "text.gym: Done", {"text.mid"}, {}},
      {"LoopsForMoreThanADay",
       [](const fs::path& d) {
         Bytes log = GymxHeader(0);
         // The loop starts at frame 1 because 0 would mean no loop, and the song would then stay
         // at 13 hours.
         PutLe32(log, 420, 1);
         // Each zero byte is one frame, and at 60 frames a second 13 * 60 * 60 * 60 = 2808000 of
         // them last 13 hours. Played twice that makes the 26.0 hours of the message, from a file
         // of under 3 MB.
         log.insert(log.end(), std::size_t{13} * 60 * 60 * 60, 0);
         return WriteInput(d, "long.gym", log, {"--loops", "2"});
       },
       1, "long.gym: Error! playing the loop 2 times would make the song 26.0 hours long; at most 24 hours", {}, {}},
      {"LoopsZero",
       [](const fs::path& d) { return WriteInput(d, "song.gym", HeadedLog(2), {"--loops", "0"}); }, 2,
       "--loops takes a whole number from 1 to 99, not '0'", {}, {}},
      {"LoopsAHundred",
       [](const fs::path& d) { return WriteInput(d, "song.gym", HeadedLog(2), {"--loops", "100"}); }, 2,
       "--loops takes a whole number from 1 to 99, not '100'", {}, {}},
      {"LoopsNotANumber",
       [](const fs::path& d) { return WriteInput(d, "song.gym", HeadedLog(2), {"--loops", "x"}); }, 2,
       "--loops takes a whole number from 1 to 99, not 'x'", {}, {}},
      {"DrumsOnADacThatIsNeverSilent",
       [](const fs::path& d) { return WriteInput(d, "dac.gym", DacLog(1200), {"--drums", "--soundfont"}); }, 0,
       "dac.gym: Done", {"dac.mid", "dac.sf2"}, {}},
      {"DrumsOnNoiseWrittenEveryFrame",
       [](const fs::path& d) {
         Bytes log;
         // Every frame writes the noise control anew, stepping through its eight settings (frame
         // 10 writes 0xE2), and then sets the noise near its loudest. The 3000 frames give the
         // drum search a possible new hit in each one.
         for (int f = 0; f < 3000; ++f) log.insert(log.end(), {3, static_cast<std::uint8_t>(0xE0 | (f & 7)), 3, 0xF1, 0});
         return WriteInput(d, "noise.gym", log, {"--drums", "--soundfont"});
       },
       // The kit plays the noise's keys.
       0, "noise.gym: Done", {"noise.mid", "noise.sf2"}, {}},
      {"SoundfontOnNoiseWrittenEveryFrame",
       [](const fs::path& d) {
         Bytes log;
         // The same log as in the drum row, but without --drums no kit takes the noise over.
         for (int f = 0; f < 3000; ++f) log.insert(log.end(), {3, static_cast<std::uint8_t>(0xE0 | (f & 7)), 3, 0xF1, 0});
         return WriteInput(d, "noise.gym", log, {"--soundfont"});
       },
       // The font's own noise notes, one a frame, on the noise's preset.
       0, "noise.gym: Done", {"noise.mid", "noise.sf2"}, {}},
      {"InputNamedLikeItsKitOutput",
       [](const fs::path& d) { return WriteInput(d, "song.sf2", DacLog(40), {"--drums", "--soundfont"}); }, 1,
       "would overwrite the input", {}, {}},
      {"InputNamedLikeItsSoundFontOutput",
       [](const fs::path& d) { return WriteInput(d, "song.sf2", SmallLog(), {"--soundfont"}); }, 1,
       "would overwrite the input", {}, {}},
      {"SoundfontOfASongWithoutVoices",
       [](const fs::path& d) { return WriteInput(d, "song.gym", DacLog(40), {"--soundfont"}); }, 0,
       "song.gym: Done", {"song.mid"}, {}},
      {"PipeThatIsEmpty", PipeArgs, 1, "-: Error! standard input is empty", {}, Piped({})},
      {"PipeCarryingAVgm", PipeArgs, 2, "pakturn -c FILE.vgm | voxlane --name NAME -", {},
       Piped({'V', 'g', 'm', ' ', 0, 0, 0, 0})},
      {"PipeCarryingAGzipFile", PipeArgs, 2, "pakturn -c FILE.vgz | voxlane --name NAME -", {},
       Piped({0x1F, 0x8B, 8, 0})},
      {"PipeCarryingAGymxHeaderShorterThan428Bytes", PipeArgs, 2, "-: Error! the GYMX header is cut off", {},
       Piped(Prefix(GymxHeader(0), 100))},
      {"PipeCarryingAZipBomb", PipeArgs, 2, "-: Error! the packed GYMX log", {},
       Piped(PackedLog(BombBody(), TGymLayout::kMaxInflatedSize))},
      {"PipeCarryingALogCutInsideAWrite", PipeArgs, 0, "-: Done", {"song.mid"}, Piped(Prefix(SmallLog(), 20))},
      {"PipeNameWithAFolder", [](const fs::path&) { return std::vector<std::string>{"--name", "../song", "-"}; },
       2, "--name takes a file name without a folder", {}, Piped(SmallLog())},
      {"PipeWithoutAName", [](const fs::path&) { return std::vector<std::string>{"-"}; }, 2,
       "- (standard input) needs --name NAME", {}, Piped(SmallLog())},
      {"PipeBesideAFile",
       [](const fs::path& d) { return WriteInput(d, "a.gym", SmallLog(), {"--name", "song", "-"}); }, 2,
       "- (standard input) is the only input", {}, Piped(SmallLog())},
      {"NameWithoutThePipe", [](const fs::path& d) { return WriteInput(d, "a.gym", SmallLog(), {"--name", "song"}); },
       2, "--name names the log read from standard input", {}, {}},
      {"PipedNameOfAnExistingInput",
       [](const fs::path& d) {
         // The file shares the piped log's name but not the output's extension, so song.mid
         // overwrites no input and the run succeeds. The pipe carries a different log from the one
         // in the file.
         WriteBytes(d / "song.gym", SmallLog());
         return std::vector<std::string>{"--name", "song", "-"};
       },
       0, "-: Done", {"song.mid"}, Piped(DacLog(3))},
      {"StemsOfAnEmptyLog",
       [](const fs::path& d) { return WriteInput(d, "empty.gym", {}, {"--stems"}); }, 0, "empty.gym: Done",
       {"empty.mid"}, {}},
      // Unknown commands, zeros as operands, and a write cut off at the end: the emulator is
      // given whole commands only and plays to the last frame end. The FM channel is keyed on
      // with its carrier's attack rate 0, so it never sounds and gets no file.
      {"StemsOfALogWithUnknownCommandsAndACutWrite",
       [](const fs::path& d) {
         Bytes log = SmallLog();
         // Read in order: 9 is unknown, 0 ends a frame, 0xFF and 0x2A are unknown, 2 takes the
         // next two zeros as register and value, the zero after them ends another frame, and 1,
         // 0x28 lacks its value. Taking the operands for frame ends would lengthen the song by two
         // frames.
         log.insert(log.end(), {9, 0, 0xFF, 0x2A, 2, 0, 0, 0, 1, 0x28});
         return WriteInput(d, "odd.gym", log, {"--stems"});
       },
       0, "odd.gym: Done", {"odd.mid", "odd.psg1.wav"}, {}},
      {"StemsOfALoopPlayedOftenWithAllOptions",
       [](const fs::path& d) {
         std::vector<std::string> args = kLoopTagTrack;
         // The small log never writes to the DAC, so --dac-to-wave adds no file, and the stems
         // come down to the one PSG channel.
         args.insert(args.end(), {"--stems", "--tempo", "auto", "--dac-to-wave", "--drums"});
         return WriteInput(d, "song.gym", HeadedLog(2), args);
       },
       0, "song.gym: Done", {"song.mid", "song.psg1.wav"}, {}},
      {"StemsOfADacThatIsNeverSilent",
       [](const fs::path& d) { return WriteInput(d, "dac.gym", DacLog(60), {"--stems"}); }, 0, "dac.gym: Done",
       {"dac.dac.wav", "dac.mid"}, {}},
      {"BatchGoesOnAfterAFailedFile",
       [](const fs::path& d) {
         // One bad and one good file share a command line. The status still reports the failure
         // with 2, while good.gym is converted and its output kept.
         WriteBytes(d / "bad.gym", Prefix(GymxHeader(0), 100));
         return WriteInput(d, "good.gym", SmallLog(), {"bad.gym"});
       },
       2, "good.gym: Done", {"good.mid"}, {}},
  };
  return rows;
}

// The fixture has no state of its own; everything a test needs is in its row.
class BadInputTest : public testing::TestWithParam<TBadInputRow> {};

// The rows run the built program as a child process, since a file size limit, another user or a
// piped standard input must not affect the test program itself.
TEST_P(BadInputTest, ReportsTheReasonAndWritesNothingElse) { badinput::CheckRow(VOXLANE_EXE, GetParam()); }

// The row names become test names, so they must be unique and consist of letters, digits and
// underscores, as GoogleTest demands. A single row can then be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Catalogue, BadInputTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<TBadInputRow>& info) { return info.param.Name; });

// The command line in this process, on one file of the folder.
struct TInProcessRun {
  int Status;
  // Standard output followed by standard error, so a search finds a message in either; how the two
  // were interleaved is lost.
  std::string Output;
};
// Calling the command line directly spares a new process for each prefix, and the truncation tests
// make several hundred runs.
TInProcessRun RunCli(const fs::path& file) {
  // Must outlive the call, because argv points into this string.
  const std::string name = file.string();
  const char* argv[] = {"voxlane", "-q", "-j1", name.c_str()};
  std::ostringstream out, err;
  // The 4 is the number of entries in argv and has to change along with them.
  const int status = RunVoxlaneCommandLine(4, argv, out, err, false);
  return {status, out.str() + err.str()};
}

// Every prefix of a packed log: a header too short to hold its fields, then a body cut
// anywhere in the zlib stream. Only the whole file (and prefixes too short to carry the
// "GYMX" magic, which read as a bare log) converts.
TEST(BadInputTruncation, EveryPrefixOfAPackedLogIsRefusedOrConverted) {
  const Bytes body = SmallLog();
  // The claimed size is the true one, so a cut is the only thing wrong with any prefix.
  const Bytes whole = PackedLog(badinput::Deflate(body, false), static_cast<std::uint32_t>(body.size()));
  badinput::TScratchDir dir;
  const fs::path input = dir.Path() / "cut.gym";
  const fs::path output = dir.Path() / "cut.mid";
  // The bound is inclusive: the last round converts the whole log, which shows that the refusals
  // before it are due to the cuts.
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    const Bytes cut = Prefix(whole, length);
    WriteBytes(input, cut);
    const TInProcessRun run = RunCli(input);
    // Lengths 0 to 3 cannot hold the magic and convert as bare logs. From 4 to 427 the header is
    // cut, from 428 on the zlib stream is, and the full length converts. At exactly 428 the header
    // is complete and the stream empty.
    const bool converts = length < 4 || length == whole.size();
    if (converts) {
      EXPECT_EQ(run.Status, 0) << run.Output;
      EXPECT_TRUE(fs::exists(output));
    } else {
      EXPECT_EQ(run.Status, 2) << run.Output;
      const char* reason = length < TGymLayout::kHeaderSize ? "the GYMX header is cut off"
                                                            : "the packed GYMX log is cut off";
      EXPECT_NE(run.Output.find(reason), std::string::npos) << run.Output;
      EXPECT_FALSE(fs::exists(output));
    }
    // Holds for both outcomes: converting or refusing a log must leave the input's bytes as they
    // were.
    EXPECT_EQ(badinput::ReadBytes(input), cut);
    // Clears the output so that the next round's existence checks cannot be answered by this one.
    // Where nothing was written, remove just returns false.
    fs::remove(output);
    // With the output gone, the input must be the only entry left. This is an ASSERT because a
    // leftover would stay in the folder and fail every later length too.
    ASSERT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
        << "a temporary file was left behind";
  }
}

// A bare log may end inside a command: the cut command is dropped and the rest converts.
TEST(BadInputTruncation, EveryPrefixOfABareLogConverts) {
  const Bytes whole = SmallLog();
  badinput::TScratchDir dir;
  const fs::path input = dir.Path() / "cut.gym";
  // From the empty log to all 47 bytes, so each command of the small log is cut at each of its
  // bytes once.
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    WriteBytes(input, Prefix(whole, length));
    const TInProcessRun run = RunCli(input);
    EXPECT_EQ(run.Status, 0) << run.Output;
    // remove returns true only if the file was there, so this line both checks that an output was
    // written and clears it for the next length.
    EXPECT_TRUE(fs::remove(dir.Path() / "cut.mid"));
  }
}

}  // namespace
