/*
 * Builds the options window and moves settings between its controls, the main window and the
 * settings file. The host holds the settings in effect: ShowSettings copies a settings value into
 * the controls, and EditedSettings lays the controls over the host's current settings. Applying
 * hands that value to the host, while storing writes it to the file, and the two are separate
 * steps. Values set from outside the window, such as the automatic logon, the server and a
 * certificate pin, go in one by one so that the user's unfinished edits survive.
 */
#include "app/OptionsUnit.h"

#include <QApplication>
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
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <climits>

#include "app/Language.h"
#include "app/MessageBox.h"
#include "app/VeltCommonUnit.h"

namespace zv::app {

namespace {

// Only marked for translation here: a static text is made before any language is installed, so
// tr() is applied where it is shown.
const char ErrorCaption[] = QT_TRANSLATE_NOOP("zv::app::TOptionsForm", "ZV - ошибка");

// The range also limits what is shown and read back: a stored value outside it appears as the
// nearest end, and EditedSettings then returns that end.
QSpinBox* Spin(QWidget* Parent, int Min, int Max) {
  auto* spin = new QSpinBox(Parent);
  spin->setRange(Min, Max);
  return spin;
}

// Hands the new form back through Form. The pages reuse one variable for successive groups, so
// rows go into the group made last, and the order of the calls decides where a control lands.
QGroupBox* GroupOf(const QString& Title, QWidget* Parent, QFormLayout*& Form) {
  auto* box = new QGroupBox(Title, Parent);
  Form = new QFormLayout(box);
  Form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  return box;
}

}  // namespace

// The controls must exist before ShowSettings writes into them. The host and the secret store are
// kept as pointers and are used up to the destructor, so both must outlive this window.
TOptionsForm::TOptionsForm(TOptionsHost* VeltForm, TSecretStore& Secrets, QWidget* Parent)
    : QDialog(Parent), Host(VeltForm), FSecrets(&Secrets) {
  setObjectName(QStringLiteral("OptionsForm"));
  setWindowTitle(tr("Настройки Zorvik ICQ"));
  CreateControls();
  Host->SetOptionsForm(this);
  ShowSettings(Host->CurrentSettings());
}

// The options belong to the main window (the window manager keeps them above it and gives it the
// keyboard back when they close, not to a chat that opened meanwhile).
void TOptionsForm::showEvent(QShowEvent* Event) {
  // The host interface is not a widget itself, hence the cast. A host that is no widget, or has no
  // native window yet, leaves the dialog's window without this link.
  auto* opener = dynamic_cast<QWidget*>(Host);
  if (opener && opener->windowHandle() && windowHandle())
    windowHandle()->setTransientParent(opener->windowHandle());
  QDialog::showEvent(Event);
}

// Where the window manager gives the keyboard to another window when they close, the main
// window asks for it back (after the close has reached the window manager).
void TOptionsForm::done(int Result) {
  // Read before the base class hides the dialog, since a hidden window is no longer active.
  const bool hadKeyboard = isActiveWindow();
  QDialog::done(Result);
  auto* opener = dynamic_cast<QWidget*>(Host);
  if (!hadKeyboard || !opener) return;
  // The zero timer runs once control is back in the event loop. With opener as its context, the
  // call is dropped if the main window is destroyed first. A hidden or minimized main window, or
  // one behind a modal dialog, is not activated.
  QTimer::singleShot(0, opener, [opener] {
    if (opener->isVisible() && !opener->isMinimized() && !QApplication::activeModalWidget())
      opener->activateWindow();
  });
}

// Runs while the controls still exist, because StoreSettings updates a label and may show a
// message over this window. The host is told last that the window is gone, after its settings have
// been read.
TOptionsForm::~TOptionsForm() {
  if (!Host) return;
  // What is in effect is kept at exit; an edit never applied is not.
  const TSettings current = Host->CurrentSettings();
  if (current.SaveOnExit) StoreSettings(current);
  Host->SetOptionsForm(nullptr);
}

// Makes the pages and buttons and connects them. Values come later from ShowSettings, apart from
// the interface language, which is preselected here.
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
    // Three lines of text and 12 pixels more: a line spacing of 16 gives 60. Without wrapping,
    // each pin stays on one visible line, as KeepTLSPin treats them.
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
    // The position is what the settings keep as ErrorLanguage, so 0 is Russian and 1 English;
    // reordering would change the meaning of stored values.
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
    v->addWidget(GroupOf(tr("Передача файлов"), page, f));
    FileProxyEdit = new QLineEdit(page);
    FileProxyEdit->setPlaceholderText(tr("адрес сервера ICQ"));
    FileProxyEdit->setToolTip(
        tr("Сервер, через который идут файлы, когда напрямую соединиться нельзя: "
           "«адрес» или «адрес:порт» (порт по умолчанию 5190)."));
    f->addRow(tr("Прокси для файлов:"), FileProxyEdit);
    FileProxyAlwaysCheckBox = new QCheckBox(
        tr("Передавать файлы только через прокси (собеседник не узнает ваш адрес)"), page);
    f->addRow(FileProxyAlwaysCheckBox);
    PortMappingCheckBox =
        new QCheckBox(tr("Открывать порты на домашнем роутере (UPnP, NAT-PMP)"), page);
    PortMappingCheckBox->setToolTip(
        tr("Роутер пересылает входящие соединения на этот компьютер, пока вы в сети: "
           "собеседники за другим роутером смогут соединиться напрямую."));
    f->addRow(PortMappingCheckBox);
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
    // The settings keep the position, which TSettings::ProxyTypeAt turns into a proxy type. The
    // order must agree with that function, and the loop in exclusive below counts on these five
    // entries.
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
    // The default folder is only a hint in the empty field; EditedSettings still returns an empty
    // string for it.
    ReceiveDirEdit->setPlaceholderText(DefaultReceiveDir());
    f->addRow(tr("Принятые файлы:"), ReceiveDirEdit);
    v->addWidget(GroupOf(tr("Настройки соединения"), page, f));
    AutoUINEdit = new QLineEdit(page);
    AutoPasswordEdit = new QLineEdit(page);
    AutoPasswordEdit->setEchoMode(QLineEdit::Password);
    StartStatusComboBox = new QComboBox(page);
    // StartStatus is the position in this list, so it depends on the order of StatusCaptions().
    StartStatusComboBox->addItems(StatusCaptions());
    BirthdayCheckBox = new QCheckBox(tr("День рождения"), page);
    ReconnectIntervalSpinEdit = Spin(page, 0, 32767);
    f->addRow(tr("UIN:"), AutoUINEdit);
    f->addRow(tr("Пароль:"), AutoPasswordEdit);
    f->addRow(tr("Статус при запуске:"), StartStatusComboBox);
    f->addRow(BirthdayCheckBox);
    f->addRow(new QLabel(tr("Интервал между попытками соединиться:"), page));
    f->addRow(ReconnectIntervalSpinEdit);
    AutoAwaySpinEdit = Spin(page, 0, 1440);
    AutoAwaySpinEdit->setObjectName(QStringLiteral("AutoAwaySpinEdit"));
    // Shown in place of the lowest value, so 0 reads "никогда" and not "0 мин".
    AutoAwaySpinEdit->setSpecialValueText(tr("никогда"));
    AutoAwaySpinEdit->setSuffix(tr(" мин"));
    AutoNASpinEdit = Spin(page, 0, 1440);
    AutoNASpinEdit->setObjectName(QStringLiteral("AutoNASpinEdit"));
    AutoNASpinEdit->setSpecialValueText(tr("никогда"));
    AutoNASpinEdit->setSuffix(tr(" мин"));
    f->addRow(tr("«Отошел» без ввода через:"), AutoAwaySpinEdit);
    f->addRow(tr("«Недоступен» без ввода через:"), AutoNASpinEdit);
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
    // Starts at 1, unlike the neighbouring numbers: a stored 0 is shown, and applied later, as one
    // line.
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
    SpellCheckBox = new QCheckBox(tr("Подчёркивать слова с ошибками (русский, английский)"), page);
    SpellCheckBox->setObjectName(QStringLiteral("SpellCheckBox"));
    f->addRow(SpellCheckBox);
    InterfaceLanguageComboBox = new QComboBox(page);
    // Each entry carries its code as data. Lookups go by the code, so the order of the languages
    // doesn't matter.
    for (const TInterfaceLanguage& language : InterfaceLanguages)
      InterfaceLanguageComboBox->addItem(QString::fromUtf8(language.Name),
                                         QString::fromLatin1(language.Code));
    // Set before the signal below is connected, so the restart notice stays hidden for the
    // language already running.
    InterfaceLanguageComboBox->setCurrentIndex(
        InterfaceLanguageComboBox->findData(CurrentInterfaceLanguage()));
    f->addRow(tr("Язык интерфейса:"), InterfaceLanguageComboBox);
    // Texts are made once, with their window: another language needs a new start.
    auto* restart = new QLabel(tr("Язык сменится при следующем запуске программы."), page);
    restart->setObjectName(QStringLiteral("RestartLabel"));
    restart->setVisible(false);
    f->addRow(restart);
    // Compared with the language running now, not the one selected before: going from Russian to
    // English shows the notice, and going back hides it. A stored language that is not running yet
    // shows it too, once ShowSettings selects it.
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
    // The ten sounds: their edit, label and application-wide value.
    const struct {
      // The address of the member pointer, because the edit itself is made only in the loop below.
      QLineEdit** Edit;
      const char* Label;
      // A pointer to a member of TVeltCommon, which TSettings includes as a base; that lets
      // ShowSettings and EditedSettings reach the value in any settings object.
      QString TVeltCommon::*Value;
    } sounds[] = {
        {&SoundInICQEdit, QT_TR_NOOP("Входящее ICQ:"), &TVeltCommon::SoundInICQ},
        {&SoundOutICQEdit, QT_TR_NOOP("Исходящее ICQ:"), &TVeltCommon::SoundOutICQ},
        {&SoundInSMSEdit, QT_TR_NOOP("Входящее SMS:"), &TVeltCommon::SoundInSMS},
        {&SoundOutSMSEdit, QT_TR_NOOP("Исходящее SMS:"), &TVeltCommon::SoundOutSMS},
        {&SoundInURLEdit, QT_TR_NOOP("Входящее URL:"), &TVeltCommon::SoundInURL},
        {&SoundOutURLEdit, QT_TR_NOOP("Исходящее URL:"), &TVeltCommon::SoundOutURL},
        {&SoundOutICQDirectEdit, QT_TR_NOOP("ICQ напрямую:"), &TVeltCommon::SoundOutICQDirect},
        {&SoundOnlineEdit, QT_TR_NOOP("Переход в online:"), &TVeltCommon::SoundOnline},
        {&SoundOfflineEdit, QT_TR_NOOP("Переход в offline:"), &TVeltCommon::SoundOffline},
        {&SoundDefaultEdit, QT_TR_NOOP("Стандартный:"), &TVeltCommon::SoundDefault},
    };
    // The labels were only marked in the table, and tr() translates them here. The Sounds list
    // filled here drives both copying directions, so a sound missing from the table would be
    // neither shown nor read back.
    for (const auto& entry : sounds) {
      *entry.Edit = sound(tr(entry.Label));
      Sounds.push_back({*entry.Edit, entry.Value});
    }
    pages->addTab(page, tr("Звуки"));
  }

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
    // The items can be disabled one by one only through this model, the one a plain combo box has.
    // With another model the loop below does nothing.
    auto* model = qobject_cast<QStandardItemModel*>(ProxyTypeComboBox->model());
    bool gateway = TSettings::ProxyTypeAt(ProxyTypeComboBox->currentIndex()) == P_HTTP;
    // Each side greys out the other: with HTTP chosen and TLS off, the TLS box is disabled; with
    // TLS on and another proxy, the HTTP entry is. If loaded settings have both on, both stay
    // enabled, so the user can drop either one.
    UseTLSCheckBox->setEnabled(!gateway || UseTLSCheckBox->isChecked());
    UseTLSCheckBox->setToolTip(gateway ? tr("TLS не работает через HTTP-шлюз") : QString());
    for (int i = 0; i < 5 && model; ++i)
      if (TSettings::ProxyTypeAt(i) == P_HTTP) {
        model->item(i)->setEnabled(!UseTLSCheckBox->isChecked() || gateway);
        model->item(i)->setToolTip(
            UseTLSCheckBox->isChecked() ? tr("TLS не работает через HTTP-шлюз") : QString());
      }
  };
  connect(ProxyTypeComboBox, &QComboBox::currentIndexChanged, this, exclusive);
  connect(UseTLSCheckBox, &QCheckBox::toggled, this, exclusive);
  // Run once by hand, because ShowSettings raises no signal for a value that is already in place.
  exclusive();
  // OK keeps what it applies; Apply only applies (kept at exit when the menu says so).
  connect(ok, &QPushButton::clicked, this, [this] {
    // Applied before it is stored, so the host's settings, on which EditedSettings builds, already
    // include the edit. If writing fails the window stays open, but the applied settings remain in
    // effect.
    ApplyOptions();
    if (StoreOptions()) hide();
  });
  connect(apply, &QPushButton::clicked, this, &TOptionsForm::ApplyOptions);
  // The window is hidden, not destroyed, and showing it again doesn't reload the fields. Without
  // the reset, the abandoned edits would still be there next time and OK would apply them.
  connect(cancel, &QPushButton::clicked, this, [this] {
    RejectOptions();
    hide();
  });
  connect(restore, &QPushButton::clicked, this, &TOptionsForm::RejectOptions);
  UpdateSecretsLabel();
}

