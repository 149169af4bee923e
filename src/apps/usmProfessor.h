// Server module TsmProfessor: the teachers' app.
//
// The REST class TsmProfessor is served by one C++ class per feature, each derived from the
// frame class TsmProfessor below (its connections and the school settings every feature reads):
//
//   feature         class                        its queries (src/forms)       its tests (tests/apps)
//   login, set-up   TsmProfessorLogin            smProfessorLogin              test_usmProfessorLogin
//   classes         TsmProfessorTurmas           smProfessorTurmas             test_usmProfessorTurmas
//   occurrences     TsmProfessorOcorrencias      smProfessorOcorrencias        test_usmProfessorOcorrencias
//   attendance      TsmProfessorFrequencia       smProfessorFrequencia         test_usmProfessorFrequencia
//   local copies    TsmProfessorSincronizacao    smProfessorSincronizacao      test_usmProfessorSincronizacao
//   lesson content  TsmProfessorConteudo         smProfessorConteudo           test_usmProfessorConteudo
//   grades          TsmProfessorNotas            smProfessorNotas              test_usmProfessorNotas
//   report PDFs     TsmProfessorRelatorios       smProfessorRelatorios         test_usmProfessorRelatorios
//
// One instance of the feature's class serves one call, so a call builds its own feature's form
// and nothing else. How to add an operation, worked on getTurmas (see shared/Frame.h for the
// roads and answers):
//   1. its query in the feature's form, with its field map when the answer names its keys
//      (forms/smProfessorTurmas.h: QryTurmas);
//   2. its declaration in the feature's header and one registration line with its REST name,
//      its parameter names and its road (usmProfessorTurmas.cpp: registrar);
//   3. its body, returning an Answer: `return Answer::rows(form.QryTurmas, {{"Usuario", Ausuario}});`
//   4. its tests through apit8-host in the feature's test file.
// A new feature adds its class (usmProfessor<Feature>.h/.cpp), its form, its registrar line in
// TsmProfessor::serverClass() and its files in the CMakeLists of src/apps, src/forms and tests/apps.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "forms/smProfessor.h"
#include "platform/format/FormatSettings.h"
#include "platform/rest/ServerClass.h"
#include "shared/CatalogoDeNotas.h"
#include "shared/Frame.h"

namespace apit8 {

class TsmProfessor : public frame::Module, public forms::smProfessor {
 public:
  TsmProfessor();

  // The REST class: the operations of every feature.
  static rest::ServerClass serverClass();

  // Connection handlers.
  void ConexaoBeforeConnect(db::Connection& sender);
  void ConexaoError(db::Connection& sender, const db::EDatabaseError& error);
  void conLorvan1BeforeConnect(db::Connection& sender);
  void conBrovaneBeforeConnect(db::Connection& sender);

 protected:
  // --- School settings rows (their queries are built on first use) ---
  forms::smProfessorConf& conf();
  // conf id 1 `valor`: the client type ("1": the school works by school year). nullopt when the
  // row is missing or its value is NULL.
  std::optional<std::string> tpCliente();
  bool trabalhaPorAnoLetivo();  // client type "1"
  // conf id 24: the current school year as `valor` and as `chave`.
  struct AnoLetivo {
    std::optional<std::string> valor;
    std::optional<std::string> chave;
  };
  AnoLetivo anoLetivo();
  // configweb `anoexercicio`: the working year of the web services.
  std::optional<std::string> anoExercicio();
  // empresa: the school's own record (one row); nullopt without a row.
  struct Empresa {
    std::string nome, telefone_01, email;
    std::string logomarca;  // bytes; empty when NULL
  };
  std::optional<Empresa> empresa();
  // The `codigo` of the first row of table config; raises when the table is empty.
  int codEscola();
  // The school code (`rcodescola`) of empresadocurso for a course, a student, a year and a base
  // date; "" when the procedure gives no row. A NULL argument is nullopt.
  std::string codEscolaCurso(std::optional<int> idCurso, std::optional<int> codigo, const std::string& ano,
                             std::optional<format::TDateTime> dtBase);

  // --- The grade columns ---
  // Read once per call, on first use (shared/CatalogoDeNotas.h).
  using CatalogoDeNotas = apit8::CatalogoDeNotas;
  const CatalogoDeNotas& catalogoDeNotas();

 private:
  std::optional<forms::smProfessorConf> conf_;
  std::optional<CatalogoDeNotas> catalogoDeNotas_;
};

}  // namespace apit8
