// Reads what a drop of files on either window hands over (a text/uri-list) into local file names
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One dropped item: a local file, or the reason it is none (then File is empty).
struct TDroppedFile {
  std::filesystem::path File;
  std::string Problem;
};

// One item per line that is not empty and not a comment, in the order of the lines.
// "file:" URIs with an empty or local host are percent-decoded; absolute paths, as some
// toolkits pass them already decoded, are taken as they stand. Anything else (another
// scheme, a remote host, a broken escape, an encoded NUL, a relative name) becomes a Problem.
std::vector<TDroppedFile> ParseDropList(std::string_view text);
