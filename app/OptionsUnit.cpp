#include "app/OptionsUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "app/Language.h"
#include "app/MessageBox.h"
#include "app/VeltCommonUnit.h"

namespace zv::app {

namespace {

const QString Group = QStringLiteral("Velt");
const char ErrorCaption[] = QT_TRANSLATE_NOOP("zv::app::TOptionsForm", "ZV - ошибка");

const TProxyType ProxyTypes[5] = {P_NONE, P_SOCKS4, P_SOCKS5, P_HTTP, P_HTTPS};
const TICQLangType Languages[2] = {LANG_RU, LANG_EN};

QSpinBox* Spin(QWidget* Parent, int Min, int Max) {
  auto* spin = new QSpinBox(Parent);
  spin->setRange(Min, Max);
  return spin;
}

QGroupBox* GroupOf(const QString& Title, QWidget* Parent, QFormLayout*& Form) {
  auto* box = new QGroupBox(Title, Parent);
  Form = new QFormLayout(box);
  Form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  return box;
}

}  // namespace

TOptionsForm::TOptionsForm(TOptionsHost* VeltForm, const TStartOverrides& Overrides,
                           QWidget* Parent)
    : QDialog(Parent), Velt(VeltForm) {
  setObjectName(QStringLiteral("OptionsForm"));
  setWindowTitle(tr("Настройки Zorvik ICQ"));
  FSecrets = std::make_unique<TSecretStore>(ConfigDir() + QStringLiteral("/zorvik-icq.key"), true);
  CreateControls();
  DefineValues();
  Velt->SetOptionsForm(this);
  // Defaults, then what the settings file holds.
  ProxyTypeComboBox->setCurrentIndex(0);
  VeltHomeDirEdit->setText(DefaultHomeDir());
  StartStatusComboBox->setCurrentIndex(0);
  // Error texts in the interface's language unless the settings say otherwise.
  LanguageComboBox->setCurrentIndex(CurrentInterfaceLanguage() == QLatin1String("en") ? 1 : 0);
  LoadOptions();
  if (!Overrides.Server.isEmpty()) ICQServerEdit->setText(Overrides.Server);
  if (Overrides.Port > 0) ICQPortSpinEdit->setValue(Overrides.Port);
  if (!Overrides.UIN.isEmpty()) AutoUINEdit->setText(Overrides.UIN);
  if (!Overrides.Password.isEmpty()) AutoPasswordEdit->setText(Overrides.Password);
  if (Overrides.TLS) UseTLSCheckBox->setChecked(true);
  if (!Overrides.Server.isEmpty() || Overrides.Port > 0 || !Overrides.UIN.isEmpty() ||
      !Overrides.Password.isEmpty() || Overrides.TLS)
    ApplyOptions();
}

TOptionsForm::~TOptionsForm() {
  if (!Velt) return;
  if (Velt->MenuSwitches().SaveOnExit->isChecked()) StoreOptions();
  Velt->SetOptionsForm(nullptr);
}

void TOptionsForm::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  auto* pages = new QTabWidget(this);
  layout->addWidget(pages, 1);