// Called after every load and store, so the label follows what the secret store then says of
// itself.
void TOptionsForm::UpdateSecretsLabel() { SecretsLabel->setText(FSecrets->Description()); }

// The counterpart of EditedSettings: an editable value has to appear in both. Missing here, it
// would show stale contents that the next apply puts into effect; missing there, the user's change
// would be lost.
void TOptionsForm::ShowSettings(const TSettings& v) {
  ICQServerEdit->setText(v.ICQServer);
  ICQPortSpinEdit->setValue(v.ICQPort);
  UseTLSCheckBox->setChecked(v.UseTLS);
  TLSPinsMemo->setPlainText(v.TLSPins);
  TimeoutSpinEdit->setValue(v.TimeOut);
  PortRangeFirstSpinEdit->setValue(v.PortRangeFirst);
  PortRangeLastSpinEdit->setValue(v.PortRangeLast);
  DisableDCCheckBox->setChecked(v.DisableDirectConnections);
  FileProxyEdit->setText(v.FileProxy);
  FileProxyAlwaysCheckBox->setChecked(v.FileProxyAlways);
  PortMappingCheckBox->setChecked(v.PortMapping);
  // A number outside the list picks the nearest entry: with five proxy types, 7 selects the last
  // (4) and -1 the first.
  ProxyTypeComboBox->setCurrentIndex(std::clamp(v.ProxyType, 0, ProxyTypeComboBox->count() - 1));
  ProxyAuthCheckBox->setChecked(v.ProxyAuth);
  ProxyHostEdit->setText(v.ProxyHost);
  ProxyPassEdit->setText(v.ProxyPass);
  ProxyPortSpinEdit->setValue(v.ProxyPort);
  ProxyResolveCheckBox->setChecked(v.ProxyResolve);
  UserIDEdit->setText(v.ProxyUserID);
  LanguageComboBox->setCurrentIndex(std::clamp(v.ErrorLanguage, 0, 1));
  TrayIconCheckBox->setChecked(v.TrayIcon);
  NotificationsCheckBox->setChecked(v.Notifications);
  const int language = InterfaceLanguageComboBox->findData(v.InterfaceLanguage);
  // A language not offered leaves the selection alone. Selecting -1 would clear the box, and
  // EditedSettings would then return an empty code.
  if (language >= 0) InterfaceLanguageComboBox->setCurrentIndex(language);
  AutoAwayMsgMemo->setPlainText(v.AutoAwayMessage);
  VeltHomeDirEdit->setText(v.VeltHomeDir);
  ReceiveDirEdit->setText(v.ReceiveDir);
  AutoUINEdit->setText(v.AutoUIN);
  AutoPasswordEdit->setText(v.AutoPassword);
  StartStatusComboBox->setCurrentIndex(
      std::clamp(v.StartStatus, 0, StartStatusComboBox->count() - 1));
  BirthdayCheckBox->setChecked(v.Birthday);
  EnterSendsCheckBox->setChecked(v.EnterSends);
  SpellCheckBox->setChecked(v.SpellCheck);
  ReconnectIntervalSpinEdit->setValue(v.ReconnectInterval);
  AutoAwaySpinEdit->setValue(v.AutoAwayMinutes);
  AutoNASpinEdit->setValue(v.AutoNAMinutes);
  LoadPosCheckBox->setChecked(v.LoadMainFormPos);
  SavePosCheckBox->setChecked(v.SaveMainFormPos);
  MaxLogLinesSpinEdit->setValue(v.MaxLogLines);
  KeepAliveSpinEdit->setValue(v.KeepAliveInterval);
  for (const TSound& sound : Sounds) sound.Edit->setText(v.*sound.Value);
}

