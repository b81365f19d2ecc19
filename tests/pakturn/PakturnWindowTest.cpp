// pakturn's window: layout, the memo after each run, and errors that escape a run
#include "PakturnWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Multiline_Input.H>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../ui/XvfbServer.h"
#include "VgmBuilder.h"

// Last, because Xlib's macros (None, Bool, Status, Button1...) clash with GoogleTest and with
// the names of the form's controls.
#include <FL/x.H>
#undef None
#undef Bool
#undef Status
#undef Button1

namespace {

using paktest::TBytes;
using paktest::TVgmBuilder;

// The memo's text before any run. It ends without a newline, because each run adds a newline and
// then its message, so every expected text below is built by appending to this one.
constexpr const char* kFirstLine = "ファイルを選択して下さい。";

// GoogleTest builds a new fixture for each test, so every test starts with a new form, an empty
// folder and zeroed records. The form's two hooks are replaced, which lets a test choose a file
// and collect errors with no dialog on the screen.
class PakturnWindow : public ::testing::Test {
 protected:
  TForm1 form;
  paktest::TTempDir dir;
  std::optional<std::filesystem::path> answer;  // what the dialog returns; nothing: cancel
  // Counted before the answer is looked at, so a cancelled dialog counts too. Drops must leave it
  // at 0.
  int dialogShown = 0;
  std::vector<std::string> reported;

