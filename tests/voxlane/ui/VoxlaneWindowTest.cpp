// voxlane's main window: layout, start values, handlers and the run, driven without a user
#include "ui/VoxlaneWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Scrollbar.H>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../ui/XvfbServer.h"
#include "TestSupport.h"
#include "common/FileIoU.h"

// Last, because Xlib's macros (None, Bool, Status, Button1...) clash with GoogleTest and with
// the names of the form's controls.
#include <FL/x.H>
#undef None
#undef Bool
#undef Status
#undef Button1
#undef Button2

namespace {

using testsupport::Bytes;

// A short log with one FM note and a few DAC bytes.
Bytes SmallLog() {
  // Each register write is three bytes: a 1, the register and its value. The key-on comes last, so
  // the voice and its pitch are set before the note starts.
  Bytes log = {1, 0x30, 0x01, 1, 0x34, 0x01, 1, 0x38, 0x01, 1, 0x3C, 0x01, 1, 0xB0, 0x07,
               1, 0x4C, 0x00, 1, 0xA4, 0x22, 1, 0xA0, 0x84, 1, 0x28, 0xF0};
  // Eight frames, each with eight writes to 0x2A rising from 0x80 to 0xB8 in steps of 8, then the
  // lone 0 that ends the frame.
  for (int f = 0; f < 8; ++f) {
    for (int i = 0; i < 8; ++i) log.insert(log.end(), {1, 0x2A, static_cast<std::uint8_t>(0x80 + 8 * i)});
    log.push_back(0);
  }
  return log;
}

// Answers the open-file dialog with a fixed file, or cancels it; counts how often it was shown.
struct ScriptedDialog {
  std::optional<std::filesystem::path> Answer;
  int Shown = 0;
  void Install(TForm1& form) {
    // The lambda holds a pointer to this object, so the ScriptedDialog must stay at its address
    // while the form can open the dialog. A cancel returns false and leaves FileName as it was.
    form.OpenDialog1.Chooser = [this](TOpenDialog& dialog) {
      ++Shown;
      if (!Answer) return false;
      dialog.FileName = *Answer;
      return true;
    };
  }
};

// What the window looked like each time the reader let it process its events.
struct RunObservation {
  std::vector<bool> SelectActive;
  std::vector<std::string> Status;
};

// Wraps the conversion's event hook to sample the window before each pump. The old hook is copied
// first and still called, so events go on being handled; calling the member from inside the lambda
// would recurse without end. The wrapper refers to seen, so no run may start once seen is gone.
void ObserveRun(TForm1& form, RunObservation& seen) {
  auto pump = form.GymFormat->ProcessEvents;
  form.GymFormat->ProcessEvents = [&form, &seen, pump](std::size_t position, std::size_t size) {
    seen.SelectActive.push_back(form.Button1->active() != 0);
    seen.Status.push_back(form.Edit1->value());
    pump(position, size);
  };
}

// Gives each test its own form, folder, scripted dialog and list of reported errors. SetUp
// replaces the two places where the form would wait for a user, the file dialog and the error box,
// so a click runs to its end unattended.
class VoxlaneWindow : public ::testing::Test {
 protected:
  TForm1 form;
  testsupport::TempDir dir;
  ScriptedDialog dialog;
  std::vector<std::string> reported;

