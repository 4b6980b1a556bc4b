#pragma once

// The application's windows in their order of creation; the main window first, the options
// window last (creating it loads the settings and makes the first status choice). They are
// destroyed in the opposite order, so the options are stored while the main window still exists.

#include <memory>

#include "app/LogonUnit.h"
#include "app/OptionsUnit.h"
#include "app/VeltUnit.h"

namespace zv::app {

struct TApplicationWindows {
  explicit TApplicationWindows(const TStartOverrides& Overrides = {});
  ~TApplicationWindows();
  std::unique_ptr<TVeltForm> VeltForm;
  std::unique_ptr<TLogonForm> LogonForm;
  std::unique_ptr<TOptionsForm> OptionsForm;
};

}  // namespace zv::app
