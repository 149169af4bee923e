// Queries of the teachers' app lesson content (table acompped) and homework diary (table
// diariodetarefas, with its hosted copy in the MySQL table DiarioDeTarefas).
#pragma once

#include <cstddef>

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::forms {

struct smProfessorConteudo {
  smProfessorConteudo(db::Connection& conexao, db::Connection& lorvan1);

  // --- Lesson content ---
  // The teacher's content records, newest key first (USUARIO; DATAI, DATAF and IDCURSO bound
  // only when given). AULAS: the timetable's lessons of the record's day ("00" unless the school
  // works by school year).
  db::Query qryConteudo;
  // Stores one content record: SPINSUPDCONTEUDO (ID -1 inserts, another ID updates that record).
  db::StoredProc spInsUpdConteudo;
  // Inserts one content record with its codes found from the ids (ID, DATA, IDCURSO, TURMA,
  // IDDISCIPLINA, USUARIO, ANOTACAO); unit -1.
  db::Query qryInsConteudo;
  // Deletes one content record (ID).
  db::Query qryDelConteudo;

  // --- Homework diary ---
  // The teacher's diary entries in force (USUARIO; ID), newest date first, with the school,
  // the entry's columns, its kind in words and the course and subject names.
  db::Query qryTarefa;
  // The diary entries of the compact list (USUARIO, ID): with ID -1 the entries of the teacher's
  // classes and subjects, with another ID exactly that entry. ESCOLA, DTURMA, the entry's
  // columns, AULAS, DDISCIPLINA, DCURSO.
  db::Query qryTarefas2022;
  // The same columns for one stored entry (ID), whatever the state of its course or subject.
  db::Query qryTarefaGravada;
  // The key and the app's copy key of one entry (ID).
  db::Query qryTarefaExistente;
  // Writes one entry as the app sends it: insert with its key, or update of that key (ID, DATA,
  // IDCURSO, TURMA, IDDISCIPLINA, USUARIO, CONTEUDO, CASA, SALA, AGORA).
  db::Query qryInsTarefa;
  db::Query qryUpdTarefa;
  // Marks one entry removed (ID).
  db::Query qryRemoverTarefa;
  // The hosted copy of one entry (ESCOLA, ID), deleted on the hosting's MySQL database.
  db::Query qryDiarioDeTarefas;

  // --- Lesson content with homework ---
  // The entries of the teacher's classes and subjects (USUARIO), newest key first: ID, DATA,
  // AULAS, TURMA (course code, "-", class), DDISCIPLINA, DCURSO, IDCURSO, the entry's columns.
  db::Query qryConteudoTarefa;
  // One page of such entries and their count (USUARIO, DATAI, DATAF, TURMA0 .. TURMAn; the page
  // also PULAR and TAMANHO). `prepararPaginas` writes both statements for a number of class
  // filter items (0: every class).
  db::Query QryCt;
  db::Query qryCountCt;
  void prepararPaginas(std::size_t turmas);
};

}  // namespace apit8::forms