  void SetUp() override {
    dialog.Install(form);
    form.ReportError = [this](const std::string& message) { reported.push_back(message); };
  }
  std::filesystem::path Log(const std::string& name) {
    testsupport::WriteFile(dir / name, SmallLog());
    return dir / name;
  }
  // Presses Select the way a click does: through the button's callback.
  void ClickSelect() { form.Button1->do_callback(); }
};

TEST_F(VoxlaneWindow, ControlsSitWhereTheLayoutPutsThemWithTheirCaptions) {
  EXPECT_EQ(form.Form1->w(), 359);
  EXPECT_EQ(form.Form1->h(), 184);
  EXPECT_STREQ(form.Form1->label(), "VOXLANE ver1.2");
  struct Case {
    Fl_Widget* Control;
    int X, Y, W, H;  // in window coordinates: group origins (9,9) and (177,9) added
    const char* Caption;
  };
  // FLTK places a child relative to the window, not to its group. CheckBox4 at (9,19) inside
  // GroupBox1 is therefore expected at (18,28), and Button2 at (9,19) inside GroupBox2 at
  // (186,28).
  const std::vector<Case> cases = {
      {form.GroupBox1, 9, 9, 160, 123, "Options"},
      {form.CheckBox4, 18, 28, 132, 20, "PitchBend"},
      {form.CheckBox5, 18, 46, 132, 20, "Bend priority"},
      {form.CheckBox1, 18, 65, 132, 20, "Panpot"},
      {form.CheckBox3, 18, 84, 132, 20, "DAC to WAVE"},
      {form.CheckBox2, 18, 102, 132, 20, "ProgramChange"},
      {form.GroupBox2, 177, 9, 160, 123, "Bar / DeltaTIme"},
      {form.Button2, 186, 28, 58, 20, "Reset"},
      {form.Edit2, 270, 28, 48, 22, nullptr},
      {form.ScrollBar1, 186, 56, 132, 18, nullptr},
      {form.Edit1, 9, 140, 216, 22, nullptr},
      {form.Button1, 252, 140, 76, 29, "Select"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Caption ? c.Caption : "(no caption)");
    EXPECT_EQ(c.Control->x(), c.X);
    EXPECT_EQ(c.Control->y(), c.Y);
    EXPECT_EQ(c.Control->w(), c.W);
    EXPECT_EQ(c.Control->h(), c.H);
    if (c.Caption) {
      EXPECT_STREQ(c.Control->label(), c.Caption);
      EXPECT_EQ(c.Control->labelfont(), WindowFont());
      EXPECT_EQ(c.Control->labelsize(), kWindowFontSize);
    } else {
      EXPECT_EQ(c.Control->label(), nullptr);
    }
  }
  EXPECT_EQ(form.ScrollBar1->type(), FL_HORIZONTAL);
  EXPECT_EQ(form.Edit1->textfont(), WindowFont());
  EXPECT_EQ(form.Edit2->textsize(), kWindowFontSize);
}

TEST_F(VoxlaneWindow, StartsWithTheDefaultOptionsAndBarLength) {
  EXPECT_EQ(form.CheckBox4->value(), 1);
  EXPECT_EQ(form.CheckBox5->value(), 0);
  EXPECT_EQ(form.CheckBox1->value(), 1);
  EXPECT_EQ(form.CheckBox3->value(), 0);
  EXPECT_EQ(form.CheckBox2->value(), 0);
  EXPECT_STREQ(form.Edit2->value(), "192");
  EXPECT_STREQ(form.Edit1->value(), "");
  EXPECT_EQ(form.ScrollBar1->minimum(), 1);
  EXPECT_EQ(form.ScrollBar1->maximum(), 3840);
  EXPECT_EQ(form.ScrollBar1->value(), 192);
  EXPECT_TRUE(form.Button1->active());
  ASSERT_NE(form.GymFormat, nullptr);
  EXPECT_EQ(form.OpenDialog1.Filter, "GYM|*.gym|S98|*s98|SSD|*ssd|VGM|*.vgm|X1F|*x1f");
}

TEST_F(VoxlaneWindow, ChildrenComeInKeyboardOrder) {
  // FLTK's Tab walks the children in the order they were added.
  std::vector<Fl_Widget*> order;
  // Flattens one level: a group is replaced by its children and is not listed itself, since Tab
  // stops at the controls within it.
  for (int i = 0; i < form.Form1->children(); ++i) {
    Fl_Widget* child = form.Form1->child(i);
    if (Fl_Group* group = child->as_group()) {
      for (int j = 0; j < group->children(); ++j) order.push_back(group->child(j));
    } else {
      order.push_back(child);
    }
  }
  // This is not the order from top to bottom. CheckBox5 sits second in its group on screen but
  // comes fourth here, so adding children by position would break the test.
  const std::vector<Fl_Widget*> expected = {form.Button1,   form.Edit1,     form.CheckBox4,  form.CheckBox1,
                                            form.CheckBox3, form.CheckBox5, form.CheckBox2,  form.Edit2,
                                            form.ScrollBar1, form.Button2};
  EXPECT_EQ(order, expected);
}

// The input alternates captions and patterns; FLTK wants a tab within each pair and a newline
// between pairs. A caption with no pattern after it is dropped, so "a|*.a|b" keeps only its first
// pair and "lonely" gives an empty text.
TEST(OpenDialogFilter, BecomesFltkFilterInTheSameOrder) {
  const struct {
    std::string In, Out;
  } cases[] = {
      {"GYM|*.gym|S98|*s98|SSD|*ssd|VGM|*.vgm|X1F|*x1f",
       "GYM\t*.gym\nS98\t*s98\nSSD\t*ssd\nVGM\t*.vgm\nX1F\t*x1f"},
      {"vgm|*.vgm", "vgm\t*.vgm"},
      {"", ""},
      {"lonely", ""},
      {"a|*.a|b", "a\t*.a"},
  };
  for (const auto& c : cases) EXPECT_EQ(FltkFilterText(c.In), c.Out) << c.In;
}

TEST(WindowFontChoice, GothicWhenInstalledOrUnknownSansOtherwise) {
  // The argument has three states. Only a definite false falls back to FL_HELVETICA; true and an
  // empty optional, when the answer is not known, both pick the Gothic font.
  EXPECT_EQ(ChooseWindowFont(false), FL_HELVETICA);
  for (const std::optional<bool> installed : {std::optional<bool>(true), std::optional<bool>()}) {
    const Fl_Font font = ChooseWindowFont(installed);
    EXPECT_NE(font, FL_HELVETICA);
    // On X11 FLTK reads the first character of a font name as its style, and a space means neither
    // bold nor italic.
    EXPECT_STREQ(Fl::get_font(font), " IPAPGothic");
  }
  EXPECT_EQ(FontFamilyInstalled("No Such Family 7f3a").value_or(false), false);
  if (FontFamilyInstalled("IPAPGothic").value_or(false)) {
    EXPECT_NE(WindowFont(), FL_HELVETICA);
  }
}

TEST_F(VoxlaneWindow, ResetBringsBack192FromAnyPosition) {
  for (int position : {1, 3840, 500}) {
    form.ScrollBar1->value(position);
    form.Edit2->value("x");
    form.Button2->do_callback();
    EXPECT_EQ(form.ScrollBar1->value(), 192) << position;
    EXPECT_STREQ(form.Edit2->value(), "192") << position;
  }
}

TEST_F(VoxlaneWindow, ScrollBarShowsItsPositionUpToBothEnds) {
  // A wheel turned far past either end stops there, as dragging the thumb does.
  const struct {
    int Wheel;
    int Position;
    const char* Shown;
  } cases[] = {{-100000, 1, "1"}, {100000, 3840, "3840"}, {-3000, 840, "840"}, {7, 847, "847"}};
  // The rows build on each other, because the scroll bar keeps its position: from 192 it stops at
  // 1, then at 3840, then 3840 - 3000 gives 840 and 840 + 7 gives 847.
  for (const auto& c : cases) {
    Fl::e_dx = c.Wheel;
    Fl::e_dy = 0;
    EXPECT_EQ(form.ScrollBar1->handle(FL_MOUSEWHEEL), 1);
    EXPECT_EQ(form.ScrollBar1->value(), c.Position) << c.Wheel;
    EXPECT_STREQ(form.Edit2->value(), c.Shown) << c.Wheel;
  }
}

TEST_F(VoxlaneWindow, OptionsReachTheConversionEachFromItsOwnCheckBox) {
  const std::filesystem::path log = Log("a.gym");
  dialog.Answer = log;
  struct Case {
    Fl_Check_Button* Box;
    bool TConvertOptions::*Field;
  };
  const std::vector<Case> cases = {{form.CheckBox1, &TConvertOptions::Panpot},
                                   {form.CheckBox4, &TConvertOptions::PitchBend},
                                   {form.CheckBox5, &TConvertOptions::BendPriority},
                                   {form.CheckBox3, &TConvertOptions::DacToWave},
                                   {form.CheckBox2, &TConvertOptions::ProgramChange}};
  const std::vector<bool> defaults = {true, true, false, false, false};
  // Each run flips one box and leaves the others at their defaults, so two boxes wired to each
  // other's options cannot pass. The != does the flip: with flipped = 3, DacToWave becomes false
  // != true, which is true, while Panpot stays true.
  for (std::size_t flipped = 0; flipped < cases.size(); ++flipped) {
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i].Box->value(defaults[i] != (i == flipped));
    // Removes the WAVE file of an earlier round, which the check below would otherwise still find.
    std::filesystem::remove(dir / "a.wav");
    ClickSelect();
    ASSERT_STREQ(form.Edit1->value(), "Done");
    for (std::size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(form.GymFormat->Options.*cases[i].Field, defaults[i] != (i == flipped))
          << "box " << flipped << " flipped, field " << i;
    // The DAC option shows in the outputs, too.
    EXPECT_EQ(std::filesystem::exists(dir / "a.wav"), cases[flipped].Box == form.CheckBox3) << flipped;
  }
}

TEST_F(VoxlaneWindow, BarLengthIsTheScrollBarPositionNotTheEditText) {
  dialog.Answer = Log("a.gym");
  const struct {
    int Position;
    const char* Typed;
  } cases[] = {{777, "55"}, {1, "3840"}, {3840, ""}};
  // The typed text disagrees with the position in every row: at 777 with 55 typed, BarLength must
  // be 777. An empty text must not stop the run.
  for (const auto& c : cases) {
    form.ScrollBar1->value(c.Position);
    form.Edit2->value(c.Typed);
    ClickSelect();
    EXPECT_STREQ(form.Edit1->value(), "Done");
    EXPECT_EQ(form.GymFormat->Options.BarLength, static_cast<std::uint32_t>(c.Position));
  }
}

TEST_F(VoxlaneWindow, SelectIsDisabledForTheWholeRunAndTheStatusFollowsIt) {
  dialog.Answer = Log("a.gym");
  RunObservation seen;
  ObserveRun(form, seen);
  ClickSelect();
  // On an empty list the loop below would pass without having checked anything.
  ASSERT_FALSE(seen.SelectActive.empty());
  for (std::size_t i = 0; i < seen.SelectActive.size(); ++i) {
    EXPECT_FALSE(seen.SelectActive[i]) << i;
    EXPECT_EQ(seen.Status[i], "Please Wait...") << i;
  }
  EXPECT_STREQ(form.Edit1->value(), "Done");
  EXPECT_TRUE(form.Button1->active());
  EXPECT_TRUE(std::filesystem::exists(dir / "a.mid"));
  EXPECT_TRUE(reported.empty());
}

TEST_F(VoxlaneWindow, AnOutputThatCannotBeWrittenShowsErrorAndEnablesSelect) {
  dialog.Answer = Log("a.gym");
  std::filesystem::create_directory(dir / "a.mid");  // the MIDI file's name is taken by a folder
  RunObservation seen;
  ObserveRun(form, seen);
  ClickSelect();
  ASSERT_FALSE(seen.SelectActive.empty());
  for (bool active : seen.SelectActive) EXPECT_FALSE(active);
  EXPECT_STREQ(form.Edit1->value(), "Error!");
  EXPECT_TRUE(form.Button1->active());
  EXPECT_FALSE(form.GymFormat->LastError.empty());
  EXPECT_TRUE(reported.empty()) << "a failed run is only a status, not an error report";
  // And the next run goes ahead.
  std::filesystem::remove(dir / "a.mid");
  ClickSelect();
  EXPECT_STREQ(form.Edit1->value(), "Done");
}

TEST_F(VoxlaneWindow, AFileThatCannotBeLoadedIsReportedWithItsOwnText) {
  testsupport::WriteFile(dir / "tune.vgm", Bytes{'V', 'g', 'm', ' ', 0, 0, 0, 0, 0, 0, 0, 0});
  std::filesystem::create_directory(dir / "folder.gym");
  const std::vector<std::filesystem::path> inputs = {dir / "gone.gym", dir / "tune.vgm", dir / "folder.gym"};
  for (const std::filesystem::path& input : inputs) {
    SCOPED_TRACE(input.string());
    std::string expected;
    // A separate TGymFormat supplies the expected text, so the wording is not fixed here. If
    // Convert returned normally, expected would stay empty and the next check would stop the test.
    try {
      TGymFormat().Convert(input);
    } catch (const EVoxlaneLoadError& e) {
      expected = e.what();
    }
    ASSERT_FALSE(expected.empty()) << "the input must fail to load";

    // The handler lets the error go, as the platform's handlers do...
    dialog.Answer = input;
    // The old status is set first, so "Please Wait..." afterwards proves that the handler wrote it
    // before the load failed. The text stays when the error passes through, but Select is enabled
    // again.
    form.Edit1->value("Done");
    EXPECT_THROW(form.Button1Click(), EVoxlaneLoadError);
    EXPECT_TRUE(form.Button1->active());
    EXPECT_STREQ(form.Edit1->value(), "Please Wait...");

    // ...and the click reports it once, in a box of its own, leaving the window usable.
    reported.clear();
    form.Edit1->value("Done");
    ClickSelect();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], expected);
    EXPECT_TRUE(form.Button1->active());
    EXPECT_STREQ(form.Edit1->value(), "Please Wait...");
  }
  dialog.Answer = Log("a.gym");
  ClickSelect();
  EXPECT_STREQ(form.Edit1->value(), "Done");
}

