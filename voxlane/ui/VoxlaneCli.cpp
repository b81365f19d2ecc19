// voxlane's command line: batch conversion of GYM logs without a window
#include "VoxlaneCli.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../common/FileIoU.h"
#include "../gym/GymUnit.h"
#include "../gym/StdinLogU.h"

namespace {

// The command line's own settings around the conversion's options.
struct TCliOptions {
  TConvertOptions Conversion;
  bool Quiet = false;
  unsigned Jobs = 0;  // 0: one per core
  std::vector<std::string> Files;
  std::string PipedName;  // --name: what the log read from standard input is called
  // Set whenever --name appears, so that ParseArguments can refuse a name without the - input as
  // well as - without a name.
  bool PipedNameGiven = false;
};

// kFailed stands for an output clash or a conversion that returned an error, kNotLoaded for one
// that threw. They lead to exit status 1 and 2.
enum class TFileStatus { kDone, kFailed, kNotLoaded };

// What a worker hands to the printing thread: Line is the complete text for the file, without its
// line end.
struct TFileResult {
  TFileStatus Status = TFileStatus::kDone;
  std::string Line;
};

// Thrown for a command line that cannot be run. RunVoxlaneCommandLine catches it, prints the text
// with a hint at --help and returns 2 before a file is converted.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole text has to be digits: for "12x" from_chars stops at the x, ptr differs from end and
// the result is false, though value already holds 12. Callers must therefore test the result
// before using value. Signs, leading blanks and numbers too large for the type are refused too.
bool ParseNumber(std::string_view text, unsigned long& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

// Accepts "--opt VALUE", "--opt=VALUE" and, for short options, "-oVALUE".
std::string TakeValue(int argc, const char* const* argv, int& i, std::string_view arg, std::string_view name) {
  // A longer argument has its value attached: "-j4" leaves "4", "--jobs=4" leaves "=4" and then
  // "4". "--jobs=" gives an empty string, which is left to the caller to judge.
  if (arg.size() > name.size()) {
    std::string_view rest = arg.substr(name.size());
    if (rest.front() == '=') rest.remove_prefix(1);
    return std::string(rest);
  }
  // Moving i on, which is the caller's loop counter, keeps the value from being read again as an
  // argument. The next argument is taken whatever it looks like, so "-o -q" names a folder "-q".
  if (i + 1 >= argc) throw TUsageError("option " + std::string(name) + " needs a value");
  return argv[++i];
}

bool Matches(std::string_view arg, std::string_view name) {
  if (arg == name) return true;
  if (!arg.starts_with(name)) return false;
  // The argument is longer than the name here, so the index is within it. Requiring the = keeps a
  // longer word such as "--jobsize" from passing for --jobs.
  if (name.starts_with("--")) return arg[name.size()] == '=';
  return name.size() == 2;  // -oDIR, -j4
}

// Reads the arguments once from left to right, then checks what depends on several of them, so
// options and files may come in any order. Switches that imply others only turn them on, and a
// repeated option with a value replaces the earlier one. On return there is at least one file.
TCliOptions ParseArguments(int argc, const char* const* argv) {
  TCliOptions o;
  TConvertOptions& c = o.Conversion;
  bool filesOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" is an input, not an option. The test for an empty argument has to come before
    // arg[0] is looked at.
    if (filesOnly || arg.empty() || arg[0] != '-' || arg == "-") {
      o.Files.emplace_back(arg);
    } else if (arg == "--") {
      filesOnly = true;
    } else if (arg == "--no-panpot") {
      c.Panpot = false;
    } else if (arg == "--no-pitch-bend") {
      c.PitchBend = false;
    } else if (arg == "--bend-priority") {
      c.BendPriority = true;
    } else if (arg == "--dac-to-wave") {
      c.DacToWave = true;
    } else if (arg == "--program-change") {
      c.ProgramChange = true;
    } else if (arg == "--extra-mode") {
      c.ExtraMode = true;
    } else if (arg == "-q" || arg == "--quiet") {
      o.Quiet = true;
    } else if (Matches(arg, "--bar-length")) {
      const std::string value = TakeValue(argc, argv, i, arg, "--bar-length");
      unsigned long n = 0;
      // The range is checked before the cast to 32 bits: where unsigned long has 64, 4294967297
      // would otherwise be cut down to a valid 1.
      if (!ParseNumber(value, n) || n < 1 || n > TGymFormat::kMaxBarLength)
        throw TUsageError("--bar-length takes a whole number from 1 to 3840, not '" + value + "'");
      c.BarLength = static_cast<std::uint32_t>(n);
    } else if (Matches(arg, "--output-dir") || Matches(arg, "-o")) {
      // TakeValue cuts off as many characters as the name has, so it must get the spelling that
      // was used: with "-o", "--output-dir=x" would yield "output-dir=x".
      const std::string_view name = arg.starts_with("--") ? "--output-dir" : "-o";
      c.OutputDir = TakeValue(argc, argv, i, arg, name);
      // An empty OutputDir means that no folder was asked for, so "--output-dir=" would otherwise
      // pass unnoticed as the default.
      if (c.OutputDir.empty()) throw TUsageError("the output folder name is empty");
    } else if (Matches(arg, "--jobs") || Matches(arg, "-j")) {
      const std::string_view name = arg.starts_with("--") ? "--jobs" : "-j";
      const std::string value = TakeValue(argc, argv, i, arg, name);
      unsigned long n = 0;
      if (!ParseNumber(value, n) || n < 1 || n > 256)
        throw TUsageError("--jobs takes a whole number from 1 to 256, not '" + value + "'");
      o.Jobs = static_cast<unsigned>(n);
    } else if (Matches(arg, "--voices")) {
      const std::string value = TakeValue(argc, argv, i, arg, "--voices");
      // ParseVoiceFormats returns the reason for a refusal, and an empty string when it accepts
      // the list. CheckPipedLogName and CheckConvertOptions are used the same way.
      if (std::string why = ParseVoiceFormats(value, c.VoiceFormats); !why.empty()) throw TUsageError(why);
      c.ProgramChange = true;  // the voices are the bank's, which only program changes build
    } else if (Matches(arg, "--loops")) {
      const std::string value = TakeValue(argc, argv, i, arg, "--loops");
      unsigned long n = 0;
      if (!ParseNumber(value, n) || n < 1 || n > 99)
        throw TUsageError("--loops takes a whole number from 1 to 99, not '" + value + "'");
      c.LoopPasses = static_cast<std::uint32_t>(n);
    } else if (arg == "--tags") {
      c.Tags = true;
    } else if (arg == "--tracks") {
      c.Tracks = true;
    } else if (arg == "--drums") {
      c.Drums = true;
    } else if (arg == "--soundfont") {
      c.SoundFont = true;
      c.ProgramChange = true;  // a preset per voice needs a program per voice
      c.Legato = true;         // a sample restarted at every semitone of a slide sounds nothing like it
    } else if (Matches(arg, "--name")) {
      o.PipedName = TakeValue(argc, argv, i, arg, "--name");
      o.PipedNameGiven = true;
      if (std::string why = CheckPipedLogName(o.PipedName); !why.empty()) throw TUsageError(why);
    } else if (arg == "--furnace") {
      c.Furnace = true;
    } else if (arg == "--stems") {
      c.Stems = true;
    } else if (arg == "--legato") {
      c.Legato = true;
    } else if (arg == "--window") {
      throw TUsageError("--window comes before every other argument");
    } else if (Matches(arg, "--bpm")) {
      const std::string value = TakeValue(argc, argv, i, arg, "--bpm");
      double bpm = 0;
      const char* end = value.data() + value.size();
      // The fixed format stops at an exponent, so "1.2e2" is refused as not fully read. The
      // decimal sign is a point in every locale.
      const auto [ptr, ec] = std::from_chars(value.data(), end, bpm, std::chars_format::fixed);
      // The range test is written as a negated "within" because from_chars also accepts "nan":
      // every comparison with it is false, so this form refuses it where "below 20 or above 400"
      // would let it through.
      if (value.empty() || ec != std::errc() || ptr != end || !(bpm >= 20.0 && bpm <= 400.0))
        throw TUsageError("--bpm takes a number of beats per minute from 20 to 400, not '" + value + "'");
      c.Clock = std::make_shared<TBeatClock>(TBeatClock::MicrosForBpm(bpm));
    } else if (Matches(arg, "--tempo")) {
      const std::string value = TakeValue(argc, argv, i, arg, "--tempo");
      if (value != "auto") throw TUsageError("--tempo takes 'auto', not '" + value + "'");
      c.TempoAuto = true;
    } else {
      throw TUsageError("unknown option '" + std::string(arg) + "'");
    }
  }
  // Rules between options can only be judged once all of them are read, hence after the loop.
  if (std::string why = CheckConvertOptions(c); !why.empty()) throw TUsageError(why);
  if (o.Files.empty()) throw TUsageError("no input file given");
  const bool piped = std::find(o.Files.begin(), o.Files.end(), kStdinArgument) != o.Files.end();
  // Standard input can be read through only once, and --name gives a single output name.
  if (piped && o.Files.size() > 1) throw TUsageError("- (standard input) is the only input of its run");
  if (piped && !o.PipedNameGiven)
    throw TUsageError("- (standard input) needs --name NAME, the name of its outputs (NAME.mid)");
  if (!piped && o.PipedNameGiven) throw TUsageError("--name names the log read from standard input, given as -");
  // A terminal would wait for a binary log to be typed in.
  if (piped && ::isatty(STDIN_FILENO)) throw TUsageError("- reads a log from a pipe, not from a terminal");
  // Checked once for the whole run, so a missing folder is one usage error rather than a failure
  // for each file. With ec, is_directory answers false on an error instead of throwing.
  if (!c.OutputDir.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(c.OutputDir, ec))
      throw TUsageError("the output folder " + c.OutputDir.string() + " does not exist");
  }
  // A lone file's voices and stems render side by side; several files already share the cores.
  c.RenderThreads =
      o.Files.size() == 1 ? (o.Jobs ? o.Jobs : std::max(1u, std::thread::hardware_concurrency())) : 1;
  return o;
}

