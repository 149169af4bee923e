// Server module TsmProfessor: the teachers' app.
//
// One instance serves one REST call. The class is built by feature: each feature has
//   - its section below (its operations, its form member, its own private helpers),
//   - its implementation in src/apps/usmProfessor<Feature>.cpp, which also defines
//     register<Feature>() with the REST names and parameter names of its operations,
//   - its queries as data in src/forms/smProfessor<Feature>.h/.cpp (a struct built on Conexao),
//   - its tests in tests/apps/test_usmProfessor<Feature>.cpp.
// A new feature fills its own section, adds its form header to the block of feature forms and
// its register<Feature>(c) line to serverClass() (usmProfessor.cpp). The build picks up
// usmProfessor*.cpp, smProfessor*.cpp and test_usmProfessor*.cpp by themselves.
//
// Conventions every operation follows (the frame section below has the helpers):
//   - GET operations take their parameters from the path, as text (a few as integers); POST
//     operations ("update...") take the body as one json::Value and read it as an object with
//     named keys (corpoObjeto, chave), as a posted array walked record by record
//     (percorrerRegistros), or by its first record only (primeiroRegistro).
//   - Every answer goes through TJson (or the batch reply, responderLote); the method's own
//     text result stays empty. Nested lists go into the enclosing object as JSON text
//     (textoJson).
//   - A failure takes one of four roads: the operation's own 400 (responder400), the batch reply
//     with "errorMessage" (responderEmLote), the query runner's error envelope
//     (TJson::dataSetToString), or none: the exception leaves the method and the REST layer
//     answers 500.
//   - Conexao commits each statement by itself unless an operation starts a transaction.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "forms/smProfessor.h"
#include "platform/format/FormatSettings.h"
#include "platform/json/Json.h"
#include "platform/rest/ServerClass.h"

// Feature forms (one line per feature).
#include "forms/smProfessorLogin.h"
#include "forms/smProfessorTurmas.h"
#include "forms/smProfessorNotas.h"
#include "forms/smProfessorConteudo.h"
#include "forms/smProfessorSincronizacao.h"
#include "forms/smProfessorRelatorios.h"
#include "forms/smProfessorOcorrencias.h"
#include "forms/smProfessorFrequencia.h"

namespace apit8 {

class TsmProfessor : public rest::ServerModule, public forms::smProfessor {
 public:
  TsmProfessor();

  // The class as the REST layer serves it: its factory and the operations of every feature.
  static rest::ServerClass serverClass();

  // Connection handlers.
  void ConexaoBeforeConnect(db::Connection& sender);
  void ConexaoError(db::Connection& sender, const db::EDatabaseError& error);
  void conLorvan1BeforeConnect(db::Connection& sender);
  void conBrovaneBeforeConnect(db::Connection& sender);

  // ==== Frame: reading requests, answering, failure roads, school settings (usmProfessor.cpp) ====
 protected:
  // The failure text of a batch reply; empty while nothing failed.
  std::string errorMsg;

  // --- Request bodies ---
  // Form 1: the body as an object with named keys. A body of another JSON kind raises.
  static const json::Value& corpoObjeto(const json::Value& body);
  // The text of the member `nome` of a record: exact case, the first of two equal keys; a
  // string's characters, a number's digits as written, null as "". Raises when it is missing.
  static std::string chave(const json::Value& registro, std::string_view nome);
  // The same, nullopt when the record has no such member.
  static std::optional<std::string> chaveOpcional(const json::Value& registro, std::string_view nome);
  // The copy of one posted element that operations read: serialised with \u escapes, read back
  // as UTF-8. nullopt when the copy reads as nothing; raises when it is not an object.
  static std::optional<json::Value> copiaDoRegistro(const json::Value& elemento);
  // Form 2: calls `fazer` with the copy of each element of the posted array, in array order.
  // A body that is not an array raises; an element that is not an object raises there (what
  // the records before it stored stays stored).
  static void percorrerRegistros(const json::Value& body,
                                 const std::function<void(const json::Value& registro)>& fazer);
  // Form 3: the copy of the first element only; an empty array or another kind raises.
  static json::Value primeiroRegistro(const json::Value& body);

