// voxlane's main window: five options, the bar length and one conversion per Select
#include "VoxlaneWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
// <X11/X.h>, reached through fl_draw.H, names the mouse buttons Button1 to Button5 as
// macros; the window's controls carry the same names.
#undef Button1
#undef Button2

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "DropListU.h"
#include "DropWindowU.h"

#ifdef VOXLANE_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace {

constexpr Fl_Font kGothicFont = FL_FREE_FONT;
// FLTK's Xft naming: the first character picks the style, a blank the plain one.
constexpr const char* kGothicXftName = " IPAPGothic";
constexpr const char* kGothicFamily = "IPAPGothic";
constexpr const char* kOpenFilter = "GYM|*.gym|S98|*s98|SSD|*ssd|VGM|*.vgm|X1F|*x1f";

constexpr int kClientWidth = 359;
constexpr int kClientHeight = 184;
constexpr int kDefaultBarLength = TConvertOptions::kDefaultBarLength;

// A framed group whose caption sits on the top edge of the frame, the way the
// platform's group boxes look; FLTK's own groups put the label outside.
class TGroupBox : public Fl_Group {
 public:
  TGroupBox(int x, int y, int w, int h, const char* caption) : Fl_Group(x, y, w, h, caption) {
    box(FL_NO_BOX);
    // Inside, so that the parent does not draw the caption a second time above the group.
    align(FL_ALIGN_INSIDE | FL_ALIGN_TOP_LEFT);
  }

 protected:
  void draw() override {
    if (damage() & ~FL_DAMAGE_CHILD) {
      fl_font(labelfont(), labelsize());
      const int top = y() + labelsize() / 2;
      fl_draw_box(FL_FLAT_BOX, x(), y(), w(), h(), color());
      fl_draw_box(FL_ENGRAVED_FRAME, x(), top, w(), h() - (top - y()), color());
      const int textWidth = static_cast<int>(fl_width(label()));
      fl_color(color());
      fl_rectf(x() + 6, y(), textWidth + 4, labelsize() + 1);
      fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
      fl_draw(label(), x() + 8, y() + labelsize() - fl_descent() + 1);
    }
    draw_children();
  }
};

// FLTK's scroll bars never take the keyboard focus; this one is a Tab stop like every
// other control, and then steps with the arrow keys.
class TScrollBar : public Fl_Scrollbar {
 public:
  using Fl_Scrollbar::Fl_Scrollbar;

  int handle(int event) override {
    if (event == FL_FOCUS || event == FL_UNFOCUS) {
      if (!Fl::visible_focus()) return 0;
      redraw();
      return 1;
    }
    return Fl_Scrollbar::handle(event);
  }

 protected:
  void draw() override {
    Fl_Scrollbar::draw();
    if (Fl::focus() == this) draw_focus();
  }
};


template <class W>
W* Styled(W* widget) {
  widget->labelfont(WindowFont());
  widget->labelsize(kWindowFontSize);
  return widget;
}

Fl_Input* StyledInput(Fl_Input* input) {
  Styled(input);
  input->textfont(WindowFont());
  input->textsize(kWindowFontSize);
  return input;
}

}  // namespace

std::string FltkFilterText(const std::string& filter) {
  std::string out;
  std::string_view rest = filter;
  while (!rest.empty()) {
    const std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) break;  // a description without a pattern lists nothing
    const std::string_view description = rest.substr(0, bar);
    rest.remove_prefix(bar + 1);
    const std::size_t next = rest.find('|');
    const std::string_view pattern = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    out.append(description).append("\t").append(pattern).append("\n");
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::optional<bool> FontFamilyInstalled(const char* family) {
#ifdef VOXLANE_HAVE_FONTCONFIG
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return std::nullopt;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr));
  FcFontSet* fonts = objects ? FcFontList(nullptr, pattern, objects) : nullptr;
  const std::optional<bool> found = fonts ? std::optional<bool>(fonts->nfont > 0) : std::nullopt;
  if (fonts) FcFontSetDestroy(fonts);
  if (objects) FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
#else
  (void)family;
  return std::nullopt;
#endif
}

Fl_Font ChooseWindowFont(std::optional<bool> gothicInstalled) {
  // Unable to ask: name the gothic anyway; Xft substitutes its default sans face for a
  // family it does not have, which still shows the Latin texts.
  if (!gothicInstalled.value_or(true)) return FL_HELVETICA;
  Fl::set_font(kGothicFont, kGothicXftName);
  return kGothicFont;
}

Fl_Font WindowFont() {
  static const Fl_Font font = ChooseWindowFont(FontFamilyInstalled(kGothicFamily));
  return font;
}

bool TOpenDialog::Execute() { return Chooser ? Chooser(*this) : ExecuteNative(); }

