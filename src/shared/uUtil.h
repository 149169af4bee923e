// Small date, text and format routines shared by the server modules, and four routines for
// desktop use that a server realises without a user interface.
#pragma once

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/format/FormatSettings.h"
#include "shared/Lib.h"

namespace apit8 {

// Direction in which dataValida moves the day: -1 for a day beyond the month's end, +1 for a day
// below 1 (the values the callers pass as integers).
enum class TAntesDepois : int { Antes = -1, Depois = 1 };

// The system's standard animations that a busy window may show.
enum class TCommonAVI {
  aviNone,
  aviFindFolder,
  aviFindFile,
  aviFindComputer,
  aviCopyFiles,
  aviCopyFile,
  aviRecycleFile,
  aviEmptyRecycle,
  aviDeleteFile
};

// The busy window of FormMemoria. A server shows no windows: the record holds what a desktop
// would show.
struct TFormMemoria {
  std::string Caption;
  TCommonAVI Animation = TCommonAVI::aviNone;
};

class TUtil {
 public:
  // Never builds an object: raises "Para obter uma instância de Tutil utilize TUtil.Util!".
  TUtil();
  static TUtil& Util();

  // Parts of a date, computed per call.
  int Dia(format::TDateTime yData) const;
  int Mes(format::TDateTime yData) const;
  int Ano(format::TDateTime yData) const;

  // "Janeiro" .. "Dezembro"; "" outside 1 to 12.
  std::string mesExtenso(int Ames) const;
  // "Domingo" .. "Sábado".
  std::string DiaSemana(format::TDateTime yData) const;
  // "01 de Novembro de 2023".
  std::string DataExtenso(format::TDateTime yData) const;

  // yVar cut to yQte characters, then filled with copies of yCaracter up to yQte characters:
  // behind it (yD_E "D"), in front ("E") or both ("C", an odd copy behind); "" for any other
  // mode. A yCaracter of several characters is repeated whole.
  std::string StrCaracter(const std::string& yVar, int yQte, const std::string& yD_E,
                          const std::string& yCaracter) const;

  // A copy of Verdadeiro when Condicao holds, else of Falso.
  Variant iif(bool Condicao, const Variant& Verdadeiro, const Variant& Falso) const;

  // Day of the year as three digits (a time from noon on counts as the next day), then the last
  // digit of the year: 1 February 2024 gives "0324".
  std::string dataJuliano(format::TDateTime DtVenc) const;

  // The date of _Dia/_Mes/_Ano, the day moved by _AntesDepois until it lies in the month.
  // format::EConvertError when no date can be reached: a month outside 1 to 12, a year outside
  // 1 to 9999, a step of 0, or a step that moves the day away from the month's days or past them.
  format::TDateTime dataValida(int _Dia, int _Mes, int _Ano, int _AntesDepois) const;
  format::TDateTime dataValida(int _Dia, int _Mes, int _Ano, TAntesDepois _AntesDepois) const;

  // "àâêôûãõáéíóúçüÀÂÊÔÛÃÕÁÉÍÓÚÇÜªº" become "aaeouaoaeioucuAAEOUAOAEIOUCUao"; the rest stays.
  std::string RemoveAcentos(const std::string& Str) const;
  // Every occurrence of each text of yChar, in order, removed (case-sensitive).
  std::string RemoveCaracter(const std::string& yTexto, const std::vector<std::string>& yChar) const;
  // RemoveAcentos, then ",", "-" and "\" removed, then cut to maxLength characters unless it is
  // negative.
  std::string campoBanco(const std::string& Str, int maxLength) const;

  // The host's name, first label only, upper-cased and cut to 15 characters; "" when unknown.
  std::string NomeMaquina() const;

  // The age in whole years on yData as text, with " Anos" when yRetornaAnos; "" when
  // yNascimento is 0.
  std::string Idade(format::TDateTime yNascimento, format::TDateTime yData, bool yRetornaAnos) const;

  // Filter of a typed key: the key to accept, or U'\0' to refuse it.
  char32_t SoNumeros(char32_t yKey, char32_t PontoOuVirgula, bool AceitaNegativo) const;

  // Desktop routines. A server has no user to ask: zPergunta answers No. FormMemoria creates
  // (yCria_Apaga true) or releases (false) the busy window's record in yForm.
  bool zPergunta(const std::string& yMensagem) const;
  void FormMemoria(bool yCria_Apaga, std::unique_ptr<TFormMemoria>& yForm, const std::string& yTitulo,
                   TCommonAVI yAVI) const;
  // The JPEG file as a 24-bit BMP file image in a new stream, positioned at its end. Raises
  // std::system_error when the file cannot be read and std::runtime_error when it is no JPEG.
  std::unique_ptr<std::stringstream> ConverteBMP(const std::string& AfileName) const;

 private:
  struct Token {};
  explicit TUtil(Token) {}
};

}  // namespace apit8
