/*
 * Looks up the text for an error number in one of two languages. ErrorText picks a lookup function
 * from LookupByLanguage, and that function checks the number and reads its own table. The two
 * tables run in parallel: index n - 1 in both holds the message whose number in the header is n.
 * Nothing here changes after start-up.
 */
#include "protocol/ICQLang.h"

#include <iterator>

namespace zv {
namespace {

// Sizes both tables and bounds both lookups. A new message needs an entry in both tables at the
// same position: a table left one entry short still compiles, ends in a null pointer, and building
// a std::string from null is undefined.
constexpr int MessageCount = 23;

const char* const EnglishTexts[MessageCount] = {
    "Length of incoming packet exceeds maximum supported by protocol",
    "Could not initialize connection through HTTP proxy, please retry",
    "Received malformed packet",
    "Could not add user for sending/receiving files",
    "Received malformed login packet",
    "Bad password",
    "Too often logins",
    "Cannot estabilish direct connection because remote client uses unknown proxy type",
    "Connection timed out",
    "Could not send data",
    "Could not resolve host",
    "Could not connect",
    "Could not receive data",
    "Could not create stream socket",
    "SOCKS4 server cannot connect to remote server",
    "Auth methods are not supported by SOCKS5 server",
    "SOCKS5 server cannot authenticate",
    "SOCKS5 server cannot connect to remote server",
    "Http proxy returned invalid status: ",
    "Http proxy buffer overflow",
    "Coult not accept incoming client",
    "Could not bind server",
    "Could not listen incoming connections",
};

// UTF-8 here; handed out in the network code page.
const char* const RussianTexts[MessageCount] = {
    "Размер входящего пакета превышает максимально допустимое значение",
    "Невозможно инициализоваровать подключение через HTTP прокси, пожалуйста повторите",
    "Получен неверно сформированный сетевой пакет",
    "Невозможно добавить пользователя для посылки/приема файлов",
    "Получен неверно сформированный login пакет",
    "Неверный пароль",
    "Вход в сеть ICQ происходит слишком часто, подождите 10 минут",
    "Невозможно установить прямое подключение, т.к. тип прокси пользователя неизвестен",
    "Время подключения истекло",
    "Невозможно отослать информацию",
    "Невозможно получить IP хоста",
    "Невозможно подключиться",
    "Невозможно получить информацию",
    "Невозможно создать сокет",
    "SOCKS4 прокси не может соединиться с удаленным сервером",
    "На SOCKS5 прокси сервере не найдены подходящие методы аторизации",
    "SOCKS5 прокси не может авторизовать пользователя",
    "SOCKS5 прокси не может соединиться с удаленным сервером",
    "HTTP прокси вернула неверный статус: ",
    "Переполнение буффера HTTP",
    "Невозможно выполнить функцию Accept",
    "Невозможно запустить сервер",
    "Невозможно установить сокет в статус ожидания соединений",
};

std::string EnglishText(int Number) {
  // Numbers start at 1, so ERR_PACKET_TOO_LONG (1) reads index 0 and ERR_LISTEN (23) reads index
  // 22. 0, negatives and 24 give an empty string.
  if (Number < 1 || Number > MessageCount) return {};
  return EnglishTexts[Number - 1];
}

std::string RussianText(int Number) {
  // EnglishText has the same bounds, so a number refused here comes back empty from there too.
  if (Number < 1 || Number > MessageCount) return EnglishText(Number);
  return RussianTexts[Number - 1];
}

using TLookup = std::string (*)(int);
constexpr TLookup LookupByLanguage[] = {EnglishText, RussianText};  // indexed by TICQLangType

}  // namespace

std::string ErrorText(TICQLangType Lang, int Number) {
  std::size_t index = static_cast<std::size_t>(Lang);
  // The enum is stored in a byte, so a cast can bring in values from 2 to 255; those fall back to
  // English instead of reading past the table.
  if (index >= std::size(LookupByLanguage)) index = LANG_EN;
  return LookupByLanguage[index](Number);
}

}  // namespace zv
