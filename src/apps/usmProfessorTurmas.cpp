// TsmProfessor: the teacher's courses, classes and subjects, the lessons of a day by the
// timetable, and the students of a class.
#include <stdexcept>

#include "apps/usmProfessor.h"
#include "platform/format/Encoding.h"
#include "shared/uJson.h"
#include "shared/uLog.h"

namespace apit8 {

void TsmProfessor::registerTurmas(rest::ServerClass& c) {
  c.method("getTurmas", &TsmProfessor::getTurmas, {"Ausuario"});
  c.method("getTurmas2021", &TsmProfessor::getTurmas2021, {"usuario"});
  c.method("getCursoDisciplina", &TsmProfessor::getCursoDisciplina, {"Ausuario"});
  c.method("updateCursoDisciplina", &TsmProfessor::updateCursoDisciplina, {"Data"});
  c.method("getAulas", &TsmProfessor::getAulas, {"Ausuario", "Adata"});
  c.method("updateAulas", &TsmProfessor::updateAulas, {"Data"});
  c.method("getAlunoTurma", &TsmProfessor::getAlunoTurma, {"idCurso", "Turma", "Disciplina", "AUsuario"});
  c.method("getAluno", &TsmProfessor::getAluno, {"Acodigo"});
  c.method("updateUsuarioCurso", &TsmProfessor::updateUsuarioCurso, {"Data"});
  c.method("updateUsuarioTurma", &TsmProfessor::updateUsuarioTurma, {"Data"});
  c.method("updateUsuarioDisciplina", &TsmProfessor::updateUsuarioDisciplina, {"Data"});
  c.method("updateAlunos", &TsmProfessor::updateAlunos, {"Data"});
}

namespace {

std::string campo(db::DataSet& ds, std::string_view nome) { return ds.fieldByName(nome).asString(); }

// Opens a query with the request's texts bound as they arrive (a blank text stays a text).
void abrir(db::Query& q, std::initializer_list<std::pair<const char*, std::string>> valores) {
  q.close();
  q.params().clearValues();
  for (const auto& [nome, valor] : valores) q.paramByName(nome).setString(valor);
  q.open();
}

// A text padded on the left with "0" to `n` characters (never cut).
std::string zeros(const std::string& texto, std::size_t n) {
  const std::size_t len = format::CodePointLength(texto);
  return len >= n ? texto : std::string(n - len, '0') + texto;
}

std::string cincoPrimeiros(const std::string& hora) { return format::CodePointSubstr(hora, 0, 5); }

// The date of a lesson list: the first ten characters of the text sent.
std::string dataDaAula(const std::string& data) { return format::CodePointSubstr(data, 0, 10); }

}  // namespace

std::string TsmProfessor::getTurmas(std::string Ausuario) {
  return TJson::Json().dataSetToString(formTurmas.QryTurmas, {"Usuario"}, {Ausuario});
}

std::string TsmProfessor::getTurmas2021(int usuario) {
  return responder400(LinhaDeLog::Nenhuma, [&] {
    json::Value lista = json::Value::array();
    db::Query& turmas = formTurmas.QryTurmas;
    db::Query& disciplinas = formTurmas.qryDiscTurma;
    abrir(turmas, {{"usuario", std::to_string(usuario)}});
    for (turmas.first(); !turmas.eof(); turmas.next()) {
      json::Value discs = json::Value::array();
      abrir(disciplinas, {{"idcurso", campo(turmas, "IDCURSO")}, {"usuario", std::to_string(usuario)}});
      for (disciplinas.first(); !disciplinas.eof(); disciplinas.next()) {
        json::Value d = json::Value::object();
        d.add("Id", campo(disciplinas, "ID"));
        d.add("Codigo", campo(disciplinas, "CODIGO"));
        d.add("Descricao", campo(disciplinas, "DESCRICAO"));
        d.add("UsaNota", campo(disciplinas, "USANOTA"));
        d.add("idCD", campo(disciplinas, "IDCD"));
        d.add("idFcm3", campo(disciplinas, "IDFCM3"));
        d.add("NC", campo(disciplinas, "NC"));
        discs.push(std::move(d));
      }
      json::Value curso = json::Value::object();
      curso.add("Id", campo(turmas, "IDCURSO"));
      curso.add("Codigo", campo(turmas, "CURSO"));
      curso.add("Descricao", campo(turmas, "DCURSO"));
      curso.add("Turno", campo(turmas, "TURNO"));
      curso.add("Ciclo", campo(turmas, "CICLO"));
      curso.add("Serie", campo(turmas, "SERIE"));
      curso.add("Disciplina", textoJson(discs));

      json::Value o = json::Value::object();
      o.add("Turma", campo(turmas, "CURSO") + "-" + campo(turmas, "TURMA"));
      o.add("T", campo(turmas, "TURMA"));
      o.add("Curso", textoJson(curso));
      lista.push(std::move(o));
    }
    return TJson::Json().listaToString(std::move(lista));
  });
}

std::string TsmProfessor::getCursoDisciplina(std::string Ausuario) {
  return TJson::Json().dataSetToString(formTurmas.qryCursoDisciplina, {"usuario"}, {Ausuario});
}

std::string TsmProfessor::updateCursoDisciplina(json::Value Data) {
  return getCursoDisciplina(chave(corpoObjeto(Data), "usuario"));
}

std::string TsmProfessor::getAulas(std::string Ausuario, std::string Adata) {
  // Neither course nor class is bound, so no lesson matches: the list is always empty.
  abrir(formTurmas.qryAulas, {{"usuario", Ausuario}, {"data", dataDaAula(Adata)}});
  return TJson::Json().listaToString(json::Value::array());
}

std::string TsmProfessor::updateAulas(json::Value Data) {
  return responder400(LinhaDeLog::Mensagem, [&] {
    const json::Value& corpo = corpoObjeto(Data);
    const std::string usuario = chave(corpo, "usuario");
    const std::string data = dataDaAula(chave(corpo, "data"));

    json::Value lista = json::Value::array();
    db::Query& cursos = formTurmas.QryUsuarioCurso;
    db::Query& turmas = formTurmas.QryUsuarioTurma;
    db::Query& aulas = formTurmas.qryAulas;
    abrir(cursos, {{"usuario", usuario}});
    for (cursos.first(); !cursos.eof(); cursos.next()) {
      const std::string idCurso = campo(cursos, "ID");
      abrir(turmas, {{"usuario", usuario}, {"idcurso", idCurso}});
      for (turmas.first(); !turmas.eof(); turmas.next()) {
        const std::string turma = campo(turmas, "TURMA");
        abrir(aulas, {{"data", data}, {"usuario", usuario}, {"idcurso", idCurso}, {"turma", turma}});
        if (aulas.eof()) continue;
        json::Value lista_aulas = json::Value::array();
        for (aulas.first(); !aulas.eof(); aulas.next()) {
          json::Value a = json::Value::object();
          a.add("ID", campo(aulas, "AULA"));
          a.add("HORAI", cincoPrimeiros(campo(aulas, "HORAI")));
          a.add("HORAF", cincoPrimeiros(campo(aulas, "HORAF")));
          a.add("IDDISCIPLINA", campo(aulas, "IDDISCIPLINA"));
          a.add("DISCIPLINA", campo(aulas, "DISCIPLINA"));
          a.add("DDISCIPLINA", campo(aulas, "DDISCIPLINA"));
          lista_aulas.push(std::move(a));
        }
        json::Value o = json::Value::object();
        o.add("IDCURSO", idCurso);
        o.add("CURSO", campo(cursos, "CODIGO"));
        o.add("DCURSO", campo(cursos, "DESCRICAO"));
        o.add("TURMA", turma);
        o.add("TURNO", campo(cursos, "TURNO"));
        o.add("AULAS", std::move(lista_aulas));
        lista.push(std::move(o));
      }
    }
    return TJson::Json().listaToString(std::move(lista));
  });
}

std::string TsmProfessor::getAlunoTurma(std::string idCurso, std::string Turma, std::string Disciplina,
                                        std::string AUsuario) {
  return TJson::Json().dataSetToString(formTurmas.qryAlunos, {"IDCURSO", "TURMA", "DISCIPLINA", "USUARIO"},
                                       {idCurso, Turma, Disciplina, AUsuario});
}

std::string TsmProfessor::getAluno(std::string Acodigo) {
  db::Query& q = formTurmas.qryAlunoLetivo;
  abrir(q, {{"codigo", Acodigo}});
  std::string descricao, ctn;
  if (!q.eof()) {
    q.first();
    descricao = campo(q, "DESCRICAO");
    ctn = "(" + campo(q, "CURSO") + "-" + campo(q, "TURMA") + "-" + zeros(campo(q, "NRO"), 3) + "): " +
          zeros(campo(q, "CODIGO"), 6);
  }
  json::Value o = json::Value::object();
  o.add("CODIGO", Acodigo);
  o.add("DESCRICAO", descricao);
  o.add("CTN", ctn);
  o.add("FOTO", "");
  json::Value lista = json::Value::array();
  lista.push(std::move(o));
  return TJson::Json().listaToString(std::move(lista));
}

std::string TsmProfessor::updateUsuarioCurso(json::Value Data) {
  const std::string usuario = chave(corpoObjeto(Data), "usuario");
  json::Value lista = json::Value::array();
  db::Query& cursos = formTurmas.QryUsuarioCurso;
  db::Query& turmas = formTurmas.QryUsuarioTurma;
  db::Query& disciplinas = formTurmas.QryUsuarioDisciplina;
  abrir(cursos, {{"usuario", usuario}});
  for (cursos.first(); !cursos.eof(); cursos.next()) {
    const std::string idCurso = campo(cursos, "ID");
    json::Value listaTurmas = json::Value::array();
    abrir(turmas, {{"usuario", usuario}, {"idcurso", idCurso}});
    for (turmas.first(); !turmas.eof(); turmas.next()) {
      json::Value t = json::Value::object();
      t.add("CODIGO", campo(turmas, "TURMA"));
      listaTurmas.push(std::move(t));
    }
    json::Value listaDisciplinas = json::Value::array();
    abrir(disciplinas, {{"usuario", usuario}, {"idcurso", idCurso}});
    for (disciplinas.first(); !disciplinas.eof(); disciplinas.next()) {
      json::Value d = json::Value::object();
      d.add("ID", campo(disciplinas, "ID"));
      d.add("CODIGO", campo(disciplinas, "CODIGO"));
      d.add("DESCRICAO", campo(disciplinas, "DESCRICAO"));
      listaDisciplinas.push(std::move(d));
    }
    json::Value o = json::Value::object();
    o.add("ID", idCurso);
    o.add("CODIGO", campo(cursos, "CODIGO"));
    o.add("DESCRICAO", campo(cursos, "DESCRICAO"));
    o.add("TURMA", textoJson(listaTurmas));
    o.add("DISCIPLINA", textoJson(listaDisciplinas));
    lista.push(std::move(o));
  }
  return TJson::Json().listaToString(std::move(lista));
}

std::string TsmProfessor::updateUsuarioTurma(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::string usuario = chave(corpo, "usuario");
  const std::string idCurso = chave(corpo, "idcurso");
  return TJson::Json().dataSetToString(formTurmas.QryUsuarioTurma, {"USUARIO", "IDCURSO"}, {usuario, idCurso});
}

std::string TsmProfessor::updateUsuarioDisciplina(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::string usuario = chave(corpo, "usuario");
  const std::string idCurso = chave(corpo, "idcurso");
  return TJson::Json().dataSetToString(formTurmas.QryUsuarioDisciplina, {"USUARIO", "IDCURSO"},
                                       {usuario, idCurso});
}

std::string TsmProfessor::updateAlunos(json::Value Data) {
  return TJson::Json().dataSetToString(formTurmas.QryAlunos2, {"USUARIO"}, {chave(corpoObjeto(Data), "usuario")});
}

}  // namespace apit8
