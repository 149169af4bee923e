#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <jpeglib.h>

#include "platform/format/FormatSettings.h"
#include "shared/uUtil.h"
#include "UtilFixtures.h"

using namespace apit8;
using format::EncodeDate;
using format::EncodeTime;

namespace {

TUtil& u() { return TUtil::Util(); }

format::TDateTime at(int y, int m, int d, int hh = 0, int nn = 0) {
  return EncodeDate(y, m, d) + EncodeTime(hh, nn, 0, 0);
}

}  // namespace

TEST(Util, PublicConstructorRaisesTheAccessorMessage) {
  try {
    TUtil direct;
    FAIL() << "built an instance";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Para obter uma instância de Tutil utilize TUtil.Util!");
  }
  EXPECT_EQ(&TUtil::Util(), &TUtil::Util());
}

TEST(Util, PartsOfADate) {
  const auto d = at(2024, 3, 5, 23, 59);
  EXPECT_EQ(u().Dia(d), 5);
  EXPECT_EQ(u().Mes(d), 3);
  EXPECT_EQ(u().Ano(d), 2024);
  EXPECT_EQ(u().Dia(EncodeDate(1850, 12, 31)), 31);  // before the epoch too
  EXPECT_EQ(u().Ano(EncodeDate(1850, 12, 31)), 1850);
}

TEST(Util, NamesOfMonthsAndWeekdays) {
  const std::vector<std::string> months = {"Janeiro", "Fevereiro", "Março",    "Abril",
                                           "Maio",    "Junho",     "Julho",    "Agosto",
                                           "Setembro", "Outubro",  "Novembro", "Dezembro"};
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(u().mesExtenso(m), months[m - 1]);
  EXPECT_EQ(u().mesExtenso(0), "");
  EXPECT_EQ(u().mesExtenso(13), "");
  EXPECT_EQ(u().mesExtenso(-1), "");

  // 3 March 2024 is a Sunday.
  const std::vector<std::string> days = {"Domingo", "Segunda", "Terça", "Quarta",
                                         "Quinta",  "Sexta",   "Sábado"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(u().DiaSemana(EncodeDate(2024, 3, 3 + i)), days[i]);
}

TEST(Util, DatesInWords) {
  EXPECT_EQ(u().DataExtenso(EncodeDate(2023, 11, 1)), "01 de Novembro de 2023");
  EXPECT_EQ(dataPorExtenso(EncodeDate(2023, 11, 1)), "01 de Novembro de 2023");
  EXPECT_EQ(dataPorExtenso(at(2024, 3, 5, 18, 30)), "05 de Março de 2024");
  EXPECT_EQ(dataPorExtenso(EncodeDate(987, 1, 31)), "31 de Janeiro de 0987");
}

TEST(Util, StrCaracterModes) {
  struct Case {
    std::string text;
    int qte;
    std::string mode, fill, expected;
  };
  const std::vector<Case> cases = {
      {"abc", 6, "E", "0", "000abc"},
      {"abc", 6, "D", "0", "abc000"},
      {"abc", 6, "C", "0", "0abc00"},
      {"abc", 7, "C", "0", "00abc00"},
      {"abcdefgh", 5, "D", "0", "abcde"},
      {"abcdefgh", 5, "E", "0", "abcde"},
      {"abc", 3, "C", "0", "abc"},
      {"abc", 4, "C", "0", "abc0"},
      {"abc", 6, "X", "0", ""},
      {"abc", 6, "d", "0", ""},
      {"abc", 6, "", "0", ""},
      {"abc", 6, "D", "", "abc"},
      {"abc", 5, "D", "xy", "abcxyxy"},   // a fill of two is repeated whole
      {"ação", 6, "E", "*", "**ação"},    // characters, not bytes
      {"açãozinho", 4, "D", " ", "ação"},
      {"abc", 0, "D", "0", ""},
      {"abc", -2, "E", "0", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text + " " + std::to_string(k.qte) + " " + k.mode);
    EXPECT_EQ(u().StrCaracter(k.text, k.qte, k.mode, k.fill), k.expected);
  }
}

TEST(Util, IifCopiesTheChosenValueOfAnyType) {
  EXPECT_EQ(u().iif(true, "sim", 0), Variant("sim"));
  EXPECT_EQ(u().iif(false, "sim", 0), Variant(0));
  EXPECT_TRUE(u().iif(false, 1.5, Variant::Null()).isNull());
  EXPECT_TRUE(u().iif(true, Variant(), 1).isUnassigned());
  EXPECT_EQ(u().iif(true, VarDate{45356}, 2).get<VarDate>().value, 45356);
  EXPECT_EQ(iifLib(false, true, false), Variant(false));
  EXPECT_EQ(iifLib(true, std::string("x"), 2).toString(), "x");
}

TEST(Util, VariantText) {
  EXPECT_EQ(Variant().toString(), "");
  EXPECT_EQ(Variant::Null().toString(), "");
  EXPECT_EQ(Variant(true).toString(), "True");
  EXPECT_EQ(Variant(42).toString(), "42");
  EXPECT_EQ(Variant(2.5).toString(), "2,5");
  EXPECT_EQ(Variant(VarDate{at(2024, 3, 5, 10, 20)}).toString(), "05/03/2024 10:20:00");
  EXPECT_NE(Variant(1), Variant(1.0));  // the type is part of the value
  EXPECT_NE(Variant(), Variant::Null());
}

TEST(Util, DataJuliano) {
  struct Case {
    format::TDateTime date;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {EncodeDate(2024, 2, 1), "0324"},
      {EncodeDate(2024, 12, 31), "3664"},  // a leap year
      {EncodeDate(2023, 12, 31), "3653"},
      {at(2025, 1, 1, 8, 0), "0015"},
      {at(2025, 1, 1, 11, 59), "0015"},
      {at(2025, 1, 1, 12, 0), "0025"},     // from noon on, the next day
      {at(2025, 1, 1, 14, 0), "0025"},
      {EncodeDate(1890, 3, 1), "0600"},    // before the epoch
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.expected);
    EXPECT_EQ(u().dataJuliano(k.date), k.expected);
  }
}

