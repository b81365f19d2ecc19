// Whole-file reads and all-or-nothing writes shared by the voxlane readers and writers
#pragma once

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The one error type of voxlane: a message a user can act on.
class EVoxlaneError : public std::runtime_error {
 public:
  explicit EVoxlaneError(const std::string& message) : std::runtime_error(message) {}
};

// Raised when the input itself cannot be used (missing, unreadable, not a GYM log),
// as opposed to a conversion that fails later.
class EVoxlaneLoadError : public EVoxlaneError {
 public:
  using EVoxlaneError::EVoxlaneError;
};

// Loads a whole regular file. Refuses directories, devices and files above maxBytes.
// Asks the system to back the 2 MiB-aligned part of a large buffer with huge pages before it
// is first touched. On this kind of machine a first touch of each 4 KiB page is what a long
// run spends most of its time on. Only a hint: nothing changes where the system declines.
void AdviseHugePages(const void* data, std::size_t bytes);

// v.reserve(count), with the new room advised as above before anything is copied into it.
template <class T>
void ReserveLarge(std::vector<T>& v, std::size_t count) {
  if (count <= v.capacity()) return;
  std::vector<T> grown;
  grown.reserve(count);
  AdviseHugePages(grown.data(), grown.capacity() * sizeof(T));
  grown.insert(grown.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  v.swap(grown);
}

std::vector<std::uint8_t> LoadWholeFile(const std::filesystem::path& path,
                                        std::uintmax_t maxBytes = std::uintmax_t{1} << 32);

// One file to be written by a TOutputBatch.
struct TPendingOutput {
  std::filesystem::path Path;
  std::vector<std::uint8_t> Bytes;
  std::string CreateErrorMessage;  // empty: a message naming the path and the system's reason
};

// Writes every file to a temporary name beside its target, then renames them all
// into place. Until the renames nothing visible changes; a failure before them
// removes the temporaries, so a run leaves either all of its outputs or none.
void WriteFilesAtomically(std::span<const TPendingOutput> outputs);

// Same, for one file.
void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         const std::string& createErrorMessage = {});

// Replaces (or appends) the extension, as the conversion names its outputs.
std::filesystem::path ChangeFileExt(const std::filesystem::path& path, const std::string& ext);