  void SetUp() override {
    // Returning false stands for cancel and leaves FileName alone. Both hooks capture the fixture,
    // which owns the form and so lives as long as they do.
    form.OpenDialog1.Chooser = [this](TOpenDialog& dialog) {
      ++dialogShown;
      if (!answer) return false;
      dialog.FileName = *answer;
      return true;
    };
    form.ReportError = [this](const std::string& message) { reported.push_back(message); };
  }
  std::filesystem::path File(const std::string& name, const TBytes& bytes) {
    paktest::WriteBytes(dir / name, bytes);
    return dir / name;
  }
  // Presses the button the way a click does: through its callback.
  void Open(const std::filesystem::path& file) {
    // The answer stays set afterwards: a later click in the same test picks this file again unless
    // the answer is changed or reset.
    answer = file;
    form.Button1->do_callback();
  }
};

// The smallest ordinary log used here: a 64-byte header and 12 bytes of commands, 76 in all. The
// two waits of 735 samples are a sixtieth of a second each at 44100 Hz, and 0x66 ends the log.
TBytes GoodLog() { return TVgmBuilder().Ym0(0x28, 0xF0).Wait(735).Psg(0x9F).Wait(735).Raw({0x66}).Build(); }

TEST_F(PakturnWindow, LayoutCaptionsAndStartText) {
  EXPECT_EQ(form.Form1->w(), 302);
  EXPECT_EQ(form.Form1->h(), 141);
  EXPECT_STREQ(form.Form1->label(), "PAKTURN");
  EXPECT_EQ(form.Memo1->x(), 9);
  EXPECT_EQ(form.Memo1->y(), 9);
  EXPECT_EQ(form.Memo1->w(), 176);
  EXPECT_EQ(form.Memo1->h(), 80);
  EXPECT_EQ(form.Button1->x(), 192);
  EXPECT_EQ(form.Button1->y(), 60);
  EXPECT_EQ(form.Button1->w(), 73);
  EXPECT_EQ(form.Button1->h(), 29);
  EXPECT_STREQ(form.Button1->label(), "開く");
  EXPECT_EQ(form.Button1->labelfont(), PakturnFont());
  EXPECT_EQ(form.Button1->labelsize(), kPakturnFontSize);
  EXPECT_EQ(form.Memo1->textfont(), PakturnFont());
  EXPECT_EQ(form.Memo1->textsize(), kPakturnFontSize);
  EXPECT_EQ(form.MemoText(), kFirstLine);
  EXPECT_EQ(form.OpenDialog1.Filter, "vgm|*.vgm|vgz|*.vgz");
  // Must stop the test on failure, since child() does not check its index. The order matters as
  // well: FLTK draws and moves the keyboard focus in child order.
  ASSERT_EQ(form.Form1->children(), 2);
  EXPECT_EQ(form.Form1->child(0), form.Memo1);
  EXPECT_EQ(form.Form1->child(1), form.Button1);
}

TEST(PakturnDialogFilter, BecomesFltkFilterInTheSameOrder) {
  // Name and pattern pairs become tab-separated lines, with a newline between pairs but none after
  // the last. A name without a pattern, such as "x", gives no filter at all.
  const struct {
    std::string In, Out;
  } cases[] = {{"vgm|*.vgm|vgz|*.vgz", "vgm\t*.vgm\nvgz\t*.vgz"}, {"vgm|*.vgm", "vgm\t*.vgm"}, {"", ""}, {"x", ""}};
  for (const auto& c : cases) EXPECT_EQ(PakturnFilterText(c.In), c.Out) << c.In;
}

TEST(PakturnFontChoice, GothicWhenInstalledOrUnknownSansOtherwise) {
  EXPECT_EQ(ChoosePakturnFont(false), FL_HELVETICA);
  // An empty optional means the check could not tell, and it must choose the same font as a
  // definite yes.
  for (const std::optional<bool> installed : {std::optional<bool>(true), std::optional<bool>()}) {
    // The leading space belongs to the name: FLTK's X11 font names start with a style character,
    // and a space means plain.
    EXPECT_STREQ(Fl::get_font(ChoosePakturnFont(installed)), " IPAPGothic");
  }
  // Where fonts cannot be queried the answer is empty, which passes too; only a definite yes
  // fails.
  EXPECT_EQ(PakturnFontInstalled("No Such Family 7f3a").value_or(false), false);
}

TEST_F(PakturnWindow, ThreeSuccessfulRunsAppendThreeEmptyLines) {
  // The names differ so that each run leaves its own output to look for.
  for (const char* name : {"a.vgm", "b.vgm", "c.vgm"}) Open(File(name, GoodLog()));
  EXPECT_EQ(form.MemoText(), std::string(kFirstLine) + "\n\n\n");
  for (const char* name : {"a.gym", "b.gym", "c.gym"}) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(reported.empty());
}

TEST_F(PakturnWindow, EachRunAppendsItsMessageAsTheNewLastLine) {
  TBytes notVgm = GoodLog();
  // Only the first signature byte is spoiled. The run reports this in the memo yet still writes
  // its output, unlike the unknown command 0x96 in the last case, which leaves none.
  notVgm[0] = 'X';
  const struct {
    const char* Name;
    TBytes Bytes;
    const char* Line;
    bool Gym;
  } cases[] = {
      {"plain.vgm", GoodLog(), "", true},
      {"packed.vgz", paktest::Gzip(GoodLog()), "", true},
      {"other.vgm", notVgm, "Vgm ファイルではありません.", true},
      {"odd.vgm", TVgmBuilder().Psg(1).Raw({0x96}).Build(), "未知のイベントが存在します.", false},
  };
  // Grows along with the memo, so each step also proves that earlier lines were kept.
  std::string expected = kFirstLine;
  for (const auto& c : cases) {
    Open(File(c.Name, c.Bytes));
    expected += std::string("\n") + c.Line;
    EXPECT_EQ(form.MemoText(), expected) << c.Name;
    EXPECT_EQ(std::filesystem::exists(TPakturn::OutputPathFor(dir / c.Name)), c.Gym) << c.Name;
  }
  EXPECT_TRUE(reported.empty());
}

TEST_F(PakturnWindow, CancellingTheDialogAppendsNothing) {
  answer.reset();
  form.Button1->do_callback();
  EXPECT_EQ(dialogShown, 1);
  EXPECT_EQ(form.MemoText(), kFirstLine);
  EXPECT_TRUE(std::filesystem::is_empty(*dir));
}

TEST_F(PakturnWindow, AnErrorThatEscapesTheRunIsReportedAndAddsNoLine) {
  std::filesystem::create_directory(dir / "folder.vgm");
  TBytes cut = TVgmBuilder().Psg(1).Block(0x00, TBytes(64, 0x80)).Build();
  // Cutting after Build() keeps the old lengths in the file: the block still declares 64 bytes
  // while only 32 remain.
  cut.resize(cut.size() - 32);  // the data block runs past the end of the file
  const std::vector<std::filesystem::path> inputs = {
      dir / "gone.vgm",
      File("silent.vgm", TVgmBuilder().Wait(735).Raw({0x66}).Build()),
      File("cut.vgm", cut),
      dir / "folder.vgm",
  };
  for (const std::filesystem::path& input : inputs) {
    SCOPED_TRACE(input.string());
    std::string expected;
    // A direct run supplies the reference text, so the test holds no copy of the messages. If
    // nothing is thrown, expected stays empty and the assertion below stops the test.
    try {
      std::string message;
      TPakturn().Convert(input, message);
    } catch (const std::exception& e) {
      expected = e.what();
    }
    ASSERT_FALSE(expected.empty()) << "the run must end on an error";

    // The handler lets the error go, as the platform's handlers do...
    answer = input;
    EXPECT_THROW(form.Button1Click(), TPakturnError);
    // ...and the click reports it once with its own text; the memo stays as it was.
    reported.clear();
    // The list was emptied just before, so the count of one belongs to this click alone and not to
    // earlier inputs.
    form.Button1->do_callback();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], expected);
    EXPECT_EQ(form.MemoText(), kFirstLine);
  }
  // The form must still work after the failures: a good file adds just its own empty line.
  Open(File("a.vgm", GoodLog()));
  EXPECT_EQ(form.MemoText(), std::string(kFirstLine) + "\n");
}

