// Drops one file onto an X window the way a file manager does, through the XDND protocol, so
// that the end-to-end cases can test what a user's drag and drop does to a program under Wine.
// Runs on the build machine (an X client, not a Windows program).
//
//   xdnd_drop WINDOW X Y PATH
//
// WINDOW is the X id of the top-level window (decimal or 0x hex); X and Y are root coordinates
// of the drop point; PATH is the Unix path of the file. Exit status 0 when the target accepted
// and finished the drop.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr long kVersion = 5;

std::string FileUri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::strchr("/-._~", c) != nullptr) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri + "\r\n";
}

struct Atoms {
  Atom aware, enter, position, status, drop, finished, selection, copy, uri_list;
  explicit Atoms(Display* d)
      : aware(XInternAtom(d, "XdndAware", False)),
        enter(XInternAtom(d, "XdndEnter", False)),
        position(XInternAtom(d, "XdndPosition", False)),
        status(XInternAtom(d, "XdndStatus", False)),
        drop(XInternAtom(d, "XdndDrop", False)),
        finished(XInternAtom(d, "XdndFinished", False)),
        selection(XInternAtom(d, "XdndSelection", False)),
        copy(XInternAtom(d, "XdndActionCopy", False)),
        uri_list(XInternAtom(d, "text/uri-list", False)) {}
};

void Send(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.display = d;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(d, target, False, NoEventMask, &e);
  XFlush(d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: xdnd_drop WINDOW X Y PATH\n");
    return 2;
  }
  const Window target = std::strtoul(argv[1], nullptr, 0);
  const long x = std::atol(argv[2]), y = std::atol(argv[3]);
  const std::string data = FileUri(argv[4]);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "xdnd_drop: no X display\n");
    return 1;
  }
  const Atoms atoms(d);
  const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, atoms.selection, source, CurrentTime);

  Atom type;
  int format;
  unsigned long count, rest;
  unsigned char* value = nullptr;
  if (XGetWindowProperty(d, target, atoms.aware, 0, 1, False, XA_ATOM, &type, &format, &count,
                         &rest, &value) != Success || count == 0) {
    std::fprintf(stderr, "xdnd_drop: window 0x%lx takes no drops\n", target);
    return 1;
  }
  const long version = std::min<long>(kVersion, *reinterpret_cast<long*>(value));
  XFree(value);

  Send(d, target, atoms.enter, static_cast<long>(source), version << 24,
       static_cast<long>(atoms.uri_list), 0, 0);
  Send(d, target, atoms.position, static_cast<long>(source), 0, (x << 16) | (y & 0xFFFF),
       CurrentTime, static_cast<long>(atoms.copy));

  enum { kWaitStatus, kWaitFinished } stage = kWaitStatus;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!XPending(d)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == SelectionRequest) {
      // The target asks for the dragged data.
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XEvent reply = {};
      reply.xselection.type = SelectionNotify;
      reply.xselection.display = d;
      reply.xselection.requestor = r.requestor;
      reply.xselection.selection = r.selection;
      reply.xselection.target = r.target;
      reply.xselection.time = r.time;
      reply.xselection.property = None;
      if (r.target == atoms.uri_list && r.property != None) {
        XChangeProperty(d, r.requestor, r.property, atoms.uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()));
        reply.xselection.property = r.property;
      }
      XSendEvent(d, r.requestor, False, NoEventMask, &reply);
      XFlush(d);
    } else if (e.type == ClientMessage && e.xclient.message_type == atoms.status &&
               stage == kWaitStatus) {
      if ((e.xclient.data.l[1] & 1) == 0) {
        std::fprintf(stderr, "xdnd_drop: the target refuses the drop at %ld,%ld\n", x, y);
        Send(d, target, XInternAtom(d, "XdndLeave", False), static_cast<long>(source), 0, 0, 0, 0);
        return 1;
      }
      Send(d, target, atoms.drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
      stage = kWaitFinished;
    } else if (e.type == ClientMessage && e.xclient.message_type == atoms.finished) {
      XCloseDisplay(d);
      return 0;
    }
  }
  std::fprintf(stderr, "xdnd_drop: no answer from the target\n");
  return 1;
}