// Shows how far the batch is, at most a few times a second, on one rewritten line.
class TProgress {
 public:
  TProgress(std::ostream& err, bool enabled, std::size_t total) : err_(err), enabled_(enabled), total_(total) {}

  // Called by the workers while they convert. The mutex guards last_, shown_ and the writing of
  // the line, while enabled_ is fixed at construction and needs no lock.
  void Update(std::size_t index, std::size_t position, std::size_t size) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // Another worker may have set last_ after this one read the clock. The difference is then
    // negative, which also counts as too soon.
    if (now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    // The share is that of the reporting file, not of the batch: 512 of 2048 gives 25. A size of 0
    // counts as complete and avoids a division by zero.
    const unsigned percent = size ? static_cast<unsigned>(position * 100 / size) : 100;
    // The carriage return goes back over the previous text, and the trailing blanks cover what a
    // longer one leaves, as when "5%" follows "100%".
    err_ << "\rconverting " << (index + 1) << "/" << total_ << ": " << percent << "%   " << std::flush;
    shown_ = true;
  }

  // Has to run before a result line is printed, since both may go to the same terminal and the
  // result would land on the progress text. It writes nothing unless a progress line is showing.
  void Clear() {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    if (shown_) err_ << "\r                                        \r" << std::flush;
    shown_ = false;
  }

