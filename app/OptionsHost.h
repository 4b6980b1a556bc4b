#pragma once

// What the options window reaches of the main window: the engine it configures, the menu
// switches and view settings it stores with the other options, the window's bounds, and the
// first status choice it makes at start. The main window provides it; the options window
// includes this header, not the main window's.

#include "engine/ICQClient.h"

class QAction;
class QWidget;

namespace zv::app {

class TOptionsForm;

// The view styles of the contact list, numbered as the settings keep them.
enum TViewStyle { vsNone = 0, vsIcon = 1, vsList = 2, vsReport = 3, vsSmallIcon = 4 };

// The menu's check items that are kept with the options.
struct TMenuSwitches {
  QAction* Popups;
  QAction* Flash;
  QAction* ChatsInTaskbar;
  QAction* SaveOnExit;
  QAction* AutoUIN;
};

class TOptionsHost {
 public:
  virtual ~TOptionsHost() = default;

  virtual TICQClient& Engine() = 0;
  // The window whose bounds are kept.
  virtual QWidget* BoundsWindow() = 0;
  virtual TMenuSwitches MenuSwitches() const = 0;
  virtual int SortOrder() const = 0;
  virtual void SetSortOrder(int Value) = 0;
  virtual void ApplySortOrder() = 0;
  virtual TViewStyle ViewStyle() const = 0;
  virtual void SetViewStyle(TViewStyle Style) = 0;
  virtual void ApplyKeepAlive() = 0;
  virtual void ApplyReconnect() = 0;
  // The icon in the desktop's tray, when the desktop has one.
  virtual void SetTrayEnabled(bool Enabled) = 0;
  // Desktop notifications of what arrives while its chat is not in front.
  virtual void SetNotificationsEnabled(bool Enabled) = 0;
  // The options window in use (nullptr when it goes).
  virtual void SetOptionsForm(TOptionsForm* Form) = 0;
  // Chooses the status at start, as the user would with the status selector.
  virtual void ChooseStartStatus(int Index) = 0;
};

}  // namespace zv::app