// --- On a screen -----------------------------------------------------------------------

class PakturnWindowShown : public PakturnWindow {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so nothing is shown and the test body does not run.
    if (!testsupport::EnsureDisplay()) GTEST_SKIP() << "no X server (Xvfb) to show the window on";
    PakturnWindow::SetUp();
    form.CentreOnScreen();
    form.Form1->show();
    // Lets FLTK handle the pending window events before a test looks at the window.
    Fl::check();
  }
};

TEST_F(PakturnWindowShown, IsCentredAndTellsTheWindowManagerItsSizeIsFixed) {
  int x, y, w, h;
  Fl::screen_work_area(x, y, w, h, 0);
  // Integer division rounds the margins down: a work area 1280 by 1024 puts the window 489 to the
  // right and 441 below its corner.
  EXPECT_EQ(form.Form1->x(), x + (w - 302) / 2);
  EXPECT_EQ(form.Form1->y(), y + (h - 141) / 2);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(fl_display, fl_xid(form.Form1.get()), &hints, &supplied), 0);
  // The sizes below mean something only if their flags are set. Equal minimum and maximum sizes
  // are how an X window says it cannot be resized.
  ASSERT_TRUE(hints.flags & PMinSize);
  ASSERT_TRUE(hints.flags & PMaxSize);
  EXPECT_EQ(hints.min_width, 302);
  EXPECT_EQ(hints.max_width, 302);
  EXPECT_EQ(hints.min_height, 141);
  EXPECT_EQ(hints.max_height, 141);
}

TEST_F(PakturnWindowShown, EscapeLeavesTheWindowOpenAndTheCloseBoxClosesIt) {
  // The event is set up by hand, as no real key is pressed. By default FLTK answers an unused
  // Escape by running the window's callback, which would hide it.
  Fl::e_keysym = FL_Escape;
  Fl::e_state = 0;
  Fl::e_text = const_cast<char*>("");
  Fl::e_length = 0;
  Fl::handle(FL_KEYBOARD, form.Form1.get());
  EXPECT_TRUE(form.Form1->shown());
  // The callback is the same for several events, so the current event must read as a close request
  // before it is called.
  Fl::e_number = FL_CLOSE;
  form.Form1->do_callback();
  EXPECT_FALSE(form.Form1->shown());
}

}  // namespace