TEST_F(VoxlaneWindow, CancellingTheDialogChangesNothing) {
  for (const char* status : {"", "Done"}) {
    form.Edit1->value(status);
    form.CheckBox3->value(1);
    form.ScrollBar1->value(1000);
    dialog.Answer.reset();
    const int shownBefore = dialog.Shown;
    ClickSelect();
    EXPECT_EQ(dialog.Shown, shownBefore + 1);
    EXPECT_STREQ(form.Edit1->value(), status);
    EXPECT_TRUE(form.Button1->active());
    EXPECT_EQ(form.CheckBox3->value(), 1);
    EXPECT_EQ(form.ScrollBar1->value(), 1000);
    // Options go to the conversion only when a run starts.
    EXPECT_FALSE(form.GymFormat->Options.DacToWave);
    // BarLength is still empty, which differs from a length of 0: no run on this form has filled
    // it.
    EXPECT_FALSE(form.GymFormat->Options.BarLength.has_value());
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  }
}

TEST_F(VoxlaneWindow, TheFormOwnsAConversionFromCreateToDestroy) {
  ASSERT_NE(form.GymFormat, nullptr);
  dialog.Answer = Log("a.gym");
  form.ScrollBar1->value(300);
  ClickSelect();
  ASSERT_NE(form.GymFormat, nullptr);
  EXPECT_EQ(form.GymFormat->Options.BarLength, 300u) << "the conversion keeps the last run's options";
  EXPECT_TRUE(form.GymFormat->ProcessEvents) << "and the window's event pump";
  // Both ends of the conversion's life are called by hand. FormCreate must give the new GymFormat
  // an event hook again, since the old hook went with the old object.
  form.FormDestroy();
  EXPECT_EQ(form.GymFormat, nullptr);
  form.FormCreate();
  ASSERT_NE(form.GymFormat, nullptr);
  EXPECT_TRUE(form.GymFormat->ProcessEvents) << "a new conversion keeps the window responsive";
}