// Starts from the settings in effect, so values without a control here, such as SaveOnExit, pass
// through unchanged. It only reads the controls and may be called at any time.
TSettings TOptionsForm::EditedSettings() const {
  TSettings v = Host->CurrentSettings();
  v.ICQServer = ICQServerEdit->text();
  v.ICQPort = ICQPortSpinEdit->value();
  v.UseTLS = UseTLSCheckBox->isChecked();
  v.TLSPins = TLSPinsMemo->toPlainText();
  v.TimeOut = TimeoutSpinEdit->value();
  v.PortRangeFirst = PortRangeFirstSpinEdit->value();
  v.PortRangeLast = PortRangeLastSpinEdit->value();
  v.DisableDirectConnections = DisableDCCheckBox->isChecked();
  // Spaces around a pasted address are dropped, and a field of spaces alone counts as empty.
  // ReceiveDir is treated the same; the other texts are taken as typed.
  v.FileProxy = FileProxyEdit->text().trimmed();
  v.FileProxyAlways = FileProxyAlwaysCheckBox->isChecked();
  v.PortMapping = PortMappingCheckBox->isChecked();
  v.ProxyType = ProxyTypeComboBox->currentIndex();
  v.ProxyAuth = ProxyAuthCheckBox->isChecked();
  v.ProxyHost = ProxyHostEdit->text();
  v.ProxyPass = ProxyPassEdit->text();
  v.ProxyPort = ProxyPortSpinEdit->value();
  v.ProxyResolve = ProxyResolveCheckBox->isChecked();
  v.ProxyUserID = UserIDEdit->text();
  v.ErrorLanguage = LanguageComboBox->currentIndex();
  v.TrayIcon = TrayIconCheckBox->isChecked();
  v.Notifications = NotificationsCheckBox->isChecked();
  v.InterfaceLanguage = InterfaceLanguageComboBox->currentData().toString();
  v.AutoAwayMessage = AutoAwayMsgMemo->toPlainText();
  v.VeltHomeDir = VeltHomeDirEdit->text();
  v.ReceiveDir = ReceiveDirEdit->text().trimmed();
  v.AutoUIN = AutoUINEdit->text();
  v.AutoPassword = AutoPasswordEdit->text();
  v.StartStatus = StartStatusComboBox->currentIndex();
  v.Birthday = BirthdayCheckBox->isChecked();
  v.EnterSends = EnterSendsCheckBox->isChecked();
  v.SpellCheck = SpellCheckBox->isChecked();
  v.ReconnectInterval = ReconnectIntervalSpinEdit->value();
  v.AutoAwayMinutes = AutoAwaySpinEdit->value();
  v.AutoNAMinutes = AutoNASpinEdit->value();
  v.LoadMainFormPos = LoadPosCheckBox->isChecked();
  v.SaveMainFormPos = SavePosCheckBox->isChecked();
  v.MaxLogLines = MaxLogLinesSpinEdit->value();
  v.KeepAliveInterval = KeepAliveSpinEdit->value();
  // Writes through the same member pointers ShowSettings reads.
  for (const TSound& sound : Sounds) v.*sound.Value = sound.Edit->text();
  return v;
}

