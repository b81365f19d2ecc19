// Dropped text/uri-lists read into local file names, and the bad items refused with a reason
#include "DropListU.h"

#include <unistd.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks how ParseDropList splits dropped text into items, each holding either a local path or a
// reason for refusal. A table of texts with their expected paths and reasons drives one
// parameterized test, which compares items by index, so order matters. Two separate tests cover
// inputs built at run time: a URI with this machine's host name and a very long item.
struct TDropCase {
  const char* Name;
  std::string Text;
  std::vector<std::string> Files;     // "" where the item is refused
  // Must be as long as Files: the test checks only Files against the item count, then indexes
  // both.
  std::vector<std::string> Problems;  // part of the reason, "" where the item is a file
};

// GoogleTest finds this by argument-dependent lookup and shows the case name instead of a dump of
// the struct.
void PrintTo(const TDropCase& c, std::ostream* os) { *os << c.Name; }

class DropList : public ::testing::TestWithParam<TDropCase> {};

TEST_P(DropList, GivesOneItemPerLine) {
  const TDropCase& c = GetParam();
  const std::vector<TDroppedFile> items = ParseDropList(c.Text);
  // Stops the test on a mismatch, since the loop would otherwise index past the end of the
  // expected lists.
  ASSERT_EQ(items.size(), c.Files.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].File.string(), c.Files[i]);
    // An empty expectation needs an exact comparison, because find("") succeeds at position 0 in
    // whatever reason is given.
    if (c.Problems[i].empty()) {
      EXPECT_EQ(items[i].Problem, "");
    } else {
      EXPECT_NE(items[i].Problem.find(c.Problems[i]), std::string::npos) << items[i].Problem;
    }
  }
}

// RawNul passes its length, 8, because a std::string built from the bare literal would end at the
// NUL, leaving "/a". Names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Lists, DropList,
    ::testing::Values(
        TDropCase{"OneUri", "file:///home/a/song.gym", {"/home/a/song.gym"}, {""}},
        TDropCase{"TwoUrisCrLf", "file:///a.gym\r\nfile:///b%20c.gym\r\n", {"/a.gym", "/b c.gym"}, {"", ""}},
        TDropCase{"PercentEscapesBothCases", "file:///x/%e3%81%82%2F%41%3f.gym", {"/x/あ/A?.gym"}, {""}},
        TDropCase{"LocalhostAndSchemeCase", "FILE://LocalHost/x.gym\nfile:/y.gym", {"/x.gym", "/y.gym"}, {"", ""}},
        TDropCase{"PlainPathsAsFltkMayGiveThem", "/tmp/my 100% song.gym\n", {"/tmp/my 100% song.gym"}, {""}},
        TDropCase{"CommentsAndEmptyLinesSkipped", "# list\n\n\r\nfile:///a.gym\n#x\n", {"/a.gym"}, {""}},
        TDropCase{"EmptyText", "", {}, {}},
        // Bad input: every item is refused alone, the good ones around it stay.
        TDropCase{"OtherScheme", "http://example.org/a.gym\nfile:///b.gym", {"", "/b.gym"}, {"is not a local file", ""}},
        TDropCase{"RemoteHost", "file://far.example/a.gym", {""}, {"on another machine"}},
        TDropCase{"HostWithoutPath", "file://localhost", {""}, {"names no file"}},
        TDropCase{"RelativeAfterScheme", "file:a.gym", {""}, {"names no absolute file"}},
        TDropCase{"BrokenEscapes", "file:///a%zz\nfile:///a%4\nfile:///a%", {"", "", ""},
                  {"broken %-escape", "broken %-escape", "broken %-escape"}},
        TDropCase{"EncodedNul", "file:///a%00.gym", {""}, {"NUL byte"}},
        TDropCase{"RawNul", std::string("/a\0b.gym", 8), {""}, {"NUL byte"}},
        TDropCase{"PlainText", "hello world", {""}, {"'hello world' is not a local file"}},
        TDropCase{"ControlCharactersNotEchoed", "x\x1b[2J", {""}, {"'x?[2J'"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DropListHost, ThisMachinesOwnNameIsLocal) {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the zeroed buffer is offered, so the name stays terminated even if
  // gethostname cuts it.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const std::vector<TDroppedFile> items = ParseDropList("file://" + std::string(name) + "/a.gym");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].File, "/a.gym");
}

TEST(DropListLength, ALongItemIsShownCutInItsReason) {
  // 100001 characters with no scheme or leading slash, so the item is refused.
  const std::string text = "x" + std::string(100000, 'y');
  const std::vector<TDroppedFile> items = ParseDropList(text);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_LT(items[0].Problem.size(), 300u);
}

}  // namespace