  // The engine's settings, on pages of their own.
  auto* engine = new QTabWidget(pages);
  pages->addTab(engine, tr("Сеть"));
  {
    auto* page = new QWidget(engine);
    auto* v = new QVBoxLayout(page);
    QFormLayout* f;
    v->addWidget(GroupOf(tr("Сервер"), page, f));
    ICQServerEdit = new QLineEdit(page);
    ICQPortSpinEdit = Spin(page, 0, INT_MAX);
    f->addRow(tr("Сервер ICQ:"), ICQServerEdit);
    f->addRow(tr("Порт ICQ:"), ICQPortSpinEdit);
    UseTLSCheckBox = new QCheckBox(tr("Шифровать соединение (TLS)"), page);
    f->addRow(UseTLSCheckBox);
    TLSPinsMemo = new QPlainTextEdit(page);
    TLSPinsMemo->setToolTip(
        tr("Сертификаты серверов, принятые при первом подключении: по строке "
           "«сервер:порт=отпечаток SHA-256». Удалите строку, если сервер сменил "
           "сертификат законно."));
    TLSPinsMemo->setFixedHeight(TLSPinsMemo->fontMetrics().lineSpacing() * 3 + 12);
    TLSPinsMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    f->addRow(tr("Доверенные сертификаты:"), TLSPinsMemo);
    v->addWidget(GroupOf(tr("Соединение"), page, f));
    TimeoutSpinEdit = Spin(page, 0, INT_MAX);
    PortRangeFirstSpinEdit = Spin(page, 0, INT_MAX);
    PortRangeLastSpinEdit = Spin(page, 0, INT_MAX);
    f->addRow(tr("Time-out соединения:"), TimeoutSpinEdit);
    f->addRow(tr("Номер порта от:"), PortRangeFirstSpinEdit);
    f->addRow(tr("Номер порта до:"), PortRangeLastSpinEdit);
    v->addWidget(GroupOf(tr("Язык сообщений об ошибках"), page, f));
    LanguageComboBox = new QComboBox(page);
    LanguageComboBox->addItems({QStringLiteral("Русский"), QStringLiteral("English")});
    f->addRow(LanguageComboBox);
    v->addStretch(1);
    engine->addTab(page, tr("Общие настройки"));
  }
  {
    auto* page = new QWidget(engine);
    auto* v = new QVBoxLayout(page);
    QFormLayout* f;
    v->addWidget(GroupOf(tr("Запрет прямых соединений"), page, f));
    DisableDCCheckBox = new QCheckBox(tr("Запретить Direct Connections"), page);
    f->addRow(DisableDCCheckBox);
    v->addWidget(GroupOf(tr("Сообщение об отсутствии"), page, f));
    AutoAwayMsgMemo = new QPlainTextEdit(page);
    AutoAwayMsgMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    f->addRow(AutoAwayMsgMemo);
    engine->addTab(page, tr("Дополнительно"));
  }
  {
    auto* page = new QWidget(engine);
    auto* v = new QVBoxLayout(page);
    QFormLayout* f;
    v->addWidget(GroupOf(tr("Настройки прокси"), page, f));
    ProxyTypeComboBox = new QComboBox(page);
    ProxyTypeComboBox->addItems({QStringLiteral("NONE"), QStringLiteral("SOCKS_4"),
                                 QStringLiteral("SOCKS_5"), QStringLiteral("HTTP"),
                                 QStringLiteral("HTTPS")});
    ProxyHostEdit = new QLineEdit(page);
    ProxyPortSpinEdit = Spin(page, 0, INT_MAX);
    ProxyResolveCheckBox = new QCheckBox(tr("Разрешить Resolve"), page);
    ProxyAuthCheckBox = new QCheckBox(tr("Нужна авторизация для прокси"), page);
    ProxyPassEdit = new QLineEdit(page);
    ProxyPassEdit->setEchoMode(QLineEdit::Password);
    UserIDEdit = new QLineEdit(page);
    f->addRow(tr("Тип прокси:"), ProxyTypeComboBox);
    f->addRow(tr("Прокси-сервер:"), ProxyHostEdit);
    f->addRow(tr("Прокси-порт:"), ProxyPortSpinEdit);
    f->addRow(ProxyResolveCheckBox);
    f->addRow(ProxyAuthCheckBox);
    f->addRow(tr("Пароль для прокси:"), ProxyPassEdit);
    f->addRow(tr("User ID:"), UserIDEdit);
    v->addStretch(1);
    engine->addTab(page, tr("Прокси"));
  }
  {
    auto* page = new QWidget(pages);
    auto* v = new QVBoxLayout(page);
    QFormLayout* f;
    v->addWidget(GroupOf(tr("Папка для файлов"), page, f));
    VeltHomeDirEdit = new QLineEdit(page);
    f->addRow(tr("Истории и настройки:"), VeltHomeDirEdit);
    ReceiveDirEdit = new QLineEdit(page);
    ReceiveDirEdit->setPlaceholderText(DefaultReceiveDir());
    f->addRow(tr("Принятые файлы:"), ReceiveDirEdit);
    v->addWidget(GroupOf(tr("Настройки соединения"), page, f));
    AutoUINEdit = new QLineEdit(page);
    AutoPasswordEdit = new QLineEdit(page);
    AutoPasswordEdit->setEchoMode(QLineEdit::Password);
    StartStatusComboBox = new QComboBox(page);
    StartStatusComboBox->addItems(StatusCaptions());
    BirthdayCheckBox = new QCheckBox(tr("День рождения"), page);
    ReconnectIntervalSpinEdit = Spin(page, 0, 32767);
    f->addRow(tr("UIN:"), AutoUINEdit);
    f->addRow(tr("Пароль:"), AutoPasswordEdit);
    f->addRow(tr("Статус при запуске:"), StartStatusComboBox);
    f->addRow(BirthdayCheckBox);
    f->addRow(new QLabel(tr("Интервал между попытками соединиться:"), page));
    f->addRow(ReconnectIntervalSpinEdit);
    SecretsLabel = new QLabel(page);
    SecretsLabel->setObjectName(QStringLiteral("SecretsLabel"));
    SecretsLabel->setWordWrap(true);
    f->addRow(SecretsLabel);
    v->addStretch(1);
    pages->addTab(page, tr("Профиль"));
  }
  {
    auto* page = new QWidget(pages);
    auto* v = new QVBoxLayout(page);
    QFormLayout* f;
    v->addWidget(GroupOf(tr("Позиция и размеры главного окна"), page, f));
    LoadPosCheckBox = new QCheckBox(tr("Восстанавливать при запуске"), page);
    SavePosCheckBox = new QCheckBox(tr("Запоминать при выходе"), page);
    f->addRow(LoadPosCheckBox);
    f->addRow(SavePosCheckBox);
    v->addWidget(GroupOf(tr("Ограничения по размеру"), page, f));
    MaxLogLinesSpinEdit = Spin(page, 1, 32767);
    f->addRow(tr("Обрезать истории сообщений до, строк:"), MaxLogLinesSpinEdit);
    v->addWidget(GroupOf(QStringLiteral("KeepAlive"), page, f));
    KeepAliveSpinEdit = Spin(page, 0, 32767);
    f->addRow(tr("Интервал между посылками KeepAlive:"), KeepAliveSpinEdit);
    v->addWidget(GroupOf(tr("Рабочий стол"), page, f));
    TrayIconCheckBox = new QCheckBox(tr("Значок в области уведомлений"), page);
    TrayIconCheckBox->setToolTip(
        tr("Статус и непрочитанные сообщения в области уведомлений; закрытое "
           "главное окно только прячется."));
    f->addRow(TrayIconCheckBox);
    NotificationsCheckBox = new QCheckBox(tr("Уведомления о входящих сообщениях"), page);
    f->addRow(NotificationsCheckBox);
    EnterSendsCheckBox =
        new QCheckBox(tr("Enter отправляет сообщение (Shift+Enter — новая строка)"), page);
    f->addRow(EnterSendsCheckBox);
    InterfaceLanguageComboBox = new QComboBox(page);
    for (const TInterfaceLanguage& language : InterfaceLanguages)
      InterfaceLanguageComboBox->addItem(QString::fromUtf8(language.Name),
                                         QString::fromLatin1(language.Code));
    InterfaceLanguageComboBox->setCurrentIndex(
        InterfaceLanguageComboBox->findData(CurrentInterfaceLanguage()));
    f->addRow(tr("Язык интерфейса:"), InterfaceLanguageComboBox);
    // Texts are made once, with their window: another language needs a new start.
    auto* restart = new QLabel(tr("Язык сменится при следующем запуске программы."), page);
    restart->setObjectName(QStringLiteral("RestartLabel"));
    restart->setVisible(false);
    f->addRow(restart);
    connect(InterfaceLanguageComboBox, &QComboBox::currentIndexChanged, restart, [this, restart] {
      restart->setVisible(InterfaceLanguageComboBox->currentData().toString() !=
                          CurrentInterfaceLanguage());
    });
    v->addStretch(1);
    pages->addTab(page, tr("Дополнительно"));
  }
  {
    auto* page = new QWidget(pages);
    auto* f = new QFormLayout(page);
    f->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto sound = [&](const QString& Label) {
      auto* edit = new QLineEdit(page);
      f->addRow(Label, edit);
      return edit;
    };
    // The ten sounds: their edit, label, setting name and application-wide value.
    const struct {
      QLineEdit** Edit;
      const char* Label;
      const char* Name;
      QString TVeltCommon::*Value;
    } sounds[] = {
        {&SoundInICQEdit, QT_TR_NOOP("Входящее ICQ:"), "SoundInICQ", &TVeltCommon::SoundInICQ},
        {&SoundOutICQEdit, QT_TR_NOOP("Исходящее ICQ:"), "SoundOutICQ", &TVeltCommon::SoundOutICQ},
        {&SoundInSMSEdit, QT_TR_NOOP("Входящее SMS:"), "SoundInSMS", &TVeltCommon::SoundInSMS},
        {&SoundOutSMSEdit, QT_TR_NOOP("Исходящее SMS:"), "SoundOutSMS", &TVeltCommon::SoundOutSMS},
        {&SoundInURLEdit, QT_TR_NOOP("Входящее URL:"), "SoundInURL", &TVeltCommon::SoundInURL},
        {&SoundOutURLEdit, QT_TR_NOOP("Исходящее URL:"), "SoundOutURL", &TVeltCommon::SoundOutURL},
        {&SoundOutICQDirectEdit, QT_TR_NOOP("ICQ напрямую:"), "SoundOutICQDirect",
         &TVeltCommon::SoundOutICQDirect},
        {&SoundOnlineEdit, QT_TR_NOOP("Переход в online:"), "SoundOnline",
         &TVeltCommon::SoundOnline},
        {&SoundOfflineEdit, QT_TR_NOOP("Переход в offline:"), "SoundOffline",
         &TVeltCommon::SoundOffline},
        {&SoundDefaultEdit, QT_TR_NOOP("Стандартный:"), "SoundDefault", &TVeltCommon::SoundDefault},
    };
    const TVeltCommon defaults;
    for (const auto& entry : sounds) {
      *entry.Edit = sound(tr(entry.Label));
      (*entry.Edit)->setText(defaults.*entry.Value);
      Sounds.push_back({*entry.Edit, entry.Name, entry.Value});
    }
    pages->addTab(page, tr("Звуки"));
  }