  // --- Answers ---
  // A nested list or object as the JSON text that becomes a string value of the enclosing
  // object (the app parses it a second time).
  static std::string textoJson(const json::Value& valor);

  // The batch reply {"totalCount", "data", "errorMessage"}: the members that were set, in this
  // order, and "errorMessage" always (errorMsg, "" when nothing failed). Status 200.
  struct RespostaLote {
    std::optional<long long> totalCount;
    std::optional<json::Value> data;  // an array, or an object or null where an operation says so
  };
  std::string responderLote(const RespostaLote& resposta);

  // --- Failure roads ---
  enum class LinhaDeLog {
    Nenhuma,   // the failure is only answered
    Mensagem,  // the bare message also goes to the log beside the module
  };
  // Road 1: runs `corpo` and answers its result; a failure is answered 400 {"message": text}.
  std::string responder400(LinhaDeLog log, const std::function<std::string()>& corpo);
  // Road 2: runs `corpo`, which fills the reply; a failure keeps what was set, sets errorMsg and
  // is answered in "errorMessage" with status 200.
  std::string responderEmLote(LinhaDeLog log, const std::function<void(RespostaLote& resposta)>& corpo);

  // --- School settings rows ---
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

  // ==== Login, password change and set-up (usmProfessorLogin.cpp, forms/smProfessorLogin) ====
 public:
  static void registerLogin(rest::ServerClass& c);
  std::string Entrar(std::string AcodEscola, std::string ALogin, std::string ASenha,
                     std::string ArecuperarSenha);
  std::string trocarSenha(std::string Ausuario, std::string ASenhaAtual, std::string ASenha);
  std::string configuracoes2021();
  // The `codigo` of the first row of table config; raises when the table is empty.
  int codEscola();
  std::string updateTabelasAuxiliares(json::Value Data);
  std::string updateTeste(json::Value Data);

 protected:
  forms::smProfessorLogin formLogin{Conexao};
  // The school code (`rcodescola`) of empresadocurso for a course, a student, a year and a base
  // date; "" when the procedure gives no row. A NULL argument is nullopt.
  std::string codEscolaCurso(std::optional<int> idCurso, std::optional<int> codigo,
                             const std::string& ano, std::optional<format::TDateTime> dtBase);

 private:
  std::string entrarLogin(const std::string& AcodEscola, const std::string& ALogin,
                          const std::string& ASenha);
  std::string entrarRecuperarSenha(const std::string& ALogin);

  // ==== Classes, timetable and student lists (usmProfessorTurmas.cpp, forms/smProfessorTurmas) ====
 public:
  static void registerTurmas(rest::ServerClass& c);
  std::string getTurmas(std::string Ausuario);
  std::string getTurmas2021(int usuario);
  std::string getCursoDisciplina(std::string Ausuario);
  std::string updateCursoDisciplina(json::Value Data);
  std::string getAulas(std::string Ausuario, std::string Adata);
  std::string updateAulas(json::Value Data);
  std::string getAlunoTurma(std::string idCurso, std::string Turma, std::string Disciplina,
                            std::string AUsuario);
  std::string getAluno(std::string Acodigo);
  std::string updateUsuarioCurso(json::Value Data);
  std::string updateUsuarioTurma(json::Value Data);
  std::string updateUsuarioDisciplina(json::Value Data);
  std::string updateAlunos(json::Value Data);

 protected:
  forms::smProfessorTurmas formTurmas{Conexao};

  // ==== Occurrences, observations and daily log (usmProfessorOcorrencias.cpp, forms/smProfessorOcorrencias) ====
 public:
  static void registerOcorrencias(rest::ServerClass& c);
  std::string updateAlunoOcorrencia(json::Value Data);
  std::string updateBuscaOcorrencia(json::Value Data);
  std::string Ocorrencia2021(int usuario);
  std::string updateAlunoObs(json::Value Data);
  std::string getAlunoObs(std::string idAluno, std::string idCurso, std::string idDisciplina);
  std::string updateDeleteAlunoObs(json::Value Data);
  std::string getCategoriaCotidiano();
  std::string getCotidiano(std::string idCurso, std::string Turma, std::string Data,
                           std::string idCategoriaCotidiano);

