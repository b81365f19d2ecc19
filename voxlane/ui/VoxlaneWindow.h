// voxlane's main window: five options, the bar length and one conversion per Select
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <FL/Enumerations.H>

#include "../gym/GymUnit.h"

class Fl_Button;
class Fl_Check_Button;
class Fl_Double_Window;
class Fl_Group;
class Fl_Input;
class Fl_Scrollbar;
class Fl_Widget;

// Converts a "Description|pattern|Description|pattern" filter into FLTK's
// "Description\tpattern\n..." form, keeping the order of the entries.
std::string FltkFilterText(const std::string& filter);

// The face the window draws its texts in, chosen once: the Japanese-capable gothic when it
// is installed, otherwise FLTK's sans face, which still shows every Latin text.
Fl_Font WindowFont();
inline constexpr Fl_Fontsize kWindowFontSize = 12;
// The choice itself, given whether the gothic is installed (nothing: unknown).
Fl_Font ChooseWindowFont(std::optional<bool> gothicInstalled);
// Whether fontconfig knows a font family of that name; nothing when it cannot be asked.
std::optional<bool> FontFamilyInstalled(const char* family);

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
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  void FormCreate();
  void FormDestroy();
  void Button1Click();
  void Button2Click();
  void ScrollBar1Change();
  // Files dropped on the window (the text/uri-list FLTK pastes after the drop): each is
  // converted in turn, as if chosen with Select one after another.
  void FormDropFiles(const std::string& uriList);
  // The same for files named on the command line after --window.
  void ConvertFiles(const std::vector<std::filesystem::path>& files);

  // The options the controls show, as a run starts with them.
  TConvertOptions ChosenOptions() const;

  // Places the window at the centre of the desktop's work area.
  void CentreOnScreen();

  // The controls are owned by Form1, which deletes them with itself.
  std::unique_ptr<Fl_Double_Window> Form1;
  Fl_Button* Button1 = nullptr;
  Fl_Input* Edit1 = nullptr;
  Fl_Group* GroupBox1 = nullptr;
  Fl_Check_Button* CheckBox4 = nullptr;
  Fl_Check_Button* CheckBox1 = nullptr;
  Fl_Check_Button* CheckBox3 = nullptr;
  Fl_Check_Button* CheckBox5 = nullptr;
  Fl_Check_Button* CheckBox2 = nullptr;
  Fl_Group* GroupBox2 = nullptr;
  Fl_Input* Edit2 = nullptr;
  Fl_Scrollbar* ScrollBar1 = nullptr;
  Fl_Button* Button2 = nullptr;
  TOpenDialog OpenDialog1;

  std::unique_ptr<TGymFormat> GymFormat;

  // The application's report for an error that escaped a handler: a message box
  // with the error's own text. Replaced by a recorder in tests.
  std::function<void(const std::string& message)> ReportError;

 private:
  template <void (TForm1::*Handler)()>
  static void Dispatch(Fl_Widget* widget, void* form);
  static void CloseCallback(Fl_Widget* widget, void* form);
  void BuildControls();
  bool Converting = false;  // files of a drop or of --window are being converted
  void ConvertFile(const std::filesystem::path& file);
  void ConvertEach(const std::vector<std::filesystem::path>& files);
};

// The files named after a leading --window (an argument -- before them is skipped).
std::vector<std::filesystem::path> WindowFileArguments(int argc, char** argv);

// The program entry's window half: shows the window and runs until it is closed.
int RunVoxlaneWindow(int argc, char** argv);
