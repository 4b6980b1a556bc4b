/*
 * Pins the texts that ErrorText returns for a language and an error number. One test compares
 * chosen texts with literals, the other walks the range 1 to 23 and tries numbers outside it.
 */
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "protocol/ICQLang.h"

namespace zv {
namespace {

// The comparison is exact, so the spelling and the trailing space of number 19 count: a text
// changed in the table has to be changed here as well.
TEST(ErrorText, BothLanguagesByteExact) {
  struct {
    int Number;
    const char* English;
    const char* Russian;  // UTF-8 here; handed out in the network code page
  } cases[] = {
      {1, "Length of incoming packet exceeds maximum supported by protocol",
       "Размер входящего пакета превышает максимально допустимое значение"},
      {6, "Bad password", "Неверный пароль"},
      {8, "Cannot estabilish direct connection because remote client uses unknown proxy type",
       "Невозможно установить прямое подключение, т.к. тип прокси пользователя неизвестен"},
      {12, "Could not connect", "Невозможно подключиться"},
      {19, "Http proxy returned invalid status: ", "HTTP прокси вернула неверный статус: "},
      {21, "Coult not accept incoming client", "Невозможно выполнить функцию Accept"},
      {23, "Could not listen incoming connections",
       "Невозможно установить сокет в статус ожидания соединений"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(LANG_EN, c.Number), c.English) << c.Number;
    EXPECT_EQ(ErrorText(LANG_RU, c.Number), c.Russian) << c.Number;
  }
}

TEST(ErrorText, EveryNumberHasBothTextsAndNothingOutside) {
  for (int n = 1; n <= 23; ++n) {
    EXPECT_FALSE(ErrorText(LANG_EN, n).empty()) << n;
    EXPECT_FALSE(ErrorText(LANG_RU, n).empty()) << n;
    // Unequal texts show that the same string was not entered under both languages.
    EXPECT_NE(ErrorText(LANG_EN, n), ErrorText(LANG_RU, n)) << n;
  }
  // 0 and 24 are the nearest numbers outside the range. An unknown number must give an empty
  // string in both languages.
  for (int n : {0, 24, -1, 1000}) {
    EXPECT_EQ(ErrorText(LANG_EN, n), "") << n;
    EXPECT_EQ(ErrorText(LANG_RU, n), "") << n;
  }
}

}  // namespace
}  // namespace zv
