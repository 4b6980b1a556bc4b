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
  auto f = [&](TInfoField Field) { return InfoField(Info, Field); };
  QStringList l;
  switch (Info.Kind) {
    case TUserInfoKind::Short:
      l << QStringLiteral("Short Info") << QStringLiteral("  UIN: ") + Info.UIN
        << QStringLiteral("  NickName: ") + f(TInfoField::Nick)
        << QStringLiteral("  First Name: ") + f(TInfoField::First)
        << QStringLiteral("  Last Name: ") + f(TInfoField::Last)
        << QStringLiteral("  EMail: ") + f(TInfoField::Email)
        << (f(TInfoField::AuthRequired) == QLatin1String("1")
                ? QStringLiteral("  Authorization Required")
                : QStringLiteral("  Authorization Auto"));
      break;
    case TUserInfoKind::General:
      l << QStringLiteral("General Info") << QStringLiteral("  NickName: ") + f(TInfoField::Nick)
        << QStringLiteral("  FirstName: ") + f(TInfoField::First)
        << QStringLiteral("  LastName: ") + f(TInfoField::Last)
        << QStringLiteral("  EMail: ") + f(TInfoField::Email)
        << QStringLiteral("  City: ") + f(TInfoField::City)
        << QStringLiteral("  State: ") + f(TInfoField::State)
        << QStringLiteral("  Phone: ") + f(TInfoField::Phone)
        << QStringLiteral("  Fax: ") + f(TInfoField::Fax)
        << QStringLiteral("  Street: ") + f(TInfoField::Street)
        << QStringLiteral("  Cellular: ") + f(TInfoField::Cellular)
        << QStringLiteral("  Zip: ") + f(TInfoField::Zip)
        << QStringLiteral("  Country: ") + f(TInfoField::Country)
        << QStringLiteral("  TimeZone: ") + QString::number(f(TInfoField::TimeZone).toInt() & 0xFF)
        << (f(TInfoField::PublishEmail) == QLatin1String("1")
                ? QStringLiteral("  PublishEMail: yes.")
                : QStringLiteral("  PublishEMail: no."));
      break;
    case TUserInfoKind::More: {
      int gender = f(TInfoField::Gender).toInt();
      l << QStringLiteral("More Info") << QStringLiteral("  Age: ") + f(TInfoField::Age)
        << (gender == 1   ? QStringLiteral("  Female")
            : gender == 2 ? QStringLiteral("  Male")
                          : QStringLiteral("  Gender unknown"))
        << QStringLiteral("  HomePage is ") + f(TInfoField::HomePage)
        << QStringLiteral("  Birth date: ") + f(TInfoField::BirthDay) + u'.' +
               f(TInfoField::BirthMonth) + u'.' + f(TInfoField::BirthYear)
        << QStringLiteral("  Language N1: ") + f(TInfoField::Lang1)
        << QStringLiteral("  Language N2: ") + f(TInfoField::Lang2)
        << QStringLiteral("  Language N3: ") + f(TInfoField::Lang3);
      break;
    }
    case TUserInfoKind::About:
      l << QStringLiteral("About") << QStringLiteral("  About: ") + f(TInfoField::About);
      break;
    case TUserInfoKind::Work:
      l << QStringLiteral("User Work Info");
      for (int i = static_cast<int>(TInfoField::WorkCity);
           i <= static_cast<int>(TInfoField::WorkHomePage); ++i) {
        const auto field = static_cast<TInfoField>(i);
        l << QStringLiteral("  ") + QLatin1String(InfoFieldName(field)) + QStringLiteral(": ") +
                 f(field);
      }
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