 protected:
  forms::smProfessorOcorrencias formOcorrencias{Conexao};
  // A new occurrence as the app or attendance sends it, every value the text that arrived.
  struct NovaOcorrencia {
    std::string usuario;     // user code of the teacher, whose name becomes the reporter
    std::string ocorrencia;  // occurrence type code
    std::string matricula;   // student code
    std::string data;        // date of the occurrence; blank: today
    std::string hora;        // time of the occurrence; blank: now
    std::string descricao;   // the occurrence text
    std::string aula;        // the lesson, kept as text ("-1": none)
  };
  // Stores one occurrence and returns its id; leaves QryBuscaAO open on it with the occurrence
  // text as DETALHE. Raises when a code is no whole number, the type does not exist, the date is
  // not one, or the insert fails.
  int gravarOcorrencia(const NovaOcorrencia& nova);
  // The answer object of the occurrence QryBuscaAO holds (empty texts without a row), with
  // "DtCadastro" the current time in the format given.
  json::Value ocorrenciaLida(std::string_view formatoDtCadastro);

  // ==== Local-copy synchronisation (usmProfessorSincronizacao.cpp, forms/smProfessorSincronizacao) ====
 public:
  static void registerSincronizacao(rest::ServerClass& c);
  std::string updateUpdDbLocal(json::Value Data);
  std::string updateUpdDbLocal2(json::Value Data);
  std::string updateDelete(json::Value Data);

 protected:
  forms::smProfessorSincronizacao formSincronizacao{Conexao};

 private:
  // A table that a request may name: a user table with the columns idWeb and dtWeb. The names
  // are the catalogue's, which are the only ones ever written into a statement.
  struct TabelaSincronizada {
    std::string tabela, idWeb, dtWeb;
  };
  // The catalogue's table for the name a request gives (letter case aside); raises a refusal
  // when the catalogue has no such user table with both columns.
  TabelaSincronizada tabelaSincronizada(const std::string& nome);
  // The catalogue's name of a column of that table (letter case aside); raises a refusal
  // when the table has no such column.
  std::string campoDaTabela(const TabelaSincronizada& t, const std::string& nome);
  // Stores the web id of one record {"table", "idweb", "field", "id"}; raises on a failure.
  void gravarIdWeb(const json::Value& registro);

  // ==== Attendance (usmProfessorFrequencia.cpp, forms/smProfessorFrequencia) ====
 public:
  static void registerFrequencia(rest::ServerClass& c);
  std::string getTurmaAula(std::string Adata, std::string AidCurso, std::string Aturma, std::string AaulaI,
                           std::string AaulaF, std::string AidFuncionario, std::string AidDisciplina);
  std::string updateTurmaAula(json::Value Data);
  std::string updateFrequencia2(json::Value Data);
  std::string updateFrequencia(json::Value Data);

 protected:
  forms::smProfessorFrequencia formFrequencia{Conexao};

 private:
  // The absence occurrence type (conf id 22), when the setting names an existing type.
  std::optional<int> ocorrenciaDeFalta();
  // Records one posted mark and keeps its absence occurrence in step; the entries for "data".
  json::Value registrarFrequencia(const json::Value& registro, std::optional<int> falta, bool porAnoLetivo);

  // ==== Lesson content and homework diary (usmProfessorConteudo.cpp, forms/smProfessorConteudo) ====
 public:
  static void registerConteudo(rest::ServerClass& c);
  // Lesson content.
  std::string getConteudo(std::string Ausuario, std::string AdataI, std::string AdataF);
  std::string updateBuscaConteudo(json::Value Data);
  std::string UpdateConteudo(json::Value Data);
  std::string UpdateConteudo2(json::Value Data);
  std::string updateDeleteConteudo(json::Value Data);
  // Homework diary.
  std::string getTarefa(std::string Ausuario);
  std::string updateBuscaTarefa(json::Value Data);
  std::string tarefas2022(int usuario);
  std::string updateTarefas2022(json::Value Data);
  std::string updateDeleteTarefa(json::Value Data);
  // Lesson content with homework.
  std::string UpdateConteudoTarefa(json::Value Data);
  std::string UpdateBuscaConteudoTarefa(json::Value Data);
  std::string UpdateBuscaConteudoTarefa2(json::Value Data);
  std::string updateDeleteConteudoTarefa(json::Value Data);