  // Defaults of the controls.
  ICQServerEdit->setText(QString::fromLatin1(DefaultICQServer));
  ICQPortSpinEdit->setValue(DefaultICQPort);
  PortRangeFirstSpinEdit->setValue(3000);
  PortRangeLastSpinEdit->setValue(50000);
  LoadPosCheckBox->setChecked(true);
  TrayIconCheckBox->setChecked(true);
  NotificationsCheckBox->setChecked(true);
  EnterSendsCheckBox->setChecked(true);
  ReconnectIntervalSpinEdit->setValue(20);
  MaxLogLinesSpinEdit->setValue(4096);
  KeepAliveSpinEdit->setValue(60);

  auto* actions = new QGroupBox(tr("Действия"), this);
  auto* buttons = new QHBoxLayout(actions);
  auto* ok = new QPushButton(tr("Подтверждаю"), actions);
  auto* cancel = new QPushButton(tr("Отменить"), actions);
  auto* apply = new QPushButton(tr("Применить"), actions);
  auto* restore = new QPushButton(tr("Восстановить обратно"), actions);
  ok->setObjectName(QStringLiteral("OKButton"));
  cancel->setObjectName(QStringLiteral("CancelButton"));
  apply->setObjectName(QStringLiteral("ApplyButton"));
  restore->setObjectName(QStringLiteral("RestoreButton"));
  ok->setDefault(true);
  for (QPushButton* b : {ok, cancel, apply, restore}) buttons->addWidget(b);
  layout->addWidget(actions);
  // The HTTP gateway carries frames in plain HTTP: TLS and the gateway exclude each other.
  auto exclusive = [this] {
    auto* model = qobject_cast<QStandardItemModel*>(ProxyTypeComboBox->model());
    bool gateway = ProxyTypes[std::clamp(ProxyTypeComboBox->currentIndex(), 0, 4)] == P_HTTP;
    UseTLSCheckBox->setEnabled(!gateway || UseTLSCheckBox->isChecked());
    UseTLSCheckBox->setToolTip(gateway ? tr("TLS не работает через HTTP-шлюз") : QString());
    for (int i = 0; i < 5 && model; ++i)
      if (ProxyTypes[i] == P_HTTP) {
        model->item(i)->setEnabled(!UseTLSCheckBox->isChecked() || gateway);
        model->item(i)->setToolTip(
            UseTLSCheckBox->isChecked() ? tr("TLS не работает через HTTP-шлюз") : QString());
      }
  };
  connect(ProxyTypeComboBox, &QComboBox::currentIndexChanged, this, exclusive);
  connect(UseTLSCheckBox, &QCheckBox::toggled, this, exclusive);
  exclusive();
  // OK keeps what it applies; Apply only applies (kept at exit when the menu says so).
  connect(ok, &QPushButton::clicked, this, [this] {
    ApplyOptions();
    if (StoreOptions()) hide();
  });
  connect(apply, &QPushButton::clicked, this, &TOptionsForm::ApplyOptions);
  connect(cancel, &QPushButton::clicked, this, [this] {
    RejectOptions();
    hide();
  });
  connect(restore, &QPushButton::clicked, this, &TOptionsForm::RejectOptions);
  UpdateSecretsLabel();
}

