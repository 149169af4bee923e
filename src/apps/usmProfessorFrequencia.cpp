// TsmProfessor: attendance. The class roster of a day with the marks recorded, and the entry of
// marks, which for schools that work by school year also keeps the students' absence
// occurrences in step (an absence records one, a presence removes it).
#include <optional>
#include <stdexcept>
#include <vector>

#include "apps/usmProfessor.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/uJson.h"

namespace apit8 {

void TsmProfessor::registerFrequencia(rest::ServerClass& c) {
  c.method("getTurmaAula", &TsmProfessor::getTurmaAula,
           {"Adata", "AidCurso", "Aturma", "AaulaI", "AaulaF", "AidFuncionario", "AidDisciplina"});
  c.method("updateTurmaAula", &TsmProfessor::updateTurmaAula, {"Data"});
  c.method("updateFrequencia2", &TsmProfessor::updateFrequencia2, {"Data"});
  c.method("updateFrequencia", &TsmProfessor::updateFrequencia, {"Data"});
}

namespace {

constexpr long long kPresente = 1;
constexpr long long kAusente = 2;

std::string campo(db::DataSet& ds, std::string_view nome) { return ds.fieldByName(nome).asString(); }

// A text bound to a typed parameter; a blank one is NULL.
void textoOuNulo(db::Param& p, const std::string& texto) {
  if (format::Trim(texto).empty())
    p.clear();
  else
    p.setString(texto);
}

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

std::string TsmProfessor::getTurmaAula(std::string Adata, std::string AidCurso, std::string Aturma,
                                       std::string AaulaI, std::string AaulaF, std::string AidFuncionario,
                                       std::string AidDisciplina) {
  db::Query& q = formFrequencia.qryTurmaAulaFaixa;
  q.close();
  q.params().clearValues();
  q.paramByName("data").setString(Adata);
  textoOuNulo(q.paramByName("id_Curso"), AidCurso);
  q.paramByName("Turma").setString(Aturma);
  textoOuNulo(q.paramByName("aulaI"), AaulaI);
  textoOuNulo(q.paramByName("aulaF"), AaulaF);
  textoOuNulo(q.paramByName("idFuncionario"), AidFuncionario);
  if (q.params().find("idDisciplina")) textoOuNulo(q.paramByName("idDisciplina"), AidDisciplina);
  q.open();

  json::Value lista = json::Value::array();
  for (q.first(); !q.eof(); q.next()) {
    json::Value o = json::Value::object();
    o.add("CODIGO", campo(q, "Codigo"));
    o.add("DESCRICAO", campo(q, "Descricao"));
    o.add("AULA", campo(q, "Aula"));
    o.add("TIPO", campo(q, "Tipo"));
    o.add("IDDISCIPLINA", campo(q, "IdDisciplina"));
    o.add("FOTO", "");
    lista.push(std::move(o));
  }
  return TJson::Json().listaToString(std::move(lista));
}

std::string TsmProfessor::updateTurmaAula(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);  // another kind of body is the REST layer's failure
  return responder400(LinhaDeLog::Mensagem, [&] {
    const std::string data = chave(corpo, "data");
    const std::string usuario = chave(corpo, "usuario");
    const std::string idCurso = chave(corpo, "idcurso");
    const std::string turma = chave(corpo, "turma");

    db::Query& q = formFrequencia.qryTurmaAula;
    q.close();
    q.params().clearValues();
    q.paramByName("data").setString(data);
    q.paramByName("usuario").setString(usuario);
    q.paramByName("idcurso").setString(idCurso);
    q.paramByName("turma").setString(turma);
    q.open();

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
    return TJson::Json().listaToString(std::move(lista));
  });
}

// ---------------------------------------------------------------------------------------------
// Attendance entry

std::optional<int> TsmProfessor::ocorrenciaDeFalta() {
  qryConf.close();
  qryConf.paramByName("id").setInteger(22);
  qryConf.open();
  if (qryConf.eof() || qryConf.fieldByName("VALOR").isNull()) return std::nullopt;
  // A setting that is no code (blank, a label) names no type, as a code no type has.
  long long codigo = 0;
  if (!format::TryStrToInt(format::Trim(campo(qryConf, "VALOR")), codigo)) return std::nullopt;
  db::Query& q = formFrequencia.qryOcorrenciaFalta;
  q.close();
  q.paramByName("codigo").setInteger(codigo);
  q.open();
  if (q.eof()) return std::nullopt;
  return q.fieldByName("CODIGO").asInteger();
}

json::Value TsmProfessor::registrarFrequencia(const json::Value& registro, std::optional<int> falta,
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

  // The mark, committed at once: it stays even when its occurrence cannot be kept in step.
  db::StoredProc& sp = formFrequencia.FDStoredProc;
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
  Conexao.CommitRetaining();

  if (!porAnoLetivo || !falta) return entradas;

  db::Query& faltas = formFrequencia.qryFaltas;
  faltas.close();
  faltas.paramByName("matricula").setString(codigo);
  faltas.paramByName("data").setString(data);
  faltas.paramByName("ocorrencia").setInteger(*falta);
  faltas.paramByName("idaula").setString(aula);
  faltas.open();

  long long t = 0;
  if (!format::TryStrToInt(format::Trim(tipo), t)) return entradas;
  if (t == kPresente) {
    for (faltas.first(); !faltas.eof(); faltas.next()) {
      db::Query& cancela = formFrequencia.qryCancelaFalta;
      cancela.paramByName("id").setInteger(faltas.fieldByName("ID").asLargeInt());
      cancela.execSQL();
      const db::Field& idWeb = faltas.fieldByName("IDWEB");
      if (idWeb.isNull()) continue;  // the app's copy never had it
      json::Value o = json::Value::object();
      o.add("id", json::Value(idWeb.asLargeInt()));
      entradas.push(std::move(o));
    }
  } else if (t == kAusente && faltas.eof()) {
    const std::string descricao = chave(registro, "descricao");
    const std::string disciplina = chave(registro, "ddisciplina");
    gravarOcorrencia({.usuario = usuario,
                      .ocorrencia = std::to_string(*falta),
                      .matricula = codigo,
                      .data = data,
                      .hora = format::FormatDateTime("hh:nn:ss", format::Now()),
                      .descricao = textoDaFalta(descricao, disciplina, codigo),
                      .aula = aula});
    entradas.push(ocorrenciaLida("dd/mm/yyyy hh:nn:ss"));
  }
  return entradas;
}

std::string TsmProfessor::updateFrequencia2(json::Value Data) {
  return responderEmLote(LinhaDeLog::Mensagem, [&](RespostaLote& resposta) {
    // Each record's work is committed before its entries are answered, so that after a failure
    // "data" still tells the app what the school now holds.
    resposta.totalCount = 0;
    resposta.data = json::Value::array();
    Conexao.StartTransaction();
    try {
      const std::optional<int> falta = ocorrenciaDeFalta();
      const bool porAnoLetivo = trabalhaPorAnoLetivo();
      percorrerRegistros(Data, [&](const json::Value& registro) {
        json::Value entradas = registrarFrequencia(registro, falta, porAnoLetivo);
        Conexao.CommitRetaining();
        for (json::Value& e : entradas.items()) resposta.data->push(std::move(e));
        resposta.totalCount = static_cast<long long>(resposta.data->size());
      });
      Conexao.Commit();
    } catch (const std::exception&) {
      Conexao.Rollback();  // only the failing record's work is still open
      throw;
    }
  });
}

std::string TsmProfessor::updateFrequencia(json::Value Data) {
  return responder400(LinhaDeLog::Nenhuma, [&] {
    // The older entry reads its records and answers success; its marks go through
    // updateFrequencia2.
    percorrerRegistros(Data, [&](const json::Value& registro) {
      for (const char* nome : {"CODIGO", "DATA2", "AULA", "IDCURSO", "IDDISCIPLINA", "TIPO", "USUARIO", "TURMA", "WEB"})
        chave(registro, nome);
    });
    return TJson::Json().jsonToResult({"RETORNO"}, {"S"});
  });
}

}  // namespace apit8