TEST(Util, DataValidaMovesTheDayIntoTheMonth) {
  struct Case {
    int day, month, year, step;
    format::TDateTime expected;
  };
  const std::vector<Case> cases = {
      {31, 2, 2023, -1, EncodeDate(2023, 2, 28)},
      {31, 2, 2024, -1, EncodeDate(2024, 2, 29)},
      {30, 2, 2000, -1, EncodeDate(2000, 2, 29)},
      {29, 2, 1900, -1, EncodeDate(1900, 2, 28)},
      {31, 4, 2024, -1, EncodeDate(2024, 4, 30)},
      {31, 12, 2024, -1, EncodeDate(2024, 12, 31)},
      {0, 3, 2024, 1, EncodeDate(2024, 3, 1)},
      {-5, 3, 2024, 1, EncodeDate(2024, 3, 1)},
      {-5, 3, 2024, 3, EncodeDate(2024, 3, 1)},
      {15, 6, 2024, 0, EncodeDate(2024, 6, 15)},   // a valid date needs no step
      {40, 2, 2023, -5, EncodeDate(2023, 2, 25)},
      {2147483647, 1, 2024, -1, EncodeDate(2024, 1, 31)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.day) + "/" + std::to_string(k.month) + "/" + std::to_string(k.year));
    EXPECT_EQ(u().dataValida(k.day, k.month, k.year, k.step), k.expected);
  }
  EXPECT_EQ(u().dataValida(31, 9, 2024, TAntesDepois::Antes), EncodeDate(2024, 9, 30));
  EXPECT_EQ(u().dataValida(0, 9, 2024, TAntesDepois::Depois), EncodeDate(2024, 9, 1));
}