void TOptionsForm::UpdateSecretsLabel() { SecretsLabel->setText(FSecrets->Description()); }

void TOptionsForm::DefineValues() {
  auto text = [](QLineEdit* Edit) {
    return std::pair{std::function<QVariant()>([Edit] { return QVariant(Edit->text()); }),
                     std::function<void(const QVariant&)>(
                         [Edit](const QVariant& V) { Edit->setText(V.toString()); })};
  };
  auto spin = [](QSpinBox* Box) {
    return std::pair{std::function<QVariant()>([Box] { return QVariant(Box->value()); }),
                     std::function<void(const QVariant&)>(
                         [Box](const QVariant& V) { Box->setValue(V.toInt()); })};
  };
  // Check boxes of this window and check marks of the main window alike.
  auto check = [](auto* Box) {
    return std::pair{std::function<QVariant()>([Box] { return QVariant(Box->isChecked()); }),
                     std::function<void(const QVariant&)>(
                         [Box](const QVariant& V) { Box->setChecked(V.toBool()); })};
  };
  auto list = [](QComboBox* Box) {
    return std::pair{std::function<QVariant()>([Box] { return QVariant(Box->currentIndex()); }),
                     std::function<void(const QVariant&)>([Box](const QVariant& V) {
                       int i = V.toInt();
                       if (i >= 0 && i < Box->count()) Box->setCurrentIndex(i);
                     })};
  };
  auto secret = [this](QLineEdit* Edit, const char* Name, TSecretStore::TOldForm Old) {
    QString name = QString::fromLatin1(Name);
    return std::pair{
        std::function<QVariant()>([this, Edit, name] {
          QString stored;
          bool ok = FSecrets->Protect(name, Edit->text(), stored);
          UpdateSecretsLabel();
          return ok ? QVariant(stored) : QVariant();  // nothing written: the old value stays
        }),
        std::function<void(const QVariant&)>([this, Edit, name, Old](const QVariant& V) {
          Edit->setText(FSecrets->Unprotect(name, V.toString(), Old));
          UpdateSecretsLabel();
        })};
  };
  auto add = [this](const char* Name, TValue::TType Type, auto Pair) {
    Values.push_back(TValue{Name, Type, Pair.first, Pair.second});
  };
  using T = TValue;
  add("ICQServer", T::String, text(ICQServerEdit));
  add("ICQPort", T::Integer, spin(ICQPortSpinEdit));
  add("UseTLS", T::Boolean, check(UseTLSCheckBox));
  add("TrayIcon", T::Boolean, check(TrayIconCheckBox));
  add("Notifications", T::Boolean, check(NotificationsCheckBox));
  add("InterfaceLanguage", T::String,
      std::pair{
          std::function<QVariant()>([this] { return InterfaceLanguageComboBox->currentData(); }),
          std::function<void(const QVariant&)>([this](const QVariant& V) {
            int i = InterfaceLanguageComboBox->findData(V.toString().trimmed());
            if (i >= 0) InterfaceLanguageComboBox->setCurrentIndex(i);
          })});
  add("TLSPins", T::String,
      std::pair{std::function<QVariant()>([this] { return QVariant(TLSPinsMemo->toPlainText()); }),
                std::function<void(const QVariant&)>(
                    [this](const QVariant& V) { TLSPinsMemo->setPlainText(V.toString()); })});
  add("TimeOut", T::Integer, spin(TimeoutSpinEdit));
  add("PortRangeFirst", T::Integer, spin(PortRangeFirstSpinEdit));
  add("PortRangeLast", T::Integer, spin(PortRangeLastSpinEdit));
  add("DisableDirectConnections", T::Boolean, check(DisableDCCheckBox));
  add("ProxyAuth", T::Boolean, check(ProxyAuthCheckBox));
  add("ProxyHost", T::String, text(ProxyHostEdit));
  add("ProxyPass", T::String, secret(ProxyPassEdit, "ProxyPass", TSecretStore::TOldForm::Plain));
  add("ProxyPort", T::Integer, spin(ProxyPortSpinEdit));
  add("ProxyResolve", T::Boolean, check(ProxyResolveCheckBox));
  add("ProxyType", T::Integer, list(ProxyTypeComboBox));
  add("ErrorLanguage", T::Integer, list(LanguageComboBox));
  add("VeltHomeDir", T::String, text(VeltHomeDirEdit));
  add("ReceiveDir", T::String, text(ReceiveDirEdit));
  add("AutoUIN", T::String, text(AutoUINEdit));
  add("AutoPassword", T::String,
      secret(AutoPasswordEdit, "AutoPassword", TSecretStore::TOldForm::Shifted));
  add("StartStatus", T::Integer, list(StartStatusComboBox));
  add("Birthday", T::Boolean, check(BirthdayCheckBox));
  add("EnterSends", T::Boolean, check(EnterSendsCheckBox));
  add("LoadMainFormPos", T::Boolean, check(LoadPosCheckBox));
  add("SaveMainFormPos", T::Boolean, check(SavePosCheckBox));
  add("ReconnectInterval", T::Integer, spin(ReconnectIntervalSpinEdit));
  add("MaxLogLines", T::Integer, spin(MaxLogLinesSpinEdit));
  add("KeepAliveInterval", T::Integer, spin(KeepAliveSpinEdit));
  add("AutoAwayMessage", T::String,
      std::pair{
          std::function<QVariant()>([this] { return QVariant(AutoAwayMsgMemo->toPlainText()); }),
          std::function<void(const QVariant&)>(
              [this](const QVariant& V) { AutoAwayMsgMemo->setPlainText(V.toString()); })});
  for (const TSound& sound : Sounds) add(sound.Name, T::String, text(sound.Edit));
  add("Popups", T::Boolean, check(Velt->MenuSwitches().Popups));
  add("FlashWindowAllowed", T::Boolean, check(Velt->MenuSwitches().Flash));
  add("ChatsInTaskBar", T::Boolean, check(Velt->MenuSwitches().ChatsInTaskbar));
  add("SaveOnExit", T::Boolean, check(Velt->MenuSwitches().SaveOnExit));
  add("UseAutoUIN", T::Boolean, check(Velt->MenuSwitches().AutoUIN));
  add("SortOrder", T::Integer,
      std::pair{std::function<QVariant()>([this] { return QVariant(Velt->SortOrder()); }),
                std::function<void(const QVariant&)>(
                    [this](const QVariant& V) { Velt->SetSortOrder(V.toInt()); })});
}

