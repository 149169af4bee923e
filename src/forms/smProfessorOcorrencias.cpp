/*
 * Holds the SQL for a student's occurrences, observations and daily log, and ties it to the
 * caller's connection with the parameters declared by name and type. An occurrence is stored under
 * an id the caller supplies and read back by that id; the teacher's list then finds it by user,
 * student and status. The letter 'I' links writers and lists: both inserts store it, both lists
 * filter on it, and deleting an observation turns it into 'E' and keeps the row. The texts are
 * built at program start in the order they stand, so kDestinatario must stay above the text that
 * joins it.
 */
#include "forms/smProfessorOcorrencias.h"

#include <string>

#include "forms/Sql.h"

namespace apit8::forms {

using db::ParamType;

namespace {

// The school of the enrolment, by the database's own rule.
std::string escolaDoCurso(const std::string& coluna) {
  // The text reads the alias al, so it fits only a query that joins alunoletivo under that name.
  // kQryBuscaAO uses it for rcodescola and again for rfantasia, and each use calls empresadocurso
  // for the row's own enrolment. As a scalar subquery it gives NULL on no row and fails on more
  // than one, so the procedure has to answer at most one row per enrolment.
  return "(select p." + coluna + " from empresadocurso(al.id_curso, al.codigo, al.ano, al.dtmatricula) p)";
}

// The trimmed addresses of father, mother and the pedagogical guardian of the enrolment's year,
// the missing ones left out, joined by ";".
const std::string kDestinatario =
    "trim(both ';' from replace(\n"
    "         trim(coalesce(pai.email, '')) || ';' || trim(coalesce(mae.email, '')) || ';' ||\n"
    "         trim(coalesce((select first 1 pr.email from alunorespped ar\n"
    "                        join pessoa pr on pr.id = ar.id_pessoa\n"
    "                        where ar.matricula = ao.matricula and ar.ano = al.ano), '')),\n"
    "         ';;', ';'))";

// The mail account that serves the occurrence: the reporter's, else the course's, else the
// school's.
const std::string kQryBuscaAO =
    "select first 1 " + escolaDoCurso("rcodescola") +
    " as escola,\n"
    "       " +
    escolaDoCurso("rfantasia") +
    " as fantasia,\n"
    "       ao.id as codigo, ao.matricula as aluno, o.descricao,\n"
    "       case when cast(:detalhe as varchar(1)) = 'S' then ao.descricao else o.descricao end as detalhe,\n"
    "       cast(ao.data as varchar(10)) as data, ao.hora, o.positivo,\n"
    "       coalesce(r.descricao, e.nome) as relator,\n"
    "       coalesce(r.telefone, e.telefone_01) as telefone,\n"
    "       coalesce(cr.conta, cc.conta, cs.conta, e.email) as email,\n"
    "       ao.idweb, ao.status, coalesce(o.revisar, 'N') as revisar, a.descricao as nome,\n"
    "       case when o.tipo = 'D' then 'PEDAGOGICO' else 'FINANCEIRO' end as dtipo,\n"
    "       coalesce(o.vainoemail, 'A') as vainoemail,\n"
    "       case when cr.conta is not null then cr.id\n"
    "            when cc.conta is not null then cc.id\n"
    "            when cs.conta is not null then cs.id end as idcontaemail,\n"
    "       " +
    kDestinatario +
    " as destinatario\n"
    "from alunoocorrencia ao\n"
    "join ocorrencia o on o.codigo = ao.ocorrencia\n"
    "join aluno a on a.codigo = ao.matricula\n"
    "join alunoletivo al on al.codigo = ao.matricula\n"
    "left join (select first 1 nome, telefone_01, email from empresa) e on 1 = 1\n"
    "left join relator r on r.id = ao.idrelator\n"
    "left join contaemailusuario cr on cr.id = r.idcontaemail\n"
    "left join curso c on c.id = al.id_curso\n"
    "left join contaemailusuario cc on cc.id = c.id_contaemailusuariop\n"
    "left join (select first 1 id_contaemailusuario from config) cf on 1 = 1\n"
    "left join contaemailusuario cs on cs.id = cf.id_contaemailusuario\n"
    "left join pessoa pai on pai.id = a.id_pai\n"
    "left join pessoa mae on mae.id = a.id_mae\n"
    "where ao.id = :id and o.tipo = 'D'\n"
    "  and al.ano = (select valor from conf where id = 24)\n"
    "order by al.dtmatricula desc nulls last, al.id_curso";

// A time kept as ":" or ":  :" (the product's empty mask), or none, reads as midnight.
const std::string kQryBuscaOcorrencia =
    "select ao.id,\n"
    "       cast(ao.data || ' ' ||\n"
    "            case when ao.hora is null or trim(ao.hora) in ('', ':', ':  :') then '00:00'\n"
    "                 else trim(ao.hora) end as timestamp) as data,\n"
    "       ao.ocorrencia, o.descricao as docorrencia, ao.descricao as detalhe, ao.idweb\n"
    "from alunoocorrencia ao\n"
    "left join ocorrencia o on o.codigo = ao.ocorrencia\n"
    "where ao.usuario = :usuario and ao.matricula = :codigo and ao.status = 'I'\n"
    "order by ao.id desc";

const std::string kQryIncAO =
    "insert into alunoocorrencia (id, matricula, ocorrencia, data, hora, relator, descricao, publica,\n"
    "                             situacao, proximocontato, usuario, enviarpara, formadecontato,\n"
    "                             emailenviado, enviaremail, idrelator, status, dtcadastro, idaula, web)\n"
    "values (:id, :matricula, :ocorrencia, coalesce(:data, current_date),\n"
    "        coalesce(:hora, substring(cast(current_time as varchar(13)) from 1 for 8)),\n"
    "        :relator, :descricao, :publica, 'C', null, :usuario, null, null, 'N', 'S', :idrelator, 'I',\n"
    "        current_timestamp, :aula, 'S')";

// With a NULL :id the first test is unknown and the second branch alone decides; a given :id finds
// its row even when it is marked 'E'. The casts give the parameters a type where they are only
// tested for NULL. The alias k comes from sql::escola: client type 1 is held to the working year
// and ignores :idcurso, while other types, a NULL one included because of "is distinct from", are
// filtered by course and not by year. An observation whose user has no row in usuario still
// appears, with "." as its author.
const std::string kQryAlunoObs =
    "select ob.id, ob.datahora, coalesce(u.nome, '.') as dusuario, ob.obs,\n"
    "       " +
    sql::nomeDeExibicao("a.descricao") +
    " as daluno\n"
    "from alunoobservacao ob\n"
    "left join usuario u on u.codigo = ob.idusuario\n"
    "left join aluno a on a.codigo = ob.idaluno\n" +
    sql::escola({sql::Extra::AnoExercicio}) +
    "where ob.id = :id\n"
    "   or (ob.situacaoreg = 'I'\n"
    "       and (cast(:idaluno as integer) is null or ob.idaluno = :idaluno)\n"
    "       and (cast(:iddisciplina as integer) is null or ob.iddisciplina = :iddisciplina)\n"
    "       and ((k.tpcliente = '1' and ob.ano = k.anoexercicio)\n"
    "            or (k.tpcliente is distinct from '1'\n"
    "                and (cast(:idcurso as integer) is null or ob.idcurso = :idcurso))))\n"
    "order by ob.datahora desc, ob.id desc";

// Every student of the class in the current calendar year, every active entry of the category
// and every item the entry offers; VALOR is the item recorded that day (the newest), else the
// entry's default item.
const std::string kQryCotidiano =
    "select a.codigo, a.descricao, cc.id as idcategoria, cc.descricao as categoria,\n"
    "       c.id as idcotidiano, c.descricao as cotidiano,\n"
    "       i.id as iditemcotidiano, i.descricao as itemcotidiano,\n"
    "       coalesce((select first 1 ac.iditemcotidiano from alunocotidiano ac\n"
    "                 where ac.codigo = a.codigo and ac.idcotidiano = c.id\n"
    "                   and ac.data = cast(:data as date)\n"
    "                 order by ac.id desc),\n"
    "                c.iditemcotidianopadrao) as valor\n"
    "from alunoletivo al\n"
    "join aluno a on a.codigo = al.codigo\n"
    "join cotidiano c on c.idcategoriacotidiano = :idcategoriacotidiano and c.ativo = 'S'\n"
    "join categoriacotidiano cc on cc.id = c.idcategoriacotidiano\n"
    "join itemxcotidiano x on x.idcotidiano = c.id\n"
    "join itemcotidiano i on i.id = x.iditemcotidiano\n"
    "where al.id_curso = :idcurso and al.turma = :turma\n"
    "  and al.ano = cast(extract(year from current_date) as varchar(4))\n"
    "  and al.confirmado = 'S' and al.dtafastamento is null and cast(al.nro as integer) > 0\n"
    "order by a.descricao, a.codigo, coalesce(c.ordem, 0), c.id, coalesce(i.ordem, 0), i.id";

}  // namespace

// Each name declared here matches a :name in its statement, so a parameter is added or renamed in
// both places. QryRelator compares the whole description and answers the lowest id when several
// reporters share it; qryIncRelator serves the case of no row, with an id the caller brings. An
// occurrence stored with a NULL :idrelator can still be read: QryBuscaAO then takes name and phone
// from empresa and looks for the mail account in the course, then in config. The queries work on
// conexao by its address, so it has to outlive them.
smProfessorRegistroDeOcorrencias::smProfessorRegistroDeOcorrencias(db::Connection& conexao)
    : QryBuscaAO("QryBuscaAO", &conexao, kQryBuscaAO, {{"detalhe", ParamType::String}, {"id", ParamType::Integer}}),
      qryUsuarioNome("qryUsuarioNome", &conexao, "select nome from usuario where codigo = :codigo",
                     {{"codigo", ParamType::Integer}}),
      QryRelator("QryRelator", &conexao,
                 "select first 1 id, descricao from relator where descricao = :descricao order by id",
                 {{"descricao", ParamType::String}}),
      qryIncRelator("qryIncRelator", &conexao, "insert into relator (id, descricao) values (:id, :descricao)",
                    {{"id", ParamType::Integer}, {"descricao", ParamType::String}}),
      QryOcorrencia("QryOcorrencia", &conexao,
                    "select codigo, descricao, revisar from ocorrencia where codigo = :codigo",
                    {{"codigo", ParamType::Integer}}),
      QryIncAO("QryIncAO", &conexao, kQryIncAO,
               {{"id", ParamType::Integer},
                {"matricula", ParamType::Integer},
                {"ocorrencia", ParamType::Integer},
                {"data", ParamType::Date},
                {"hora", ParamType::String},
                {"relator", ParamType::String},
                {"descricao", ParamType::String},
                {"publica", ParamType::String},
                {"usuario", ParamType::Integer},
                {"idrelator", ParamType::Integer},
                {"aula", ParamType::String}}) {}

// The :ano and :idcurso of a new observation decide whether qryAlunoObs lists it later: client
// type 1 finds it by year, other types by the course asked for. qryCategoriaCotidiano sorts by the
// table's second column, so a change in the column order of categoriacotidiano changes the
// sorting. QryCotidiano answers one row per student, entry and offered item: 25 students, 4
// entries and 3 items for each entry make 300 rows, and an entry that offers no item gives none.
smProfessorOcorrencias::smProfessorOcorrencias(db::Connection& conexao)
    : QryBuscaOcorrencia("QryBuscaOcorrencia", &conexao, kQryBuscaOcorrencia,
                         {{"usuario", ParamType::Integer}, {"codigo", ParamType::Integer}}),
      qryAlunoObs("qryAlunoObs", &conexao, kQryAlunoObs,
                  {{"id", ParamType::Integer},
                   {"idaluno", ParamType::Integer},
                   {"idcurso", ParamType::Integer},
                   {"iddisciplina", ParamType::Integer}}),
      qryIncAlunoObs("qryIncAlunoObs", &conexao,
                     "insert into alunoobservacao (id, idfuncionario, ano, idaluno, idcurso, iddisciplina,\n"
                     "                             idusuario, datahora, obs, situacaoreg)\n"
                     "values (:id, :idfuncionario, :ano, :idaluno, :idcurso, :iddisciplina, :idusuario,\n"
                     "        current_timestamp, :obs, 'I')",
                     {{"id", ParamType::Integer},
                      {"idfuncionario", ParamType::Integer},
                      {"ano", ParamType::String},
                      {"idaluno", ParamType::Integer},
                      {"idcurso", ParamType::Integer},
                      {"iddisciplina", ParamType::Integer},
                      {"idusuario", ParamType::Integer},
                      {"obs", ParamType::Text}}),
      qryDelAlunoObs("qryDelAlunoObs", &conexao, "update alunoobservacao set situacaoreg = 'E' where id = :id",
                     {{"id", ParamType::Integer}}),
      qryCategoriaCotidiano("qryCategoriaCotidiano", &conexao, "select * from categoriacotidiano order by 2"),
      QryCotidiano("QryCotidiano", &conexao, kQryCotidiano,
                   {{"data", ParamType::Date},
                    {"idcategoriacotidiano", ParamType::Integer},
                    {"idcurso", ParamType::Integer},
                    {"turma", ParamType::String}}) {}

}  // namespace apit8::forms
