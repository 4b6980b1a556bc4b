#pragma once

// The windows of one kind that exist once per contact (chat, direct connection, user info),
// found by the contact's UIN as an exact text. A window destroyed by anyone leaves the registry
// by itself; one removed here is destroyed once the event loop is back, so a window may ask for
// its own removal from one of its events.

#include <QPointer>
#include <QString>
#include <functional>
#include <map>

namespace zv::app {

template <class TWindow>
class TWindowRegistry {
 public:
  TWindowRegistry() = default;
  TWindowRegistry(const TWindowRegistry&) = delete;
  TWindowRegistry& operator=(const TWindowRegistry&) = delete;
  ~TWindowRegistry() { Clear(); }

  // The window of UIN, or null.
  TWindow* Find(const QString& UIN) {
    auto it = Windows.find(UIN);
    if (it == Windows.end()) return nullptr;
    if (!it->second) {  // destroyed meanwhile
      Windows.erase(it);
      return nullptr;
    }
    return it->second.data();
  }
  // The window of UIN; Make(UIN) creates it when there is none (null from Make: none is kept).
  TWindow* For(const QString& UIN, const std::function<TWindow*(const QString&)>& Make) {
    if (TWindow* w = Find(UIN)) return w;
    TWindow* made = Make(UIN);
    if (made) Windows[UIN] = made;
    return made;
  }
  // Forgets the window of UIN and destroys it.
  void Remove(const QString& UIN) {
    auto it = Windows.find(UIN);
    if (it == Windows.end()) return;
    QPointer<TWindow> w = it->second;
    Windows.erase(it);
    if (w) w->deleteLater();
  }
  void Clear() {
    while (!Windows.empty()) Remove(Windows.begin()->first);
  }
  // Destroys every window now (for an owner that is going: its windows must not outlive it).
  void DestroyAll() {
    std::map<QString, QPointer<TWindow>> all;
    all.swap(Windows);
    for (auto& [uin, w] : all) delete w.data();
  }
  int Count() {
    std::erase_if(Windows, [](const auto& Entry) { return Entry.second.isNull(); });
    return static_cast<int>(Windows.size());
  }
  // Each live window with its UIN, in the order of the UINs' texts.
  void ForEach(const std::function<void(const QString&, TWindow*)>& Visit) {
    std::map<QString, QPointer<TWindow>> copy = Windows;  // Visit may change the registry
    for (const auto& [uin, w] : copy)
      if (w) Visit(uin, w.data());
  }

 private:
  std::map<QString, QPointer<TWindow>> Windows;
};

}  // namespace zv::app