bool TOptionsForm::ReadValue(QSettings& Settings, const TValue& Value, QVariant& Out) {
  QVariant raw = Settings.value(QString::fromLatin1(Value.Name));
  bool ok = false;
  switch (Value.Type) {
    case TValue::String:
      ok = raw.typeId() == QMetaType::QString;
      Out = raw;
      break;
    case TValue::Integer: {
      int number = raw.typeId() == QMetaType::QString ? raw.toString().trimmed().toInt(&ok) : 0;
      if (raw.typeId() == QMetaType::Int) {
        number = raw.toInt();
        ok = true;
      }
      Out = number;
      break;
    }
    case TValue::Boolean: {
      QString text =
          raw.typeId() == QMetaType::QString ? raw.toString().trimmed().toLower() : QString();
      if (raw.typeId() == QMetaType::Bool) text = raw.toBool() ? QStringLiteral("true") : QString();
      ok = text == QStringLiteral("true") || text == QStringLiteral("false") ||
           text == QStringLiteral("1") || text == QStringLiteral("0");
      Out = text == QStringLiteral("true") || text == QStringLiteral("1");
      break;
    }
  }
  if (ok) return true;
  QString kind = Value.Type == TValue::String    ? tr("строковое")
                 : Value.Type == TValue::Boolean ? tr("логическое")
                                                 : tr("целочисленное");
  QString name = QString::fromLatin1(Value.Name);
  ShowMessage(this, QMessageBox::Critical, tr(ErrorCaption),
              tr("Не удалось прочесть %1 значение поля %2 из файла настроек (ключ %2). Будет "
                 "использовано значение по умолчанию.")
                  .arg(kind, name));
  return false;
}