bool TOpenDialog::ExecuteNative() {
  // The desktop's own dialog where FLTK can reach one (GTK), otherwise FLTK's chooser,
  // which needs nothing but the X server.
  Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_FILE);
  const std::string filter = FltkFilterText(Filter);
  chooser.filter(filter.c_str());
  chooser.filter_value(0);
  const std::string folder = FileName.has_parent_path() ? FileName.parent_path().string() : std::string();
  if (!folder.empty()) chooser.directory(folder.c_str());
  switch (chooser.show()) {
    case 0:
      FileName = chooser.filename();
      return true;
    case 1:
      return false;
    default:
      throw std::runtime_error(chooser.errmsg() ? chooser.errmsg() : "the open-file dialog could not be shown");
  }
}

TForm1::TForm1() {
  ReportError = [](const std::string& message) { fl_alert("%s", message.c_str()); };
  OpenDialog1.Filter = kOpenFilter;
  BuildControls();
  FormCreate();
}

TForm1::~TForm1() { FormDestroy(); }

void TForm1::BuildControls() {
  auto window = std::make_unique<TDropWindow>(kClientWidth, kClientHeight, "VOXLANE ver1.2");
  // A drop waits for no run: one that comes during a run is refused, as Select is.
  window->AcceptsDrop = [this] { return !Converting && Button1->active() != 0; };
  window->Dropped = [this](const std::string& text) {
    try {
      FormDropFiles(text);
    } catch (const std::exception& e) {
      if (ReportError) ReportError(e.what());
    }
  };
  Form1 = std::move(window);
  Form1->xclass("voxlane");
  Form1->callback(CloseCallback, this);

  // Children are created in keyboard order, which is the order FLTK's Tab follows;
  // FLTK places children of a group in window coordinates, hence the group origins.
  Button1 = Styled(new Fl_Button(252, 140, 76, 29, "Select"));
  Button1->callback(Dispatch<&TForm1::Button1Click>, this);
  Edit1 = StyledInput(new Fl_Input(9, 140, 216, 22));

  constexpr int g1x = 9, g1y = 9;
  GroupBox1 = Styled(new TGroupBox(g1x, g1y, 160, 123, "Options"));
  CheckBox4 = Styled(new Fl_Check_Button(g1x + 9, g1y + 19, 132, 20, "PitchBend"));
  CheckBox1 = Styled(new Fl_Check_Button(g1x + 9, g1y + 56, 132, 20, "Panpot"));
  CheckBox3 = Styled(new Fl_Check_Button(g1x + 9, g1y + 75, 132, 20, "DAC to WAVE"));
  CheckBox5 = Styled(new Fl_Check_Button(g1x + 9, g1y + 37, 132, 20, "Bend priority"));
  CheckBox2 = Styled(new Fl_Check_Button(g1x + 9, g1y + 93, 132, 20, "ProgramChange"));
  GroupBox1->end();
  const TConvertOptions defaults;
  CheckBox4->value(defaults.PitchBend);
  CheckBox1->value(defaults.Panpot);
  CheckBox5->value(defaults.BendPriority);
  CheckBox3->value(defaults.DacToWave);
  CheckBox2->value(defaults.ProgramChange);

  constexpr int g2x = 177, g2y = 9;
  GroupBox2 = Styled(new TGroupBox(g2x, g2y, 160, 123, "Bar / DeltaTIme"));
  Edit2 = StyledInput(new Fl_Input(g2x + 93, g2y + 19, 48, 22));
  ScrollBar1 = new TScrollBar(g2x + 9, g2y + 47, 132, 18);
  Button2 = Styled(new Fl_Button(g2x + 9, g2y + 19, 58, 20, "Reset"));
  GroupBox2->end();
  Edit2->value(std::to_string(kDefaultBarLength).c_str());
  ScrollBar1->type(FL_HORIZONTAL);
  ScrollBar1->bounds(1, TGymFormat::kMaxBarLength);
  ScrollBar1->step(1);
  ScrollBar1->linesize(1);
  ScrollBar1->value(kDefaultBarLength);
  ScrollBar1->callback(Dispatch<&TForm1::ScrollBar1Change>, this);
  Button2->callback(Dispatch<&TForm1::Button2Click>, this);

  Form1->end();
  Form1->size_range(kClientWidth, kClientHeight, kClientWidth, kClientHeight);
}

template <void (TForm1::*Handler)()>
void TForm1::Dispatch(Fl_Widget*, void* form) {
  // Errors stop at the handler's edge, as the platform's event loop does: reported,
  // and the window carries on.
  TForm1& self = *static_cast<TForm1*>(form);
  try {
    (self.*Handler)();
  } catch (const std::exception& e) {
    if (self.ReportError) self.ReportError(e.what());
  }
}