 private:
  std::ostream& err_;
  bool enabled_;
  std::size_t total_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_{};
  bool shown_ = false;
};

// Runs on a worker thread and turns the outcome into a status and a line. Standard exceptions from
// the conversion are caught here, since one that left the thread would end the whole program. A
// file with a clash is refused before a converter is made, and each other file gets a converter of
// its own.
TFileResult ConvertOne(const TCliOptions& o, const std::string& file, const std::string& clash,
                       TProgress& progress, std::size_t index) {
  TFileResult r;
  if (!clash.empty()) {
    r.Status = TFileStatus::kFailed;
    r.Line = file + ": Error! " + clash;
    return r;
  }
  TGymFormat gym(o.Conversion);
  gym.ProcessEvents = [&](std::size_t position, std::size_t size) { progress.Update(index, position, size); };
  try {
    const bool piped = file == kStdinArgument;
    // Both calls return 0 for success; for any other value the reason is read from LastError.
    if ((piped ? ConvertPipedLog(gym, STDIN_FILENO, o.PipedName) : gym.Convert(file)) == 0) {
      r.Line = file + ": Done";
    } else {
      r.Status = TFileStatus::kFailed;
      r.Line = file + ": Error! " + gym.LastError;
    }
  } catch (const EVoxlaneLoadError& e) {
    r.Status = TFileStatus::kNotLoaded;
    r.Line = file + ": Error! " + e.what();
  } catch (const std::exception& e) {
    r.Status = TFileStatus::kNotLoaded;
    r.Line = file + ": Error! " + e.what();
  }
  return r;
}

