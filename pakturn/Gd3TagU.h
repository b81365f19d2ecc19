// GD3 tag reader: the eleven UTF-16LE texts of a VGM log's tag block, as UTF-8
#pragma once

#include <cstdint>
#include <span>
#include <string>

// The tag's texts in file order. A log without a readable tag leaves every one empty.
struct TGd3Tags {
  std::string TrackEn;
  std::string TrackJp;
  std::string GameEn;
  std::string GameJp;
  std::string SystemEn;
  std::string SystemJp;
  std::string AuthorEn;
  std::string AuthorJp;
  std::string Date;
  std::string VgmBy;  // who made the log
  std::string Notes;

  bool operator==(const TGd3Tags&) const = default;
};

// Layout of the tag block (little-endian numbers):
//   0  4  "Gd3 "
//   4  4  version (0x100); not checked, later versions only append texts
//   8  4  length in bytes of the texts that follow
//  12  -  eleven UTF-16LE texts, each ended by 0x0000
// The block starts at 0x14 + the 32-bit field at 0x14 of the VGM header (0 = no tag).
// Reads the tag of a whole (inflated) VGM image. Never reads outside it: a missing, cut-off or
// malformed tag (wrong magic, a length past the end, an unpaired surrogate, a text without its
// end) gives empty texts, never an error.
TGd3Tags ReadGd3Tags(std::span<const std::uint8_t> vgm);