 protected:
  forms::smProfessorConteudo formConteudo{Conexao, conLorvan1};

 private:
  // One diary entry as the app posts it, for one or more classes.
  struct EntradaDoDiario {
    std::optional<std::int64_t> id;  // the key sent; nullopt when blank
    format::TDateTime data = 0;
    std::int64_t idCurso = 0, idDisciplina = 0, usuario = 0;
    std::string conteudo, casa, sala;
  };
  // The entry of a posted object: id, data ("yyyy-mm-dd"), idcurso, iddisciplina, usuario,
  // conteudo, casa, sala; raises when a key is missing or a value is not of its kind.
  static EntradaDoDiario entradaDoDiario(const json::Value& corpo);
  // A row written for one class.
  struct TarefaGravada {
    std::int64_t id = 0;
    bool existia = false;               // an existing row was edited
    std::optional<std::int64_t> idWeb;  // the app's copy key of an edited row (NULL: nullopt)
    std::string turma;
    format::TDateTime agora = 0;        // the time written into dtoperacao and dtcadastro
  };
  // Writes the entry in one transaction, all classes or none: a key of no row gives one new row
  // per class with keys from the generator; an existing key edits that row alone (it keeps the
  // last class). No class: nothing is written.
  std::vector<TarefaGravada> gravarDiario(const EntradaDoDiario& entrada,
                                          const std::vector<std::string>& turmas);
  // Removes a diary entry: its hosted copy first, then the school's row is marked removed; when
  // either step fails neither changes.
  void removerTarefa(std::int64_t id);

  // ==== Grade sheets and grade entry (usmProfessorNotas.cpp, forms/smProfessorNotas) ====
 public:
  static void registerNotas(rest::ServerClass& c);
  // The units open for grade entry, the columns of a unit and the teacher's rights over them.
  std::string getUnidades(std::string idCurso, std::string Disciplina, std::string Turma, std::string usuario);
  std::string getCampos(std::string idCurso, std::string Disciplina, std::string Turma, std::string usuario,
                        std::string und);
  std::string updateCampos(json::Value Data);
  std::string getUsuarioCampo(std::string usuario, std::string idCurso, std::string Turma,
                              std::string idDisciplina);
  // Class grade sheets: one row per student with the stored value of every grade column.
  std::string getNotaTurma(std::string idCurso, std::string Turma, std::string Disciplina, std::string Usuario,
                           std::string Unidade);
  std::string updateNotaTurma(json::Value Data);
  std::string updateCampos2021(json::Value Data);
  // Grade entry: the posted cells grouped by student; each group is computed by the grade engine
  // and stored in a transaction of its own.
  std::string updateNota(json::Value Data);

 protected:
  forms::smProfessorNotas formNotas{Conexao};

 private:
  // One call of grade entry: its column lists, the student group being collected, the answer.
  class LancamentoDeNotas;

  // ==== Report PDFs (usmProfessorRelatorios.cpp, forms/smProfessorRelatorios) ====
 public:
  static void registerRelatorios(rest::ServerClass& c);
  std::string updateImpNota(json::Value Data);
  std::string updateImpConteudo(json::Value Data);
  std::string updateImpTarefa(json::Value Data);
  std::string updateImpComputo(json::Value Data);
  std::string updateImpConteudoTarefa(json::Value Data);
  // While a report walks the students, each student's grades are read afresh; while it walks
  // the course subjects, each one's days of content.
  void QryAlunosNotaAfterScroll(db::DataSet& DataSet);
  void qryCDAfterScroll(db::DataSet& DataSet);

 protected:
  forms::smProfessorRelatorios::Consultas formRelatorios{Conexao};

 private:
  // The Base64 text of the report's PDF; raises a clear failure when the export gave no document.
  std::string pdfEmBase64(report::Report& relatorio);
  // Opens the content or homework query with the posted filter: iddisciplina and idcurso unless
  // "-1", turma, dataI and dataF unless empty (dates in the format settings' short date), usuario.
  void abrirDiario(db::Query& q, const json::Value& corpo);
  // conf id 24 `valor`, or the calendar year when there is none.
  std::string anoOuCalendario();
  std::string anoDoRelatorio;  // the year the content record's days are read for
};

}  // namespace apit8