// Reads the settings file over the settings in effect and applies the result. Problems are
// collected and reported in boxes that don't wait, so loading runs to its end whatever was found.
void TOptionsForm::LoadOptions() {
  TSettings v = Host->CurrentSettings();
  QStringList errors;
  v.Load(SettingsFilePath(), *FSecrets, &errors);
  UpdateSecretsLabel();
  for (const QString& error : errors)
    ShowMessageLater(this, QMessageBox::Critical, tr(ErrorCaption), error);
  // MakeHomeDir returns an error text, empty on success. A failure is reported, and the settings
  // are applied all the same.
  const QString home = v.MakeHomeDir();
  if (!home.isEmpty()) ShowMessageLater(this, QMessageBox::Critical, tr("Вельт - ошибка"), home);
  Host->ApplySettings(v);
  // Shows what the host now reports rather than v, so the window matches what really took effect.
  ShowSettings(Host->CurrentSettings());
}

// Stores what the controls show, applied or not; the OK button applies first so that both agree.
bool TOptionsForm::StoreOptions() { return StoreSettings(EditedSettings()); }

// Only names the single values to write, for callers that must not save the rest. The label is
// refreshed even after a failure, and the error box waits for the user before false is returned.
bool TOptionsForm::StoreSettings(const TSettings& Settings, const QStringList& Only) {
  const bool stored = Settings.Store(SettingsFilePath(), *FSecrets, Only);
  UpdateSecretsLabel();
  if (!stored)
    ShowMessage(this, QMessageBox::Critical, tr(ErrorCaption), tr("Невозможно сохранить опции"));
  return stored;
}