TEST(Util, DataValidaRaisesWhereNoDateCanBeReached) {
  struct Case {
    int day, month, year, step;
  };
  const std::vector<Case> cases = {
      {31, 2, 2023, 0},   {0, 2, 2023, 0},      // no step
      {31, 2, 2023, 1},   {0, 2, 2023, -1},     // away from the month's days
      {31, 2, 2023, -40}, {-3, 2, 2023, 40},    // past them
      {10, 0, 2023, -1},  {10, 13, 2023, -1},   // no such month
      {10, 1, 0, -1},     {10, 1, 10000, -1},   // no such year
      {-2147483647 - 1, 1, 2024, -2147483647 - 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.day) + "/" + std::to_string(k.month) + "/" +
                 std::to_string(k.year) + " by " + std::to_string(k.step));
    EXPECT_THROW(u().dataValida(k.day, k.month, k.year, k.step), format::EConvertError);
  }
}

TEST(Util, RemoveAcentos) {
  EXPECT_EQ(u().RemoveAcentos("Ação Única"), "Acao Unica");
  EXPECT_EQ(u().RemoveAcentos("àâêôûãõáéíóúçüÀÂÊÔÛÃÕÁÉÍÓÚÇÜªº"), "aaeouaoaeioucuAAEOUAOAEIOUCUao");
  EXPECT_EQ(u().RemoveAcentos("èìòùëïöîÈÖ"), "èìòùëïöîÈÖ");
  EXPECT_EQ(u().RemoveAcentos("nº 5, 1ª série"), "no 5, 1a serie");
}

TEST(Util, RemoveCaracterAndCampoBanco) {
  EXPECT_EQ(u().RemoveCaracter("a-b-c,d", {"-", ","}), "abcd");
  EXPECT_EQ(u().RemoveCaracter("aabb", {"ab"}), "ab");  // one pass
  EXPECT_EQ(u().RemoveCaracter("AaA", {"a"}), "AA");    // case counts
  EXPECT_EQ(u().RemoveCaracter("abc", {""}), "abc");
  EXPECT_EQ(u().campoBanco("São-Paulo, SP", 8), "SaoPaulo");
  EXPECT_EQ(u().campoBanco("São-Paulo, SP", -1), "SaoPaulo SP");
  EXPECT_EQ(u().campoBanco("C:\\Praça", 0), "");
  EXPECT_EQ(u().campoBanco("C:\\Praça", 7), "C:Praca");
  EXPECT_EQ(u().campoBanco("C:\\Praça", 6), "C:Prac");
  EXPECT_EQ(u().campoBanco("ÁÉÍÓÚàèìòù", 7), "AEIOUaè");
}

TEST(Util, Idade) {
  const auto birth = EncodeDate(2000, 5, 10);
  EXPECT_EQ(u().Idade(birth, EncodeDate(2024, 5, 9), false), "23");
  EXPECT_EQ(u().Idade(birth, EncodeDate(2024, 5, 9), true), "23 Anos");
  EXPECT_EQ(u().Idade(birth, EncodeDate(2024, 5, 10), false), "24");
  EXPECT_EQ(u().Idade(birth, EncodeDate(2024, 4, 30), false), "23");
  EXPECT_EQ(u().Idade(0, EncodeDate(2024, 5, 10), true), "");
  EXPECT_EQ(u().Idade(EncodeDate(2004, 2, 29), EncodeDate(2005, 2, 28), false), "0");
}

TEST(Util, SoNumeros) {
  struct Case {
    char32_t key, separator;
    bool negative;
    char32_t expected;
  };
  const std::vector<Case> cases = {
      {U'5', U'.', false, U'5'}, {U',', U'.', false, U'.'}, {U'.', U'.', false, U'.'},
      {U',', U',', false, U','}, {U'.', U',', false, 0},    {U',', U' ', false, 0},
      {U'.', U' ', false, 0},    {U' ', U' ', false, 0},    {U'-', U'.', false, 0},
      {U'-', U'.', true, U'-'},  {8, U'.', false, 8},       {13, U' ', false, 13},
      {U'a', U'.', true, 0},     {U'é', U'.', true, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.key));
    EXPECT_EQ(u().SoNumeros(k.key, k.separator, k.negative), k.expected);
  }
}

