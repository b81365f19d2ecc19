// Reads what a drop of files on either window hands over (a text/uri-list) into local file names
#include "DropListU.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace {

// Long enough to recognise the item, short enough for a message box.
constexpr std::size_t kShownLength = 200;

std::string Shown(std::string_view line) {
  std::string shown;
  // The cast matters because iscntrl is undefined for negative values, which bytes of 0x80 and up
  // become where char is signed. Line breaks and escape codes from the drop thus reach the message
  // as '?'.
  for (char c : line.substr(0, kShownLength)) shown += std::iscntrl(static_cast<unsigned char>(c)) ? '?' : c;
  if (line.size() > kShownLength) shown += "...";
  return shown;
}

// Built by appending: GCC 12 misreads "'" + string + "..." as an overlapping copy.
std::string Refused(std::string_view line, std::string_view reason) {
  std::string message = "'";
  message += Shown(line);
  message += "' ";
  message += reason;
  return message;
}

// Returns -1 for a non-hex character, which FromUri uses to detect a broken escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // The size test comes first because std::equal reads as many characters of text as prefix has.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool IsThisMachine(std::string_view host) {
  // With the length fixed at 9, the prefix test becomes a whole-name comparison, so
  // "localhost.example" does not match here.
  if (host.empty() || (host.size() == 9 && StartsWithNoCase(host, "localhost"))) return true;
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname
  // truncates it.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return false;
  const std::string_view own(name);
  return host.size() == own.size() && StartsWithNoCase(host, own);
}

// Expects a line already known to start with "file:" in any letter case, which FromLine checks.
TDroppedFile FromUri(std::string_view line) {
  std::string_view rest = line.substr(5);  // after "file:"
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (slash == std::string_view::npos) return {{}, Refused(line, "names no file")};
    if (!IsThisMachine(host)) return {{}, Refused(line, "is a file on another machine")};
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return {{}, Refused(line, "names no absolute file")};
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must lie inside rest, so an escape cut off at the end, such as "%4", is refused
    // without reading past it.
    const int high = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(rest[i + 2]) : -1;
    if (low < 0) return {{}, Refused(line, "has a broken %-escape")};
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0') return {{}, Refused(line, "holds a NUL byte")};
    path += byte;
    // Skips the two digits, and the loop's own step skips the '%'. Decoded bytes are not looked at
    // again, so "%2541" becomes "%41", not "A".
    i += 2;
  }
  return {std::filesystem::path(std::move(path)), {}};
}

TDroppedFile FromLine(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return {{}, Refused(line, "holds a NUL byte")};
  // Tested before the scheme, so a '%' in a plain path stays literal.
  if (line.starts_with('/')) return {std::filesystem::path(line), {}};
  if (StartsWithNoCase(line, "file:")) return FromUri(line);
  return {{}, Refused(line, "is not a local file")};
}

}  // namespace

std::vector<TDroppedFile> ParseDropList(std::string_view text) {
  std::vector<TDroppedFile> files;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still handled: end is npos, line takes the whole rest, and
    // the emptied text ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Lines starting with '#' are comments in a URI list.
    if (line.empty() || line.starts_with('#')) continue;
    files.push_back(FromLine(line));
  }
  return files;
}
