// pakturn's window: one button that converts a chosen VGM log and a memo of the runs' messages
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <FL/Enumerations.H>

class Fl_Button;
class Fl_Double_Window;
class Fl_Multiline_Input;
class Fl_Widget;

// Converts a "Description|pattern|Description|pattern" filter into FLTK's
// "Description\tpattern\n..." form, keeping the order of the entries.
std::string PakturnFilterText(const std::string& filter);

// The face of the window's texts: the Japanese-capable gothic when it is installed (or
// when that cannot be told), otherwise FLTK's sans face, which still shows Latin texts.
Fl_Font PakturnFont();
inline constexpr Fl_Fontsize kPakturnFontSize = 12;
Fl_Font ChoosePakturnFont(std::optional<bool> gothicInstalled);
// Whether fontconfig knows a font family of that name; nothing when it cannot be asked.
std::optional<bool> PakturnFontInstalled(const char* family);

// The modal open-file dialog.
class TOpenDialog {
 public:
  std::string Filter;              // "Description|pattern|..." pairs; the first one is shown first
  std::filesystem::path FileName;  // the chosen file once Execute returned true

  // Shows the dialog; false when the user cancelled. Replaced by a scripted choice in tests.
  std::function<bool(TOpenDialog&)> Chooser;
  bool Execute();

 private:
  bool ExecuteNative();
};

class TForm1 {
 public:
  TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  void Button1Click();
  // Files dropped on the window (the text/uri-list FLTK pastes after the drop): each is
  // converted in turn, as if chosen with the button one after another, each adding its line.
  void FormDropFiles(const std::string& uriList);
  // The same for files named on the command line after --window.
  void ConvertFiles(const std::vector<std::filesystem::path>& files);

  // Places the window at the centre of the desktop's work area.
  void CentreOnScreen();
  // The memo's whole text, its lines joined by "\n".
  std::string MemoText() const;

  // The controls are owned by Form1, which deletes them with itself.
  std::unique_ptr<Fl_Double_Window> Form1;
  Fl_Multiline_Input* Memo1 = nullptr;
  Fl_Button* Button1 = nullptr;
  TOpenDialog OpenDialog1;

  // The application's report for an error that escaped the handler: a message box with
  // the error's own text. Replaced by a recorder in tests.
  std::function<void(const std::string& message)> ReportError;

 private:
  static void Button1Callback(Fl_Widget* widget, void* form);
  static void CloseCallback(Fl_Widget* widget, void* form);
  void AppendMemoLine(const std::string& line);
  bool Converting = false;  // files of a drop or of --window are being converted
  void ConvertFile(const std::filesystem::path& file);
};

// The files named after a leading --window (an argument -- before them is skipped).
std::vector<std::filesystem::path> PakturnWindowFileArguments(int argc, char** argv);

// The program entry's window half: shows the window and runs until it is closed.
int RunPakturnWindow(int argc, char** argv);
