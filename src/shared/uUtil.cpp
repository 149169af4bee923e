/*
 * Gives the rest of the program one shared object, reached through `TUtil::Util`, with helpers for
 * dates, texts, the host's name and pictures. The methods shown here keep no state between calls;
 * each works from its arguments or asks the system. Texts that are padded, cut to a length or
 * stripped of accents are handled as code points, so an accented letter counts as one character.
 * Input that cannot be used is answered in two ways: some methods return an empty text, while
 * `dataValida` and `ConverteBMP` raise.
 */
#include "shared/uUtil.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/files/FileFailure.h"
#include "platform/format/Encoding.h"
#include "platform/image/Jpeg.h"

namespace apit8 {

namespace {

constexpr std::array<const char*, 12> kMonths = {"Janeiro", "Fevereiro", "Março",    "Abril",   "Maio",     "Junho",
                                                 "Julho",   "Agosto",    "Setembro", "Outubro", "Novembro", "Dezembro"};

// Starts on Sunday because `DiaSemana` subtracts 1 from a day number in which Sunday is 1.
constexpr std::array<const char*, 7> kWeekdays = {"Domingo", "Segunda", "Terça", "Quarta", "Quinta", "Sexta", "Sábado"};

// The two tables are paired by position: the first entry "à" becomes "a" and the last, "º",
// becomes "o". A letter added to one needs its partner at the same place in the other; the
// assertion below catches a difference in length, not in order.
constexpr char32_t kAccented[] = U"àâêôûãõáéíóúçüÀÂÊÔÛÃÕÁÉÍÓÚÇÜªº";
constexpr char32_t kPlain[] = U"aaeouaoaeioucuAAEOUAOAEIOUCUao";
static_assert(std::size(kAccented) == std::size(kPlain));

// Zero or negative `copies` give an empty text, which `StrCaracter` relies on when its width is
// negative.
std::u32string repeated(const std::u32string& piece, long long copies) {
  std::u32string out;
  if (piece.empty()) return out;
  for (long long i = 0; i < copies; ++i) out += piece;
  return out;
}

// ---------------------------------------------------------------------------------------------
// JPEG to bitmap

void putLE(std::string& out, unsigned long value, int bytes) {
  // Lowest byte first: 54 written in four bytes becomes 36 00 00 00 in hexadecimal.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A BMP file image: file header, 40-byte info header, 24-bit rows bottom-up in blue-green-red
// order, each padded to four bytes.
std::string bitmapFile(const std::vector<unsigned char>& rgb, unsigned width, unsigned height) {
  // Rounds the row up to a multiple of four: 5 pixels take 15 bytes, and (15 + 3) / 4 * 4 = 16.
  // `rgb` must hold width * height * 3 bytes without padding, since the rows below are read
  // without a check of its size.
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  const std::size_t imageBytes = rowBytes * height;
  std::string out;
  out.reserve(54 + imageBytes);
  out += "BM";
  // 54 is the 14 bytes of the file header plus the 40 of the info header; the pixels start right
  // after them.
  putLE(out, static_cast<unsigned long>(54 + imageBytes), 4);
  putLE(out, 0, 4);   // reserved
  putLE(out, 54, 4);  // offset of the pixels
  putLE(out, 40, 4);
  putLE(out, width, 4);
  putLE(out, height, 4);
  putLE(out, 1, 2);   // planes
  putLE(out, 24, 2);  // bits a pixel
  putLE(out, 0, 4);   // no compression
  putLE(out, static_cast<unsigned long>(imageBytes), 4);
  putLE(out, 0, 4);
  putLE(out, 0, 4);
  putLE(out, 0, 4);
  putLE(out, 0, 4);
  // Tests before it decrements, so the unsigned counter runs from height - 1 to 0 and stops, and a
  // height of 0 writes no row.
  for (unsigned y = height; y-- > 0;) {
    const unsigned char* row = rgb.data() + static_cast<std::size_t>(y) * width * 3;
    std::size_t written = 0;
    for (unsigned x = 0; x < width; ++x, written += 3) {
      out += static_cast<char>(row[x * 3 + 2]);
      out += static_cast<char>(row[x * 3 + 1]);
      out += static_cast<char>(row[x * 3]);
    }
    // Fills the row up to `rowBytes`: one zero byte for the 5-pixel row, none when the width is a
    // multiple of four.
    for (; written < rowBytes; ++written) out += '\0';
  }
  return out;
}

}  // namespace

// The shared instance is built through the constructor that takes a Token, so this refusal does
// not touch it.
TUtil::TUtil() { throw std::runtime_error("Para obter uma instância de Tutil utilize TUtil.Util!"); }

TUtil& TUtil::Util() {
  static TUtil instance{Token{}};  // built once, also under concurrent first use
  return instance;
}

// ---------------------------------------------------------------------------------------------
// Dates

int TUtil::Dia(format::TDateTime yData) const {
  int y = 0, m = 0, d = 0;
  format::DecodeDate(yData, y, m, d);
  return d;
}

int TUtil::Mes(format::TDateTime yData) const {
  int y = 0, m = 0, d = 0;
  format::DecodeDate(yData, y, m, d);
  return m;
}

int TUtil::Ano(format::TDateTime yData) const {
  int y = 0, m = 0, d = 0;
  format::DecodeDate(yData, y, m, d);
  return y;
}

std::string TUtil::mesExtenso(int Ames) const {
  // Checked before the table is indexed; a month outside 1 to 12 gives an empty text.
  if (Ames < 1 || Ames > 12) return {};
  return kMonths[static_cast<std::size_t>(Ames - 1)];
}

std::string TUtil::DiaSemana(format::TDateTime yData) const {
  return kWeekdays[static_cast<std::size_t>(format::DayOfWeek(yData) - 1)];
}

std::string TUtil::DataExtenso(format::TDateTime yData) const { return dataPorExtenso(yData); }

std::string TUtil::dataJuliano(format::TDateTime DtVenc) const {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  format::DecodeDate(DtVenc, year, month, day);
  format::DecodeTime(DtVenc, hour, minute, second, msec);
  // Counts from 1 on 1 January, and from noon on the next day's number is used. 1 February 2024 is
  // day 32: at 9:00 the result is "0324", at 13:00 it is "0334", the last digit being that of the
  // year.
  const double days = format::EncodeDate(year, month, day) - format::EncodeDate(year, 1, 1) + 1;
  const long long n = static_cast<long long>(days) + (hour >= 12 ? 1 : 0);
  char text[32];
  std::snprintf(text, sizeof text, "%03lld%d", n, year % 10);
  return text;
}

format::TDateTime TUtil::dataValida(int _Dia, int _Mes, int _Ano, int _AntesDepois) const {
  const auto noDate = [&]() {
    return format::EConvertError("no valid date from day " + std::to_string(_Dia) + " of " + std::to_string(_Mes) +
                                 "/" + std::to_string(_Ano) + " moving by " + std::to_string(_AntesDepois));
  };
  // The month and year must be valid in themselves; only the day is ever moved, and it never
  // leaves the month.
  if (_Mes < 1 || _Mes > 12 || _Ano < 1 || _Ano > 9999) throw noDate();
  const long long last = format::DaysInMonth(_Ano, _Mes);
  // Widened before it is negated below, because the negative of the lowest int does not fit an
  // int.
  const long long step = _AntesDepois;
  long long day = _Dia;
  if (day > last) {
    // A day past the end can only be brought back by a negative step, so zero or a positive one
    // raises. A day already inside the month is returned as it is, whatever the step.
    if (step >= 0) throw noDate();
    // Moves by whole steps, rounded up. For day 31 of April with step -7 this is (31 - 30 + 7 - 1)
    // / 7 * 7 = 7, giving the 24th and not the 30th. A large step can overshoot the other end,
    // which the next line refuses.
    day -= (day - last + (-step) - 1) / (-step) * (-step);  // the first day at or below the end
    if (day < 1) throw noDate();
  } else if (day < 1) {
    if (step <= 0) throw noDate();
    // The mirror case: day 0 with step 7 moves by (1 - 0 + 7 - 1) / 7 * 7 = 7 and lands on the
    // 7th.
    day += (1 - day + step - 1) / step * step;  // the first day at or above the first
    if (day > last) throw noDate();
  }
  return format::EncodeDate(_Ano, _Mes, static_cast<int>(day));
}

format::TDateTime TUtil::dataValida(int _Dia, int _Mes, int _Ano, TAntesDepois _AntesDepois) const {
  // The enumerator's own number serves as the step, so renumbering the enum would change the
  // dates.
  return dataValida(_Dia, _Mes, _Ano, static_cast<int>(_AntesDepois));
}

std::string TUtil::Idade(format::TDateTime yNascimento, format::TDateTime yData, bool yRetornaAnos) const {
  // A zero date stands for a birth date that is not filled in.
  if (yNascimento == 0) return {};
  int by = 0, bm = 0, bd = 0, y = 0, m = 0, d = 0;
  format::DecodeDate(yNascimento, by, bm, bd);
  format::DecodeDate(yData, y, m, d);
  int years = y - by;
  // The year counts only once the birthday is reached: someone born on 29 February 2004 is 17 on
  // 28 February 2022 and 18 on 1 March.
  if (m < bm || (m == bm && d < bd)) --years;
  std::string out = std::to_string(years);
  if (yRetornaAnos) out += " Anos";
  return out;
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string TUtil::StrCaracter(const std::string& yVar, int yQte, const std::string& yD_E,
                               const std::string& yCaracter) const {
  if (yD_E != "D" && yD_E != "E" && yD_E != "C") return {};
  std::u32string text = format::Utf8ToU32(yVar);
  const long long qte = yQte;
  // A text longer than the width loses its end on each of the three alignments; a width of zero or
  // less leaves nothing of it.
  if (static_cast<long long>(text.size()) > qte) text.resize(qte > 0 ? static_cast<std::size_t>(qte) : 0);
  const std::u32string fill = format::Utf8ToU32(yCaracter);
  // Counts copies of the fill, not characters, so the width comes out exact when the fill is a
  // single character. An empty fill leaves the text unpadded.
  const long long gap = qte - static_cast<long long>(text.size());
  std::u32string out;
  if (yD_E == "D") {
    out = text + repeated(fill, gap);
  } else if (yD_E == "E") {
    out = repeated(fill, gap) + text;
  } else {
    // The odd copy goes to the right: "abc" in width 8 with "*" has a gap of 5, so 2 go before it
    // and 8 - 5 = 3 after, giving "**abc***".
    out = repeated(fill, gap / 2) + text;
    out += repeated(fill, qte - static_cast<long long>(out.size()));
  }
  return format::U32ToUtf8(out);
}

Variant TUtil::iif(bool Condicao, const Variant& Verdadeiro, const Variant& Falso) const {
  return iifLib(Condicao, Verdadeiro, Falso);
}

std::string TUtil::RemoveAcentos(const std::string& Str) const {
  std::u32string text = format::Utf8ToU32(Str);
  // The view ends before the table's closing null, so a null character in the text is not taken
  // for an entry.
  const std::u32string_view from(kAccented);
  for (char32_t& c : text) {
    const std::size_t p = from.find(c);
    if (p != std::u32string_view::npos) c = kPlain[p];
  }
  return format::U32ToUtf8(text);
}

std::string TUtil::RemoveCaracter(const std::string& yTexto, const std::vector<std::string>& yChar) const {
  std::string text = yTexto;
  // Each piece works on what the previous one left: "a-bc" without "-" and then without "ab" gives
  // "c". Within one piece the text is read once, so "aabb" without "ab" gives "ab".
  for (const std::string& piece : yChar) {
    // An empty piece would be found at every position without moving `start` on, and the loop
    // would not end.
    if (piece.empty()) continue;
    std::string rest;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(piece, start)) != std::string::npos; start = at + piece.size())
      rest.append(text, start, at - start);
    rest.append(text, start, std::string::npos);
    text = std::move(rest);
  }
  return text;
}

std::string TUtil::campoBanco(const std::string& Str, int maxLength) const {
  // The cut comes last, so removed characters do not use up the length: "São-José" with a length
  // of 4 gives "SaoJ". A negative length means no cut.
  std::string text = RemoveCaracter(RemoveAcentos(Str), {",", "-", "\\"});
  if (maxLength >= 0) text = format::CodePointSubstr(text, 0, static_cast<std::size_t>(maxLength));
  return text;
}

std::string TUtil::NomeMaquina() const {
  char name[256] = {};
  // One byte is held back so that the zeroed buffer still ends the text when a long name is cut. A
  // failure gives an empty name.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  std::string host(name);
  host = host.substr(0, host.find('.'));
  return format::CodePointSubstr(format::UpperCase(host), 0, 15);
}

char32_t TUtil::SoNumeros(char32_t yKey, char32_t PontoOuVirgula, bool AceitaNegativo) const {
  // Turns a comma into a point when the point is the separator; a point is not turned into a comma
  // in the opposite case.
  if (PontoOuVirgula == U'.' && yKey == U',') yKey = U'.';
  // A separator of U' ' means that none is accepted, which is why a space is not let through by
  // the last comparison.
  if (yKey == 8 || yKey == 13 || (yKey >= U'0' && yKey <= U'9') || (yKey == U'-' && AceitaNegativo) ||
      (PontoOuVirgula != U' ' && yKey == PontoOuVirgula))
    return yKey;
  return U'\0';
}

// ---------------------------------------------------------------------------------------------
// Desktop routines

bool TUtil::zPergunta(const std::string& yMensagem) const { return false; }

void TUtil::FormMemoria(bool yCria_Apaga, std::unique_ptr<TFormMemoria>& yForm, const std::string& yTitulo,
                        TCommonAVI yAVI) const {
  // With false the object is destroyed, and an empty pointer is fine; with true a new one takes
  // the place of any that was there.
  if (!yCria_Apaga) {
    yForm.reset();
    return;
  }
  yForm = std::make_unique<TFormMemoria>(TFormMemoria{yTitulo, yAVI});
}

std::unique_ptr<std::stringstream> TUtil::ConverteBMP(const std::string& AfileName) const {
  std::ifstream file(AfileName, std::ios::binary);
  const std::string nome = "o arquivo " + std::filesystem::path(AfileName).filename().string();
  if (!file) throw fileSystemFailure(FileAction::Read, nome, AfileName, errno);
  std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Reaching the end of the file is normal here and does not set this flag; it marks a read that
  // broke off, whose partial data must not reach the decoder.
  if (file.bad()) throw fileSystemFailure(FileAction::Read, nome, AfileName, errno);

  image::Picture picture;
  try {
    // The decoder's error does not know the file, so it is raised again with the file's name in
    // front of the reason.
    picture = image::decodeJpeg(data);
  } catch (const image::JpegError& e) {
    throw std::runtime_error(AfileName + " is no JPEG picture that can be read: " + e.what());
  }
  auto stream = std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
  *stream << bitmapFile(picture.samples, picture.width, picture.height);  // the position is left at the end
  return stream;
}

}  // namespace apit8
