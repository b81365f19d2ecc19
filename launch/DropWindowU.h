// The window class both programs' windows take dropped files with
#pragma once

#include <FL/Fl_Double_Window.H>

#include <deque>
#include <functional>
#include <string>

// A window that takes files dropped anywhere on it, its controls included: without this an
// edit field or the memo would take a drop as text to insert.
class TDropWindow : public Fl_Double_Window {
 public:
  using Fl_Double_Window::Fl_Double_Window;
  ~TDropWindow() override;

  std::function<bool()> AcceptsDrop;                   // false while a run is going
  std::function<void(const std::string&)> Dropped;     // the text/uri-list of one drop

  int handle(int event) override;

 private:
  static void Deliver(void* data);

  bool dropping_ = false;
  std::deque<std::string> pending_;
};