// Puts the edits into effect without writing them to the file. The home folder is made before the
// host gets the settings that name it; if that fails, the user is told and the settings still go
// through.
void TOptionsForm::ApplyOptions() {
  const TSettings v = EditedSettings();
  const QString home = v.MakeHomeDir();
  if (!home.isEmpty()) ShowMessage(this, QMessageBox::Critical, tr("Вельт - ошибка"), home);
  Host->ApplySettings(v);
}

// Resets the controls only. Settings already applied stay in effect, so this goes back to the last
// apply, not to the file.
void TOptionsForm::RejectOptions() { ShowSettings(Host->CurrentSettings()); }

// Builds on the settings in effect and not on EditedSettings, so unfinished edits on the pages are
// neither applied nor stored. The two fields are set directly for the same reason: ShowSettings
// would overwrite those edits.
void TOptionsForm::SetAutoLogon(const QString& UIN, const QString& Password) {
  TSettings v = Host->CurrentSettings();
  v.AutoUIN = UIN;
  v.AutoPassword = Password;
  Host->ApplySettings(v);
  AutoUINEdit->setText(UIN);
  AutoPasswordEdit->setText(Password);
  // Remembered means kept: these values are written now, the rest waits for the user's word.
  StoreSettings(
      v, {QStringLiteral("AutoUIN"), QStringLiteral("AutoPassword"), QStringLiteral("ICQServer"),
          QStringLiteral("ICQPort"), QStringLiteral("UseTLS")});
}