// --- On a screen -----------------------------------------------------------------------

class VoxlaneWindowShown : public VoxlaneWindow {
 protected:
  // The display is checked before the window is shown, because FLTK ends the program when it
  // cannot open one. GTEST_SKIP leaves SetUp at once, and GoogleTest then does not run the test
  // body.
  void SetUp() override {
    if (!testsupport::EnsureDisplay()) GTEST_SKIP() << "no X server (Xvfb) to show the window on";
    VoxlaneWindow::SetUp();
    form.CentreOnScreen();
    form.Form1->show();
    Fl::check();
  }
  // FLTK's handlers read the key from these globals, not from arguments, so they are filled before
  // Fl::handle is called. The empty text and zero length keep a focused input from inserting
  // anything.
  void Key(int key) {
    Fl::e_keysym = key;
    Fl::e_state = 0;
    Fl::e_text = const_cast<char*>("");
    Fl::e_length = 0;
    Fl::handle(FL_KEYBOARD, form.Form1.get());
  }
};

TEST_F(VoxlaneWindowShown, TabWalksTheControlsInKeyboardOrderAndWraps) {
  // Starting from Button1, the tenth press comes back to it and the eleventh begins the next round
  // at Edit1, which shows the wrap.
  const std::vector<Fl_Widget*> expected = {form.Edit1,     form.CheckBox4, form.CheckBox1,  form.CheckBox3,
                                            form.CheckBox5, form.CheckBox2, form.Edit2,      form.ScrollBar1,
                                            form.Button2,   form.Button1,   form.Edit1};
  form.Button1->take_focus();
  ASSERT_EQ(Fl::focus(), form.Button1);
  for (Fl_Widget* next : expected) {
    Key(FL_Tab);
    EXPECT_EQ(Fl::focus(), next) << (next->label() ? next->label() : "(input or scroll bar)");
  }
}

