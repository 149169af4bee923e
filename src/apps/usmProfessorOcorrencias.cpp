// TsmProfessorOcorrencias: the occurrences teachers record about their students (stored with the
// flags that let the school-administration product review, publish and mail them), the teachers'
// observations, and the daily log of a class.
#include "apps/usmProfessorOcorrencias.h"

#include <optional>
#include <stdexcept>

#include "forms/smProfessorTurmas.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/Relogio.h"

namespace apit8 {

void TsmProfessorOcorrencias::registrar(rest::ServerClass& c) {
  using T = TsmProfessorOcorrencias;
  c.method("updateAlunoOcorrencia", &T::updateAlunoOcorrencia, {"Data"}, Road::Batch);
  c.method("updateBuscaOcorrencia", &T::updateBuscaOcorrencia, {"Data"}, Road::Rest500);
  c.method("Ocorrencia2021", &T::Ocorrencia2021, {"usuario"}, Road::Rest500);
  c.method("updateAlunoObs", &T::updateAlunoObs, {"Data"}, Road::Message400);
  c.method("getAlunoObs", &T::getAlunoObs, {"idAluno", "idCurso", "idDisciplina"}, Road::Rest500);
  c.method("updateDeleteAlunoObs", &T::updateDeleteAlunoObs, {"Data"}, Road::Message400);
  c.method("getCategoriaCotidiano", &T::getCategoriaCotidiano, {}, Road::Rest500);
  c.method("getCotidiano", &T::getCotidiano, {"idCurso", "Turma", "Data", "idCategoriaCotidiano"}, Road::Rest500);
}

namespace {

using frame::campo;

// relator.descricao and alunoocorrencia.relator hold this many characters.
constexpr std::size_t kTamanhoRelator = 30;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Occurrences

int RegistroDeOcorrencias::gravarOcorrencia(const NovaOcorrencia& nova) {
  forms::smProfessorRegistroDeOcorrencias& f = form_;
  const std::int64_t id = conexao_.generatorValue("auto_alunoocorrencia");

  // The reporter is the user's name, cut to what the reporter columns hold.
  f.qryUsuarioNome.open({{"codigo", nova.usuario}});
  std::string relator = f.qryUsuarioNome.eof() ? std::string() : campo(f.qryUsuarioNome, "NOME");
  if (format::CodePointLength(relator) > kTamanhoRelator)
    relator = format::TrimRight(format::CodePointSubstr(relator, 0, kTamanhoRelator));

  f.QryRelator.open({{"descricao", relator}});
  std::int64_t idRelator = 0;
  if (!f.QryRelator.eof()) {
    idRelator = f.QryRelator.fieldByName("ID").asLargeInt();
  } else {
    idRelator = conexao_.generatorValue("AUTO_RELATOR");
    f.qryIncRelator.execSQL({{"id", idRelator}, {"descricao", relator}});
  }

  f.QryOcorrencia.open({{"codigo", nova.ocorrencia}});
  if (f.QryOcorrencia.eof())
    throw std::runtime_error("Ocorrência " + format::Trim(nova.ocorrencia) + " não cadastrada");
  const bool revisar = format::Trim(campo(f.QryOcorrencia, "REVISAR")) == "S";

  f.QryIncAO.execSQL({{"id", id},
                      {"matricula", nova.matricula},
                      {"ocorrencia", f.QryOcorrencia.fieldByName("CODIGO").asLargeInt()},
                      {"data", frame::textoOuNulo(nova.data)},  // read by the service as a date
                      {"hora", frame::textoOuNulo(nova.hora)},
                      {"relator", relator},
                      {"descricao", nova.descricao},
                      {"publica", revisar ? "N" : "S"},
                      {"usuario", nova.usuario},
                      {"idrelator", idRelator},
                      {"aula", nova.aula}});

  f.QryBuscaAO.open({{"detalhe", "S"}, {"id", id}});
  return static_cast<int>(id);
}

json::Value RegistroDeOcorrencias::ocorrenciaLida(std::string_view formatoDtCadastro) {
  db::Query& q = form_.QryBuscaAO;
  json::Value o = frame::row(q, form_.kOcorrenciaLida);  // without a row every field reads ""
  o.add("DtCadastro", format::FormatDateTime(formatoDtCadastro, relogio::agora()));
  o.add("Publica", campo(q, "REVISAR") == "S" ? "N" : "S");
  return o;
}

Answer TsmProfessorOcorrencias::updateAlunoOcorrencia(json::Value Data) {
  // What was stored so far is answered also when a later record fails (each occurrence is
  // committed as it is stored), so that the app can tell which ones reached the school.
  lote.totalCount = 0;
  lote.data = json::Value::array();
  percorrerRegistros(Data, [&](const json::Value& registro) {
    const NovaOcorrencia nova{.usuario = chave(registro, "usuario"),
                              .ocorrencia = chave(registro, "ocorrencia"),
                              .matricula = chave(registro, "codigo"),
                              .data = chave(registro, "data"),
                              .hora = chave(registro, "hora"),
                              .descricao = chave(registro, "detalhe"),
                              .aula = "-1"};
    frame::nomeandoCampos({{"descricao", "detalhe"}}, [&] { ocorrencias.gravarOcorrencia(nova); });
    lote.data->push(ocorrencias.ocorrenciaLida("yyyy-mm-dd hh:nn:ss"));
    lote.totalCount = static_cast<long long>(lote.data->size());
  });
  return Answer::batch(std::move(lote));
}

Answer TsmProfessorOcorrencias::updateBuscaOcorrencia(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::string usuario = chave(corpo, "usuario");
  const std::string codigo = chave(corpo, "codigo");
  return Answer::rows(form.QryBuscaOcorrencia, {{"USUARIO", usuario}, {"CODIGO", codigo}});
}

Answer TsmProfessorOcorrencias::Ocorrencia2021(int usuario) {
  forms::smProfessorTurmas turmas{Conexao};  // the teacher's students are the classes feature's
  db::Query& alunos = turmas.QryAlunos2;
  db::Query& doAluno = form.QryBuscaOcorrencia;
  alunos.open({{"usuario", usuario}});
  if (alunos.eof()) return Answer::notFound();

  json::Value lista = json::Value::array();
  for (alunos.first(); !alunos.eof(); alunos.next()) {
    doAluno.open({{"usuario", usuario}, {"codigo", alunos.fieldByName("CODIGO").asLargeInt()}});
    json::Value a = frame::row(alunos, form.kAlunoDoProfessor);
    a.add("Ocorrencia", textoJson(frame::rows(doAluno, form.kOcorrenciaDoAluno)));
    lista.push(std::move(a));
  }
  return Answer::list(std::move(lista));
}

// ---------------------------------------------------------------------------------------------
// Observations

Answer TsmProfessorOcorrencias::updateAlunoObs(json::Value Data) {
  const json::Value registro = primeiroRegistro(Data);
  const std::string idFuncionario = chave(registro, "IDFUNCIONARIO");
  const std::string idAluno = chave(registro, "IDALUNO");
  const std::string idCurso = chave(registro, "IDCURSO");
  const std::string idDisciplina = chave(registro, "IDDISCIPLINA");
  const std::string idUsuario = chave(registro, "IDUSUARIO");
  const std::string obs = chave(registro, "OBS");

  const std::int64_t id = Conexao.generatorValue("AUTO_ALUNOOBSERVACAO");
  const std::optional<std::string> ano = anoLetivo().valor;
  frame::nomeandoCampos({{"obs", "OBS"}}, [&] {
    form.qryIncAlunoObs.execSQL({{"id", id},
                                 {"idfuncionario", frame::textoOuNulo(idFuncionario)},
                                 {"ano", ano},
                                 {"idaluno", frame::textoOuNulo(idAluno)},
                                 {"idcurso", frame::textoOuNulo(idCurso)},
                                 {"iddisciplina", frame::textoOuNulo(idDisciplina)},
                                 {"idusuario", frame::textoOuNulo(idUsuario)},
                                 {"obs", obs}});
  });

  return Answer::rows(form.qryAlunoObs,
                      {{"id", std::to_string(id)}, {"idAluno", "-1"}, {"idCurso", "-1"}, {"idDisciplina", "-1"}});
}

Answer TsmProfessorOcorrencias::getAlunoObs(std::string idAluno, std::string idCurso, std::string idDisciplina) {
  return Answer::rows(form.qryAlunoObs,
                      {{"id", "-1"}, {"idAluno", idAluno}, {"idCurso", idCurso}, {"idDisciplina", idDisciplina}});
}

Answer TsmProfessorOcorrencias::updateDeleteAlunoObs(json::Value Data) {
  const std::string id = chave(primeiroRegistro(Data), "ID");
  form.qryDelAlunoObs.execSQL({{"id", id}});  // the row stays, marked deleted
  return Answer::result({"RETORNO"}, {id});
}

// ---------------------------------------------------------------------------------------------
// Daily log

Answer TsmProfessorOcorrencias::getCategoriaCotidiano() {
  // Opened here first: a statement that fails does so before the runner would answer it.
  form.qryCategoriaCotidiano.open({});
  return Answer::rows(form.qryCategoriaCotidiano);
}

Answer TsmProfessorOcorrencias::getCotidiano(std::string idCurso, std::string Turma, std::string Data,
                                             std::string idCategoriaCotidiano) {
  return Answer::rows(
      form.QryCotidiano,
      {{"idCurso", idCurso}, {"Turma", Turma}, {"Data", Data}, {"idCategoriaCotidiano", idCategoriaCotidiano}});
}

}  // namespace apit8
