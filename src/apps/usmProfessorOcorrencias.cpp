// TsmProfessor: the occurrences teachers record about their students (stored with the flags
// that let the school-administration product review, publish and mail them), the teachers'
// observations, and the daily log of a class.
#include <stdexcept>

#include "apps/usmProfessor.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/uJson.h"

namespace apit8 {

void TsmProfessor::registerOcorrencias(rest::ServerClass& c) {
  c.method("updateAlunoOcorrencia", &TsmProfessor::updateAlunoOcorrencia, {"Data"});
  c.method("updateBuscaOcorrencia", &TsmProfessor::updateBuscaOcorrencia, {"Data"});
  c.method("Ocorrencia2021", &TsmProfessor::Ocorrencia2021, {"usuario"});
  c.method("updateAlunoObs", &TsmProfessor::updateAlunoObs, {"Data"});
  c.method("getAlunoObs", &TsmProfessor::getAlunoObs, {"idAluno", "idCurso", "idDisciplina"});
  c.method("updateDeleteAlunoObs", &TsmProfessor::updateDeleteAlunoObs, {"Data"});
  c.method("getCategoriaCotidiano", &TsmProfessor::getCategoriaCotidiano);
  c.method("getCotidiano", &TsmProfessor::getCotidiano, {"idCurso", "Turma", "Data", "idCategoriaCotidiano"});
}

namespace {

// relator.descricao and alunoocorrencia.relator hold this many characters.
constexpr std::size_t kTamanhoRelator = 30;

std::string campo(db::DataSet& ds, std::string_view nome) { return ds.fieldByName(nome).asString(); }

// A text bound to a typed parameter; a blank one is NULL.
void textoOuNulo(db::Param& p, const std::string& texto) {
  if (format::Trim(texto).empty())
    p.clear();
  else
    p.setString(texto);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Occurrences

int TsmProfessor::gravarOcorrencia(const NovaOcorrencia& nova) {
  forms::smProfessorOcorrencias& f = formOcorrencias;
  const std::int64_t id = Conexao.generatorValue("auto_alunoocorrencia");

  // The reporter is the user's name, cut to what the reporter columns hold.
  f.qryUsuarioNome.close();
  f.qryUsuarioNome.paramByName("codigo").setString(nova.usuario);
  f.qryUsuarioNome.open();
  std::string relator = f.qryUsuarioNome.eof() ? std::string() : campo(f.qryUsuarioNome, "NOME");
  if (format::CodePointLength(relator) > kTamanhoRelator)
    relator = format::TrimRight(format::CodePointSubstr(relator, 0, kTamanhoRelator));

  f.QryRelator.close();
  f.QryRelator.paramByName("descricao").setString(relator);
  f.QryRelator.open();
  std::int64_t idRelator = 0;
  if (!f.QryRelator.eof()) {
    idRelator = f.QryRelator.fieldByName("ID").asLargeInt();
  } else {
    idRelator = Conexao.generatorValue("AUTO_RELATOR");
    f.qryIncRelator.paramByName("id").setInteger(idRelator);
    f.qryIncRelator.paramByName("descricao").setString(relator);
    f.qryIncRelator.execSQL();
  }

  f.QryOcorrencia.close();
  f.QryOcorrencia.paramByName("codigo").setString(nova.ocorrencia);
  f.QryOcorrencia.open();
  if (f.QryOcorrencia.eof())
    throw std::runtime_error("Ocorrência " + format::Trim(nova.ocorrencia) + " não cadastrada");
  const bool revisar = format::Trim(campo(f.QryOcorrencia, "REVISAR")) == "S";

  db::Query& ins = f.QryIncAO;
  ins.params().clearValues();
  ins.paramByName("id").setInteger(id);
  ins.paramByName("matricula").setString(nova.matricula);
  ins.paramByName("ocorrencia").setInteger(f.QryOcorrencia.fieldByName("CODIGO").asLargeInt());
  textoOuNulo(ins.paramByName("data"), nova.data);  // read by the service as a date
  textoOuNulo(ins.paramByName("hora"), nova.hora);
  ins.paramByName("relator").setString(relator);
  ins.paramByName("descricao").setString(nova.descricao);
  ins.paramByName("publica").setString(revisar ? "N" : "S");
  ins.paramByName("usuario").setString(nova.usuario);
  ins.paramByName("idrelator").setInteger(idRelator);
  ins.paramByName("aula").setString(nova.aula);
  ins.execSQL();

  f.QryBuscaAO.close();
  f.QryBuscaAO.paramByName("detalhe").setString("S");
  f.QryBuscaAO.paramByName("id").setInteger(id);
  f.QryBuscaAO.open();
  return static_cast<int>(id);
}

json::Value TsmProfessor::ocorrenciaLida(std::string_view formatoDtCadastro) {
  db::Query& q = formOcorrencias.QryBuscaAO;
  const bool temLinha = q.active() && !q.eof();
  auto texto = [&](std::string_view nome) { return temLinha ? campo(q, nome) : std::string(); };
  json::Value o = json::Value::object();
  o.add("Escola", texto("ESCOLA"));
  o.add("Codigo", texto("CODIGO"));
  o.add("Aluno", texto("ALUNO"));
  o.add("Descricao", texto("DESCRICAO"));
  o.add("Detalhe", texto("DETALHE"));
  o.add("Data", texto("DATA"));
  o.add("Hora", texto("HORA"));
  o.add("Positivo", texto("POSITIVO"));
  o.add("Relator", texto("RELATOR"));
  o.add("Telefone", texto("TELEFONE"));
  o.add("Email", texto("EMAIL"));
  o.add("DtCadastro", format::FormatDateTime(formatoDtCadastro, format::Now()));
  o.add("Publica", texto("REVISAR") == "S" ? "N" : "S");
  return o;
}

std::string TsmProfessor::updateAlunoOcorrencia(json::Value Data) {
  return responderEmLote(LinhaDeLog::Nenhuma, [&](RespostaLote& resposta) {
    // What was stored so far is answered also when a later record fails (each occurrence is
    // committed as it is stored), so that the app can tell which ones reached the school.
    resposta.totalCount = 0;
    resposta.data = json::Value::array();
    percorrerRegistros(Data, [&](const json::Value& registro) {
      const NovaOcorrencia nova{.usuario = chave(registro, "usuario"),
                                .ocorrencia = chave(registro, "ocorrencia"),
                                .matricula = chave(registro, "codigo"),
                                .data = chave(registro, "data"),
                                .hora = chave(registro, "hora"),
                                .descricao = chave(registro, "detalhe"),
                                .aula = "-1"};
      gravarOcorrencia(nova);
      resposta.data->push(ocorrenciaLida("yyyy-mm-dd hh:nn:ss"));
      resposta.totalCount = static_cast<long long>(resposta.data->size());
    });
  });
}

std::string TsmProfessor::updateBuscaOcorrencia(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::string usuario = chave(corpo, "usuario");
  const std::string codigo = chave(corpo, "codigo");
  return TJson::Json().dataSetToString(formOcorrencias.QryBuscaOcorrencia, {"USUARIO", "CODIGO"},
                                       {usuario, codigo});
}

std::string TsmProfessor::Ocorrencia2021(int usuario) {
  db::Query& alunos = formTurmas.QryAlunos2;
  db::Query& ocorrencias = formOcorrencias.QryBuscaOcorrencia;
  alunos.close();
  alunos.paramByName("usuario").setInteger(usuario);
  alunos.open();
  if (alunos.eof()) return TJson::Json().NotFound();

  json::Value lista = json::Value::array();
  for (alunos.first(); !alunos.eof(); alunos.next()) {
    ocorrencias.close();
    ocorrencias.paramByName("usuario").setInteger(usuario);
    ocorrencias.paramByName("codigo").setInteger(alunos.fieldByName("CODIGO").asLargeInt());
    ocorrencias.open();
    json::Value doAluno = json::Value::array();
    for (ocorrencias.first(); !ocorrencias.eof(); ocorrencias.next()) {
      json::Value o = json::Value::object();
      o.add("Id", campo(ocorrencias, "ID"));
      o.add("Data", campo(ocorrencias, "DATA"));
      o.add("Codigo", campo(ocorrencias, "OCORRENCIA"));
      o.add("Descricao", campo(ocorrencias, "DOCORRENCIA"));
      o.add("Detalhe", campo(ocorrencias, "DETALHE"));
      o.add("IdWeb", campo(ocorrencias, "IDWEB"));
      doAluno.push(std::move(o));
    }
    json::Value a = json::Value::object();
    a.add("Codigo", campo(alunos, "CODIGO"));
    a.add("Descricao", campo(alunos, "DESCRICAO"));
    a.add("CTN", campo(alunos, "CTN"));
    a.add("Ocorrencia", textoJson(doAluno));
    lista.push(std::move(a));
  }
  return TJson::Json().listaToString(std::move(lista));
}

// ---------------------------------------------------------------------------------------------
// Observations

std::string TsmProfessor::updateAlunoObs(json::Value Data) {
  return responder400(LinhaDeLog::Nenhuma, [&] {
    const json::Value registro = primeiroRegistro(Data);
    const std::string idFuncionario = chave(registro, "IDFUNCIONARIO");
    const std::string idAluno = chave(registro, "IDALUNO");
    const std::string idCurso = chave(registro, "IDCURSO");
    const std::string idDisciplina = chave(registro, "IDDISCIPLINA");
    const std::string idUsuario = chave(registro, "IDUSUARIO");
    const std::string obs = chave(registro, "OBS");

    const std::int64_t id = Conexao.generatorValue("AUTO_ALUNOOBSERVACAO");
    const std::optional<std::string> ano = anoLetivo().valor;
    db::Query& ins = formOcorrencias.qryIncAlunoObs;
    ins.params().clearValues();
    ins.paramByName("id").setInteger(id);
    textoOuNulo(ins.paramByName("idfuncionario"), idFuncionario);
    if (ano) ins.paramByName("ano").setString(*ano);
    textoOuNulo(ins.paramByName("idaluno"), idAluno);
    textoOuNulo(ins.paramByName("idcurso"), idCurso);
    textoOuNulo(ins.paramByName("iddisciplina"), idDisciplina);
    textoOuNulo(ins.paramByName("idusuario"), idUsuario);
    ins.paramByName("obs").setString(obs);
    ins.execSQL();

    return TJson::Json().dataSetToString(formOcorrencias.qryAlunoObs, {"id", "idAluno", "idCurso", "idDisciplina"},
                                         {std::to_string(id), "-1", "-1", "-1"});
  });
}

std::string TsmProfessor::getAlunoObs(std::string idAluno, std::string idCurso, std::string idDisciplina) {
  return TJson::Json().dataSetToString(formOcorrencias.qryAlunoObs, {"id", "idAluno", "idCurso", "idDisciplina"},
                                       {"-1", idAluno, idCurso, idDisciplina});
}

std::string TsmProfessor::updateDeleteAlunoObs(json::Value Data) {
  return responder400(LinhaDeLog::Nenhuma, [&] {
    const std::string id = chave(primeiroRegistro(Data), "ID");
    db::Query& q = formOcorrencias.qryDelAlunoObs;
    q.paramByName("id").setString(id);
    q.execSQL();  // the row stays, marked deleted
    return TJson::Json().jsonToResult({"RETORNO"}, {id});
  });
}

// ---------------------------------------------------------------------------------------------
// Daily log

std::string TsmProfessor::getCategoriaCotidiano() {
  // Opened here first: a statement that fails does so before the runner would answer it.
  db::Query& q = formOcorrencias.qryCategoriaCotidiano;
  q.close();
  q.open();
  return TJson::Json().dataSetToString(q, {}, {});
}

std::string TsmProfessor::getCotidiano(std::string idCurso, std::string Turma, std::string Data,
                                       std::string idCategoriaCotidiano) {
  return TJson::Json().dataSetToString(formOcorrencias.QryCotidiano,
                                       {"idCurso", "Turma", "Data", "idCategoriaCotidiano"},
                                       {idCurso, Turma, Data, idCategoriaCotidiano});
}

}  // namespace apit8
