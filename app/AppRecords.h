#pragma once

// Value records the main window makes of the engine's positional event parameters, in the
// application's texts (QString).

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "protocol/Directory.h"

namespace zv::app {

struct TOnlineInfo {
  QString UIN;
  int Port = 0;
  QString InternalIP;
  QString ExternalIP;
  int ProtoVer = 0;
  int UserCaps = 0;
};

// One directory reply about a user: its kind and its fields, in the engine's order.
enum class TUserInfoKind { General, Work, More, About, Interests, MoreEmails, Background, Short };
struct TUserInfo {
  QString UIN;
  TUserInfoKind Kind = TUserInfoKind::General;
  QList<QPair<TInfoField, QString>> Fields;
  QStringList Items;         // interests, e-mails, or a background reply's past entries
  QStringList Affiliations;  // a background reply's affiliations, apart from its past
};

struct TFoundUser {
  QString UIN, Nick, FirstName, LastName, Email;
  int Status = 0;
  int Gender = 0;
  int Age = 0;
  bool SearchComplete = false;
  bool Authorize = false;
};

}  // namespace zv::app
