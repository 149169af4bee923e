// TsmProfessorFrequencia: attendance. The class roster of a day with the marks recorded, and the
// entry of marks, which for schools that work by school year also keeps the students' absence
// occurrences in step (an absence records one, a presence removes it).
#include "apps/usmProfessorFrequencia.h"

#include <stdexcept>
#include <vector>

#include "platform/db/Transaction.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/Relogio.h"

namespace apit8 {

void TsmProfessorFrequencia::registrar(rest::ServerClass& c) {
  using T = TsmProfessorFrequencia;
  c.method("getTurmaAula", &T::getTurmaAula,
           {"Adata", "AidCurso", "Aturma", "AaulaI", "AaulaF", "AidFuncionario", "AidDisciplina"}, Road::Rest500);
  c.method("updateTurmaAula", &T::updateTurmaAula, {"Data"}, Road::Message400.logged().checkedFirst());
  c.method("updateFrequencia2", &T::updateFrequencia2, {"Data"}, Road::Batch.logged());
  c.method("updateFrequencia", &T::updateFrequencia, {"Data"}, Road::Message400);
}

namespace {

constexpr long long kPresente = 1;
constexpr long long kAusente = 2;

using frame::campo;

// A lesson value the app cannot do without: a NULL one stops the roster with a message that
// says where the school's data is missing.
std::string obrigatorio(db::DataSet& ds, std::string_view nome) {
  const db::Field& f = ds.fieldByName(nome);
  if (f.isNull())
    throw std::runtime_error("Aula sem " + std::string(nome) + " no roteiro da turma (aluno " + campo(ds, "CODIGO") +
                             ", aula " + campo(ds, "AULA") + ")");
  return f.asString();
}

std::string primeiraMaiuscula(const std::string& palavra) {
  std::u32string s = format::Utf8ToU32(palavra);
  if (!s.empty()) s[0] = format::UpperCaseChar(s[0]);
  return format::U32ToUtf8(s);
}

// "Ana Souza, não esteve presente na aula de matemática.": the first and the last word of the
// student's name (one word once; no name at all: the student code), and the subject unless it
// is the attendance pseudo-subject.
std::string textoDaFalta(const std::string& nome, const std::string& disciplina, const std::string& codigo) {
  std::vector<std::string> partes;
  const std::string minusculo = format::LowerCase(nome);
  std::size_t i = 0;
  while (i < minusculo.size()) {
    const std::size_t fim = minusculo.find(' ', i);
    const std::size_t ate = fim == std::string::npos ? minusculo.size() : fim;
    if (ate > i) partes.push_back(minusculo.substr(i, ate - i));
    i = ate + 1;
  }
  std::string texto;
  if (partes.empty())
    texto = format::Trim(codigo);
  else if (partes.size() == 1)
    texto = primeiraMaiuscula(partes.front());
  else
    texto = primeiraMaiuscula(partes.front()) + " " + primeiraMaiuscula(partes.back());
  texto += ", não esteve presente";
  if (format::UpperCase(format::Trim(disciplina)) != "FREQUÊNCIA")
    texto += " na aula de " + format::LowerCase(disciplina) + ".";
  else
    texto += ".";
  return texto;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rosters

Answer TsmProfessorFrequencia::getTurmaAula(std::string Adata, std::string AidCurso, std::string Aturma,
                                            std::string AaulaI, std::string AaulaF, std::string AidFuncionario,
                                            std::string AidDisciplina) {
  db::Query& q = form.qryTurmaAulaFaixa;
  q.open({{"data", Adata},
          {"id_Curso", frame::textoOuNulo(AidCurso)},
          {"Turma", Aturma},
          {"aulaI", frame::textoOuNulo(AaulaI)},
          {"aulaF", frame::textoOuNulo(AaulaF)},
          {"idFuncionario", frame::textoOuNulo(AidFuncionario)},
          {"idDisciplina", frame::textoOuNulo(AidDisciplina)}});
  json::Value lista = json::Value::array();
  for (q.first(); !q.eof(); q.next()) {
    json::Value o = frame::row(q, form.kAlunoDaAula);
    o.add("FOTO", "");
    lista.push(std::move(o));
  }
  return Answer::list(std::move(lista));
}

Answer TsmProfessorFrequencia::updateTurmaAula(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);  // another kind of body is the REST layer's failure
  guard();
  db::Query& q = form.qryTurmaAula;
  q.open({{"data", chave(corpo, "data")},
          {"usuario", chave(corpo, "usuario")},
          {"idcurso", chave(corpo, "idcurso")},
          {"turma", chave(corpo, "turma")}});

  // Consecutive rows of one student form that student's entry.
  json::Value lista = json::Value::array();
  std::optional<std::int64_t> codigo;
  std::string descricao;
  json::Value aulas = json::Value::array();
  auto fecharAluno = [&] {
    json::Value o = json::Value::object();
    o.add("CODIGO", json::Value(*codigo));
    o.add("DESCRICAO", descricao);
    o.add("AULAS", std::move(aulas));
    lista.push(std::move(o));
    aulas = json::Value::array();
  };
  for (q.first(); !q.eof(); q.next()) {
    const std::int64_t esse = q.fieldByName("CODIGO").asLargeInt();
    if (codigo && *codigo != esse) fecharAluno();
    codigo = esse;
    descricao = campo(q, "DESCRICAO");
    json::Value a = json::Value::object();
    for (const char* nome : {"AULA", "HORAI", "HORAF", "TIPO", "IDDISCIPLINA", "DDISCIPLINA"})
      a.add(nome, obrigatorio(q, nome));
    aulas.push(std::move(a));
  }
  if (codigo) fecharAluno();
  return Answer::list(std::move(lista));
}

// ---------------------------------------------------------------------------------------------
// Attendance entry

std::optional<int> TsmProfessorFrequencia::ocorrenciaDeFalta() {
  db::Query& conf22 = conf().qryConf;
  conf22.open({{"id", 22}});
  if (conf22.eof() || conf22.fieldByName("VALOR").isNull()) return std::nullopt;
  // A setting that is no code (blank, a label) names no type, as a code no type has.
  long long codigo = 0;
  if (!format::TryStrToInt(format::Trim(campo(conf22, "VALOR")), codigo)) return std::nullopt;
  db::Query& q = form.qryOcorrenciaFalta;
  q.open({{"codigo", codigo}});
  if (q.eof()) return std::nullopt;
  return q.fieldByName("CODIGO").asInteger();
}

json::Value TsmProfessorFrequencia::registrarFrequencia(const json::Value& registro, std::optional<int> falta,
                                                        bool porAnoLetivo) {
  json::Value entradas = json::Value::array();
  const std::string codigo = chave(registro, "codigo");
  const std::string idCurso = chave(registro, "idcurso");
  const std::string turma = chave(registro, "turma");
  const std::string aula = chave(registro, "aula");
  const std::string idDisciplina = chave(registro, "iddisciplina");
  const std::string tipo = chave(registro, "tipo");
  const std::string usuario = chave(registro, "usuario");
  const std::string data = chave(registro, "data");

  // The mark, committed at once (no transaction is open, so the procedure's call commits by
  // itself): it stays even when its occurrence cannot be kept in step.
  db::StoredProc& sp = form.FDStoredProc;
  sp.prepare();  // the procedure's parameters as the database declares them now
  for (db::Param& p : sp.params()) p.clear();
  sp.paramByName("codigo").setString(codigo);
  sp.paramByName("idcurso").setString(idCurso);
  sp.paramByName("turma").setString(turma);
  sp.paramByName("aula").setString(aula);
  sp.paramByName("iddisciplina").setString(idDisciplina);
  sp.paramByName("tipo").setString(tipo);
  sp.paramByName("usuario").setString(usuario);
  sp.paramByName("data").setString(data);  // read by the service as a date
  sp.execProc();

  if (!porAnoLetivo || !falta) return entradas;

  // The occurrence kept in step, in one transaction: all of its work or none.
  db::Transaction transacao(Conexao);
  db::Query& faltas = form.qryFaltas;
  faltas.open({{"matricula", codigo}, {"data", data}, {"ocorrencia", *falta}, {"idaula", aula}});
  long long t = 0;
  const bool temTipo = format::TryStrToInt(format::Trim(tipo), t);
  if (temTipo && t == kPresente) {
    for (faltas.first(); !faltas.eof(); faltas.next()) {
      form.qryCancelaFalta.execSQL({{"id", faltas.fieldByName("ID").asLargeInt()}});
      const db::Field& idWeb = faltas.fieldByName("IDWEB");
      if (idWeb.isNull()) continue;  // the app's copy never had it
      json::Value o = json::Value::object();
      o.add("id", json::Value(idWeb.asLargeInt()));
      entradas.push(std::move(o));
    }
  } else if (temTipo && t == kAusente && faltas.eof()) {
    const std::string descricao = chave(registro, "descricao");
    const std::string disciplina = chave(registro, "ddisciplina");
    if (!ocorrencias_) ocorrencias_.emplace(Conexao);
    ocorrencias_->gravarOcorrencia({.usuario = usuario,
                                    .ocorrencia = std::to_string(*falta),
                                    .matricula = codigo,
                                    .data = data,
                                    .hora = format::FormatDateTime("hh:nn:ss", relogio::agora()),
                                    .descricao = textoDaFalta(descricao, disciplina, codigo),
                                    .aula = aula});
    entradas.push(ocorrencias_->ocorrenciaLida("dd/mm/yyyy hh:nn:ss"));
  }
  transacao.commit();
  return entradas;
}

Answer TsmProfessorFrequencia::updateFrequencia2(json::Value Data) {
  // Each record's work is committed before its entries are answered, so that after a failure
  // "data" still tells the app what the school now holds.
  lote.totalCount = 0;
  lote.data = json::Value::array();
  const std::optional<int> falta = ocorrenciaDeFalta();
  const bool porAnoLetivo = trabalhaPorAnoLetivo();
  percorrerRegistros(Data, [&](const json::Value& registro) {
    json::Value entradas = registrarFrequencia(registro, falta, porAnoLetivo);
    for (json::Value& e : entradas.items()) lote.data->push(std::move(e));
    lote.totalCount = static_cast<long long>(lote.data->size());
  });
  return Answer::batch(std::move(lote));
}

Answer TsmProfessorFrequencia::updateFrequencia(json::Value Data) {
  // The older entry reads its records and answers success; its marks go through
  // updateFrequencia2.
  percorrerRegistros(Data, [&](const json::Value& registro) {
    for (const char* nome : {"CODIGO", "DATA2", "AULA", "IDCURSO", "IDDISCIPLINA", "TIPO", "USUARIO", "TURMA", "WEB"})
      chave(registro, nome);
  });
  return Answer::result({"RETORNO"}, {"S"});
}

}  // namespace apit8