// An empty address or a port of 0 or less changes nothing, so the previous server stays. Otherwise
// the server takes effect but is not written here; SetAutoLogon writes it along with the logon
// values, which is why it should be called after this.
void TOptionsForm::SetServer(const QString& Address, int Port, bool TLS) {
  if (Address.isEmpty() || Port <= 0) return;
  TSettings v = Host->CurrentSettings();
  v.ICQServer = Address;
  v.ICQPort = Port;
  v.UseTLS = TLS;
  Host->ApplySettings(v);
  ICQServerEdit->setText(Address);
  ICQPortSpinEdit->setValue(Port);
  // May also switch the HTTP proxy entry on or off, through the toggled signal.
  UseTLSCheckBox->setChecked(TLS);
}

// Replaces the pin of one server, or adds it at the end. It edits the text in the window, not the
// stored list, so lines the user has changed there but not yet applied are kept. The engine must
// already hold the new pin, because the value written comes from the host's settings.
void TOptionsForm::KeepTLSPin(const QString& Server, const QString& Fingerprint) {
  QStringList lines;
  for (const QString& line : TLSPinsMemo->toPlainText().split(u'\n', Qt::SkipEmptyParts))
    if (!line.startsWith(Server + u'=')) lines << line;
  lines << Server + u'=' + Fingerprint;
  TLSPinsMemo->setPlainText(lines.join(u'\n'));
  // The engine holds the pin already; only this value is written now, other changes in the
  // window wait for the user's word.
  TSettings v = Host->CurrentSettings();
  StoreSettings(v, {QStringLiteral("TLSPins")});
}

}  // namespace zv::app
