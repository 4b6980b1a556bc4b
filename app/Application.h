#pragma once

// The application at start: the settings read first, then the windows in their order of
// creation (the main window first, with the settings in effect, the options window last), then
// the first status choice, which may sign on at once. They are destroyed in the opposite order,
// so the options are stored while the main window still exists.

#include <memory>

#include "app/LogonUnit.h"
#include "app/OptionsUnit.h"
#include "app/SecretStore.h"
#include "app/VeltUnit.h"

namespace zv::app {

struct TApplicationWindows {
  explicit TApplicationWindows(const TStartOverrides& Overrides = {});
  ~TApplicationWindows();
  std::unique_ptr<TSecretStore> Secrets;
  std::unique_ptr<TVeltForm> VeltForm;
  std::unique_ptr<TLogonForm> LogonForm;
  std::unique_ptr<TOptionsForm> OptionsForm;
};

}  // namespace zv::app