TEST(Util, NomeMaquinaIsTheShortHostName) {
  const std::string name = u().NomeMaquina();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('.'), std::string::npos);
}

TEST(Util, DesktopRoutinesWithoutADesktop) {
  EXPECT_FALSE(u().zPergunta("Confirma?"));
  std::unique_ptr<TFormMemoria> form;
  u().FormMemoria(true, form, "Aguarde", TCommonAVI::aviCopyFiles);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->Caption, "Aguarde");
  EXPECT_EQ(form->Animation, TCommonAVI::aviCopyFiles);
  u().FormMemoria(false, form, "", TCommonAVI::aviNone);
  EXPECT_FALSE(form);
}

namespace {

// A 3x2 JPEG of one colour, written with the library itself.
std::string writeJpeg(const std::string& file, unsigned char r, unsigned char g, unsigned char b) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = 3;
  info.image_height = 2;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  unsigned char row[9];
  for (int i = 0; i < 3; ++i) row[i * 3] = r, row[i * 3 + 1] = g, row[i * 3 + 2] = b;
  JSAMPROW rows[1] = {row};
  while (info.next_scanline < info.image_height) jpeg_write_scanlines(&info, rows, 1);
  jpeg_finish_compress(&info);
  std::string bytes(reinterpret_cast<char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  std::ofstream(file, std::ios::binary) << bytes;
  return bytes;
}

unsigned le(const std::string& s, std::size_t at, int bytes) {
  unsigned v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v * 256 + static_cast<unsigned char>(s[at + i]);
  return v;
}

class Bitmap : public apit8::testing::TempModuleFolder {};

}  // namespace

TEST_F(Bitmap, ConverteBMPWritesA24BitBitmap) {
  writeJpeg(path("foto.jpg"), 200, 100, 50);
  auto stream = u().ConverteBMP(path("foto.jpg"));
  ASSERT_TRUE(stream);
  const std::string bmp = stream->str();
  EXPECT_EQ(static_cast<std::size_t>(stream->tellp()), bmp.size());  // at its end
  ASSERT_EQ(bmp.size(), 54u + 2 * 12);  // rows of 9 bytes padded to 12
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(le(bmp, 2, 4), bmp.size());
  EXPECT_EQ(le(bmp, 10, 4), 54u);
  EXPECT_EQ(le(bmp, 18, 4), 3u);
  EXPECT_EQ(le(bmp, 22, 4), 2u);
  EXPECT_EQ(le(bmp, 28, 2), 24u);
  // Blue, green, red, within the JPEG's rounding.
  EXPECT_NEAR(static_cast<unsigned char>(bmp[54]), 50, 3);
  EXPECT_NEAR(static_cast<unsigned char>(bmp[55]), 100, 3);
  EXPECT_NEAR(static_cast<unsigned char>(bmp[56]), 200, 3);
  EXPECT_EQ(bmp.substr(54 + 9, 3), std::string(3, '\0'));
}

TEST_F(Bitmap, ConverteBMPRaisesForAMissingFileOrNoJpeg) {
  EXPECT_THROW(u().ConverteBMP(path("nao-existe.jpg")), std::system_error);
  writeFile("falso.jpg", "isto não é uma imagem");
  EXPECT_THROW(u().ConverteBMP(path("falso.jpg")), std::runtime_error);
  const std::string jpeg = writeJpeg(path("cortado.jpg"), 1, 2, 3);
  writeFile("cortado.jpg", jpeg.substr(0, 20));
  EXPECT_THROW(u().ConverteBMP(path("cortado.jpg")), std::runtime_error);
  writeFile("metade.jpg", jpeg.substr(0, jpeg.size() / 2));
  EXPECT_THROW(u().ConverteBMP(path("metade.jpg")), std::runtime_error);
}