// Two inputs of one run that would write the same output: the later ones are refused,
// since in parallel the winner would be a matter of chance.
std::vector<std::string> FindClashes(const TCliOptions& o) {
  const TGymFormat gym(o.Conversion);
  std::map<std::filesystem::path, std::size_t> owner;
  std::vector<std::string> clashes(o.Files.size());
  for (std::size_t i = 0; i < o.Files.size(); ++i) {
    std::error_code ec;
    // Resolving links and dots lets "a/../x.gym" and "x.gym" meet under one key. The weak form is
    // needed because the output need not exist yet.
    std::filesystem::path mid = std::filesystem::weakly_canonical(
        std::filesystem::absolute(gym.OutputPathsFor(o.Files[i]).Mid, ec), ec);
    // A path that cannot be resolved is left out of the comparison, and its file still goes on to
    // be converted.
    if (ec) continue;
    // emplace keeps the first owner: if inputs 0, 2 and 5 share an output, 2 and 5 are both
    // refused with a message that names input 0.
    auto [it, inserted] = owner.emplace(mid, i);
    if (!inserted)
      clashes[i] = "its output " + mid.string() + " is already written by " + o.Files[it->second] +
                   " in this run";
  }
  return clashes;
}

}  // namespace

// The ranges here are written out by hand and have to be changed together with the checks and
// messages in ParseArguments.
std::string VoxlaneUsage() {
  return "usage: voxlane [--no-panpot] [--no-pitch-bend] [--bend-priority] [--dac-to-wave]\n"
         "               [--program-change] [--bar-length N] [--extra-mode]\n"
         "               [--loops N] [--tags] [--tracks] [--voices LIST] [--drums] [--legato]\n"
         "               [--soundfont] [--furnace] [--stems]\n"
         "               [--bpm X | --tempo auto]\n"
         "               [-o DIR | --output-dir DIR] [-j N | --jobs N] [-q | --quiet] FILE...\n"
         "       voxlane [options] --name NAME -\n"
         "       voxlane --help | --version\n"
         "       voxlane --window [FILE...]\n"
         "\n"
         "Converts GYM logs of the YM2612 and SN76489 into Standard MIDI Files (FILE.mid),\n"
         "with --dac-to-wave also the DAC channel as FILE.wav, and with --program-change in\n"
         "extra mode the FM voices as FILE.vm3.\n"
         "\n"
         "  --no-panpot        send no pan changes\n"
         "  --no-pitch-bend    follow no fine pitch with pitch bends\n"
         "  --bend-priority    play one-semitone steps as bends of the sounding note\n"
         "  --dac-to-wave      write the DAC channel as a 16-bit WAVE file\n"
         "  --program-change   take programs from the song's own FM voices\n"
         "  --bar-length N     length of one bar in 1/96 s, 1 to 3840 (default 192)\n"
         "  --extra-mode       as if extramode.txt lay beside the program\n"
         "  --bpm X            a beat grid of X beats per minute, 20 to 400 (decimals allowed);\n"
         "                     every event keeps its time, not with --bar-length\n"
         "  --tempo auto       find the song's own beat and tempo (80 to 160 BPM) and put the\n"
         "                     bars on it; no clear beat: the default bar length\n"
         "  -o, --output-dir   write the outputs into DIR (default: beside each input)\n"
         "  -j, --jobs N       convert N files at once (default: one per core)\n"
         "  -q, --quiet        print errors only\n"
         "  --voices LIST      also write the FM voices, LIST a comma-separated subset of\n"
         "                     opm (FILE.opm), tfi and dmp (FILE.NN.tfi, FILE.NN.dmp, NN the\n"
         "                     program); implies --program-change\n"
         "  --loops N          play the log's loop (from its GYMX loop start) N times in all,\n"
         "                     1 to 99, and mark it with loopStart/loopEnd markers\n"
         "  --tags             write the GYMX header's texts as a track name and text events\n"
         "  --tracks           write a format-1 file: one track for tempo, texts and markers,\n"
         "                     then one named track per channel that plays notes\n"
         "  --drums            play the PSG noise and the DAC's hits as drums on channel 10\n"
         "  --legato           play a pitch that slides without a new key-on as one held\n"
         "                     note: the legato switch (CC 68) is on for every FM and PSG\n"
         "                     tone channel, and each new note of the slide starts before\n"
         "                     the old one ends\n"
         "  --soundfont        write FILE.sf2, the song's own voices as played by a chip\n"
         "                     emulator, a preset for every program the MIDI file selects,\n"
         "                     and with --drums its drum kit (the DAC and the noise);\n"
         "                     implies --program-change and --legato\n"
         "  --name NAME        with - as the input: read one GYM or GYMX log from standard\n"
         "                     input and write NAME.mid (and the other outputs) into DIR or\n"
         "                     the current folder, as a file NAME.gym would give them; a VGM\n"
         "                     comes this way from pakturn's standard output (see pakturn)\n"
         "  --furnace          write FILE.fur, a Furnace tracker module of the song: the\n"
         "                     YM2612 and SN76489 at the log's clocks, one row per frame\n"
         "                     (with --bpm or a beat --tempo auto finds, one row per\n"
         "                     sixteenth note, events between rows delayed to their tick),\n"
         "                     an instrument per FM voice\n"
         "  --stems            also write each channel that sounds as a stereo WAVE file,\n"
         "                     played by a chip emulator from the log: FILE.fm1.wav to\n"
         "                     FILE.fm6.wav, FILE.dac.wav, FILE.psg1.wav to FILE.psg3.wav,\n"
         "                     FILE.noise.wav; all start at the MIDI file's time 0 and last\n"
         "                     as long as the song (with --loops N, its N passes)\n"
         "  --window [FILE...] open the window and convert the FILEs in it in turn\n"
         "\n"
         "Exit status: 0 all Done, 1 a conversion failed, 2 usage error or unreadable input.\n";
}

int RunVoxlaneCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                          bool showProgress) {
  // Looked for ahead of the real parsing, so help and version are given even beside invalid
  // options or without a file.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      out << VoxlaneUsage();
      return 0;
    }
    if (arg == "--version") {
      out << kVoxlaneVersion << "\n";
      return 0;
    }
  }
  TCliOptions o;
  try {
    o = ParseArguments(argc, argv);
  } catch (const TUsageError& e) {
    err << "voxlane: " << e.what() << "\nTry 'voxlane --help'.\n";
    return 2;
  }

  const std::size_t count = o.Files.size();
  unsigned jobs = o.Jobs ? o.Jobs : std::max(1u, std::thread::hardware_concurrency());
  // No more workers than files. ParseArguments guarantees at least one file, so this stays at 1 or
  // more.
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, count));
  const std::vector<std::string> clashes = FindClashes(o);
  TProgress progress(err, showProgress && !o.Quiet, count);

  std::vector<TFileResult> results(count);
  // vector<bool> packs its flags into shared words, so even writes to different elements must be
  // made under the mutex.
  std::vector<bool> ready(count, false);
  std::mutex mutex;
  std::condition_variable readyChanged;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    // The atomic counter gives each index to exactly one worker, and a worker ends when it draws
    // one past the last file.
    for (std::size_t i = next++; i < count; i = next++) {
      // Converted without holding the lock, otherwise the files would be done one at a time.
      TFileResult r = ConvertOne(o, o.Files[i], clashes[i], progress, i);
      std::lock_guard lock(mutex);
      results[i] = std::move(r);
      ready[i] = true;
      readyChanged.notify_all();
    }
  };
  std::vector<std::jthread> pool;
  // Starts at 1 because the calling thread is a worker too: three jobs make two extra threads.
  for (unsigned j = 1; j < jobs; ++j) pool.emplace_back(worker);

  // The lines keep the order of the arguments, each printed as soon as it and all before it are known.
  int status = 0;
  std::thread printer([&] {
    for (std::size_t i = 0; i < count; ++i) {
      std::unique_lock lock(mutex);
      // The condition is tested under the lock before waiting, so a result that was ready earlier
      // is not missed.
      readyChanged.wait(lock, [&] { return ready[i]; });
      // The reference stays good after the unlock: results is never resized, and a slot is not
      // written again once its flag is set.
      const TFileResult& r = results[i];
      lock.unlock();
      // Status 2 outranks 1 in any order: failed, not loaded, failed gives 1, 2, 2. Only this
      // thread writes status, and it is read after the join, so it needs no lock.
      if (r.Status == TFileStatus::kNotLoaded) status = 2;
      if (r.Status == TFileStatus::kFailed && status == 0) status = 1;
      if (r.Status != TFileStatus::kDone || !o.Quiet) {
        progress.Clear();
        out << r.Line << "\n" << std::flush;
      }
    }
  });
  // Returns when no file is left to draw, though others may still be converting. Clearing the pool
  // joins them, after which every result is set and the printer can reach its end.
  worker();
  pool.clear();
  printer.join();
  progress.Clear();
  return status;
}
