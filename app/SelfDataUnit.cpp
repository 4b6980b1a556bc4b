/*
 * Shows the user's own directory entry in editable fields and moves it to and from the engine.
 * Becoming active, or a click on the load button, raises a counter for each of three parts and
 * asks for the entry. Each answer handed to TakeInfo fills one part and lowers its counter, and an
 * answer with no counter raised is refused. SaveInfo goes the other way, passing all the fields to
 * the engine in three calls. The constructor's ranges and list order must agree with the
 * conversions in both directions.
 */
#include "app/SelfDataUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

#include "app/FormHelpers.h"

namespace zv::app {

namespace {

// The box has no parent yet; the form layout it is added to hands it to its group. The range also
// limits setValue, so a number from the directory that is out of range is brought to the nearest
// end.
QSpinBox* Number(int Low, int High) {
  auto* spin = new QSpinBox;
  spin->setRange(Low, High);
  return spin;
}

}  // namespace

TSelfDataForm::TSelfDataForm(TAppServices& S, QWidget* Parent)
    : QWidget(Parent, Qt::Window), Services(S) {
  setObjectName(QStringLiteral("SelfDataForm"));
  setWindowTitle(tr("Настройка личных данных"));

  auto edit = [] { return new QLineEdit; };
  NickEdit = edit();
  NameEdit = edit();
  FamilyNameEdit = edit();
  EMailEdit = edit();
  CityEdit = edit();
  StateEdit = edit();
  PhoneEdit = edit();
  FaxEdit = edit();
  StreetEdit = edit();
  CellularEdit = edit();
  ZipEdit = edit();
  CountryComboBox = CodeTableList(Countries());
  TimeZoneSpinEdit = Number(0, 0xFF);  // a byte on the wire
  PublishEMailCheckBox = new QCheckBox(tr("Разглашать e-mail"));
  auto* general = new QGroupBox(tr("Общие"));
  auto* g = new QFormLayout(general);
  g->addRow(tr("Ник:"), NickEdit);
  g->addRow(tr("Имя:"), NameEdit);
  g->addRow(tr("Фамилия:"), FamilyNameEdit);
  g->addRow(tr("E-mail:"), EMailEdit);
  g->addRow(tr("Город:"), CityEdit);
  g->addRow(tr("Штат:"), StateEdit);
  g->addRow(tr("Телефон:"), PhoneEdit);
  g->addRow(tr("Факс:"), FaxEdit);
  g->addRow(tr("Улица:"), StreetEdit);
  g->addRow(tr("Сотовый:"), CellularEdit);
  g->addRow(tr("Zip-код:"), ZipEdit);
  g->addRow(tr("Страна:"), CountryComboBox);
  g->addRow(tr("Часовой пояс:"), TimeZoneSpinEdit);
  g->addRow(PublishEMailCheckBox);

  // The upper end matches the cast to Word in SaveInfo; the year of birth is bounded the same way.
  AgeSpinEdit = Number(0, 0xFFFF);
  GenderComboBox = new QComboBox;
  // The order is part of the exchange with the engine: index 0 stands for code 2 and index 1 for
  // code 1. SaveInfo and TakeInfo both rely on it, so a reordering here must be made there too.
  GenderComboBox->addItems({tr("мужской"), tr("женский")});
  // No choice yet, which SaveInfo sends as 0.
  GenderComboBox->setCurrentIndex(-1);
  HomeEdit = edit();
  BirthYearSpinEdit = Number(0, 0xFFFF);
  // 0 is a date the directory does not know: kept as it is rather than turned into January 1st.
  MonthSpinEdit = Number(0, 12);
  BirthdaySpinEdit = Number(0, 31);
  // The special text replaces the lowest value on screen only; value() still returns 0, and that
  // is what SaveInfo sends.
  MonthSpinEdit->setSpecialValueText(QStringLiteral("—"));
  BirthdaySpinEdit->setSpecialValueText(QStringLiteral("—"));
  Lang1ComboBox = CodeTableList(Languages());
  Lang2ComboBox = CodeTableList(Languages());
  Lang3ComboBox = CodeTableList(Languages());
  auto* more = new QGroupBox(tr("Дополнительная информация"));
  auto* m = new QFormLayout(more);
  m->addRow(tr("Возраст:"), AgeSpinEdit);
  m->addRow(tr("Пол:"), GenderComboBox);
  m->addRow(tr("Веб-страница:"), HomeEdit);
  m->addRow(tr("Год рождения:"), BirthYearSpinEdit);
  m->addRow(tr("Месяц рождения:"), MonthSpinEdit);
  m->addRow(tr("День рождения:"), BirthdaySpinEdit);
  m->addRow(tr("Первый язык:"), Lang1ComboBox);
  m->addRow(tr("Второй язык:"), Lang2ComboBox);
  m->addRow(tr("Третий язык:"), Lang3ComboBox);

  AboutMemo = new QPlainTextEdit;
  // Room for words, whatever the width of the group's title in the interface's language.
  AboutMemo->setMinimumWidth(AboutMemo->fontMetrics().averageCharWidth() * 22);
  auto* about = new QGroupBox(tr("Информация о себе"));
  (new QVBoxLayout(about))->addWidget(AboutMemo);

  // The splitter takes ownership of the three groups and lets the user share the width among them.
  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->addWidget(general);
  splitter->addWidget(more);
  splitter->addWidget(about);

  SaveDataButton = new QPushButton(tr("Сохранить"));
  SaveDataButton->setDefault(true);
  LoadButton = new QPushButton(tr("Загрузить с сервера"));
  CancelButton = new QPushButton(tr("Закрыть"));
  auto* options = new QGroupBox(tr("Опции"));
  auto* buttons = new QHBoxLayout(options);
  for (QPushButton* b : {SaveDataButton, LoadButton, CancelButton}) buttons->addWidget(b);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(splitter, 1);
  layout->addWidget(options);

  EnterPresses(AboutMemo, SaveDataButton);  // the About text is one paragraph
  connect(SaveDataButton, &QPushButton::clicked, this, &TSelfDataForm::SaveInfo);
  connect(LoadButton, &QPushButton::clicked, this, &TSelfDataForm::LoadInfoFromServer);
  // The window is hidden, not destroyed, so its fields and counters live on and TakeInfo can still
  // fill it from a late answer.
  connect(CancelButton, &QPushButton::clicked, this, &QWidget::hide);
}

void TSelfDataForm::LoadInfoFromServer() {
  Services.StatusMessage(tr("Запрос информации..."));
  // The counters go up before the request, so they are ready for any answer. The cap stops them
  // from growing without end when requests get no answer: after twenty of those they stand at 8,
  // and at most eight later answers per part are taken.
  for (int* due : {&FGeneralMark, &FMoreMark, &FAboutMark}) *due = std::min(*due + 1, MaxDue);
  Services.Engine().RequestInfo(Services.Engine().UIN);
}

// Sends what the fields hold now, without checking whether they were ever loaded. Countries and
// languages go out as text rather than as a list index, and the numbers fit their casts because
// the spin boxes limit them.
void TSelfDataForm::SaveInfo() {
  TICQClient& e = Services.Engine();
  e.SetSelfInfoGeneral(
      ToEngine(NickEdit->text()), ToEngine(NameEdit->text()), ToEngine(FamilyNameEdit->text()),
      ToEngine(EMailEdit->text()), ToEngine(CityEdit->text()), ToEngine(StateEdit->text()),
      ToEngine(PhoneEdit->text()), ToEngine(FaxEdit->text()), ToEngine(StreetEdit->text()),
      ToEngine(CellularEdit->text()), ToEngine(ZipEdit->text()),
      ToEngine(CountryComboBox->currentText()), static_cast<Byte>(TimeZoneSpinEdit->value()),
      PublishEMailCheckBox->isChecked());
  // Index 0 is sent as 2, index 1 as 1, and -1, nothing chosen, as 0.
  const int gender = GenderComboBox->currentIndex();
  e.SetSelfInfoMore(static_cast<Word>(AgeSpinEdit->value()),
                    gender == 0   ? 2
                    : gender == 1 ? 1
                                  : 0,
                    ToEngine(HomeEdit->text()), static_cast<Word>(BirthYearSpinEdit->value()),
                    static_cast<Byte>(MonthSpinEdit->value()),
                    static_cast<Byte>(BirthdaySpinEdit->value()),
                    ToEngine(Lang1ComboBox->currentText()), ToEngine(Lang2ComboBox->currentText()),
                    ToEngine(Lang3ComboBox->currentText()));
  e.SetSelfInfoAbout(ToEngine(AboutMemo->toPlainText()));
}

// Tells whether an answer of this kind is still due without using it up; TakeInfo is what lowers
// the counter. The kinds with no counter give false.
bool TSelfDataForm::Waiting(TUserInfoKind Kind) const {
  switch (Kind) {
    case TUserInfoKind::General:
      return FGeneralMark > 0;
    case TUserInfoKind::More:
      return FMoreMark > 0;
    case TUserInfoKind::About:
      return FAboutMark > 0;
    default:
      return false;
  }
}

bool TSelfDataForm::TakeInfo(const TUserInfo& Info) {
  // Info carries the UIN as text, so the engine's number is converted for the comparison. An
  // answer about anyone else is refused before a field or counter is touched.
  if (Info.UIN != QString::number(Services.Engine().UIN)) return false;
  auto f = [&](TInfoField Field) { return InfoField(Info, Field); };
  switch (Info.Kind) {
    case TUserInfoKind::General:
      // Each of the three counted parts has its own check, as the answers come one part at a time.
      // If the window was activated twice, the counter is 2 and two general answers are taken; a
      // third gives false.
      if (FGeneralMark == 0) return false;
      NickEdit->setText(f(TInfoField::Nick));
      NameEdit->setText(f(TInfoField::First));
      FamilyNameEdit->setText(f(TInfoField::Last));
      EMailEdit->setText(f(TInfoField::Email));
      CityEdit->setText(f(TInfoField::City));
      StateEdit->setText(f(TInfoField::State));
      PhoneEdit->setText(f(TInfoField::Phone));
      FaxEdit->setText(f(TInfoField::Fax));
      StreetEdit->setText(f(TInfoField::Street));
      CellularEdit->setText(f(TInfoField::Cellular));
      ZipEdit->setText(f(TInfoField::Zip));
      // The text is set rather than an index looked up, so a name missing from the list can still
      // be shown and sent back.
      CountryComboBox->setEditText(f(TInfoField::Country));
      // The zone may come as a negative number, which the box would raise to 0. Keeping the low
      // byte turns -4 into 252, the same byte SaveInfo sends back. Text that is not a number gives
      // 0.
      TimeZoneSpinEdit->setValue(f(TInfoField::TimeZone).toInt() & 0xFF);
      PublishEMailCheckBox->setChecked(f(TInfoField::PublishEmail) == QLatin1String("1"));
      --FGeneralMark;
      return true;
    case TUserInfoKind::More: {
      if (FMoreMark == 0) return false;
      // toInt gives 0 for an empty or unreadable field, and the other numbers of this part behave
      // the same way.
      AgeSpinEdit->setValue(f(TInfoField::Age).toInt());
      const int gender = f(TInfoField::Gender).toInt();
      // The reverse of the mapping in SaveInfo. Any other code leaves the current choice as it is.
      if (gender == 1) GenderComboBox->setCurrentIndex(1);
      if (gender == 2) GenderComboBox->setCurrentIndex(0);
      HomeEdit->setText(f(TInfoField::HomePage));
      BirthYearSpinEdit->setValue(f(TInfoField::BirthYear).toInt());
      MonthSpinEdit->setValue(f(TInfoField::BirthMonth).toInt());
      BirthdaySpinEdit->setValue(f(TInfoField::BirthDay).toInt());
      Lang1ComboBox->setEditText(f(TInfoField::Lang1));
      Lang2ComboBox->setEditText(f(TInfoField::Lang2));
      Lang3ComboBox->setEditText(f(TInfoField::Lang3));
      --FMoreMark;
      return true;
    }
    case TUserInfoKind::About:
      if (FAboutMark == 0) return false;
      // setPlainText takes the text literally, so markup in it is not interpreted.
      AboutMemo->setPlainText(f(TInfoField::About));
      --FAboutMark;
      return true;
    case TUserInfoKind::Work:
    case TUserInfoKind::Interests:
    case TUserInfoKind::MoreEmails:
    case TUserInfoKind::Background:
      // The rest of the own entry, while this window asks for it, shows nowhere.
      return isActiveWindow();
    case TUserInfoKind::Short:
      return false;
  }
  // Reached only if Kind holds a value outside those listed.
  return false;
}

void TSelfDataForm::changeEvent(QEvent* Event) {
  QWidget::changeEvent(Event);
  // ActivationChange comes both when the window gains and when it loses activation;
  // isActiveWindow() picks out the gain. Without it, leaving the window would send a request as
  // well.
  if (Event->type() == QEvent::ActivationChange && isActiveWindow()) LoadInfoFromServer();
}

}  // namespace zv::app
