<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>zv::app::TAddContactForm</name>
    <message>
        <source>Добавление контакта</source>
        <translation>Add contact</translation>
    </message>
    <message>
        <source>Попросить авторизацию</source>
        <translation>Ask for authorization</translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Id пользователя:</source>
        <translation>User ID:</translation>
    </message>
    <message>
        <source>Группа:</source>
        <translation>Group:</translation>
    </message>
    <message>
        <source>Имя:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>Номер для SMS:</source>
        <translation>SMS number:</translation>
    </message>
    <message>
        <source>Добавить</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>UIN:</source>
        <translation>UIN:</translation>
    </message>
    <message>
        <source>Общие</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Новая группа:</source>
        <translation>New group:</translation>
    </message>
    <message>
        <source>Добавить контакт</source>
        <translation>Add a contact</translation>
    </message>
    <message>
        <source>Новая группа...</source>
        <translation>New group...</translation>
    </message>
    <message>
        <source>UIN — это номер: только цифры.</source>
        <translation>A UIN is a number: digits only.</translation>
    </message>
    <message>
        <source>Назовите новую группу.</source>
        <translation>Name the new group.</translation>
    </message>
    <message>
        <source>Контакт %1 добавляется...</source>
        <translation>Adding contact %1...</translation>
    </message>
</context>
<context>
    <name>zv::app::TAddGroupForm</name>
    <message>
        <source>Добавление группы</source>
        <translation>Add group</translation>
    </message>
    <message>
        <source>Название группы:</source>
        <translation>Group name:</translation>
    </message>
    <message>
        <source>ID группы:</source>
        <translation>Group ID:</translation>
    </message>
    <message>
        <source>Добавить</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>zv::app::TAddListEntryForm</name>
    <message>
        <source>Добавление UIN в список</source>
        <translation>Add UIN to a list</translation>
    </message>
    <message>
        <source>Добавляемый UIN:</source>
        <translation>UIN to add:</translation>
    </message>
    <message>
        <source>Добавить в список:</source>
        <translation>Add to list:</translation>
    </message>
    <message>
        <source>ID записи:</source>
        <translation>Entry ID:</translation>
    </message>
    <message>
        <source>Добавить</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Visible</source>
        <translation>Visible</translation>
    </message>
    <message>
        <source>Invisible</source>
        <translation>Invisible</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>Ignore</translation>
    </message>
</context>
<context>
    <name>zv::app::TAlphaForm</name>
    <message>
        <source>Все данные о контактах</source>
        <translation>All contact data</translation>
    </message>
    <message>
        <source>Действия</source>
        <translation>Actions</translation>
    </message>
    <message>
        <source>Прочитать верхний список</source>
        <translation>Read the upper list</translation>
    </message>
    <message>
        <source>Установить</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>Обновить ListView</source>
        <translation>Refresh ListView</translation>
    </message>
    <message>
        <source>Разорвать соединение</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>История сообщений в строке статуса</source>
        <translation>Status line message history</translation>
    </message>
</context>
<context>
    <name>zv::app::TAuthRequestForm</name>
    <message>
        <source>Запрос об авторизации</source>
        <translation>Authorization request</translation>
    </message>
    <message>
        <source>Просьба:</source>
        <translation>Request:</translation>
    </message>
    <message>
        <source>Отказ:</source>
        <translation>Refusal:</translation>
    </message>
    <message>
        <source>Принять</source>
        <translation>Accept</translation>
    </message>
    <message>
        <source>Отказать</source>
        <translation>Refuse</translation>
    </message>
    <message>
        <source>UIN:</source>
        <translation>UIN:</translation>
    </message>