void TForm1::CloseCallback(Fl_Widget* window, void*) {
  // FLTK closes a window on Escape; this one closes only from its frame. A close during a
  // run only hides it: the run goes on inside Button1Click and the program ends after it.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  window->hide();
}

void TForm1::CentreOnScreen() {
  int x = 0, y = 0, w = 0, h = 0;
  Fl::screen_work_area(x, y, w, h, 0);
  Form1->position(x + (w - Form1->w()) / 2, y + (h - Form1->h()) / 2);
}

void TForm1::FormCreate() {
  GymFormat = std::make_unique<TGymFormat>();
  // The reader calls this every few thousand commands: often enough to repaint and to
  // answer clicks, rarely enough to cost the conversion nothing measurable.
  GymFormat->ProcessEvents = [](std::size_t, std::size_t) { Fl::check(); };
}

void TForm1::FormDestroy() { GymFormat.reset(); }

void TForm1::Button1Click() {
  if (!OpenDialog1.Execute()) return;
  ConvertFile(OpenDialog1.FileName);
}

TConvertOptions TForm1::ChosenOptions() const {
  TConvertOptions options;
  options.Panpot = CheckBox1->value() != 0;
  options.PitchBend = CheckBox4->value() != 0;
  options.BendPriority = CheckBox5->value() != 0;
  options.DacToWave = CheckBox3->value() != 0;
  options.ProgramChange = CheckBox2->value() != 0;
  options.BarLength = static_cast<std::uint32_t>(ScrollBar1->value());
  return options;
}

void TForm1::ConvertFile(const std::filesystem::path& file) {
  const TConvertOptions options = ChosenOptions();
  if (std::string why = CheckConvertOptions(options); !why.empty()) throw EVoxlaneError(why);
  // Each run converts with the options of its start; the window's event pump goes on.
  auto run = std::make_unique<TGymFormat>(options);
  run->ProcessEvents = std::move(GymFormat->ProcessEvents);
  GymFormat = std::move(run);
  Button1->deactivate();
  Edit1->value("Please Wait...");
  // The new status and the disabled button are drawn before the log is loaded.
  Fl::check();
  std::int32_t result = -1;
  try {
    result = GymFormat->Convert(file);
  } catch (...) {
    // The status line keeps "Please Wait...": the error report says what went wrong.
    Button1->activate();
    throw;
  }
  Edit1->value(result == 0 ? "Done" : "Error!");
  Button1->activate();
}

void TForm1::ConvertEach(const std::vector<std::filesystem::path>& files) {
  Converting = true;
  const std::shared_ptr<void> done(nullptr, [this](void*) { Converting = false; });
  for (const std::filesystem::path& file : files) {
    // Each file as its own Select: a file that cannot be loaded gets its report and the
    // next one still runs.
    try {
      ConvertFile(file);
    } catch (const std::exception& e) {
      if (ReportError) ReportError(e.what());
    }
    Fl::check();  // each file's status is on screen before the next run starts
  }
}

void TForm1::FormDropFiles(const std::string& uriList) {
  std::vector<std::filesystem::path> files;
  for (const TDroppedFile& item : ParseDropList(uriList)) {
    if (item.Problem.empty()) {
      files.push_back(item.File);
    } else if (ReportError) {
      ReportError("cannot open " + item.Problem);
    }
  }
  ConvertEach(files);
}

void TForm1::ConvertFiles(const std::vector<std::filesystem::path>& files) { ConvertEach(files); }

void TForm1::Button2Click() {
  ScrollBar1->value(kDefaultBarLength);
  Edit2->value(std::to_string(ScrollBar1->value()).c_str());
}

void TForm1::ScrollBar1Change() { Edit2->value(std::to_string(ScrollBar1->value()).c_str()); }

std::vector<std::filesystem::path> WindowFileArguments(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  if (argc < 2 || std::string_view(argv[1]) != "--window") return files;
  int first = 2;
  if (first < argc && std::string_view(argv[first]) == "--") ++first;
  for (int i = first; i < argc; ++i) files.emplace_back(argv[i]);
  return files;
}

int RunVoxlaneWindow(int argc, char** argv) {
  fl_message_font(WindowFont(), kWindowFontSize);
  fl_message_title_default("voxlane");
  TForm1 form;
  form.CentreOnScreen();
  form.Form1->show();
  // Files from the desktop are converted once the window is on screen, in its event loop.
  struct TStart {
    TForm1* Form;
    std::vector<std::filesystem::path> Files;
  } start{&form, WindowFileArguments(argc, argv)};
  if (!start.Files.empty())
    Fl::add_timeout(0.0, [](void* data) {
      const TStart& s = *static_cast<TStart*>(data);
      s.Form->ConvertFiles(s.Files);
    }, &start);
  return Fl::run();
}
