// The school's zone for the process: deploy.ini [Clock] TimeZone (here through its environment
// variable) decides the local time, whatever the machine's zone; a name that is no zone of the
// machine's zone database leaves São Paulo's in force and says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "shared/Relogio.h"

using namespace apit8;

namespace {

// 01:30 UTC of 17 December 2026, as the local wall time of the process.
std::string horaLocal() {
  std::tm utc{};
  utc.tm_year = 2026 - 1900, utc.tm_mon = 11, utc.tm_mday = 17, utc.tm_hour = 1, utc.tm_min = 30;
  const std::time_t instante = timegm(&utc);
  std::tm local{};
  localtime_r(&instante, &local);
  char texto[32];
  std::strftime(texto, sizeof texto, "%d/%m/%Y %H:%M", &local);
  return texto;
}

class ZonaDaEscola : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);  // the machine's zone
    ::tzset();
  }
  void TearDown() override { ::unsetenv("APIT8_CLOCK_TIMEZONE"); }
};

}  // namespace

TEST_F(ZonaDaEscola, OnlyANameOfTheZoneDatabaseIsAZone) {
  struct Caso {
    const char* nome;
    bool zona;
  } casos[] = {
      {"America/Sao_Paulo", true}, {"America/Argentina/Buenos_Aires", true}, {"Etc/GMT+3", true},
      {"UTC", true},               {"Mars/Olympus", false},                  {"", false},
      {"../../etc/passwd", false}, {"/usr/share/zoneinfo/UTC", false},       {"America//Sao_Paulo", false},
      {"America/", false},         {"America/Sao Paulo", false},             {"-03", false},
  };
  for (const Caso& c : casos) EXPECT_EQ(relogio::zonaConhecida(c.nome), c.zona) << c.nome;
}

TEST_F(ZonaDaEscola, TheSettingDecidesTheProcesssLocalTime) {
  struct Caso {
    const char* valor;  // nullptr: not set
    const char* zona;
    const char* hora;
    bool aviso;
  } casos[] = {
      {nullptr, "America/Sao_Paulo", "16/12/2026 22:30", false},
      {"Asia/Tokyo", "Asia/Tokyo", "17/12/2026 10:30", false},
      {" America/Manaus ", "America/Manaus", "16/12/2026 21:30", false},
      {"Europe/Lisbon", "Europe/Lisbon", "17/12/2026 01:30", false},
      {"Mars/Olympus", "America/Sao_Paulo", "16/12/2026 22:30", true},
      {"../../etc/passwd", "America/Sao_Paulo", "16/12/2026 22:30", true},
      {"", "America/Sao_Paulo", "16/12/2026 22:30", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.valor ? c.valor : "(not set)");
    if (c.valor)
      ::setenv("APIT8_CLOCK_TIMEZONE", c.valor, 1);
    else
      ::unsetenv("APIT8_CLOCK_TIMEZONE");
    const std::string aviso = relogio::usarZonaDaEscola();
    EXPECT_EQ(relogio::zona(), c.zona);
    EXPECT_EQ(horaLocal(), c.hora);
    EXPECT_EQ(std::getenv("TZ"), std::string(c.zona));
    if (c.aviso) {
      EXPECT_NE(aviso.find(std::string("deploy.ini [Clock] TimeZone \"") + c.valor + "\" names no time zone"),
                std::string::npos)
          << aviso;
      EXPECT_NE(aviso.find("the service runs in America/Sao_Paulo"), std::string::npos) << aviso;
    } else {
      EXPECT_EQ(aviso, "");
    }
  }
}
