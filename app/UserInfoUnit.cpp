#include "app/UserInfoUnit.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/FormHelpers.h"

namespace zv::app {

namespace {

QStringList Numbered(const QString& Prefix, const QStringList& Items) {
  QStringList lines;
  for (qsizetype i = 0; i < Items.size(); ++i)
    lines << QStringLiteral("  ") + Prefix + QString::number(i) + QStringLiteral(": ") + Items[i];
  return lines;
}

}  // namespace

QString CapabilityLine(int Caps) {
  int c = Caps & 0xFF;
  QString line = QStringLiteral("  UserCaps: ") + QString::number(c) + QStringLiteral(" CAPS_:");
  const struct {
    int Bit;
    const char* Name;
  } names[] = {{16, " 2001a"}, {8, " 2001"}, {4, " ICQSERVERRELAY"}, {2, " RTF"}, {1, " ICQ"}};
  for (const auto& n : names)
    if (c >= n.Bit) {
      line += QLatin1String(n.Name);
      c -= n.Bit;
    }
  if (c > 0) line += QStringLiteral(" +") + QString::number(c);
  return line;
}

QStringList InfoBlock(const TUserInfo& Info) {
  auto f = [&](const char* Name) { return InfoField(Info, Name); };
  QStringList l;
  switch (Info.Kind) {
    case TUserInfoKind::Short:
      l << QStringLiteral("Short Info") << QStringLiteral("  UIN: ") + Info.UIN
        << QStringLiteral("  NickName: ") + f("NickName")
        << QStringLiteral("  First Name: ") + f("FirstName")
        << QStringLiteral("  Last Name: ") + f("LastName")
        << QStringLiteral("  EMail: ") + f("Email")
        << (f("AuthRequired") == QLatin1String("1") ? QStringLiteral("  Authorization Required")
                                                    : QStringLiteral("  Authorization Auto"));
      break;
    case TUserInfoKind::General:
      l << QStringLiteral("General Info") << QStringLiteral("  NickName: ") + f("NickName")
        << QStringLiteral("  FirstName: ") + f("FirstName")
        << QStringLiteral("  LastName: ") + f("LastName")
        << QStringLiteral("  EMail: ") + f("Email") << QStringLiteral("  City: ") + f("City")
        << QStringLiteral("  State: ") + f("State") << QStringLiteral("  Phone: ") + f("Phone")
        << QStringLiteral("  Fax: ") + f("Fax") << QStringLiteral("  Street: ") + f("Street")
        << QStringLiteral("  Cellular: ") + f("Cellular") << QStringLiteral("  Zip: ") + f("Zip")
        << QStringLiteral("  Country: ") + f("Country")
        << QStringLiteral("  TimeZone: ") + QString::number(f("TimeZone").toInt() & 0xFF)
        << (f("PublishEmail") == QLatin1String("1") ? QStringLiteral("  PublishEMail: yes.")
                                                    : QStringLiteral("  PublishEMail: no."));
      break;
    case TUserInfoKind::More: {
      int gender = f("Gender").toInt();
      l << QStringLiteral("More Info") << QStringLiteral("  Age: ") + f("Age")
        << (gender == 1   ? QStringLiteral("  Female")
            : gender == 2 ? QStringLiteral("  Male")
                          : QStringLiteral("  Gender unknown"))
        << QStringLiteral("  HomePage is ") + f("HomePage")
        << QStringLiteral("  Birth date: ") + f("BirthDay") + u'.' + f("BirthMonth") + u'.' +
               f("BirthYear")
        << QStringLiteral("  Language N1: ") + f("Lang1")
        << QStringLiteral("  Language N2: ") + f("Lang2")
        << QStringLiteral("  Language N3: ") + f("Lang3");
      break;
    }
    case TUserInfoKind::About:
      l << QStringLiteral("About") << QStringLiteral("  About: ") + f("About");
      break;
    case TUserInfoKind::Work:
      l << QStringLiteral("User Work Info");
      for (const char* name : {"WCity", "WState", "WPhone", "WFax", "FAddress", "WZip", "WCountry",
                               "WCompany", "WDepartment", "WPosition", "WOccupation", "WHomePage"})
        l << QStringLiteral("  ") + QLatin1String(name) + QStringLiteral(": ") + f(name);
      break;
    case TUserInfoKind::Interests:
      l << QStringLiteral("Interests") << Numbered({}, Info.Items);
      break;
    case TUserInfoKind::MoreEmails:
      l << QStringLiteral("More EMails") << Numbered({}, Info.Items);
      break;
    case TUserInfoKind::Background:
      l << QStringLiteral("Background Info") << Numbered(QStringLiteral("Past N"), Info.Items)
        << Numbered(QStringLiteral("Affilation N"), Info.Affiliations);
      break;
  }
  return l;
}

TUserInfoForm::TUserInfoForm(const QString& UIN, QWidget* Parent)
    : QWidget(Parent, Qt::Window), FUIN(UIN) {
  setObjectName(QStringLiteral("UserInfoForm"));
  setWindowTitle(tr("Инфорамция об UIN ") + UIN);
  InfoMemo = new QPlainTextEdit;
  InfoMemo->setReadOnly(true);
  InfoMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  InfoMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(InfoMemo);
  resize(259, 367);
  InfoMemo->setFocus();
}

void TUserInfoForm::AddLines(const QStringList& Lines) {
  for (const QString& line : Lines) InfoMemo->appendPlainText(line);
}

QStringList TUserInfoForm::Lines() const {
  QString text = InfoMemo->toPlainText();
  return text.isEmpty() ? QStringList() : text.split(u'\n');
}

void TUserInfoForm::closeEvent(QCloseEvent* Event) {
  Event->accept();
  emit CloseRequested(FUIN);
}

}  // namespace zv::app
