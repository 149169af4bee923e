// TsmProfessor: the teachers' report PDFs (grades of a class, lesson content, homework, lesson
// count, content record), answered as Base64 text.
#include <map>
#include <stdexcept>
#include <vector>

#include "apps/usmProfessor.h"
#include "platform/format/Encoding.h"
#include "shared/uDados.h"
#include "shared/uJson.h"
#include "shared/uPDF.h"

namespace apit8 {

namespace rel = forms::smProfessorRelatorios;

void TsmProfessor::registerRelatorios(rest::ServerClass& c) {
  c.method("updateImpNota", &TsmProfessor::updateImpNota, {"Data"});
  c.method("updateImpConteudo", &TsmProfessor::updateImpConteudo, {"Data"});
  c.method("updateImpTarefa", &TsmProfessor::updateImpTarefa, {"Data"});
  c.method("updateImpComputo", &TsmProfessor::updateImpComputo, {"Data"});
  c.method("updateImpConteudoTarefa", &TsmProfessor::updateImpConteudoTarefa, {"Data"});
}

namespace {

const char* const kSemAvaliacao = "Selecione no mínimo uma avaliação.";

std::string maiusculas(const std::string& s) { return format::UpperCase(format::Trim(s)); }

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

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared steps

std::string TsmProfessor::pdfEmBase64(report::Report& relatorio) {
  std::unique_ptr<std::stringstream> pdf = TPDF::PDF().getStream(relatorio);
  // TPDF has written the reason to the log.
  if (!pdf || pdf->str().empty())
    throw std::runtime_error("Não foi possível gerar o PDF do relatório (" + relatorio.name +
                             "); o motivo está no log do serviço.");
  return TDados::Dados().saveToBase64(*pdf);
}

std::string TsmProfessor::anoOuCalendario() {
  AnoLetivo ano = anoLetivo();
  if (ano.valor && !format::Trim(*ano.valor).empty()) return format::Trim(*ano.valor);
  int y, m, d;
  format::DecodeDate(format::Today(), y, m, d);
  return std::to_string(y);
}

void TsmProfessor::abrirDiario(db::Query& q, const json::Value& corpo) {
  const std::string iddisciplina = chave(corpo, "iddisciplina");
  const std::string idcurso = chave(corpo, "idcurso");
  const std::string turma = chave(corpo, "turma");
  const std::string dataI = chave(corpo, "dataI");
  const std::string dataF = chave(corpo, "dataF");
  const std::string usuario = chave(corpo, "usuario");
  q.close();
  q.params().clearValues();
  if (iddisciplina != "-1") q.paramByName("iddisciplina").setString(iddisciplina);
  if (idcurso != "-1") q.paramByName("idcurso").setString(idcurso);
  if (!turma.empty()) q.paramByName("turma").setString(turma);
  if (!dataI.empty()) q.paramByName("datai").setDateTime(format::StrToDate(dataI));
  if (!dataF.empty()) q.paramByName("dataf").setDateTime(format::StrToDate(dataF));
  q.paramByName("usuario").setString(usuario);
  q.open();
}

// ---------------------------------------------------------------------------------------------
// Scroll handlers

void TsmProfessor::QryAlunosNotaAfterScroll(db::DataSet& DataSet) {
  db::Query& notas = formRelatorios.QryNotas;
  if (!notas.params().find("codigo")) return;
  notas.close();
  notas.paramByName("Codigo").setString(DataSet.fieldByName("CODIGO").asString());
  notas.paramByName("Disciplina").setString(DataSet.fieldByName("DISCIPLINA").asString());
  notas.open();
}

void TsmProfessor::qryCDAfterScroll(db::DataSet& DataSet) {
  db::Query& dias = formRelatorios.cdsAcompPed;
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

std::string TsmProfessor::updateImpNota(json::Value Data) {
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

  return responder400(LinhaDeLog::Nenhuma, [&] {
    if (escolhidas.empty()) throw std::invalid_argument(kSemAvaliacao);
    rel::Consultas& f = formRelatorios;

    // A chosen column must be a grade column of apelidodocampo and a column of table nota; the
    // statement names it only as the catalogue does.
    std::map<std::string, std::string> avaliacoes;  // upper-case name -> stored name
    f.qryAvaliacoes.close();
    f.qryAvaliacoes.open();
    for (f.qryAvaliacoes.first(); !f.qryAvaliacoes.eof(); f.qryAvaliacoes.next()) {
      const std::string campo = f.qryAvaliacoes.fieldByName("CAMPO").asString();
      avaliacoes.emplace(maiusculas(campo), campo);
    }
    std::map<std::string, std::string> colunasDaNota;  // upper-case name -> the catalogue's
    f.qryColunasDaNota.close();
    f.qryColunasDaNota.open();
    for (f.qryColunasDaNota.first(); !f.qryColunasDaNota.eof(); f.qryColunasDaNota.next()) {
      const std::string coluna = f.qryColunasDaNota.fieldByName("CAMPO").asString();
      colunasDaNota.emplace(maiusculas(coluna), coluna);
    }

    std::map<std::string, Escolhida> porCampo;  // stored name -> the first element that chose it
    for (const Escolhida& e : escolhidas) {
      const std::string nome = maiusculas(e.campo);
      auto a = avaliacoes.find(nome);
      auto c = colunasDaNota.find(nome);
      if (a == avaliacoes.end() || c == colunasDaNota.end())
        throw std::invalid_argument("A avaliação \"" + e.campo + "\" não é uma coluna de notas.");
      porCampo.emplace(a->second, Escolhida{c->second, e.idCurso});
    }

    // Captions: the active, visible columns among those chosen, in the order they were posted.
    f.qryCol.setSQL(rel::Consultas::sqlCol(
        escolhidas.size(), legendasDoCurso ? rel::Consultas::Legendas::DoCurso : rel::Consultas::Legendas::DaColuna));
    for (std::size_t i = 0; i < escolhidas.size(); ++i)
      f.qryCol.paramByName("campo" + std::to_string(i))
          .setString(avaliacoes.at(maiusculas(escolhidas[i].campo)));
    if (legendasDoCurso) f.qryCol.paramByName("idcurso").setString(idCurso);
    f.qryCol.open();

    // Grades: the same columns in the same order, so that captions and grades line up.
    std::vector<std::string> colunas, cursos;
    for (f.qryCol.first(); !f.qryCol.eof(); f.qryCol.next()) {
      const Escolhida& e = porCampo.at(f.qryCol.fieldByName("CAMPO").asString());
      colunas.push_back(e.campo);
      cursos.push_back(e.idCurso);
    }
    if (colunas.empty()) throw std::invalid_argument(kSemAvaliacao);
    const auto filtro = trabalhaPorAnoLetivo() ? rel::Consultas::FiltroDaNota::AnoLetivo
                                               : rel::Consultas::FiltroDaNota::Curso;
    f.QryNotas.setSQL(rel::Consultas::sqlNotas(colunas, filtro));
    if (filtro == rel::Consultas::FiltroDaNota::Curso)
      for (std::size_t i = 0; i < cursos.size(); ++i) {
        const std::string nome = "idcurso" + std::to_string(i);
        f.QryNotas.declare(nome, db::ParamType::Integer);
        f.QryNotas.paramByName(nome).setString(cursos[i]);
      }

    db::Query& alunos = f.QryAlunosNota;
    alunos.close();
    alunos.params().clearValues();
    alunos.paramByName("idCurso").setString(idCurso);
    alunos.paramByName("Turma").setString(turma);
    alunos.paramByName("Usuario").setString(usuario);
    alunos.paramByName("iddisciplina").setString(idDisciplina);
    alunos.open();

    db::Query& cab = f.QryRelCab;
    cab.close();
    cab.params().clearValues();
    cab.paramByName("Turma").setString(turma);
    cab.paramByName("idCurso").setString(idCurso);
    cab.paramByName("Disciplina").setString(disciplina);
    cab.paramByName("Usuario").setString(usuario);
    cab.open();

    report::Report r = rel::frp();
    const int n = static_cast<int>(colunas.size());
    r.dataBand("mdCol").columns = n;
    r.dataBand("mdNota").columns = n;
    r.bind("fdbRelCab", cab);
    r.bind("fdbCol", f.qryCol);
    r.bind("fdbAlunos", alunos, [this](db::DataSet& ds) { QryAlunosNotaAfterScroll(ds); });
    r.bind("fdbNotas", f.QryNotas);
    return TJson::Json().jsonToResult({"RETORNO"}, {pdfEmBase64(r)});
  });
}

// ---------------------------------------------------------------------------------------------
// Lesson content and homework

std::string TsmProfessor::updateImpConteudo(json::Value Data) {
  db::Query& q = formRelatorios.QryRelAcompPed;
  abrirDiario(q, corpoObjeto(Data));
  report::Report r = rel::frpConteudo();
  r.bind("QryRelAcompPed", q);
  return responder400(LinhaDeLog::Nenhuma, [&] {
    json::Value o = objetoCom("RETORNO", pdfEmBase64(r));
    return TJson::Json().OkRequest(&o);
  });
}

std::string TsmProfessor::updateImpTarefa(json::Value Data) {
  db::Query& q = formRelatorios.QryRelTarefa;
  abrirDiario(q, corpoObjeto(Data));
  report::Report r = rel::frpTarefa();
  r.bind("fdbRelTarefa", q);
  return responder400(LinhaDeLog::Nenhuma, [&] {
    json::Value o = objetoCom("RETORNO", pdfEmBase64(r));
    return TJson::Json().OkRequest(&o);
  });
}

// ---------------------------------------------------------------------------------------------
// Lesson count and content record

std::string TsmProfessor::updateImpComputo(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::string idCurso = chave(corpo, "idcurso");
  const std::string turma = chave(corpo, "turma");
  const std::string idDisciplina = chave(corpo, "iddisciplina");
  return responder400(LinhaDeLog::Nenhuma, [&] {
    db::Query& q = formRelatorios.qryComputo;
    q.close();
    q.params().clearValues();
    q.paramByName("idCurso").setString(idCurso);
    q.paramByName("turma").setString(turma);
    q.paramByName("iddisciplina").setString(idDisciplina);
    q.open();
    report::Report r = rel::frpComputo();
    r.bind("fdbComputo", q);
    json::Value o = objetoCom("PDF", pdfEmBase64(r));
    return TJson::Json().Ok(&o);
  });
}

std::string TsmProfessor::updateImpConteudoTarefa(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::string idCurso = chave(corpo, "idcurso");
  const std::string turma = chave(corpo, "turma");
  const std::string idDisciplina = chave(corpo, "iddisciplina");
  const std::string usuario = chave(corpo, "usuario");
  return responder400(LinhaDeLog::Nenhuma, [&] {
    anoDoRelatorio = anoOuCalendario();
    rel::Consultas& f = formRelatorios;

    db::Query& dias = f.cdsAcompPed;
    dias.close();
    dias.params().clearValues();
    // The school year's text as the content procedure takes it (NULL without one).
    if (std::optional<std::string> ano = anoLetivo().valor) dias.paramByName("ano").setString(*ano);

    db::Query& q = f.qryCD;
    q.close();
    q.params().clearValues();
    q.paramByName("idCurso").setString(idCurso);
    q.paramByName("Turma").setString(turma);
    // "-1" or nothing: every subject of the course.
    if (idDisciplina != "-1" && !format::Trim(idDisciplina).empty())
      q.paramByName("iddisciplina").setString(idDisciplina);
    q.paramByName("usuario").setString(usuario);
    q.paramByName("Ano").setString(anoDoRelatorio);
    q.paramByName("dataI").setDateTime(inicioDoAno(anoDoRelatorio));
    q.paramByName("dataF").setDateTime(fimDoAno(anoDoRelatorio));
    q.open();

    report::Report r = rel::frpConteudoTarefa();
    r.get<report::Text>("memAss1").text = "ASSINATURA DO PROFESSOR";
    r.get<report::Text>("memAss2").text = "ASSINATURA DA DIREÇÃO";
    r.get<report::Text>("memTitulo").text = "REGISTRO DOS CONTEÚDOS E TAREFAS";
    // Each day shows its date, its weekday and its number of lessons.
    r.get<report::Text>("memDATA").text += "\n[fdbAcompPed.RAULAS]";
    r.bind("fdbCD", q, [this](db::DataSet& ds) { qryCDAfterScroll(ds); });
    r.bind("fdbAcompPed", dias);
    json::Value o = objetoCom("PDF", pdfEmBase64(r));
    return TJson::Json().Ok(&o);
  });
}

}  // namespace apit8
