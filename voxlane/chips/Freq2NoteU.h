// Frequency in Hz to MIDI note with a fine offset in 1/32 semitone
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TFreq2Note {
 public:
  // Sets Note and Fine for a frequency of 0.0 or above.
  void Convert(double frequency);

  std::uint8_t Note = 0;  // nearest MIDI note, 0 = no pitch (0 Hz or out of range)
  std::uint8_t Fine = 0;  // offset in 1/32 semitone plus 32; 32 = exactly on Note
};

// The answers for a chip's pitch registers at one clock. A chip has only a few thousand pitch
// register values, and a log sets them again and again; each value's frequency is converted
// once, by the same calculation as always, and then answered from here. The answers at one
// clock are shared by every chip of the process that asks the same question (the same call
// site), so that each conversion of a batch starts from what the ones before worked out
// rather than clearing room for them again.
class TPitchCache {
 public:
  // Sets converter's Note and Fine for the register value numbered slot (0 .. slots - 1) at
  // this clock, calling frequencyOf() for its frequency the first time it is asked for. A new
  // clock or slot count answers from that clock's own table.
  template <class TFrequencyOf>
  void Convert(TFreq2Note& converter, double clock, std::size_t slots, std::size_t slot,
               TFrequencyOf frequencyOf) {
    if (!Table || slots != Slots || !SameClock(clock, Clock)) {
      // One registry per kind of question: each call site's frequencyOf is a type of its own.
      static TPitchTables tables;
      Table = tables.Find(clock, slots);
      Slots = slots;
      Clock = clock;
    }
    const std::atomic_ref<std::uint16_t> answer(Table->Answers[slot]);
    const std::uint16_t known = answer.load(std::memory_order_relaxed);
    if (known == kUnknown) {
      converter.Convert(frequencyOf());
      // Another thread may store the same answer at the same time; both are the same number.
      answer.store(static_cast<std::uint16_t>(converter.Note << 8 | converter.Fine), std::memory_order_relaxed);
    } else {
      converter.Note = static_cast<std::uint8_t>(known >> 8);
      converter.Fine = static_cast<std::uint8_t>(known);
    }
  }

  static constexpr std::uint16_t kUnknown = 0xFFFF;  // no note is 255

  struct TTable {
    explicit TTable(std::size_t slots) : Answers(slots, kUnknown) {}
    std::vector<std::uint16_t> Answers;  // read and written through atomic_ref once shared
  };
  // The tables of the clocks asked for lately; a chip keeps its own table alive.
  class TPitchTables {
   public:
    std::shared_ptr<TTable> Find(double clock, std::size_t slots);

   private:
    struct TEntry {
      std::uint64_t ClockBits;
      std::size_t Slots;
      std::shared_ptr<TTable> Table;
    };
    std::mutex Mutex;
    std::vector<TEntry> Entries;  // oldest first
  };

 private:
  // The clock's bits, so that every clock (even one that is not a number) finds its table.
  static bool SameClock(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

  std::shared_ptr<TTable> Table;
  std::size_t Slots = 0;
  double Clock = 0.0;
};