</context>
<context>
    <name>zv::app::TChatForm</name>
    <message>
        <source>ZV - ошибка</source>
        <translation>ZV - error</translation>
    </message>
    <message>
        <source>Чат - Unknown [</source>
        <translation>Chat - Unknown [</translation>
    </message>
    <message>
        <source>История сообщений</source>
        <translation>Message history</translation>
    </message>
    <message>
        <source>Исходящее сообщение</source>
        <translation>Outgoing message</translation>
    </message>
    <message>
        <source>Опции</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>Авто</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>Обычное ICQ-сообщение</source>
        <translation>Plain ICQ message</translation>
    </message>
    <message>
        <source>Запрос контактов</source>
        <translation>Contacts request</translation>
    </message>
    <message>
        <source>Контакт-лист</source>
        <translation>Contact list</translation>
    </message>
    <message>
        <source>Запрос об авторизации</source>
        <translation>Authorization request</translation>
    </message>
    <message>
        <source>ICQ-сообщение напрямую</source>
        <translation>Direct ICQ message</translation>
    </message>
    <message>
        <source>Запрос контактов напрямую</source>
        <translation>Direct contacts request</translation>
    </message>
    <message>
        <source>Контакт-лист напрямую</source>
        <translation>Direct contact list</translation>
    </message>
    <message>
        <source>Отправить (&amp;Send)</source>
        <translation>&amp;Send</translation>
    </message>
    <message>
        <source>Тип сообщения:</source>
        <translation>Message type:</translation>
    </message>
    <message>
        <source>Невозможно прочитать историю сообщений!</source>
        <translation>Cannot read the message history!</translation>
    </message>
    <message>
        <source>Невозможно сохранить историю сообщений!</source>
        <translation>Cannot save the message history!</translation>
    </message>
    <message>
        <source>Вы были авторизованы</source>
        <translation>You have been authorized</translation>
    </message>
    <message>
        <source>Отказ: </source>
        <translation>Refused: </translation>
    </message>
    <message>
        <source>Неверный формат списка! Чтобы отправить контакты укажите через пробел или на разных строках записи вида: &quot;&lt;UIN&gt;=[Nick]&quot; (без кавычек). Обращаю внимание, что писать равно (&quot;=&quot;) после УИНа обязательно!</source>
        <translation>Wrong list format! To send contacts, give entries of the form &quot;&lt;UIN&gt;=[Nick]&quot; (without the quotes), separated by blanks or on separate lines. Note that the equals sign (&quot;=&quot;) after the UIN is required!</translation>
    </message>
    <message>
        <source>Чат - </source>
        <translation>Chat - </translation>
    </message>
    <message>
        <source>Enter — отправить, Shift+Enter — новая строка</source>
        <translation>Enter sends, Shift+Enter starts a new line</translation>
    </message>
    <message>
        <source>Ctrl+Enter — отправить</source>
        <translation>Ctrl+Enter sends</translation>
    </message>
    <message>
        <source>Нет соединения: сообщение не отправлено.</source>
        <translation>Not connected: the message was not sent.</translation>
    </message>
    <message>
        <source>печатает…</source>
        <translation>typing…</translation>
    </message>
</context>
<context>
    <name>zv::app::TContactListModel</name>
    <message>
        <source>Статус/Ник</source>
        <translation>Status/Nick</translation>
    </message>
    <message>
        <source>Группа</source>
        <translation>Group</translation>
    </message>
    <message>
        <source>Мобильный</source>
        <translation>Mobile</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Бездействует %1 мин</source>
        <translation>Idle for %1 min</translation>
    </message>
    <message>
        <source>Бездействует %1 ч %2 мин</source>
        <translation>Idle for %1 h %2 min</translation>
    </message>
</context>
<context>
    <name>zv::app::TDirectForm</name>
    <message>
        <source>Ушёл</source>
        <translation>Away</translation>
    </message>
    <message>
        <source>Занят</source>
        <translation>Occupied</translation>
    </message>
    <message>
        <source>Недоступен</source>
        <translation>N/A</translation>
    </message>
    <message>
        <source>Не беспокоить</source>
        <translation>Do not disturb</translation>
    </message>
    <message>
        <source>Хочу общаться</source>
        <translation>Free for chat</translation>
    </message>
    <message>
        <source> Б</source>
        <translation> B</translation>
    </message>
    <message>
        <source> КБ</source>
        <translation> KB</translation>
    </message>
    <message>
        <source> МБ</source>
        <translation> MB</translation>
    </message>
    <message>
        <source>Прогресс</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>Прямое соединение - Unknown [</source>
        <translation>Direct connection - Unknown [</translation>
    </message>
    <message>
        <source>Получить</source>
        <translation>Get</translation>
    </message>
    <message>
        <source>Статус:</source>
        <translation>Status:</translation>
    </message>
    <message>
        <source>Сообщение:</source>
        <translation>Message:</translation>
    </message>
    <message>
        <source>Прервать</source>
        <translation>Abort</translation>
    </message>
    <message>
        <source>Передаваемый файл:</source>
        <translation>File:</translation>
    </message>
    <message>
        <source>Размер:</source>
        <translation>Size:</translation>
    </message>
    <message>
        <source>Имя файла:</source>
        <translation>File name:</translation>
    </message>
    <message>
        <source>Отправить</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Описание:</source>
        <translation>Description:</translation>
    </message>
    <message>
        <source>Сообщение об отсутствии</source>
        <translation>Away message</translation>
    </message>
    <message>
        <source>Приём файлов</source>
        <translation>Receiving files</translation>
    </message>
    <message>
        <source>Отправка файлов</source>
        <translation>Sending files</translation>
    </message>
    <message>
        <source>Отмена отправки файла...</source>
        <translation>Cancelling the file sending...</translation>
    </message>
    <message>
        <source>Отмена приёма файла...</source>
        <translation>Cancelling the file receiving...</translation>
    </message>
    <message>
        <source>Дополнительные возможности - </source>
        <translation>More features - </translation>
    </message>
    <message>
        <source> (нет DC)</source>
        <translation> (no DC)</translation>
    </message>
    <message>
        <source>Начало отправки...</source>
        <translation>Starting to send...</translation>
    </message>
    <message>
        <source>Невозможно отправить файл!</source>
        <translation>Cannot send the file!</translation>
    </message>
    <message>
        <source> из </source>
        <translation> of </translation>
    </message>
    <message>
        <source>/с</source>
        <translation>/s</translation>
    </message>
    <message>
        <source>Инициализация...</source>
        <translation>Initializing...</translation>
    </message>
    <message>
        <source>Ошибка при получении файла!</source>
        <translation>Error receiving the file!</translation>
    </message>
    <message>
        <source>Ошибка записи, принятое сохранено в </source>
        <translation>Write error, what was received is kept in </translation>
    </message>
    <message>
        <source>Получение данных...</source>
        <translation>Receiving data...</translation>
    </message>
    <message>
        <source>Файл принят: </source>
        <translation>File received: </translation>
    </message>
    <message>
        <source>Приём прерван, принятое сохранено в </source>
        <translation>Receiving aborted, what was received is kept in </translation>
    </message>
    <message>
        <source>Отказ: </source>
        <translation>Refused: </translation>
    </message>
    <message>
        <source>Ошибка при отправке файла!</source>
        <translation>Error sending the file!</translation>
    </message>
    <message>
        <source>Zorvik ICQ - ошибка</source>
        <translation>Zorvik ICQ - error</translation>
    </message>
    <message>
        <source>Отправка...</source>
        <translation>Sending...</translation>
    </message>
    <message>
        <source>Файл изменился во время отправки, отправка прервана.</source>
        <translation>The file changed while it was being sent; sending aborted.</translation>
    </message>
    <message>
        <source>Файл отправлен.</source>
        <translation>File sent.</translation>
    </message>
    <message>
        <source>, осталось %1 с</source>
        <translation>, %1 s left</translation>
    </message>
    <message>
        <source>Все файлы (*);;Архивы Zip (*.zip)</source>
        <translation>All files (*);;Zip archives (*.zip)</translation>
    </message>
    <message>
        <source>Принят файл %1 (%2): %3</source>
        <translation>Received file %1 (%2): %3</translation>
    </message>
    <message>
        <source>Приём файла %1 прерван, принятое сохранено в %2</source>
        <translation>Receiving %1 stopped, what arrived is kept in %2</translation>
    </message>
    <message>
        <source>Отправка прервана: </source>
        <translation>Sending stopped: </translation>
    </message>
    <message>
        <source>Отправлено: </source>
        <translation>Sent: </translation>
    </message>
    <message>
        <source>Файлы предложены.</source>
        <translation>Files offered.</translation>
    </message>
</context>
<context>
    <name>zv::app::TFTRequestForm</name>
    <message>
        <source>Запрос на приём файлов</source>
        <translation>File receive request</translation>
    </message>
    <message>
        <source>Отказать:</source>
        <translation>Refuse:</translation>
    </message>
    <message>
        <source>Принять</source>
        <translation>Accept</translation>
    </message>
    <message>
        <source>Имя файла:</source>
        <translation>File name:</translation>
    </message>
    <message>
        <source>Размер:</source>
        <translation>Size:</translation>
    </message>
    <message>
        <source>Описание:</source>
        <translation>Description:</translation>
    </message>
    <message>
        <source>UIN:</source>
        <translation>UIN:</translation>
    </message>
</context>
<context>
    <name>zv::app::TGroupsForm</name>
    <message>
        <source>Редактирование групп</source>
        <translation>Edit groups</translation>
    </message>
    <message>
        <source>Название</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Список групп</source>
        <translation>Group list</translation>
    </message>
    <message>
        <source>Добавить группу</source>
        <translation>Add group</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Свойства</source>
        <translation>Properties</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Действия</source>
        <translation>Actions</translation>
    </message>
    <message>
        <source>Вы действительно хотите удалить эту группу?</source>
        <translation>Do you really want to delete this group?</translation>
    </message>
</context>
<context>
    <name>zv::app::THistoryForm</name>
    <message>
        <source>История сообщений</source>
        <translation>Message history</translation>
    </message>
    <message>
        <source>Слова для поиска</source>
        <translation>Words to find</translation>
    </message>
    <message>
        <source>с</source>
        <translation>from</translation>
    </message>
    <message>
        <source>по</source>
        <translation>to</translation>
    </message>
    <message>
        <source>Найти</source>
        <translation>Find</translation>
    </message>
    <message>
        <source>Контакт:</source>
        <translation>Contact:</translation>
    </message>
    <message>
        <source>Все контакты</source>
        <translation>All contacts</translation>
    </message>
    <message>
        <source>Поиск недоступен: %1</source>
        <translation>Search unavailable: %1</translation>
    </message>
    <message>
        <source>Ничего не найдено.</source>
        <translation>Nothing found.</translation>
    </message>
    <message>
        <source>Поиск…</source>
        <translation>Searching…</translation>
    </message>
</context>
<context>
    <name>zv::app::TLogonForm</name>
    <message>
        <source>Соединение</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>Пароль:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>Войти</source>
        <translation>Log on</translation>
    </message>
    <message>
        <source>Восстановить</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>Запомнить</source>
        <translation>Remember</translation>
    </message>
    <message>
        <source>Новый UIN</source>
        <translation>New UIN</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>UIN:</source>
        <translation>UIN:</translation>
    </message>
    <message>
        <source>Шифровать соединение (TLS)</source>
        <translation>Encrypt the connection (TLS)</translation>
    </message>
    <message>
        <source>Сервер:</source>
        <translation>Server:</translation>
    </message>
    <message>
        <source>Порт:</source>
        <translation>Port:</translation>
    </message>
</context>
<context>
    <name>zv::app::TNotifier</name>
    <message>
        <source>Открыть</source>
        <translation>Open</translation>
    </message>
</context>
<context>
    <name>zv::app::TOptionsForm</name>
    <message>
        <source>ZV - ошибка</source>
        <translation>ZV - error</translation>
    </message>
    <message>
        <source>Настройки Zorvik ICQ</source>
        <translation>Zorvik ICQ settings</translation>
    </message>
    <message>
        <source>Сервер</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Сервер ICQ:</source>
        <translation>ICQ server:</translation>
    </message>
    <message>
        <source>Порт ICQ:</source>
        <translation>ICQ port:</translation>
    </message>
    <message>
        <source>Шифровать соединение (TLS)</source>
        <translation>Encrypt the connection (TLS)</translation>
    </message>
    <message>
        <source>Сертификаты серверов, принятые при первом подключении: по строке «сервер:порт=отпечаток SHA-256». Удалите строку, если сервер сменил сертификат законно.</source>
        <translation>Server certificates accepted on first connection, one line each: &quot;server:port=SHA-256 fingerprint&quot;. Delete a line if the server changed its certificate legitimately.</translation>
    </message>
    <message>
        <source>Доверенные сертификаты:</source>
        <translation>Trusted certificates:</translation>
    </message>
    <message>
        <source>Соединение</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>Time-out соединения:</source>
        <translation>Connection time-out:</translation>
    </message>
    <message>
        <source>Номер порта от:</source>
        <translation>Port number from:</translation>
    </message>
    <message>
        <source>Номер порта до:</source>
        <translation>Port number to:</translation>
    </message>
    <message>
        <source>Язык сообщений об ошибках</source>
        <translation>Language of error messages</translation>
    </message>
    <message>
        <source>Общие настройки</source>
        <translation>General settings</translation>
    </message>
    <message>
        <source>Запрет прямых соединений</source>
        <translation>No direct connections</translation>
    </message>
    <message>
        <source>Запретить Direct Connections</source>
        <translation>Disable Direct Connections</translation>
    </message>
    <message>
        <source>Сообщение об отсутствии</source>
        <translation>Away message</translation>
    </message>
    <message>
        <source>Дополнительно</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>Настройки прокси</source>
        <translation>Proxy settings</translation>
    </message>
    <message>
        <source>Разрешить Resolve</source>
        <translation>Allow Resolve</translation>
    </message>
    <message>
        <source>Нужна авторизация для прокси</source>
        <translation>Proxy needs authorization</translation>
    </message>
    <message>
        <source>Тип прокси:</source>
        <translation>Proxy type:</translation>
    </message>
    <message>
        <source>Прокси-сервер:</source>
        <translation>Proxy server:</translation>
    </message>
    <message>
        <source>Прокси-порт:</source>
        <translation>Proxy port:</translation>
    </message>
    <message>
        <source>Пароль для прокси:</source>
        <translation>Proxy password:</translation>
    </message>
    <message>
        <source>Прокси</source>
        <translation>Proxy</translation>
    </message>
    <message>
        <source>Настройки соединения</source>
        <translation>Connection settings</translation>
    </message>
    <message>
        <source>День рождения</source>
        <translation>Birthday</translation>
    </message>
    <message>
        <source>Пароль:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>Статус при запуске:</source>
        <translation>Status at start:</translation>
    </message>
    <message>
        <source>Интервал между попытками соединиться:</source>
        <translation>Interval between connection attempts:</translation>
    </message>
    <message>
        <source>Профиль</source>
        <translation>Profile</translation>
    </message>
    <message>
        <source>Позиция и размеры главного окна</source>
        <translation>Position and size of the main window</translation>
    </message>
    <message>
        <source>Ограничения по размеру</source>
        <translation>Size limits</translation>
    </message>
    <message>
        <source>Обрезать истории сообщений до, строк:</source>
        <translation>Trim message histories to, lines:</translation>
    </message>
    <message>
        <source>Интервал между посылками KeepAlive:</source>
        <translation>Interval between KeepAlive packets:</translation>
    </message>
    <message>
        <source>Рабочий стол</source>
        <translation>Desktop</translation>
    </message>
    <message>
        <source>Значок в области уведомлений</source>
        <translation>Icon in the notification area</translation>
    </message>
    <message>
        <source>Статус и непрочитанные сообщения в области уведомлений; закрытое главное окно только прячется.</source>
        <translation>Status and unread messages in the notification area; closing the main window only hides it.</translation>
    </message>
    <message>
        <source>Уведомления о входящих сообщениях</source>
        <translation>Notifications of incoming messages</translation>
    </message>
    <message>
        <source>Входящее ICQ:</source>
        <translation>Incoming ICQ:</translation>
    </message>
    <message>
        <source>Исходящее ICQ:</source>
        <translation>Outgoing ICQ:</translation>
    </message>
    <message>
        <source>Входящее SMS:</source>
        <translation>Incoming SMS:</translation>
    </message>
    <message>
        <source>Исходящее SMS:</source>
        <translation>Outgoing SMS:</translation>
    </message>
    <message>
        <source>Входящее URL:</source>
        <translation>Incoming URL:</translation>
    </message>
    <message>
        <source>Исходящее URL:</source>
        <translation>Outgoing URL:</translation>
    </message>
    <message>
        <source>ICQ напрямую:</source>
        <translation>Direct ICQ:</translation>
    </message>
    <message>
        <source>Переход в online:</source>
        <translation>Going online:</translation>
    </message>
    <message>
        <source>Переход в offline:</source>
        <translation>Going offline:</translation>
    </message>
    <message>
        <source>Стандартный:</source>
        <translation>Default:</translation>
    </message>
    <message>
        <source>Звуки</source>
        <translation>Sounds</translation>
    </message>
    <message>
        <source>Действия</source>
        <translation>Actions</translation>
    </message>
    <message>
        <source>Подтверждаю</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>Отменить</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Применить</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>Восстановить обратно</source>
        <translation>Revert</translation>
    </message>
    <message>
        <source>строковое</source>
        <translation>string</translation>
    </message>
    <message>
        <source>логическое</source>
        <translation>boolean</translation>
    </message>
    <message>
        <source>целочисленное</source>
        <translation>integer</translation>
    </message>
    <message>
        <source>Невозможно сохранить опции</source>
        <translation>Cannot save the options</translation>
    </message>
    <message>
        <source>Вельт - ошибка</source>
        <translation>Velt - error</translation>
    </message>
    <message>
        <source>Ошибка при создании домашней директории для Вельта!</source>
        <translation>Error creating the home folder for Velt!</translation>
    </message>
    <message>
        <source>Язык интерфейса:</source>
        <translation>Interface language:</translation>
    </message>
    <message>
        <source>Язык сменится при следующем запуске программы.</source>
        <translation>The language changes at the next start of the program.</translation>
    </message>
    <message>
        <source>User ID:</source>
        <translation>User ID:</translation>
    </message>
    <message>
        <source>UIN:</source>
        <translation>UIN:</translation>
    </message>
    <message>
        <source>TLS не работает через HTTP-шлюз</source>
        <translation>TLS does not work through the HTTP gateway</translation>
    </message>
    <message>
        <source>Enter отправляет сообщение (Shift+Enter — новая строка)</source>
        <translation>Enter sends the message (Shift+Enter: new line)</translation>
    </message>
    <message>
        <source>Сеть</source>
        <translation>Network</translation>
    </message>
    <message>
        <source>Папка для файлов</source>
        <translation>Folders</translation>
    </message>
    <message>
        <source>Истории и настройки:</source>
        <translation>Histories and settings:</translation>
    </message>
    <message>
        <source>Принятые файлы:</source>
        <translation>Received files:</translation>
    </message>
    <message>
        <source>Восстанавливать при запуске</source>
        <translation>Restore at start</translation>
    </message>
    <message>
        <source>Запоминать при выходе</source>
        <translation>Remember at exit</translation>
    </message>
    <message>
        <source>Не удалось прочесть %1 значение поля %2 из файла настроек (ключ %2). Будет использовано значение по умолчанию.</source>
        <translation>Could not read the %1 value of field %2 from the settings file (key %2). The default value will be used.</translation>
    </message>
    <message>
        <source>Передача файлов</source>
        <translation>File transfer</translation>
    </message>
    <message>
        <source>адрес сервера ICQ</source>
        <translation>the ICQ server&apos;s address</translation>
    </message>
    <message>
        <source>Сервер, через который идут файлы, когда напрямую соединиться нельзя: «адрес» или «адрес:порт» (порт по умолчанию 5190).</source>
        <translation>The server files go through when no direct connection can be made: “host” or “host:port” (port 5190 by default).</translation>
    </message>
    <message>
        <source>Прокси для файлов:</source>
        <translation>File proxy:</translation>
    </message>
    <message>
        <source>Передавать файлы только через прокси (собеседник не узнает ваш адрес)</source>
        <translation>Send files through the proxy only (the other side never learns your address)</translation>
    </message>
    <message>
        <source>Открывать порты на домашнем роутере (UPnP, NAT-PMP)</source>
        <translation>Open ports on the home router (UPnP, NAT-PMP)</translation>
    </message>
    <message>
        <source>Роутер пересылает входящие соединения на этот компьютер, пока вы в сети: собеседники за другим роутером смогут соединиться напрямую.</source>
        <translation>While you are online the router forwards incoming connections to this computer, so that contacts behind another router can connect directly.</translation>
    </message>
    <message>
        <source>никогда</source>
        <translation>never</translation>
    </message>
    <message>
        <source> мин</source>
        <translation> min</translation>
    </message>
    <message>
        <source>«Отошел» без ввода через:</source>
        <translation>“Away” after no input for:</translation>
    </message>
    <message>
        <source>«Недоступен» без ввода через:</source>
        <translation>“Not available” after no input for:</translation>
    </message>
    <message>
        <source>Подчёркивать слова с ошибками (русский, английский)</source>
        <translation>Underline misspelt words (Russian, English)</translation>
    </message>
</context>
<context>
    <name>zv::app::TPacketListModel</name>
    <message>
        <source>Coming</source>
        <translation>Coming</translation>
    </message>
    <message>
        <source>Channel</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>Length</source>
        <translation>Length</translation>
    </message>
</context>
<context>
    <name>zv::app::TPassChangeForm</name>
    <message>
        <source>Смена пароля</source>
        <translation>Change password</translation>
    </message>
    <message>
        <source>Старый пароль:</source>
        <translation>Old password:</translation>
    </message>
    <message>
        <source>Новый пароль:</source>
        <translation>New password:</translation>
    </message>
    <message>
        <source>Подтверждение:</source>
        <translation>Confirmation:</translation>
    </message>
    <message>
        <source>Сменить</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>Отменить</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>!!! Удалить UIN !!!</source>
        <translation>!!! Delete UIN !!!</translation>
    </message>
    <message>
        <source>ZV - смена пароля</source>
        <translation>ZV - password change</translation>
    </message>
    <message>
        <source>Новые пароли не совпадают!</source>
        <translation>The new passwords do not match!</translation>
    </message>
</context>
<context>
    <name>zv::app::TPktDumpForm</name>
    <message>
        <source>Packet Dump</source>
        <translation>Packet Dump</translation>
    </message>
    <message>
        <source>Parsing</source>
        <translation>Parsing</translation>
    </message>
    <message>
        <source>Packets</source>
        <translation>Packets</translation>
    </message>
    <message>
        <source>Direct Packets</source>
        <translation>Direct Packets</translation>
    </message>
    <message>
        <source>List</source>
        <translation>List</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Пакеты записываются, только пока это включено: меню Parsing - Packets (пакеты сервера) и Direct Packets (прямые соединения). Выберите строку списка, чтобы увидеть пакет.</source>
        <translation>Packets are recorded only while this is on: menu Parsing - Packets (the server&apos;s packets) and Direct Packets (direct connections). Choose a row of the list to see its packet.</translation>
    </message>
</context>
<context>
    <name>zv::app::TSMSChatForm</name>
    <message>
        <source>SMS чат</source>
        <translation>SMS chat</translation>
    </message>
    <message>
        <source>Входящие SMS</source>
        <translation>Incoming SMS</translation>
    </message>
    <message>
        <source>Номер мобильного</source>
        <translation>Mobile number</translation>
    </message>
    <message>
        <source>Сообщение для отправки</source>
        <translation>Message to send</translation>
    </message>
    <message>
        <source>Отправить</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Отправка SMS...</source>
        <translation>Sending SMS...</translation>
    </message>
</context>
<context>
    <name>zv::app::TSecretStore</name>
    <message>
        <source>Пароли хранятся в связке ключей рабочего стола.</source>
        <translation>Passwords are kept in the desktop keyring.</translation>
    </message>
    <message>
        <source>Пароли хранятся зашифрованными; ключ в файле %1 (доступен только вам).</source>
        <translation>Passwords are kept encrypted; the key is in the file %1 (readable by you only).</translation>
    </message>
</context>
<context>
    <name>zv::app::TSelfDataForm</name>
    <message>
        <source>Настройка личных данных</source>
        <translation>Personal data</translation>
    </message>
    <message>
        <source>Разглашать e-mail</source>
        <translation>Publish e-mail</translation>
    </message>
    <message>
        <source>Общие</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Ник:</source>
        <translation>Nick:</translation>
    </message>
    <message>
        <source>Имя:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>Фамилия:</source>
        <translation>Last name:</translation>
    </message>
    <message>
        <source>Город:</source>
        <translation>City:</translation>
    </message>
    <message>
        <source>Штат:</source>
        <translation>State:</translation>
    </message>
    <message>
        <source>Телефон:</source>
        <translation>Phone:</translation>
    </message>
    <message>
        <source>Факс:</source>
        <translation>Fax:</translation>
    </message>
    <message>
        <source>Улица:</source>
        <translation>Street:</translation>
    </message>
    <message>
        <source>Сотовый:</source>
        <translation>Cellular:</translation>
    </message>
    <message>
        <source>Zip-код:</source>
        <translation>Zip code:</translation>
    </message>
    <message>
        <source>Страна:</source>
        <translation>Country:</translation>
    </message>
    <message>
        <source>Часовой пояс:</source>
        <translation>Time zone:</translation>
    </message>
    <message>
        <source>мужской</source>
        <translation>male</translation>
    </message>
    <message>
        <source>женский</source>
        <translation>female</translation>
    </message>
    <message>
        <source>Дополнительная информация</source>
        <translation>More information</translation>
    </message>
    <message>
        <source>Возраст:</source>
        <translation>Age:</translation>
    </message>
    <message>
        <source>Пол:</source>
        <translation>Gender:</translation>
    </message>
    <message>
        <source>Веб-страница:</source>
        <translation>Web page:</translation>
    </message>
    <message>
        <source>Год рождения:</source>
        <translation>Birth year:</translation>
    </message>
    <message>
        <source>Месяц рождения:</source>
        <translation>Birth month:</translation>
    </message>
    <message>
        <source>День рождения:</source>
        <translation>Birth day:</translation>
    </message>
    <message>
        <source>Первый язык:</source>
        <translation>First language:</translation>
    </message>
    <message>
        <source>Второй язык:</source>
        <translation>Second language:</translation>
    </message>
    <message>
        <source>Третий язык:</source>
        <translation>Third language:</translation>
    </message>
    <message>
        <source>Информация о себе</source>
        <translation>About me</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Загрузить с сервера</source>
        <translation>Load from the server</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Опции</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>Запрос информации...</source>
        <translation>Requesting information...</translation>
    </message>
    <message>
        <source>E-mail:</source>
        <translation>E-mail:</translation>
    </message>
</context>
<context>
    <name>zv::app::TSpeller</name>
    <message>
        <source>(нет вариантов)</source>
        <translation>(no suggestions)</translation>
    </message>
    <message>
        <source>Считать верным: «%1»</source>
        <translation>Accept “%1” as correct</translation>
    </message>
</context>
<context>
    <name>zv::app::TUserInfoForm</name>
    <message>
        <source>Инфорамция об UIN </source>
        <translation>Information on UIN </translation>
    </message>
    <message>
        <source>да</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>no</translation>
    </message>
    <message>
        <source>Кратко</source>
        <translation>In brief</translation>
    </message>
    <message>
        <source>Ник</source>
        <translation>Nick</translation>
    </message>
    <message>
        <source>Имя</source>
        <translation>First name</translation>
    </message>
    <message>
        <source>Фамилия</source>
        <translation>Last name</translation>
    </message>
    <message>
        <source>E-mail</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>Нужна авторизация</source>
        <translation>Authorization needed</translation>
    </message>
    <message>
        <source>Основное</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Город</source>
        <translation>City</translation>
    </message>
    <message>
        <source>Область</source>
        <translation>State</translation>
    </message>
    <message>
        <source>Улица</source>
        <translation>Street</translation>
    </message>
    <message>
        <source>Индекс</source>
        <translation>Postal code</translation>
    </message>
    <message>
        <source>Страна (код)</source>
        <translation>Country (code)</translation>
    </message>
    <message>
        <source>Телефон</source>
        <translation>Phone</translation>
    </message>
    <message>
        <source>Факс</source>
        <translation>Fax</translation>
    </message>
    <message>
        <source>Мобильный</source>
        <translation>Mobile</translation>
    </message>
    <message>
        <source>Часовой пояс</source>
        <translation>Time zone</translation>
    </message>
    <message>
        <source>E-mail открыт всем</source>
        <translation>E-mail shown to all</translation>
    </message>
    <message>
        <source>Подробнее</source>
        <translation>More</translation>
    </message>
    <message>
        <source>Возраст</source>
        <translation>Age</translation>
    </message>
    <message>
        <source>Пол</source>
        <translation>Gender</translation>
    </message>
    <message>
        <source>женский</source>
        <translation>female</translation>
    </message>
    <message>
        <source>мужской</source>
        <translation>male</translation>
    </message>
    <message>
        <source>Домашняя страница</source>
        <translation>Home page</translation>
    </message>
    <message>
        <source>Дата рождения</source>
        <translation>Birth date</translation>
    </message>
    <message>
        <source>Языки</source>
        <translation>Languages</translation>
    </message>
    <message>
        <source>О себе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Работа</source>
        <translation>Work</translation>
    </message>
    <message>
        <source>Компания</source>
        <translation>Company</translation>
    </message>
    <message>
        <source>Отдел</source>
        <translation>Department</translation>
    </message>
    <message>
        <source>Должность</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>Род занятий (код)</source>
        <translation>Occupation (code)</translation>
    </message>
    <message>
        <source>Адрес</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Сайт</source>
        <translation>Web site</translation>
    </message>
    <message>
        <source>Интересы</source>
        <translation>Interests</translation>
    </message>
    <message>
        <source>Другие адреса e-mail</source>
        <translation>Other e-mail addresses</translation>
    </message>
    <message>
        <source>Прошлое и организации</source>
        <translation>Past and affiliations</translation>
    </message>
    <message>
        <source>Прошлое</source>
        <translation>Past</translation>
    </message>
    <message>
        <source>Организация</source>
        <translation>Affiliation</translation>
    </message>
</context>
<context>
    <name>zv::app::TUserSearchForm</name>
    <message>
        <source>Поиск пользователей ICQ</source>
        <translation>Search ICQ users</translation>
    </message>
    <message>
        <source>Найти!</source>
        <translation>Find!</translation>
    </message>
    <message>
        <source>Открыть параметры поиска</source>
        <translation>Open search criteria</translation>
    </message>
    <message>
        <source>Добавить в контакты</source>
        <translation>Add to contacts</translation>
    </message>
    <message>
        <source>Информация об UIN</source>
        <translation>UIN information</translation>
    </message>
    <message>
        <source>Отправить сообщение</source>
        <translation>Send message</translation>
    </message>
    <message>
        <source>Очистить список</source>
        <translation>Clear list</translation>
    </message>
    <message>
        <source>Поиск по UIN</source>
        <translation>Search by UIN</translation>
    </message>
    <message>
        <source>Поиск по E-mail</source>
        <translation>Search by E-mail</translation>
    </message>
    <message>
        <source>Поиск по имени</source>
        <translation>Search by name</translation>
    </message>
    <message>
        <source>Имя:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>Фамилия:</source>
        <translation>Last name:</translation>
    </message>
    <message>
        <source>Ник:</source>
        <translation>Nick:</translation>
    </message>
    <message>
        <source>Общая</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Романтики</source>
        <translation>Romance</translation>
    </message>
    <message>
        <source>Игры</source>
        <translation>Games</translation>
    </message>
    <message>
        <source>Студенты</source>
        <translation>Students</translation>
    </message>
    <message>
        <source>Мужчина ищет женщину</source>
        <translation>Man seeking woman</translation>
    </message>
    <message>
        <source>Женщина ищет мужчину</source>
        <translation>Woman seeking man</translation>
    </message>
    <message>
        <source>Случайный поиск по группам</source>
        <translation>Random search by group</translation>
    </message>
    <message>
        <source>Поиск по WhitePages</source>
        <translation>WhitePages search</translation>
    </message>
    <message>
        <source>Очищать результаты</source>
        <translation>Clear results</translation>
    </message>
    <message>
        <source>Виды поиска</source>
        <translation>Search kinds</translation>
    </message>
    <message>
        <source>Ник</source>
        <translation>Nick</translation>
    </message>
    <message>
        <source>Имя</source>
        <translation>First name</translation>
    </message>
    <message>
        <source>Фамилия</source>
        <translation>Last name</translation>
    </message>
    <message>
        <source>Статус</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Пол</source>
        <translation>Gender</translation>
    </message>
    <message>
        <source>Возраст</source>
        <translation>Age</translation>
    </message>
    <message>
        <source>Авторизация</source>
        <translation>Authorization</translation>
    </message>
    <message>
        <source>Результаты поиска</source>
        <translation>Search results</translation>
    </message>
    <message>
        <source>женский</source>
        <translation>female</translation>
    </message>
    <message>
        <source>мужской</source>
        <translation>male</translation>
    </message>
    <message>
        <source>неизвестный</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>да</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>no</translation>
    </message>
    <message>
        <source>E-Mail:</source>
        <translation>E-Mail:</translation>
    </message>
</context>
<context>
    <name>zv::app::TVeltCommon</name>
    <message>
        <source>Доступен</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>Хочу общаться</source>
        <translation>Free for chat</translation>
    </message>
    <message>
        <source>Ушёл</source>
        <translation>Away</translation>
    </message>
    <message>
        <source>Недоступен</source>
        <translation>N/A</translation>
    </message>
    <message>
        <source>Занят</source>
        <translation>Occupied</translation>
    </message>
    <message>
        <source>Не беспокоить</source>
        <translation>Do not disturb</translation>
    </message>
    <message>
        <source>Невидимый</source>
        <translation>Invisible</translation>
    </message>
    <message>
        <source>Отключен</source>
        <translation>Offline</translation>
    </message>
</context>
<context>
    <name>zv::app::TVeltForm</name>
    <message>
        <source>Соединился. Загрузка контактов...</source>
        <translation>Connected. Loading contacts...</translation>
    </message>
    <message>
        <source>ZV - ошибка</source>
        <translation>ZV - error</translation>
    </message>
    <message>
        <source>Ошибка при создании &quot;домашней директории сессии&quot;.</source>
        <translation>Error creating the &quot;session home folder&quot;.</translation>
    </message>
    <message>
        <source>Соединение разорвано.</source>
        <translation>Connection lost.</translation>
    </message>
    <message>
        <source>Вы отключились.</source>
        <translation>You are offline.</translation>
    </message>
    <message>
        <source>Новый UIN выдан.</source>
        <translation>New UIN issued.</translation>
    </message>
    <message>
        <source>UIN не выдан.</source>
        <translation>No UIN issued.</translation>
    </message>
    <message>
        <source>Ошибка: </source>
        <translation>Error: </translation>
    </message>
    <message>
        <source>Контакт-лист получен.</source>
        <translation>Contact list received.</translation>
    </message>
    <message>
        <source>Ошибка при обработке контакт-листа</source>
        <translation>Error processing the contact list</translation>
    </message>
    <message>
        <source>Просит авторизацию: </source>
        <translation>Asks for authorization: </translation>
    </message>
    <message>
        <source>Получил короткую информацию.</source>
        <translation>Short information received.</translation>
    </message>
    <message>
        <source>Пользователь не найден.</source>
        <translation>User not found.</translation>
    </message>
    <message>
        <source>Дополнительная информация получена...</source>
        <translation>More information received...</translation>
    </message>
    <message>
        <source>Поиск закончен</source>
        <translation>Search finished</translation>
    </message>
    <message>
        <source>Неправильный пароль</source>
        <translation>Wrong password</translation>
    </message>
    <message>
        <source>Настройки авторизации поменялись</source>
        <translation>Authorization settings changed</translation>
    </message>
    <message>
        <source>Общую информацию не удалось обновить.</source>
        <translation>General information could not be updated.</translation>
    </message>
    <message>
        <source>Общую информацию удалось обновить.</source>
        <translation>General information updated.</translation>
    </message>
    <message>
        <source>Дополнительную информацию не удалось сохранить.</source>
        <translation>More information could not be saved.</translation>
    </message>
    <message>
        <source>Дополнительную информацию удалось сохранить.</source>
        <translation>More information saved.</translation>
    </message>
    <message>
        <source>Не удалось сохранить &quot;About&quot;.</source>
        <translation>Could not save &quot;About&quot;.</translation>
    </message>
    <message>
        <source>Удалось сохранить &quot;About&quot;.</source>
        <translation>&quot;About&quot; saved.</translation>
    </message>
    <message>
        <source>Пароль не был изменён.</source>
        <translation>Password not changed.</translation>
    </message>
    <message>
        <source>Пароль был изменён!</source>
        <translation>Password changed!</translation>
    </message>
    <message>
        <source>Что-то из вашей инфы не было обновлено.</source>
        <translation>Some of your information was not updated.</translation>
    </message>
    <message>
        <source>Что-то из вашей инфы было обновлено.</source>
        <translation>Some of your information was updated.</translation>
    </message>
    <message>
        <source>SMS отправлено (Source: </source>
        <translation>SMS sent (Source: </translation>
    </message>
    <message>
        <source>SMS не отправлено.</source>
        <translation>SMS not sent.</translation>
    </message>
    <message>
        <source>Пришло SMS.</source>
        <translation>SMS received.</translation>
    </message>
    <message>
        <source>Предлагает файл: </source>
        <translation>Offers a file: </translation>
    </message>
    <message>
        <source>Отправка файла была прервана!</source>
        <translation>Sending the file was aborted!</translation>
    </message>
    <message>
        <source>Ошибка при обновлении ContactsListView</source>
        <translation>Error updating ContactsListView</translation>
    </message>
    <message>
        <source>Ошибка при пересортировке</source>
        <translation>Error re-sorting</translation>
    </message>
    <message>
        <source>Ошибка при чтении ресурса из EXE!</source>
        <translation>Error reading a resource from the EXE!</translation>
    </message>
    <message>
        <source>Свойства контакта</source>
        <translation>Contact properties</translation>
    </message>
    <message>
        <source>Удалить контакт</source>
        <translation>Delete contact</translation>
    </message>
    <message>
        <source>Добавить элемент списков</source>
        <translation>Add list entry</translation>
    </message>
    <message>
        <source>Invisible</source>
        <translation>Invisible</translation>
    </message>
    <message>
        <source>Visible</source>
        <translation>Visible</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>Ignore</translation>
    </message>
    <message>
        <source>Не сортировать</source>
        <translation>No sorting</translation>
    </message>
    <message>
        <source>По статусу</source>
        <translation>By status</translation>
    </message>
    <message>
        <source>По подписи</source>
        <translation>By caption</translation>
    </message>
    <message>
        <source>По выбранной колонке</source>
        <translation>By the selected column</translation>
    </message>
    <message>
        <source>Требуется</source>
        <translation>Required</translation>
    </message>
    <message>
        <source>Показывать статус в Web</source>
        <translation>Show status on the Web</translation>
    </message>
    <message>
        <source>Загрузить контакты</source>
        <translation>Load contacts</translation>
    </message>
    <message>
        <source>Смена пароля</source>
        <translation>Change password</translation>
    </message>
    <message>
        <source>Открыть окно чата</source>
        <translation>Open chat window</translation>
    </message>
    <message>
        <source>Отправка SMS</source>
        <translation>Send SMS</translation>
    </message>
    <message>
        <source>Информация об UIN</source>
        <translation>UIN information</translation>
    </message>
    <message>
        <source>Дополнительные возможности</source>
        <translation>More features</translation>
    </message>
    <message>
        <source>Редактор групп</source>
        <translation>Group editor</translation>
    </message>
    <message>
        <source>Редактор личных данных</source>
        <translation>Personal data editor</translation>
    </message>
    <message>
        <source>Поиск контактов</source>
        <translation>Search contacts</translation>
    </message>
    <message>
        <source>Packet Dumps</source>
        <translation>Packet Dumps</translation>
    </message>
    <message>
        <source>Всплывающие сообщения</source>
        <translation>Pop-up messages</translation>
    </message>
    <message>
        <source>Чаты в панели задач</source>
        <translation>Chats in the taskbar</translation>
    </message>
    <message>
        <source>Разрешить мигание окон</source>
        <translation>Allow flashing windows</translation>
    </message>
    <message>
        <source>Не переспрашивать UIN</source>
        <translation>Do not ask for the UIN again</translation>
    </message>
    <message>
        <source>Сохранять при выходе</source>
        <translation>Save on exit</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Загрузить</source>
        <translation>Load</translation>
    </message>
    <message>
        <source>Иконки</source>
        <translation>Icons</translation>
    </message>
    <message>
        <source>Список</source>
        <translation>List</translation>
    </message>
    <message>
        <source>Отчёт</source>
        <translation>Report</translation>
    </message>
    <message>
        <source>Маленькие иконки</source>
        <translation>Small icons</translation>
    </message>
    <message>
        <source>Загрузка контактов...</source>
        <translation>Loading contacts...</translation>
    </message>
    <message>
        <source>Команды</source>
        <translation>Commands</translation>
    </message>
    <message>
        <source>Список контактов...</source>
        <translation>Contact list...</translation>
    </message>
    <message>
        <source>Внести в список</source>
        <translation>Put on list</translation>
    </message>
    <message>
        <source>Сортировка</source>
        <translation>Sorting</translation>
    </message>
    <message>
        <source>Авторизация</source>
        <translation>Authorization</translation>
    </message>
    <message>
        <source>Окна</source>
        <translation>Windows</translation>
    </message>
    <message>
        <source>Опции</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>Вид списка контактов</source>
        <translation>Contact list view</translation>
    </message>
    <message>
        <source>Всегда невидимый</source>
        <translation>Always invisible</translation>
    </message>
    <message>
        <source>Всегда видимый</source>
        <translation>Always visible</translation>
    </message>
    <message>
        <source>Игнорировать</source>
        <translation>Ignore</translation>
    </message>
    <message>
        <source>Список контактов</source>
        <translation>Contact list</translation>
    </message>
    <message>
        <source>Статус</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>ZV - удаление контакта</source>
        <translation>ZV - delete contact</translation>
    </message>
    <message>
        <source>Главное окно</source>
        <translation>Main window</translation>
    </message>
    <message>
        <source>Выход</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>ZV - смена пароля</source>
        <translation>ZV - password change</translation>
    </message>
    <message>
        <source>Неверный текущий пароль!</source>
        <translation>Wrong current password!</translation>
    </message>
    <message>
        <source>Пароль был изменен.</source>
        <translation>Password changed.</translation>
    </message>
    <message>
        <source>Настройки сохранены.</source>
        <translation>Settings saved.</translation>
    </message>
    <message>
        <source>Настройки загружены и применены.</source>
        <translation>Settings loaded and applied.</translation>
    </message>
    <message>
        <source>ChatWindow search error!</source>
        <translation>ChatWindow search error!</translation>
    </message>
    <message>
        <source>Zorvik ICQ - offline</source>
        <translation>Zorvik ICQ - offline</translation>
    </message>
    <message>
        <source>Zorvik ICQ error</source>
        <translation>Zorvik ICQ error</translation>
    </message>
    <message>
        <source>SSLChangeResponse - no error.</source>
        <translation>SSLChangeResponse - no error.</translation>
    </message>
    <message>
        <source> - user not found.</source>
        <translation> - user not found.</translation>
    </message>
    <message>
        <source> - user exists.</source>
        <translation> - user exists.</translation>
    </message>
    <message>
        <source> - user not authorized.</source>
        <translation> - user not authorized.</translation>
    </message>
    <message>
        <source>*List entry</source>
        <translation>*List entry</translation>
    </message>
    <message>
        <source>) - offline</source>
        <translation>) - offline</translation>
    </message>
    <message>
        <source>UIN unregistered!</source>
        <translation>UIN unregistered!</translation>
    </message>
    <message>
        <source>А вы уверены, что хотите удалить %1 из контактов?!</source>
        <translation>Are you sure you want to delete %1 from your contacts?!</translation>
    </message>
    <message>
        <source>Удалить UIN %1 из сети ICQ? Это нельзя отменить.</source>
        <translation>Delete UIN %1 from the ICQ network? This cannot be undone.</translation>
    </message>
    <message>
        <source>Попытка коннекта (%1)...</source>
        <translation>Connecting (%1)...</translation>
    </message>
    <message>
        <source>Новый UIN=%1 получен. Выберите статус для подключения.</source>
        <translation>New UIN=%1 received. Choose a status to connect.</translation>
    </message>
    <message>
        <source>Сертификат сервера %1 принят при первом подключении, отпечаток SHA-256: %2</source>
        <translation>The certificate of server %1 was accepted on first connection, SHA-256 fingerprint: %2</translation>
    </message>
    <message>
        <source>%1 отказался от файла: %2</source>
        <translation>%1 declined the file: %2</translation>
    </message>
    <message>
        <source>Игнорируемый %1 прислал контакты</source>
        <translation>Ignored %1 sent contacts</translation>
    </message>
    <message>
        <source>%1 прислал контакты</source>
        <translation>%1 sent contacts</translation>
    </message>
    <message>
        <source>%1 добавил Вас в контакты!</source>
        <translation>%1 added you to their contacts!</translation>
    </message>
    <message>
        <source>Добавить контакт...</source>
        <translation>Add a contact...</translation>
    </message>
    <message>
        <source>Запросы авторизации</source>
        <translation>Authorization requests</translation>
    </message>
    <message>
        <source>Запрос авторизации от %1 ждёт ответа (Команды - Запросы авторизации).</source>
        <translation>The authorization request from %1 waits for an answer (Commands - Authorization requests).</translation>
    </message>
    <message>
        <source>В списке контактов</source>
        <translation>In the contact list</translation>
    </message>
    <message>
        <source>Ник</source>
        <translation>Nick</translation>
    </message>
    <message>
        <source>Группа</source>
        <translation>Group</translation>
    </message>
    <message>
        <source>получена</source>
        <translation>granted</translation>
    </message>
    <message>
        <source>не получена</source>
        <translation>not granted</translation>
    </message>
    <message>
        <source>Мобильный</source>
        <translation>Mobile</translation>
    </message>
    <message>
        <source>Внешний адрес</source>
        <translation>External address</translation>
    </message>
    <message>
        <source>Внутренний адрес</source>
        <translation>Internal address</translation>
    </message>
    <message>
        <source>Версия протокола</source>
        <translation>Protocol version</translation>
    </message>
    <message>
        <source>Возможности</source>
        <translation>Capabilities</translation>
    </message>
    <message>
        <source>Прямое соединение</source>
        <translation>Direct connection</translation>
    </message>
    <message>
        <source>установлено</source>
        <translation>established</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>no</translation>
    </message>
    <message>
        <source>не в списке контактов</source>
        <translation>not in the contact list</translation>
    </message>
    <message>
        <source>Файлы отправлены.</source>
        <translation>Files sent.</translation>
    </message>
    <message>
        <source>Приняты файлы: %1</source>
        <translation>Files received: %1</translation>
    </message>
    <message>
        <source>Отправка прервана: </source>
        <translation>Sending stopped: </translation>
    </message>
    <message>
        <source>Приём прерван: </source>
        <translation>Receiving stopped: </translation>
    </message>
    <message>
        <source>Роутер открыл порт %1 (%2): снаружи %3</source>
        <translation>The router opened port %1 (%2): outside %3</translation>
    </message>
    <message>
        <source>Порт %1 не открыт на роутере: %2</source>
        <translation>Port %1 was not opened on the router: %2</translation>
    </message>
    <message>
        <source>Сообщение статуса…</source>
        <translation>Status message…</translation>
    </message>
    <message>
        <source>Сообщение статуса</source>
        <translation>Status message</translation>
    </message>
    <message>
        <source>Строка, которую контакты видят рядом с вашим статусом
(пустая — без сообщения):</source>
        <translation>A line your contacts see beside your status
(empty: none):</translation>
    </message>
    <message>
        <source>Нет ввода: статус «Отошел»</source>
        <translation>No input: status “Away”</translation>
    </message>
    <message>
        <source>Нет ввода: статус «Недоступен»</source>
        <translation>No input: status “Not available”</translation>
    </message>
    <message>
        <source>История сообщений</source>
        <translation>Message history</translation>
    </message>
</context>
<context>
    <name>zv::app::TWPSearchDataForm</name>
    <message>
        <source>Данные для поиска по WhitePages</source>
        <translation>WhitePages search criteria</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
</context>
</TS>