TEST_F(VoxlaneWindowShown, IsCentredAndTellsTheWindowManagerItsSizeIsFixed) {
  int x, y, w, h;
  Fl::screen_work_area(x, y, w, h, 0);
  // The window is centred in the work area, which leaves out panels, and the halves round down: in
  // an area 1280 wide starting at 0, x is (1280 - 359) / 2 = 460.
  EXPECT_EQ(form.Form1->x(), x + (w - 359) / 2);
  EXPECT_EQ(form.Form1->y(), y + (h - 184) / 2);
  XSizeHints hints{};
  long supplied = 0;
  // These are the hints a window manager reads. A size counts only when its flag is set, so the
  // flags are checked first; equal minimum and maximum sizes make the window fixed.
  ASSERT_NE(XGetWMNormalHints(fl_display, fl_xid(form.Form1.get()), &hints, &supplied), 0);
  ASSERT_TRUE(hints.flags & PMinSize);
  ASSERT_TRUE(hints.flags & PMaxSize);
  EXPECT_EQ(hints.min_width, 359);
  EXPECT_EQ(hints.max_width, 359);
  EXPECT_EQ(hints.min_height, 184);
  EXPECT_EQ(hints.max_height, 184);
}

TEST_F(VoxlaneWindowShown, ClosingTheWindowDuringARunLetsTheRunFinish) {
  dialog.Answer = Log("a.gym");
  form.CheckBox3->value(1);
  // Closes the window each time the run lets events through, then passes on to the original hook.
  // The run must still write both outputs and set the status with the window hidden.
  auto pump = form.GymFormat->ProcessEvents;
  form.GymFormat->ProcessEvents = [&](std::size_t position, std::size_t size) {
    Fl::e_number = FL_CLOSE;
    form.Form1->do_callback();  // what the close box of the frame does
    pump(position, size);
  };
  ASSERT_TRUE(form.Form1->shown());
  ClickSelect();
  EXPECT_FALSE(form.Form1->shown());
  EXPECT_STREQ(form.Edit1->value(), "Done");
  EXPECT_TRUE(std::filesystem::exists(dir / "a.mid"));
  EXPECT_TRUE(std::filesystem::exists(dir / "a.wav"));
}


