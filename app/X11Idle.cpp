// The X screensaver extension, apart: its headers define macros (Status, None, Bool) that Qt's
// headers must not see.

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace zv::app {

bool X11HasIdleTime(void* D) {
  int event = 0, error = 0;
  return D && XScreenSaverQueryExtension(static_cast<Display*>(D), &event, &error);
}

long long X11IdleMs(void* D) {
  Display* display = static_cast<Display*>(D);
  XScreenSaverInfo info{};
  if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), &info)) return -1;
  return static_cast<long long>(info.idle);
}

}  // namespace zv::app
