#pragma once

// What the options window reaches of the main window: the settings in effect (with the main
// window's own switches and view) and putting an edited copy into effect. The main window
// provides it; the options window includes this header, not the main window's.

#include "app/Settings.h"
#include "engine/ICQClient.h"

namespace zv::app {

class TOptionsForm;

// The view styles of the contact list, numbered as the settings keep them.
enum TViewStyle { vsNone = 0, vsIcon = 1, vsList = 2, vsReport = 3, vsSmallIcon = 4 };

class TOptionsHost {
 public:
  virtual ~TOptionsHost() = default;

  virtual TICQClient& Engine() = 0;
  // The settings in effect, with the main window's switches, view and bounds as they are now.
  virtual TSettings CurrentSettings() const = 0;
  // Puts a settings value into effect: the engine, the application-wide values, the main
  // window's switches, view and timers, the tray and notifications; the bounds when it was read
  // with them.
  virtual void ApplySettings(const TSettings& Settings) = 0;
  // The options window in use (nullptr when it goes).
  virtual void SetOptionsForm(TOptionsForm* Form) = 0;
};

}  // namespace zv::app