TEST_F(VoxlaneWindowShown, EscapeLeavesTheWindowOpenAndTheCloseBoxClosesIt) {
  // By default FLTK answers an Escape that no control used by running the window's callback, the
  // same one the close box runs. Setting Fl::e_number to FL_CLOSE below gives that callback the
  // event of a real close.
  Key(FL_Escape);
  EXPECT_TRUE(form.Form1->shown());
  Fl::e_number = FL_CLOSE;
  form.Form1->do_callback();
  EXPECT_FALSE(form.Form1->shown());
}

TEST_F(VoxlaneWindowShown, ArrowKeysStepTheScrollBarByOne) {
  // Keys go to the control with the focus. From 192, one step right gives 193 and two steps left
  // give 191.
  form.ScrollBar1->take_focus();
  Key(FL_Right);
  EXPECT_EQ(form.ScrollBar1->value(), 193);
  EXPECT_STREQ(form.Edit2->value(), "193");
  Key(FL_Left);
  Key(FL_Left);
  EXPECT_STREQ(form.Edit2->value(), "191");
}

}  // namespace

namespace {

// A drop as FLTK delivers it to the window: enter, drag, release, then the paste of the
// text/uri-list. False when the window refused the drop.
bool DropOn(TForm1& form, std::string text) {
  // A refusal at enter, drag or release ends the drop here, without a paste. A true result says
  // nothing about the files: text that names no file is also taken, and its error goes to
  // ReportError.
  if (form.Form1->handle(FL_DND_ENTER) != 1 || form.Form1->handle(FL_DND_DRAG) != 1) return false;
  if (form.Form1->handle(FL_DND_RELEASE) != 1) return false;
  // The parameter is a copy, so it stays alive and writable while the window reads it through
  // e_text. The pointer is cleared afterwards so that later events cannot see it.
  Fl::e_text = text.data();
  Fl::e_length = static_cast<int>(text.size());
  const int taken = form.Form1->handle(FL_PASTE);
  Fl::e_text = nullptr;
  Fl::e_length = 0;
  // The files are converted from the event loop, once the paste has returned.
  for (int i = 0; i < 3; ++i) Fl::wait(0.0);
  return taken == 1;
}

// Escapes only the space (0x20, so %20) and the percent sign (0x25, so %25). Left as it is, the
// percent sign in "b%.gym" would look like the start of an escape. The path must be absolute, as
// its leading slash follows the two of the scheme.
std::string FileUri(const std::filesystem::path& file) {
  std::string uri = "file://";
  for (const char c : file.string()) {
    if (c == ' ' || c == '%') {
      static const char* hex = "0123456789ABCDEF";
      uri += '%';
      uri += hex[static_cast<unsigned char>(c) >> 4];
      uri += hex[c & 15];
    } else {
      uri += c;
    }
  }
  return uri;
}

TEST_F(VoxlaneWindow, DroppedFilesAreConvertedInTurnEachWithItsStatus) {
  form.CheckBox3->value(1);  // the window's options apply to dropped files too
  const std::filesystem::path a = Log("a song.gym"), b = Log("b%.gym");
  std::vector<std::string> statuses;
  auto pump = form.GymFormat->ProcessEvents;
  form.GymFormat->ProcessEvents = [&](std::size_t position, std::size_t size) {
    // A drop during a run is refused, as Select is disabled.
    EXPECT_EQ(form.Form1->handle(FL_DND_ENTER), 0);
    statuses.push_back(form.Edit1->value());
    pump(position, size);
  };
  // Lines of a text/uri-list end in CR LF, the last one too, so the empty rest after it must not
  // count as a file.
  ASSERT_TRUE(DropOn(form, FileUri(a) + "\r\n" + FileUri(b) + "\r\n"));
  EXPECT_TRUE(std::filesystem::exists(dir / "a song.mid"));
  EXPECT_TRUE(std::filesystem::exists(dir / "a song.wav"));
  EXPECT_TRUE(std::filesystem::exists(dir / "b%.mid"));
  EXPECT_FALSE(statuses.empty());
  for (const std::string& s : statuses) EXPECT_EQ(s, "Please Wait...");
  EXPECT_STREQ(form.Edit1->value(), "Done");
  EXPECT_TRUE(form.Button1->active());
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(dialog.Shown, 0);
}

TEST_F(VoxlaneWindow, ADropDeliveredDuringARunWaitsForIt) {
  const std::filesystem::path a = Log("a.gym"), b = Log("b.gym");
  // Two drops taken before either runs: the second is delivered while the first converts
  // (the run lets the window process its events), and must not start a run inside it.
  for (const std::filesystem::path& file : {a, b}) {
    // The text ends with its loop round, so the window must take what it needs during FL_PASTE.
    // The event loop does not run here, which leaves both drops waiting.
    std::string text = FileUri(file);
    ASSERT_EQ(form.Form1->handle(FL_DND_ENTER), 1);
    ASSERT_EQ(form.Form1->handle(FL_DND_RELEASE), 1);
    Fl::e_text = text.data();
    Fl::e_length = static_cast<int>(text.size());
    form.Form1->handle(FL_PASTE);
    Fl::e_text = nullptr;
    Fl::e_length = 0;
  }
  // The first run lets the window process its events before it loads its log: a second run
  // started there would be over, b.mid written, before a.mid is.
  bool nested = false;
  auto pump = form.GymFormat->ProcessEvents;
  form.GymFormat->ProcessEvents = [&](std::size_t position, std::size_t size) {
    if (std::filesystem::exists(dir / "b.mid") && !std::filesystem::exists(dir / "a.mid")) nested = true;
    pump(position, size);
  };
  // Allows up to 100 waits of at most 0.05 s and stops once b.mid exists. The files are converted
  // inside Fl::wait, so by then the run that wrote b.mid has ended and the status is final.
  for (int i = 0; i < 100 && !std::filesystem::exists(dir / "b.mid"); ++i) Fl::wait(0.05);
  EXPECT_TRUE(std::filesystem::exists(dir / "a.mid"));
  EXPECT_TRUE(std::filesystem::exists(dir / "b.mid"));
  EXPECT_FALSE(nested) << "a run started inside another";
  EXPECT_STREQ(form.Edit1->value(), "Done");
  EXPECT_TRUE(reported.empty());
}

TEST_F(VoxlaneWindow, ADroppedFileOfTheWrongKindIsReportedAndTheNextStillRuns) {
  testsupport::WriteFile(dir / "tune.vgm", Bytes{'V', 'g', 'm', ' ', 0, 0, 0, 0, 0, 0, 0, 0});
  std::string expected;
  try {
    TGymFormat().Convert(dir / "tune.vgm");
  } catch (const EVoxlaneLoadError& e) {
    expected = e.what();
  }
  const std::filesystem::path good = Log("good.gym");
  // The lines are separated by a bare LF here, and each takes another way: not a local file, a log
  // that fails to load, a log that converts. The errors must come in the order of the lines.
  ASSERT_TRUE(DropOn(form, "http://example.org/x.gym\n" + FileUri(dir / "tune.vgm") + "\n" + FileUri(good)));
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_NE(reported[0].find("'http://example.org/x.gym' is not a local file"), std::string::npos) << reported[0];
  EXPECT_EQ(reported[1], expected);
  EXPECT_TRUE(std::filesystem::exists(dir / "good.mid"));
  EXPECT_STREQ(form.Edit1->value(), "Done");
}

TEST_F(VoxlaneWindow, TextDroppedOnTheStatusLineIsNotInsertedIntoIt) {
  form.Edit1->value("");
  // An FLTK input would insert dropped text by itself, so the window has to handle the drop before
  // its children do. The text is accepted, then reported once as an error.
  ASSERT_TRUE(DropOn(form, "not a file"));
  EXPECT_STREQ(form.Edit1->value(), "");
  EXPECT_STREQ(form.Edit2->value(), "192");
  EXPECT_EQ(reported.size(), 1u);
}

TEST(WindowArguments, FilesAfterALeadingWindowOption) {
  const auto files = [](std::vector<const char*> args) {
    args.insert(args.begin(), "voxlane");
    return WindowFileArguments(static_cast<int>(args.size()), const_cast<char**>(args.data()));
  };
  using Paths = std::vector<std::filesystem::path>;
  // Files count only after a leading --window, so "/a.gym" alone gives none. A "--" is dropped and
  // ends the options, which lets "-x.gym" through as a file.
  EXPECT_EQ(files({"--window", "/a.gym", "b.gym"}), (Paths{"/a.gym", "b.gym"}));
  EXPECT_EQ(files({"--window", "--", "-x.gym"}), (Paths{"-x.gym"}));
  EXPECT_EQ(files({"--window"}), Paths{});
  EXPECT_EQ(files({"/a.gym"}), Paths{});
  EXPECT_EQ(files({}), Paths{});
}

}  // namespace
