// TsmProfessorRelatorios: the teachers' report PDFs (grades of a class, lesson content, homework,
// lesson count, content record), answered as Base64 text.
#include "apps/usmProfessorRelatorios.h"

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/format/Encoding.h"
#include "shared/Relogio.h"
#include "shared/uDados.h"
#include "shared/uPDF.h"

namespace apit8 {

namespace rel = forms::smProfessorRelatorios;

void TsmProfessorRelatorios::registrar(rest::ServerClass& c) {
  using T = TsmProfessorRelatorios;
  c.method("updateImpNota", &T::updateImpNota, {"Data"}, Road::Message400.checkedFirst());
  c.method("updateImpConteudo", &T::updateImpConteudo, {"Data"}, Road::Message400.checkedFirst());
  c.method("updateImpTarefa", &T::updateImpTarefa, {"Data"}, Road::Message400.checkedFirst());
  c.method("updateImpComputo", &T::updateImpComputo, {"Data"}, Road::Message400.checkedFirst());
  c.method("updateImpConteudoTarefa", &T::updateImpConteudoTarefa, {"Data"}, Road::Message400.checkedFirst());
}

namespace {

const char* const kSemAvaliacao = "Selecione no mínimo uma avaliação.";

json::Value objetoCom(const char* nome, std::string valor) {
  json::Value o = json::Value::object();
  o.add(nome, std::move(valor));
  return o;
}

// 1 January and 31 December of a four-digit year.
format::TDateTime inicioDoAno(const std::string& ano) {
  return format::EncodeDate(static_cast<int>(format::StrToInt(ano)), 1, 1);
}
format::TDateTime fimDoAno(const std::string& ano) {
  return format::EncodeDate(static_cast<int>(format::StrToInt(ano)), 12, 31);
}

// A posted filter value, NULL (every row) when it is the value that means "any".
db::Value filtro(const std::string& valor, std::string_view qualquer) {
  return valor == qualquer ? db::Value() : db::Value(valor);
}
// A posted date in the short date format, NULL when empty.
db::Value dataOuNula(const std::string& data) {
  return data.empty() ? db::Value() : db::Value::dateTime(format::StrToDate(data));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared steps

std::string TsmProfessorRelatorios::pdfEmBase64(report::Report& relatorio) {
  std::unique_ptr<std::stringstream> pdf = TPDF::PDF().getStream(relatorio);
  // TPDF has written the reason to the log.
  if (!pdf || pdf->str().empty())
    throw std::runtime_error("Não foi possível gerar o PDF do relatório (" + relatorio.name +
                             "); o motivo está no log do serviço.");
  return TDados::Dados().saveToBase64(*pdf);
}

std::string TsmProfessorRelatorios::anoOuCalendario() {
  AnoLetivo ano = anoLetivo();
  if (ano.valor && !format::Trim(*ano.valor).empty()) return format::Trim(*ano.valor);
  int y, m, d;
  format::DecodeDate(relogio::hoje(), y, m, d);
  return std::to_string(y);
}

void TsmProfessorRelatorios::abrirDiario(db::Query& q, const json::Value& corpo) {
  const std::string iddisciplina = chave(corpo, "iddisciplina");
  const std::string idcurso = chave(corpo, "idcurso");
  const std::string turma = chave(corpo, "turma");
  const std::string dataI = chave(corpo, "dataI");
  const std::string dataF = chave(corpo, "dataF");
  const std::string usuario = chave(corpo, "usuario");
  q.open({{"iddisciplina", filtro(iddisciplina, "-1")},
          {"idcurso", filtro(idcurso, "-1")},
          {"turma", filtro(turma, "")},
          {"datai", dataOuNula(dataI)},
          {"dataf", dataOuNula(dataF)},
          {"usuario", usuario}});
}

// ---------------------------------------------------------------------------------------------
// Scroll handlers

void TsmProfessorRelatorios::QryAlunosNotaAfterScroll(db::DataSet& DataSet) {
  db::Query& notas = form.QryNotas;
  if (!notas.params().find("codigo")) return;
  // Only the student's parameters change: the columns' courses stay bound.
  notas.close();
  notas.paramByName("Codigo").setString(DataSet.fieldByName("CODIGO").asString());
  notas.paramByName("Disciplina").setString(DataSet.fieldByName("DISCIPLINA").asString());
  notas.open();
}

void TsmProfessorRelatorios::qryCDAfterScroll(db::DataSet& DataSet) {
  db::Query& dias = form.cdsAcompPed;
  // The school year bound before the walk stays.
  dias.close();
  dias.paramByName("idCurso").setString(DataSet.fieldByName("IDCURSO").asString());
  dias.paramByName("iddisciplina").setString(DataSet.fieldByName("IDDISCIPLINA").asString());
  dias.paramByName("turma").setString(format::Trim(DataSet.fieldByName("TURMA").asString()));
  dias.paramByName("dataI").setDateTime(inicioDoAno(anoDoRelatorio));
  dias.paramByName("dataF").setDateTime(fimDoAno(anoDoRelatorio));
  dias.open();
}

// ---------------------------------------------------------------------------------------------
// Grades of a class

Answer TsmProfessorRelatorios::updateImpNota(json::Value Data) {
  // The chosen columns in the posted order, and the element that closes the list.
  struct Escolhida {
    std::string campo, idCurso;
  };
  std::vector<Escolhida> escolhidas;
  std::optional<json::Value> ultimo;
  percorrerRegistros(Data, [&](const json::Value& registro) {
    escolhidas.push_back({chave(registro, "CAMPO"), chave(registro, "IDCURSO")});
    ultimo = registro;
  });
  // The class, the teacher and the subject come with the last element.
  std::string idCurso, turma, usuario, idDisciplina, disciplina;
  bool legendasDoCurso = false;
  if (ultimo) {
    idCurso = chave(*ultimo, "IDCURSO");
    turma = chave(*ultimo, "TURMA");
    usuario = chave(*ultimo, "USUARIO");
    idDisciplina = chave(*ultimo, "IDDISCIPLINA");
    disciplina = chave(*ultimo, "DISCIPLINA");
    legendasDoCurso = chaveOpcional(*ultimo, "IDFCM").has_value();
  }

  guard();
  if (escolhidas.empty()) throw Refusal(kSemAvaliacao);
  rel::Consultas& f = form;

  // A chosen column must be a grade column of apelidodocampo and a column of table nota; the
  // statement names it only as the catalogue does.
  const CatalogoDeNotas& catalogo = catalogoDeNotas();
  std::map<std::string, Escolhida> porCampo;  // stored name -> the first element that chose it
  std::vector<std::string> nomesGuardados;    // the stored name of each chosen column, in order
  for (const Escolhida& e : escolhidas) {
    const std::string k = CatalogoDeNotas::chaveDe(e.campo);
    auto a = catalogo.avaliacoes.find(k);
    auto c = catalogo.tabela.find(k);
    if (a == catalogo.avaliacoes.end() || c == catalogo.tabela.end())
      throw Refusal("A avaliação \"" + e.campo + "\" não é uma coluna de notas.");
    porCampo.emplace(a->second, Escolhida{c->second, e.idCurso});
    nomesGuardados.push_back(a->second);
  }

  // Captions: the active, visible columns among those chosen, in the order they were posted.
  f.qryCol.setSQL(rel::Consultas::sqlCol(
      escolhidas.size(), legendasDoCurso ? rel::Consultas::Legendas::DoCurso : rel::Consultas::Legendas::DaColuna));
  for (std::size_t i = 0; i < nomesGuardados.size(); ++i)
    f.qryCol.paramByName("campo" + std::to_string(i)).setString(nomesGuardados[i]);
  if (legendasDoCurso) f.qryCol.paramByName("idcurso").setString(idCurso);
  f.qryCol.open();

  // Grades: the same columns in the same order, so that captions and grades line up.
  std::vector<std::string> colunas, cursos;
  for (f.qryCol.first(); !f.qryCol.eof(); f.qryCol.next()) {
    const Escolhida& e = porCampo.at(frame::campo(f.qryCol, "CAMPO"));
    colunas.push_back(e.campo);
    cursos.push_back(e.idCurso);
  }
  if (colunas.empty()) throw Refusal(kSemAvaliacao);
  const auto filtroDaNota =
      trabalhaPorAnoLetivo() ? rel::Consultas::FiltroDaNota::AnoLetivo : rel::Consultas::FiltroDaNota::Curso;
  f.QryNotas.setSQL(rel::Consultas::sqlNotas(colunas, filtroDaNota));
  if (filtroDaNota == rel::Consultas::FiltroDaNota::Curso)
    for (std::size_t i = 0; i < cursos.size(); ++i) {
      const std::string nome = "idcurso" + std::to_string(i);
      f.QryNotas.declare(nome, db::ParamType::Integer);
      f.QryNotas.paramByName(nome).setString(cursos[i]);
    }

  f.QryAlunosNota.open({{"idCurso", idCurso}, {"Turma", turma}, {"Usuario", usuario}, {"iddisciplina", idDisciplina}});
  f.QryRelCab.open({{"Turma", turma}, {"idCurso", idCurso}, {"Disciplina", disciplina}, {"Usuario", usuario}});

  report::Report r = rel::frp();
  const int n = static_cast<int>(colunas.size());
  r.dataBand("mdCol").columns = n;
  r.dataBand("mdNota").columns = n;
  r.bind("fdbRelCab", f.QryRelCab);
  r.bind("fdbCol", f.qryCol);
  r.bind("fdbAlunos", f.QryAlunosNota, [this](db::DataSet& ds) { QryAlunosNotaAfterScroll(ds); });
  r.bind("fdbNotas", f.QryNotas);
  return Answer::result({"RETORNO"}, {pdfEmBase64(r)});
}

// ---------------------------------------------------------------------------------------------
// Lesson content and homework

Answer TsmProfessorRelatorios::updateImpConteudo(json::Value Data) {
  db::Query& q = form.QryRelAcompPed;
  abrirDiario(q, corpoObjeto(Data));
  report::Report r = rel::frpConteudo();
  r.bind("QryRelAcompPed", q);
  guard();
  return Answer::okRequest(objetoCom("RETORNO", pdfEmBase64(r)));
}

Answer TsmProfessorRelatorios::updateImpTarefa(json::Value Data) {
  db::Query& q = form.QryRelTarefa;
  abrirDiario(q, corpoObjeto(Data));
  report::Report r = rel::frpTarefa();
  r.bind("fdbRelTarefa", q);
  guard();
  return Answer::okRequest(objetoCom("RETORNO", pdfEmBase64(r)));
}

// ---------------------------------------------------------------------------------------------
// Lesson count and content record

Answer TsmProfessorRelatorios::updateImpComputo(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::string idCurso = chave(corpo, "idcurso");
  const std::string turma = chave(corpo, "turma");
  const std::string idDisciplina = chave(corpo, "iddisciplina");
  guard();
  db::Query& q = form.qryComputo;
  q.open({{"idCurso", idCurso}, {"turma", turma}, {"iddisciplina", idDisciplina}});
  report::Report r = rel::frpComputo();
  r.bind("fdbComputo", q);
  return Answer::object(objetoCom("PDF", pdfEmBase64(r)));
}

Answer TsmProfessorRelatorios::updateImpConteudoTarefa(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::string idCurso = chave(corpo, "idcurso");
  const std::string turma = chave(corpo, "turma");
  const std::string idDisciplina = chave(corpo, "iddisciplina");
  const std::string usuario = chave(corpo, "usuario");
  guard();
  anoDoRelatorio = anoOuCalendario();

  // The school year's text as the content procedure takes it (NULL without one); the walk over
  // the course subjects binds the rest (qryCDAfterScroll).
  db::Query& dias = form.cdsAcompPed;
  dias.close();
  dias.params().clearValues();
  if (std::optional<std::string> ano = anoLetivo().valor) dias.paramByName("ano").setString(*ano);

  // "-1" or nothing: every subject of the course.
  const bool todas = idDisciplina == "-1" || format::Trim(idDisciplina).empty();
  db::Query& q = form.qryCD;
  q.open({{"idCurso", idCurso},
          {"Turma", turma},
          {"iddisciplina", todas ? db::Value() : db::Value(idDisciplina)},
          {"usuario", usuario},
          {"Ano", anoDoRelatorio},
          {"dataI", db::Value::dateTime(inicioDoAno(anoDoRelatorio))},
          {"dataF", db::Value::dateTime(fimDoAno(anoDoRelatorio))}});

  report::Report r = rel::frpConteudoTarefa();
  r.get<report::Text>("memAss1").text = "ASSINATURA DO PROFESSOR";
  r.get<report::Text>("memAss2").text = "ASSINATURA DA DIREÇÃO";
  r.get<report::Text>("memTitulo").text = "REGISTRO DOS CONTEÚDOS E TAREFAS";
  // Each day shows its date, its weekday and its number of lessons.
  r.get<report::Text>("memDATA").text += "\n[fdbAcompPed.RAULAS]";
  r.bind("fdbCD", q, [this](db::DataSet& ds) { qryCDAfterScroll(ds); });
  r.bind("fdbAcompPed", dias);
  return Answer::object(objetoCom("PDF", pdfEmBase64(r)));
}

}  // namespace apit8
