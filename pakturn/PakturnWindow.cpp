// pakturn's window: one button that converts a chosen VGM log and a memo of the runs' messages
#include "PakturnWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/fl_ask.H>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "DropListU.h"
#include "DropWindowU.h"
#include "PakturnU.h"

#ifdef PAKTURN_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace {

constexpr Fl_Font kGothicFont = FL_FREE_FONT;
// FLTK's Xft naming: the first character picks the style, a blank the plain one.
constexpr const char* kGothicXftName = " IPAPGothic";
constexpr const char* kGothicFamily = "IPAPGothic";
// VGZ, the gzip-packed form, is read as well as plain VGM.
constexpr const char* kOpenFilter = "vgm|*.vgm|vgz|*.vgz";
constexpr const char* kFirstMemoLine = "ファイルを選択して下さい。";

// The window's outer size; under X the frame belongs to the window manager, so the whole
// size is given to the client area.
constexpr int kWindowWidth = 302;
constexpr int kWindowHeight = 141;


}  // namespace

std::string PakturnFilterText(const std::string& filter) {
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

std::optional<bool> PakturnFontInstalled(const char* family) {
#ifdef PAKTURN_HAVE_FONTCONFIG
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

Fl_Font ChoosePakturnFont(std::optional<bool> gothicInstalled) {
  // Unable to ask: name the gothic anyway; Xft substitutes its default sans face for a
  // family it does not have.
  if (!gothicInstalled.value_or(true)) return FL_HELVETICA;
  Fl::set_font(kGothicFont, kGothicXftName);
  return kGothicFont;
}

Fl_Font PakturnFont() {
  static const Fl_Font font = ChoosePakturnFont(PakturnFontInstalled(kGothicFamily));
  return font;
}

bool TOpenDialog::Execute() { return Chooser ? Chooser(*this) : ExecuteNative(); }

bool TOpenDialog::ExecuteNative() {
  // The desktop's own dialog where FLTK can reach one (GTK), otherwise FLTK's chooser,
  // which needs nothing but the X server.
  Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_FILE);
  const std::string filter = PakturnFilterText(Filter);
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

  auto window = std::make_unique<TDropWindow>(kWindowWidth, kWindowHeight, "PAKTURN");
  // A drop waits for no run: one that comes while files are converted is refused.
  window->AcceptsDrop = [this] { return !Converting; };
  window->Dropped = [this](const std::string& text) {
    try {
      FormDropFiles(text);
    } catch (const std::exception& e) {
      if (ReportError) ReportError(e.what());
    }
  };
  Form1 = std::move(window);
  Form1->xclass("pakturn");
  Form1->callback(CloseCallback, this);
  Memo1 = new Fl_Multiline_Input(9, 9, 176, 80);
  Memo1->textfont(PakturnFont());
  Memo1->textsize(kPakturnFontSize);
  Memo1->wrap(1);
  Memo1->value(kFirstMemoLine);
  Button1 = new Fl_Button(192, 60, 73, 29, "開く");
  Button1->labelfont(PakturnFont());
  Button1->labelsize(kPakturnFontSize);
  Button1->callback(Button1Callback, this);
  Form1->end();
  Form1->size_range(kWindowWidth, kWindowHeight, kWindowWidth, kWindowHeight);
}

void TForm1::Button1Callback(Fl_Widget*, void* form) {
  // Errors stop at the handler's edge, as the platform's event loop does: reported, and
  // the window carries on.
  TForm1& self = *static_cast<TForm1*>(form);
  try {
    self.Button1Click();
  } catch (const std::exception& e) {
    if (self.ReportError) self.ReportError(e.what());
  }
}

void TForm1::CloseCallback(Fl_Widget* window, void*) {
  // FLTK closes a window on Escape; this one closes only from its frame.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  window->hide();
}

void TForm1::CentreOnScreen() {
  int x = 0, y = 0, w = 0, h = 0;
  Fl::screen_work_area(x, y, w, h, 0);
  Form1->position(x + (w - Form1->w()) / 2, y + (h - Form1->h()) / 2);
}

std::string TForm1::MemoText() const { return Memo1->value(); }

void TForm1::AppendMemoLine(const std::string& line) {
  const std::string text = std::string(Memo1->value()) + "\n" + line;
  Memo1->value(text.c_str());
  // The caret at the end brings the new line into view, as a growing log should.
  Memo1->position(Memo1->size());
}

void TForm1::Button1Click() {
  if (!OpenDialog1.Execute()) return;
  ConvertFile(OpenDialog1.FileName);
}

void TForm1::ConvertFile(const std::filesystem::path& file) {
  // The translation runs to its end here, on the window's thread; one object per run,
  // gone on every path.
  const TPakturn pakturn;
  std::string message;
  pakturn.Convert(file, message);
  AppendMemoLine(message);
}

void TForm1::ConvertFiles(const std::vector<std::filesystem::path>& files) {
  Converting = true;
  const std::shared_ptr<void> done(nullptr, [this](void*) { Converting = false; });
  for (const std::filesystem::path& file : files) {
    // Each file as its own press of the button: an error gets its report and no memo
    // line, and the next file still runs.
    try {
      ConvertFile(file);
    } catch (const std::exception& e) {
      if (ReportError) ReportError(e.what());
    }
    Fl::check();  // each line is on screen before the next run starts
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
  ConvertFiles(files);
}

std::vector<std::filesystem::path> PakturnWindowFileArguments(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  if (argc < 2 || std::string_view(argv[1]) != "--window") return files;
  int first = 2;
  if (first < argc && std::string_view(argv[first]) == "--") ++first;
  for (int i = first; i < argc; ++i) files.emplace_back(argv[i]);
  return files;
}

int RunPakturnWindow(int argc, char** argv) {
  fl_message_font(PakturnFont(), kPakturnFontSize);
  fl_message_title_default("pakturn");
  TForm1 form;
  form.CentreOnScreen();
  form.Form1->show();
  // Files from the desktop are converted once the window is on screen, in its event loop.
  struct TStart {
    TForm1* Form;
    std::vector<std::filesystem::path> Files;
  } start{&form, PakturnWindowFileArguments(argc, argv)};
  if (!start.Files.empty())
    Fl::add_timeout(0.0, [](void* data) {
      const TStart& s = *static_cast<TStart*>(data);
      s.Form->ConvertFiles(s.Files);
    }, &start);
  return Fl::run();
}
