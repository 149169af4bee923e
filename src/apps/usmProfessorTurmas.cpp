// TsmProfessorTurmas: the teacher's courses, classes and subjects, the lessons of a day by the
// timetable, and the students of a class.
#include "apps/usmProfessorTurmas.h"

#include "platform/format/Encoding.h"

namespace apit8 {

void TsmProfessorTurmas::registrar(rest::ServerClass& c) {
  using T = TsmProfessorTurmas;
  c.method("getTurmas", &T::getTurmas, {"Ausuario"}, Road::Rest500);
  c.method("getTurmas2021", &T::getTurmas2021, {"usuario"}, Road::Message400);
  c.method("getCursoDisciplina", &T::getCursoDisciplina, {"Ausuario"}, Road::Rest500);
  c.method("updateCursoDisciplina", &T::updateCursoDisciplina, {"Data"}, Road::Rest500);
  c.method("getAulas", &T::getAulas, {"Ausuario", "Adata"}, Road::Rest500);
  c.method("updateAulas", &T::updateAulas, {"Data"}, Road::Message400.logged());
  c.method("getAlunoTurma", &T::getAlunoTurma, {"idCurso", "Turma", "Disciplina", "AUsuario"}, Road::Rest500);
  c.method("getAluno", &T::getAluno, {"Acodigo"}, Road::Rest500);
  c.method("updateUsuarioCurso", &T::updateUsuarioCurso, {"Data"}, Road::Rest500);
  c.method("updateUsuarioTurma", &T::updateUsuarioTurma, {"Data"}, Road::Rest500);
  c.method("updateUsuarioDisciplina", &T::updateUsuarioDisciplina, {"Data"}, Road::Rest500);
  c.method("updateAlunos", &T::updateAlunos, {"Data"}, Road::Rest500);
}

namespace {

using frame::campo;

// A text padded on the left with "0" to `n` characters (never cut).
std::string zeros(const std::string& texto, std::size_t n) {
  const std::size_t len = format::CodePointLength(texto);
  return len >= n ? texto : std::string(n - len, '0') + texto;
}

// The date of a lesson list: the first ten characters of the text sent.
std::string dataDaAula(const std::string& data) { return format::CodePointSubstr(data, 0, 10); }

}  // namespace

Answer TsmProfessorTurmas::getTurmas(std::string Ausuario) {
  return Answer::rows(form.QryTurmas, {{"Usuario", Ausuario}});
}

Answer TsmProfessorTurmas::getTurmas2021(int usuario) {
  json::Value lista = json::Value::array();
  db::Query& turmas = form.QryTurmas;
  turmas.open({{"usuario", std::to_string(usuario)}});
  for (turmas.first(); !turmas.eof(); turmas.next()) {
    form.qryDiscTurma.open({{"idcurso", campo(turmas, "IDCURSO")}, {"usuario", std::to_string(usuario)}});
    json::Value curso = frame::row(turmas, form.kCursoDaTurma);
    curso.add("Disciplina", textoJson(frame::rows(form.qryDiscTurma, form.kDisciplina)));

    json::Value o = json::Value::object();
    o.add("Turma", campo(turmas, "CURSO") + "-" + campo(turmas, "TURMA"));
    o.add("T", campo(turmas, "TURMA"));
    o.add("Curso", textoJson(curso));
    lista.push(std::move(o));
  }
  return Answer::list(std::move(lista));
}

Answer TsmProfessorTurmas::getCursoDisciplina(std::string Ausuario) {
  return Answer::rows(form.qryCursoDisciplina, {{"usuario", Ausuario}});
}

Answer TsmProfessorTurmas::updateCursoDisciplina(json::Value Data) {
  return getCursoDisciplina(chave(corpoObjeto(Data), "usuario"));
}

Answer TsmProfessorTurmas::getAulas(std::string Ausuario, std::string Adata) {
  // Neither course nor class is bound, so no lesson matches: the list is always empty.
  form.qryAulas.open({{"usuario", Ausuario}, {"data", dataDaAula(Adata)}});
  return Answer::list(json::Value::array());
}

Answer TsmProfessorTurmas::updateAulas(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::string usuario = chave(corpo, "usuario");
  const std::string data = dataDaAula(chave(corpo, "data"));

  json::Value lista = json::Value::array();
  db::Query& cursos = form.QryUsuarioCurso;
  db::Query& turmas = form.QryUsuarioTurma;
  db::Query& aulas = form.qryAulas;
  cursos.open({{"usuario", usuario}});
  for (cursos.first(); !cursos.eof(); cursos.next()) {
    const std::string idCurso = campo(cursos, "ID");
    turmas.open({{"usuario", usuario}, {"idcurso", idCurso}});
    for (turmas.first(); !turmas.eof(); turmas.next()) {
      const std::string turma = campo(turmas, "TURMA");
      aulas.open({{"data", data}, {"usuario", usuario}, {"idcurso", idCurso}, {"turma", turma}});
      if (aulas.eof()) continue;
      json::Value o = json::Value::object();
      o.add("IDCURSO", idCurso);
      o.add("CURSO", campo(cursos, "CODIGO"));
      o.add("DCURSO", campo(cursos, "DESCRICAO"));
      o.add("TURMA", turma);
      o.add("TURNO", campo(cursos, "TURNO"));
      o.add("AULAS", frame::rows(aulas, form.kAula));
      lista.push(std::move(o));
    }
  }
  return Answer::list(std::move(lista));
}

Answer TsmProfessorTurmas::getAlunoTurma(std::string idCurso, std::string Turma, std::string Disciplina,
                                         std::string AUsuario) {
  return Answer::rows(form.qryAlunos,
                      {{"IDCURSO", idCurso}, {"TURMA", Turma}, {"DISCIPLINA", Disciplina}, {"USUARIO", AUsuario}});
}

Answer TsmProfessorTurmas::getAluno(std::string Acodigo) {
  db::Query& q = form.qryAlunoLetivo;
  q.open({{"codigo", Acodigo}});
  std::string descricao, ctn;
  if (!q.eof()) {
    q.first();
    descricao = campo(q, "DESCRICAO");
    ctn = "(" + campo(q, "CURSO") + "-" + campo(q, "TURMA") + "-" + zeros(campo(q, "NRO"), 3) +
          "): " + zeros(campo(q, "CODIGO"), 6);
  }
  json::Value o = json::Value::object();
  o.add("CODIGO", Acodigo);
  o.add("DESCRICAO", descricao);
  o.add("CTN", ctn);
  o.add("FOTO", "");
  json::Value lista = json::Value::array();
  lista.push(std::move(o));
  return Answer::list(std::move(lista));
}

Answer TsmProfessorTurmas::updateUsuarioCurso(json::Value Data) {
  const std::string usuario = chave(corpoObjeto(Data), "usuario");
  json::Value lista = json::Value::array();
  db::Query& cursos = form.QryUsuarioCurso;
  cursos.open({{"usuario", usuario}});
  for (cursos.first(); !cursos.eof(); cursos.next()) {
    const std::string idCurso = campo(cursos, "ID");
    form.QryUsuarioTurma.open({{"usuario", usuario}, {"idcurso", idCurso}});
    form.QryUsuarioDisciplina.open({{"usuario", usuario}, {"idcurso", idCurso}});
    json::Value o = json::Value::object();
    o.add("ID", idCurso);
    o.add("CODIGO", campo(cursos, "CODIGO"));
    o.add("DESCRICAO", campo(cursos, "DESCRICAO"));
    o.add("TURMA", textoJson(frame::rows(form.QryUsuarioTurma, form.kTurma)));
    o.add("DISCIPLINA", textoJson(frame::rows(form.QryUsuarioDisciplina, form.kUsuarioDisciplina)));
    lista.push(std::move(o));
  }
  return Answer::list(std::move(lista));
}

Answer TsmProfessorTurmas::updateUsuarioTurma(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  return Answer::rows(form.QryUsuarioTurma,
                      {{"USUARIO", chave(corpo, "usuario")}, {"IDCURSO", chave(corpo, "idcurso")}});
}

Answer TsmProfessorTurmas::updateUsuarioDisciplina(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  return Answer::rows(form.QryUsuarioDisciplina,
                      {{"USUARIO", chave(corpo, "usuario")}, {"IDCURSO", chave(corpo, "idcurso")}});
}

Answer TsmProfessorTurmas::updateAlunos(json::Value Data) {
  return Answer::rows(form.QryAlunos2, {{"USUARIO", chave(corpoObjeto(Data), "usuario")}});
}

}  // namespace apit8
