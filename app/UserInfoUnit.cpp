/*
 * Turns directory replies about one UIN into titled rows and shows them as an HTML page in a
 * window. SectionOf picks the fields by the kind of reply and leaves dropping blank values to
 * TInfoSection::Add. AddSection stores the section, and Render then rebuilds the whole page from
 * what is stored. The title is the key by which a repeated reply finds the section it replaces, so
 * two kinds must not share one. Lines gives the same stored sections as plain text.
 */
#include "app/UserInfoUnit.h"

#include <QCloseEvent>
#include <QDate>
#include <QLocale>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <cstdlib>

#include "app/FormHelpers.h"
#include "app/VeltCommonUnit.h"
#include "protocol/CodeTables.h"

namespace zv::app {

void TInfoSection::Add(const QString& Label, const QString& Value) {
  // Trimming serves the test only; the value is stored with its spaces. A "0" is not blank, so
  // callers test numeric codes themselves before adding them.
  if (!Value.trimmed().isEmpty()) Rows.append({Label, Value});
}

// Bits are tested from the highest down, and ones outside the table are ignored: 5 is 4 + 1 and
// gives "ICQSERVERRELAY ICQ".
QString CapabilityNames(int Caps) {
  const struct {
    int Bit;
    const char* Name;
  } names[] = {{16, "2001a"}, {8, "2001"}, {4, "ICQSERVERRELAY"}, {2, "RTF"}, {1, "ICQ"}};
  QStringList found;
  for (const auto& n : names)
    if (Caps & n.Bit) found << QLatin1String(n.Name);
  return found.join(u' ');
}

QString StatusCaption(int Status) {
  // Must stay in the order of StatusCaptions(), because the position found here picks the caption
  // there. A status outside the table is shown as its number.
  const int codes[8] = {S_ONLINE, S_FFC, S_AWAY, S_NA, S_OCCUPIED, S_DND, S_INVISIBLE, S_OFFLINE};
  const QStringList captions = StatusCaptions();
  for (int i = 0; i < 8; ++i)
    if (codes[i] == Status) return captions.value(i);
  return QString::number(Status);
}

TInfoSection TUserInfoForm::SectionOf(const TUserInfo& Info) {
  auto f = [&](TInfoField Field) { return InfoField(Info, Field); };
  // Anything but "1", a missing field included, reads as "нет", so these rows always appear.
  auto yes = [&](TInfoField Field) {
    return f(Field) == QLatin1String("1") ? tr("да") : tr("нет");
  };
  TInfoSection s;
  switch (Info.Kind) {
    case TUserInfoKind::Short:
      s.Title = tr("Кратко");
      s.Add(tr("Ник"), f(TInfoField::Nick));
      s.Add(tr("Имя"), f(TInfoField::First));
      s.Add(tr("Фамилия"), f(TInfoField::Last));
      s.Add(tr("E-mail"), f(TInfoField::Email));
      s.Add(tr("Нужна авторизация"), yes(TInfoField::AuthRequired));
      break;
    case TUserInfoKind::General: {
      s.Title = tr("Основное");
      s.Add(tr("Ник"), f(TInfoField::Nick));
      s.Add(tr("Имя"), f(TInfoField::First));
      s.Add(tr("Фамилия"), f(TInfoField::Last));
      s.Add(tr("E-mail"), f(TInfoField::Email));
      s.Add(tr("Город"), f(TInfoField::City));
      s.Add(tr("Область"), f(TInfoField::State));
      s.Add(tr("Улица"), f(TInfoField::Street));
      s.Add(tr("Индекс"), f(TInfoField::Zip));
      // Zero or unreadable text means no country here; without the test Add would show a "0".
      if (f(TInfoField::Country).toInt() != 0) s.Add(tr("Страна (код)"), f(TInfoField::Country));
      s.Add(tr("Телефон"), f(TInfoField::Phone));
      s.Add(tr("Факс"), f(TInfoField::Fax));
      s.Add(tr("Мобильный"), f(TInfoField::Cellular));
      // The zone is counted in half hours west of UTC.
      const int zone = static_cast<signed char>(f(TInfoField::TimeZone).toInt());
      // The cast to signed char restores the sign of a value sent as an unsigned byte: 253 becomes
      // -3 and shows as "UTC+1:30", while 10 shows as "UTC-5:00". Zero gives no row, so UTC itself
      // is not shown.
      if (zone != 0)
        s.Add(tr("Часовой пояс"),
              QStringLiteral("UTC%1%2:%3")
                  .arg(zone > 0 ? u'-' : u'+')
                  .arg(std::abs(zone) / 2)
                  .arg(std::abs(zone) % 2 ? QStringLiteral("30") : QStringLiteral("00")));
      s.Add(tr("E-mail открыт всем"), yes(TInfoField::PublishEmail));
      break;
    }
    case TUserInfoKind::More: {
      s.Title = tr("Подробнее");
      if (f(TInfoField::Age).toInt() > 0) s.Add(tr("Возраст"), f(TInfoField::Age));
      const int gender = f(TInfoField::Gender).toInt();
      // Any other code gives an empty text, which Add drops.
      s.Add(tr("Пол"), gender == 1 ? tr("женский") : gender == 2 ? tr("мужской") : QString());
      s.Add(tr("Домашняя страница"), f(TInfoField::HomePage));
      // Missing parts convert to 0, which makes the date invalid and leaves the row out.
      const QDate born(f(TInfoField::BirthYear).toInt(), f(TInfoField::BirthMonth).toInt(),
                       f(TInfoField::BirthDay).toInt());
      if (born.isValid()) s.Add(tr("Дата рождения"), QLocale().toString(born, QLocale::LongFormat));
      QStringList languages;
      for (TInfoField l : {TInfoField::Lang1, TInfoField::Lang2, TInfoField::Lang3})
        if (!f(l).isEmpty() && f(l) != QLatin1String("0")) languages << f(l);
      // With no language left the joined text is empty and the row disappears.
      s.Add(tr("Языки"), languages.join(QStringLiteral(", ")));
      break;
    }
    case TUserInfoKind::About:
      s.Title = tr("О себе");
      // The empty label marks running text; Lines prints such a row without the colon.
      s.Add(QString(), f(TInfoField::About));
      break;
    case TUserInfoKind::Work: {
      s.Title = tr("Работа");
      s.Add(tr("Компания"), f(TInfoField::WorkCompany));
      s.Add(tr("Отдел"), f(TInfoField::WorkDepartment));
      s.Add(tr("Должность"), f(TInfoField::WorkPosition));
      if (f(TInfoField::WorkOccupation).toInt() != 0)
        s.Add(tr("Род занятий (код)"), f(TInfoField::WorkOccupation));
      s.Add(tr("Город"), f(TInfoField::WorkCity));
      s.Add(tr("Область"), f(TInfoField::WorkState));
      s.Add(tr("Адрес"), f(TInfoField::WorkAddress));
      s.Add(tr("Индекс"), f(TInfoField::WorkZip));
      if (f(TInfoField::WorkCountry).toInt() != 0)
        s.Add(tr("Страна (код)"), f(TInfoField::WorkCountry));
      s.Add(tr("Телефон"), f(TInfoField::WorkPhone));
      s.Add(tr("Факс"), f(TInfoField::WorkFax));
      s.Add(tr("Сайт"), f(TInfoField::WorkHomePage));
      break;
    }
    case TUserInfoKind::Interests:
      s.Title = tr("Интересы");
      for (const QString& item : Info.Items) s.Add(QString(), item);
      break;
    case TUserInfoKind::MoreEmails:
      s.Title = tr("Другие адреса e-mail");
      for (const QString& item : Info.Items) s.Add(QString(), item);
      break;
    case TUserInfoKind::Background:
      s.Title = tr("Прошлое и организации");
      for (const QString& item : Info.Items) s.Add(tr("Прошлое"), item);
      for (const QString& item : Info.Affiliations) s.Add(tr("Организация"), item);
      break;
  }
  return s;
}

TUserInfoForm::TUserInfoForm(const QString& UIN, QWidget* Parent)
    : QWidget(Parent, Qt::Window), FUIN(UIN) {
  setObjectName(QStringLiteral("UserInfoForm"));
  setWindowTitle(tr("Инфорамция об UIN ") + UIN);
  InfoView = new QTextBrowser;
  // With both switches off a click on a link neither starts a browser nor replaces the page in the
  // view.
  InfoView->setOpenExternalLinks(false);
  InfoView->setOpenLinks(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(InfoView);
  resize(340, 440);
  InfoView->setFocus();
}

void TUserInfoForm::AddSection(const TInfoSection& Section) {
  bool replaced = false;
  for (TInfoSection& s : FSections)
    if (s.Title == Section.Title) {
      // Replaced in place, so a refreshed section keeps its position on the page; a new title goes
      // to the end.
      s = Section;
      replaced = true;
    }
  if (!replaced) FSections.append(Section);
  Render();
}

void TUserInfoForm::Render() {
  QString html;
  for (const TInfoSection& s : FSections) {
    html += QStringLiteral("<h3>") + s.Title.toHtmlEscaped() + QStringLiteral("</h3>");
    // A section without rows still shows its heading, which tells the user that the reply came but
    // held nothing.
    if (s.Rows.isEmpty()) continue;
    html += QStringLiteral("<table cellspacing=\"2\" cellpadding=\"1\">");
    for (const auto& [label, value] : s.Rows) {
      QString shown = value.toHtmlEscaped();
      // Only after escaping: the other way round the inserted tags would be escaped and shown as
      // text.
      shown.replace(u'\n', QStringLiteral("<br>"));
      html += QStringLiteral("<tr><td style=\"color:palette(mid)\">") + label.toHtmlEscaped() +
              QStringLiteral("</td><td>") + shown + QStringLiteral("</td></tr>");
    }
    html += QStringLiteral("</table>");
  }
  // setHtml returns the view to the top, so the position is kept across it and a late reply does
  // not move the reader. On a shorter page the scroll bar limits the value to its range.
  const int at = InfoView->verticalScrollBar() ? InfoView->verticalScrollBar()->value() : 0;
  InfoView->setHtml(html);
  InfoView->verticalScrollBar()->setValue(at);
}

QStringList TUserInfoForm::Lines() const {
  QStringList lines;
  for (const TInfoSection& s : FSections) {
    lines << s.Title;
    for (const auto& [label, value] : s.Rows)
      lines << QStringLiteral("  ") +
                   (label.isEmpty() ? value : label + QStringLiteral(": ") + value);
  }
  return lines;
}

void TUserInfoForm::closeEvent(QCloseEvent* Event) {
  Event->accept();
  // Emitted while Qt is still handling the close, with a reference to this form's own member, so a
  // receiver that drops the form should use deleteLater.
  emit CloseRequested(FUIN);
}

}  // namespace zv::app