namespace {

// A drop as FLTK delivers it to the window: enter, drag, release, then the paste of the
// text/uri-list. False when the window refused the drop.
bool DropOn(TForm1& form, std::string text) {
  if (form.Form1->handle(FL_DND_ENTER) != 1 || form.Form1->handle(FL_DND_DRAG) != 1) return false;
  if (form.Form1->handle(FL_DND_RELEASE) != 1) return false;
  // The text is borrowed only during the paste and cleared before the event loop runs, so the form
  // has to keep its own copy of whatever it converts later.
  Fl::e_text = text.data();
  Fl::e_length = static_cast<int>(text.size());
  const int taken = form.Form1->handle(FL_PASTE);
  Fl::e_text = nullptr;
  Fl::e_length = 0;
  // The files are converted from the event loop, once the paste has returned.
  for (int i = 0; i < 3; ++i) Fl::wait(0.0);
  return taken == 1;
}

TEST_F(PakturnWindow, DroppedFilesAreConvertedInTurnEachWithItsMemoLine) {
  TBytes notVgm = GoodLog();
  notVgm[0] = 'X';
  // The space in the name has to arrive as %20 in the list, which checks that the address is
  // decoded.
  const auto a = File("a b.vgm", GoodLog());
  const auto b = File("other.vgz", paktest::Gzip(notVgm));
  const auto c = File("song.gym", GoodLog());  // the wrong kind: refused as with the button
  std::string refusal;
  try {
    std::string message;
    TPakturn().Convert(c, message);
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  ASSERT_FALSE(refusal.empty());
  // The unusable ftp entry stands between local files to show that one refusal does not stop the
  // rest.
  const std::string text = "file://" + (dir / "a%20b.vgm").string() + "\r\nfile://" + b.string() +
                           "\r\nftp://x/y.vgm\r\nfile://" + c.string() + "\r\n";
  ASSERT_TRUE(DropOn(form, text));
  // The first file adds an empty line and the second its message, hence two newlines. The two
  // refused entries add nothing here and are reported instead.
  EXPECT_EQ(form.MemoText(), std::string(kFirstLine) + "\n\nVgm ファイルではありません.");
  EXPECT_TRUE(std::filesystem::exists(dir / "a b.gym"));
  EXPECT_TRUE(std::filesystem::exists(dir / "other.gym"));
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_NE(reported[0].find("'ftp://x/y.vgm' is not a local file"), std::string::npos) << reported[0];
  EXPECT_EQ(reported[1], refusal);
  EXPECT_EQ(paktest::ReadBytes(c), GoodLog()) << "the input is never overwritten";
  EXPECT_EQ(dialogShown, 0);
}

TEST_F(PakturnWindow, TextDroppedOnTheMemoIsNotInsertedIntoIt) {
  // The drop itself is accepted; words that name no file end up as one report.
  ASSERT_TRUE(DropOn(form, "some words"));
  EXPECT_EQ(form.MemoText(), kFirstLine);
  EXPECT_EQ(reported.size(), 1u);
}

TEST(PakturnWindowArguments, FilesAfterALeadingWindowOption) {
  const auto files = [](std::vector<const char*> args) {
    // Puts the program's name in front, as in a real argument list. No null pointer follows the
    // last argument, so the count alone marks the end.
    args.insert(args.begin(), "pakturn");
    return PakturnWindowFileArguments(static_cast<int>(args.size()), const_cast<char**>(args.data()));
  };
  using Paths = std::vector<std::filesystem::path>;
  EXPECT_EQ(files({"--window", "/a.vgm", "b.vgz"}), (Paths{"/a.vgm", "b.vgz"}));
  // The "--" is dropped from the result and lets a file name begin with a dash.
  EXPECT_EQ(files({"--window", "--", "-x.vgm"}), (Paths{"-x.vgm"}));
  EXPECT_EQ(files({"--window"}), Paths{});
  // Without the leading option the list is empty, even though a file is named.
  EXPECT_EQ(files({"/a.vgm"}), Paths{});
}

}  // namespace