void TOptionsForm::LoadOptions() {
  QSettings settings(SettingsFilePath(), QSettings::IniFormat);
  if (settings.status() == QSettings::NoError) {
    settings.beginGroup(Group);
    AutoPasswordEdit->clear();  // read with the empty text as its default
    for (const TValue& value : Values) {
      if (!settings.contains(QString::fromLatin1(value.Name))) continue;
      QVariant read;
      if (ReadValue(settings, value, read)) value.Set(read);
    }
    QVariant style;
    if (settings.contains(QStringLiteral("ViewStyle")) &&
        ReadValue(settings, TValue{"ViewStyle", TValue::Integer, {}, {}}, style)) {
      int s = style.toInt();
      if (s >= 1 && s <= 4) Velt->SetViewStyle(static_cast<TViewStyle>(s));
    }
    if (LoadPosCheckBox->isChecked()) {
      // The bounds in order; the first that is missing or unreadable ends the reading.
      QRect bounds = Velt->BoundsWindow()->geometry();
      int parts[4] = {bounds.left(), bounds.top(), bounds.width(), bounds.height()};
      const char* names[4] = {"VeltFormLeft", "VeltFormTop", "VeltFormWidth", "VeltFormHeight"};
      for (int i = 0; i < 4; ++i) {
        bool ok = false;
        int n = settings.value(QString::fromLatin1(names[i])).toString().toInt(&ok);
        if (!ok) break;
        parts[i] = n;
      }
      // The same rectangle as stored (the window's own, without the frame): restoring a frame
      // position to it would walk the window by the frame's size on every run.
      Velt->BoundsWindow()->setGeometry(parts[0], parts[1], parts[2], parts[3]);
    }
    settings.endGroup();
  }
  ApplyOptions();
}

bool TOptionsForm::StoreOptions() { return StoreValues({}); }

