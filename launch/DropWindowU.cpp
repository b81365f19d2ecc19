// The window class both programs' windows take dropped files with
#include "DropWindowU.h"

#include <FL/Fl.H>

#include <algorithm>
#include <utility>

TDropWindow::~TDropWindow() { Fl::remove_timeout(Deliver, this); }

int TDropWindow::handle(int event) {
  switch (event) {
    case FL_DND_ENTER:
    case FL_DND_DRAG:
      // The release, and after it the paste, go to the widget below the mouse: this one.
      Fl::belowmouse(this);
      return AcceptsDrop && AcceptsDrop() ? 1 : 0;
    case FL_DND_LEAVE:
      return 1;
    case FL_DND_RELEASE:
      dropping_ = AcceptsDrop && AcceptsDrop();
      return dropping_ ? 1 : 0;
    case FL_PASTE:
      if (!dropping_) break;
      dropping_ = false;
      // FLTK tells the drop's source that the drop is finished only after this returns, and
      // it reads that reply from the event being handled: the files wait for the event loop,
      // so that no run (which lets the window process events) happens inside the paste.
      pending_.emplace_back(Fl::event_text() ? Fl::event_text() : "",
                            static_cast<std::size_t>(std::max(0, Fl::event_length())));
      Fl::add_timeout(0.0, Deliver, this);
      return 1;
    default:
      break;
  }
  return Fl_Double_Window::handle(event);
}

void TDropWindow::Deliver(void* data) {
  TDropWindow& self = *static_cast<TDropWindow*>(data);
  if (self.pending_.empty()) return;
  // A run that started meanwhile goes first; the drop follows it.
  if (self.AcceptsDrop && !self.AcceptsDrop()) {
    Fl::add_timeout(0.1, Deliver, data);
    return;
  }
  const std::string text = std::move(self.pending_.front());
  self.pending_.pop_front();
  if (self.Dropped) self.Dropped(text);
}
