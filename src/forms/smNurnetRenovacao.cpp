/*
 * Holds the statements that record a student's renewal step and keep track of the document it
 * still owes. The student's enrolments are locked, the step is counted, and it is then inserted or
 * updated. The locks last only until the transaction ends, so a check and the write that relies on
 * it belong in one transaction. A later transaction can lock the owed row, produce the document
 * and delete the row.
 */
#include "forms/smNurnetRenovacao.h"

namespace apit8::forms {

using db::ParamType;

namespace {

const char* const kQryCurso =
    "select al.id_curso as idcurso, gc.codigo as grupodocurso\n"
    "from alunoletivo al\n"
    "join curso c on c.id = al.id_curso\n"
    "join grupodocurso gc on gc.id = c.id_grupodocurso\n"
    "where al.codigo = :codigo";

// Locks the student's enrolment rows, so two renewals of one student cannot both count zero and
// both insert. A student without enrolments locks nothing.
const char* const kQryTravaAluno = "select codigo from alunoletivo where codigo = :codigo with lock";

// COUNT of a column skips NULL, so the pair tells three states apart: 0 and 0, no row yet; 1 and
// 0, a row not renewed; 1 and 1, already renewed.
const char* const kQryContaEtapa =
    "select count(*) as total, count(r.datarenovacao) as renovadas from alunorenovacao r\n"
    "where r.codigo = :codigo and r.id_curso = :idcurso and r.etapa = :etapa";

const char* const kQryInsereEtapa =
    "insert into alunorenovacao (id, codigo, id_curso, data, datarenovacao, datahora, usuario, etapa)\n"
    "values (null, :codigo, :idcurso, :data, :hoje, :agora, -1, :etapa)";

// COALESCE keeps the first renewal: a step renewed on the 3rd and run again on the 5th still shows
// the 3rd. Only usuario is overwritten each time.
const char* const kQryAtualizaEtapa =
    "update alunorenovacao r set\n"
    "  r.datarenovacao = coalesce(r.datarenovacao, :hoje),\n"
    "  r.datahora = coalesce(r.datahora, :agora),\n"
    "  r.usuario = -1\n"
    "where r.codigo = :codigo and r.id_curso = :idcurso and r.etapa = :etapa";

// What the step still owes (its contract and receipt) is a row of apit8_reserva under the step's
// key, written in the transaction that records the step, so the two are committed together.
const char* const kQryDeveDocumento =
    "insert into apit8_reserva (chave, dono, criada)\n"
    "select :chave, :dono, current_timestamp from rdb$database\n"
    "where not exists (select 1 from apit8_reserva r where r.chave = :chave)";

// No row means that nothing is owed under this key. The lock keeps a second transaction from
// taking the same document while the first is at work.
const char* const kQryTravaDevido = "select r.dono from apit8_reserva r where r.chave = :chave with lock";

// If the transaction rolls back, the row returns and the document is still owed.
const char* const kQryDocumentoFeito = "delete from apit8_reserva where chave = :chave";

// Renewals without a step number count as step 1. A student with two contracting parties of
// different e-mails gets two rows per step, and one without a party gets none. A step dated the
// 10th with 5 days of extension can be renewed until the 15th.
const char* const kQryEtapas =
    "select distinct\n"
    "  cr.etapa,\n"
    "  (select min(r.datarenovacao) from alunorenovacao r\n"
    "    where r.codigo = al.codigo and coalesce(r.etapa, 1) = cr.etapa) as datarenovacao,\n"
    "  cr.data + coalesce(c.prorrogarporxdias, 0) as renovavelate,\n"
    "  p.email\n"
    "from alunoletivo al\n"
    "join cursorenovacao cr on cr.id_curso = al.id_curso\n"
    "join curso c on c.id = cr.id_curso\n"
    "join alunocontratante ac on ac.matricula = al.codigo\n"
    "join pessoa p on p.id = ac.id_pessoa\n"
    "where al.codigo = :codigo\n"
    "order by 1, 4";

}  // namespace

// The parameter lists follow names, not positions: QryAtualizaEtapa declares `codigo` first
// although its statement begins with `hoje`.
smNurnetRenovacao::smNurnetRenovacao(db::Connection& conexao)
    : QryCurso("QryCurso", &conexao, kQryCurso, {{"codigo", ParamType::Integer}}),
      QryTravaAluno("QryTravaAluno", &conexao, kQryTravaAluno, {{"codigo", ParamType::Integer}}),
      QryContaEtapa("QryContaEtapa", &conexao, kQryContaEtapa,
                    {{"codigo", ParamType::Integer}, {"idcurso", ParamType::Integer}, {"etapa", ParamType::Integer}}),
      QryInsereEtapa("QryInsereEtapa", &conexao, kQryInsereEtapa,
                     {{"codigo", ParamType::Integer},
                      {"idcurso", ParamType::Integer},
                      {"data", ParamType::String},
                      {"hoje", ParamType::Date},
                      {"agora", ParamType::Timestamp},
                      {"etapa", ParamType::Integer}}),
      QryAtualizaEtapa("QryAtualizaEtapa", &conexao, kQryAtualizaEtapa,
                       {{"codigo", ParamType::Integer},
                        {"idcurso", ParamType::Integer},
                        {"etapa", ParamType::Integer},
                        {"hoje", ParamType::Date},
                        {"agora", ParamType::Timestamp}}),
      QryDeveDocumento("QryDeveDocumento", &conexao, kQryDeveDocumento,
                       {{"chave", ParamType::String}, {"dono", ParamType::String}}),
      QryTravaDevido("QryTravaDevido", &conexao, kQryTravaDevido, {{"chave", ParamType::String}}),
      QryDocumentoFeito("QryDocumentoFeito", &conexao, kQryDocumentoFeito, {{"chave", ParamType::String}}),
      QryEtapas("QryEtapas", &conexao, kQryEtapas, {{"codigo", ParamType::Integer}}) {}

}  // namespace apit8::forms