// QSettings writes the file anew beside the old one and renames it over (QSaveFile): a crash
// in the middle leaves the old file whole.
bool TOptionsForm::StoreValues(const QStringList& Only) {
  QDir().mkpath(ConfigDir());
  QSettings settings(SettingsFilePath(), QSettings::IniFormat);
  settings.beginGroup(Group);
  bool allKept = true;
  for (const TValue& value : Values) {
    if (!Only.isEmpty() && !Only.contains(QLatin1String(value.Name))) continue;
    QVariant v = value.Get();
    if (!v.isValid()) {  // a secret that could not be protected
      allKept = false;
      continue;
    }
    settings.setValue(QString::fromLatin1(value.Name), v);
  }
  if (!Only.isEmpty()) {
    settings.endGroup();
    settings.sync();
    if (settings.status() == QSettings::NoError && allKept) return true;
    ShowMessage(this, QMessageBox::Critical, tr(ErrorCaption), tr("Невозможно сохранить опции"));
    return false;
  }
  settings.setValue(QStringLiteral("ViewStyle"), static_cast<int>(Velt->ViewStyle()));
  if (SavePosCheckBox->isChecked()) {
    QRect bounds = Velt->BoundsWindow()->geometry();
    settings.setValue(QStringLiteral("VeltFormLeft"), bounds.left());
    settings.setValue(QStringLiteral("VeltFormTop"), bounds.top());
    settings.setValue(QStringLiteral("VeltFormWidth"), bounds.width());
    settings.setValue(QStringLiteral("VeltFormHeight"), bounds.height());
  }
  settings.endGroup();
  settings.sync();
  if (settings.status() != QSettings::NoError || !allKept) {
    ShowMessage(this, QMessageBox::Critical, tr(ErrorCaption), tr("Невозможно сохранить опции"));
    return false;
  }
  return true;
}

void TOptionsForm::ApplyOptions() {
  TICQClient& e = Velt->Engine();
  e.ICQServer = ToEngine(ICQServerEdit->text());
  e.ICQPort = static_cast<Word>(ICQPortSpinEdit->value());
  e.UseTLS = UseTLSCheckBox->isChecked();
  e.TLSPins.Clear();
  for (const QString& line : TLSPinsMemo->toPlainText().split(u'\n', Qt::SkipEmptyParts))
    if (line.contains(u'=')) e.TLSPins.Add(ToEngine(line.trimmed()));
  e.ConnectionTimeout = static_cast<Byte>(TimeoutSpinEdit->value());
  TICQClient::SetPortRange(static_cast<Word>(PortRangeFirstSpinEdit->value()),
                           static_cast<Word>(PortRangeLastSpinEdit->value()));
  e.DisableDirectConnections = DisableDCCheckBox->isChecked();
  int proxy = ProxyTypeComboBox->currentIndex();
  if (proxy >= 0 && proxy < 5) e.ProxyType = ProxyTypes[proxy];
  e.ProxyAuth = ProxyAuthCheckBox->isChecked();
  e.ProxyHost = ToEngine(ProxyHostEdit->text());
  e.ProxyPass = ToEngine(ProxyPassEdit->text());
  e.ProxyPort = static_cast<Word>(ProxyPortSpinEdit->value());
  e.ProxyResolve = ProxyResolveCheckBox->isChecked();
  e.ProxyUserID = ToEngine(UserIDEdit->text());
  e.AutoAwayMessage = ToEngine(AutoAwayMsgMemo->toPlainText());
  int language = LanguageComboBox->currentIndex();
  if (language >= 0 && language < 2) e.SetErrorLanguage(Languages[language]);

  QString home = VeltHomeDirEdit->text();
  if (!QDir(home).exists() && !QDir().mkpath(home))
    ShowMessage(this, QMessageBox::Critical, tr("Вельт - ошибка"),
                tr("Ошибка при создании домашней директории для Вельта!"));
  TVeltCommon& c = zv::app::Velt();
  c.VeltHomeDir = home;
  c.ReceiveDir = ReceiveDirEdit->text().trimmed();
  c.AutoUIN = AutoUINEdit->text();
  c.AutoPassword = AutoPasswordEdit->text();
  c.StartStatus = StartStatusComboBox->currentIndex();
  c.Birthday = BirthdayCheckBox->isChecked();
  c.EnterSends = EnterSendsCheckBox->isChecked();
  c.ReconnectInterval = ReconnectIntervalSpinEdit->value();
  c.LoadMainFormPos = LoadPosCheckBox->isChecked();
  c.SaveMainFormPos = SavePosCheckBox->isChecked();
  c.MaxLogLines = MaxLogLinesSpinEdit->value();
  c.KeepAliveInterval = KeepAliveSpinEdit->value();
  c.AutoAwayMessage = AutoAwayMsgMemo->toPlainText();
  for (const TSound& sound : Sounds) c.*sound.Value = sound.Edit->text();

  Velt->ApplyKeepAlive();
  Velt->ApplyReconnect();
  Velt->SetTrayEnabled(TrayIconCheckBox->isChecked());
  Velt->SetNotificationsEnabled(NotificationsCheckBox->isChecked());
  Velt->ApplySortOrder();
}

void TOptionsForm::RejectOptions() {
  TICQClient& e = Velt->Engine();
  ICQServerEdit->setText(FromEngine(e.ICQServer));
  ICQPortSpinEdit->setValue(e.ICQPort);
  UseTLSCheckBox->setChecked(e.UseTLS);
  QStringList pins;
  for (const std::string& line : e.TLSPins.Strings()) pins << FromEngine(line);
  TLSPinsMemo->setPlainText(pins.join(u'\n'));
  TimeoutSpinEdit->setValue(e.ConnectionTimeout);
  PortRangeFirstSpinEdit->setValue(TICQClient::PortRangeFirst());
  PortRangeLastSpinEdit->setValue(TICQClient::PortRangeLast());
  DisableDCCheckBox->setChecked(e.DisableDirectConnections);
  for (int i = 0; i < 5; ++i)
    if (ProxyTypes[i] == e.ProxyType) ProxyTypeComboBox->setCurrentIndex(i);
  ProxyAuthCheckBox->setChecked(e.ProxyAuth);
  ProxyHostEdit->setText(FromEngine(e.ProxyHost));
  ProxyPassEdit->setText(FromEngine(e.ProxyPass));
  ProxyPortSpinEdit->setValue(e.ProxyPort);
  ProxyResolveCheckBox->setChecked(e.ProxyResolve);
  UserIDEdit->setText(FromEngine(e.ProxyUserID));
  for (int i = 0; i < 2; ++i)
    if (Languages[i] == e.ErrorLanguage()) LanguageComboBox->setCurrentIndex(i);
  const TVeltCommon& c = zv::app::Velt();
  AutoAwayMsgMemo->setPlainText(c.AutoAwayMessage);
  VeltHomeDirEdit->setText(c.VeltHomeDir);
  ReceiveDirEdit->setText(c.ReceiveDir);
  AutoUINEdit->setText(c.AutoUIN);
  AutoPasswordEdit->setText(c.AutoPassword);
  StartStatusComboBox->setCurrentIndex(c.StartStatus);
  BirthdayCheckBox->setChecked(c.Birthday);
  EnterSendsCheckBox->setChecked(c.EnterSends);
  ReconnectIntervalSpinEdit->setValue(c.ReconnectInterval);
  LoadPosCheckBox->setChecked(c.LoadMainFormPos);
  SavePosCheckBox->setChecked(c.SaveMainFormPos);
  MaxLogLinesSpinEdit->setValue(c.MaxLogLines);
  KeepAliveSpinEdit->setValue(c.KeepAliveInterval);
  for (const TSound& sound : Sounds) sound.Edit->setText(c.*sound.Value);
}

void TOptionsForm::SetAutoLogon(const QString& UIN, const QString& Password) {
  AutoUINEdit->setText(UIN);
  AutoPasswordEdit->setText(Password);
  // Remembered means kept: these two are written now, the rest waits for the user's word.
  TVeltCommon& c = zv::app::Velt();
  c.AutoUIN = UIN;
  c.AutoPassword = Password;
  StoreValues({QStringLiteral("AutoUIN"), QStringLiteral("AutoPassword"),
               QStringLiteral("ICQServer"), QStringLiteral("ICQPort"), QStringLiteral("UseTLS")});
}

void TOptionsForm::SetServer(const QString& Host, int Port, bool TLS) {
  if (Host.isEmpty() || Port <= 0) return;
  ICQServerEdit->setText(Host);
  ICQPortSpinEdit->setValue(Port);
  UseTLSCheckBox->setChecked(TLS);
  TICQClient& e = Velt->Engine();
  e.ICQServer = ToEngine(Host);
  e.ICQPort = static_cast<Word>(Port);
  e.UseTLS = TLS;
}

void TOptionsForm::KeepTLSPin(const QString& Server, const QString& Fingerprint) {
  QStringList lines;
  for (const QString& line : TLSPinsMemo->toPlainText().split(u'\n', Qt::SkipEmptyParts))
    if (!line.startsWith(Server + u'=')) lines << line;
  lines << Server + u'=' + Fingerprint;
  TLSPinsMemo->setPlainText(lines.join(u'\n'));
  // Only this value is written now: other changes in the window wait for the user's word.
  QDir().mkpath(ConfigDir());
  QSettings settings(SettingsFilePath(), QSettings::IniFormat);
  settings.beginGroup(Group);
  settings.setValue(QStringLiteral("TLSPins"), TLSPinsMemo->toPlainText());
  settings.endGroup();
}

}  // namespace zv::app
