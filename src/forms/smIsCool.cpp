#include "forms/smIsCool.h"

namespace apit8::forms::iscool {

namespace {

// The current year as the year columns hold it.
constexpr std::string_view kAno = "cast(extract(year from current_date) as varchar(4))";
// The shift's description, or "SEM TURNO" for a course without one.
constexpr std::string_view kTurno = "coalesce(t.descricao, 'SEM TURNO')";

std::string s(std::string_view v) { return std::string(v); }

// The last part of the title: the shift with its first letter kept and the next ten in lower case.
std::string turnoDoTitulo() {
  return "substring(" + s(kTurno) + " from 1 for 1) || lower(substring(" + s(kTurno) + " from 2 for 10))";
}

std::string titulo() {
  return "  case when c.ciclo in ('1', '2', '3', '4', '5') then\n"
         "    trim(case c.ciclo when '1' then 'INFANTIL' when '2' then 'ENSINO FUNDAMENTAL I'\n"
         "      when '3' then 'ENSINO FUNDAMENTAL II' when '4' then 'ENSINO MEDIO' else 'OUTROS' end)\n"
         "    || ' - ' || case when " +
         serieZero() + " then " + grupoInfantil() +
         " else coalesce(c.serie, '0') || 'º ANO' end\n"
         "    || ' - ' || al.turma || ' - ' || " +
         turnoDoTitulo() +
         "\n"
         "  end as GROUP_TITLE,\n";
}

}  // namespace

std::string janela(std::string_view carimbo) {
  // DATEDIFF(SECOND ...) counts the second boundaries between its two instants, so "fewer than
  // :TIME whole units" is "at most B seconds", B = :TIME * unit - 1 for a positive :TIME (the
  // division truncates toward zero) and (:TIME - 1) * unit otherwise; and that holds exactly when
  // the time stamp is at or after the whole second that lies B seconds before now. The bound is
  // counted in seconds from the first instant a time stamp can hold: a window wider than the
  // calendar takes every row, one that ends past the calendar none. :TIME is kept within a range
  // wider than the calendar, where its product cannot overflow.
  const std::string origem = "timestamp '0001-01-01 00:00:00'";
  const std::string ultimo = "datediff(second from " + origem + " to timestamp '9999-12-31 23:59:59')";
  const std::string unidade =
      "case cast(:TIME_TYPE as varchar(6)) when 'MINUTO' then 60 when 'HORA' then 3600 when 'DIA' then 86400 end";
  const std::string tempo = "minvalue(maxvalue(cast(:TIME as bigint), -1000000000000), 1000000000000)";
  const std::string limite = "(datediff(second from " + origem + " to current_timestamp)\n      - (" + tempo + " * " +
                             unidade + "\n      - case when " + tempo + " > 0 then 1 else " + unidade + " end))";
  return s(carimbo) + " >= dateadd(minvalue(maxvalue(" + limite + ", 0), " + ultimo + ") second to " + origem +
         ")\n    and " + limite + " <= " + ultimo;
}

std::string grupoInfantil() {
  // trim: the CASE of literals is a CHAR, which would pad '' with blanks inside a concatenation.
  return "trim(case when c.descricao containing 'GRUPO 1' then 'GRUPO 1' when c.descricao containing 'GRUPO 2' then"
         " 'GRUPO 2' when c.descricao containing 'GRUPO 3' then 'GRUPO 3' when c.descricao containing 'GRUPO 4' then"
         " 'GRUPO 4' when c.descricao containing 'GRUPO 5' then 'GRUPO 5' else '' end)";
}

std::string serieZero() { return "coalesce(c.serie, '0') = '0'"; }

std::string alunosSql(std::string_view secao, std::string_view filtro) {
  return "select al.ano as SCHOOLYEAR, a.descricao as FULL_NAME, a.codigo as IDENTIFIER,\n"
         "  cast(a.dtnasc as varchar(10)) as BIRTHDATE,\n"
         "  case when al.dtafastamento is null and al.confirmado = 'S' then 1 else 0 end as ACTIVE,\n"
         "  'STUDENT' as GROUP_MEMBER_TYPE, 'CLASS' as GROUP_TYPE,\n"
         "  case c.ciclo when '1' then 'Infantil' when '2' then 'Ens. Fund. I' when '3' then 'Ens. Fund. II' else '' "
         "end"
         " as GROUP_GRADE,\n"
         "  " +
         s(secao) +
         " as GROUP_SECTION,\n"
         "  coalesce(c.serie, '0') as GROUP_LEVEL,\n"
         "  " +
         s(kTurno) + " as GROUP_SHIFT,\n" + titulo() +
         "  a.email as STUDENT_EMAIL, '' as CONCIERGE_EMAIL, '' as LEGAL_EMAIL, '' as OTHER_EMAIL,\n"
         "  pc.email as FINANCIAL_EMAIL, prp.email as PEDAGOGICAL_EMAIL, pp.email as FATHER_EMAIL,\n"
         "  pm.email as MOTHER_EMAIL\n"
         "from alunoletivo al\n"
         "join aluno a on a.codigo = al.codigo\n"
         "join curso c on c.id = al.id_curso\n"
         "join alunocontratante ac on ac.matricula = al.codigo and ac.ano = al.ano\n"
         "join pessoa pc on pc.id = ac.id_pessoa\n"
         "left join turno t on t.codigo = c.turno\n"
         "left join alunorespped arp on arp.matricula = al.codigo and arp.ano = al.ano\n"
         "left join pessoa prp on prp.id = arp.id_pessoa\n"
         "left join pessoa pp on pp.id = a.id_pai\n"
         "left join pessoa pm on pm.id = a.id_mae\n"
         "where al.ano = " +
         s(kAno) +
         " and a.dtcadastro is not null\n"
         "  and " +
         s(filtro) +
         "\n"
         "order by a.descricao";
}

std::string atividadesSql(std::string_view condicao) {
  std::string sql;
  for (const char* slot : {"atividade1", "atividade2", "atividade3", "atividade4"}) {
    if (!sql.empty()) sql += "\n  union all\n";
    sql +=
        "  select atv.descricao as GROUP_TITLE, 'GROUP' as GROUP_TYPE, al.ano as SCHOOLYEAR,"
        " al.codigo as STUDENT_IDENTIFIER\n"
        "  from alunoletivo al join atividade atv on atv.codigo = al." +
        s(slot) +
        "\n"
        "  where al.codigo = :STUDENT_IDENTIFIER and al.ano = " +
        s(kAno) + s(condicao);
  }
  return sql;
}

std::string funcionariosSql() {
  return "select case when f.dtafast is null and f.ativo = 'S' then 1 else 0 end as ACTIVE,\n"
         "  f.descricao as FULL_NAME, f.email as EMAIL, cg.descricao as CARGO, f.celular as PHONE_NUMBER\n"
         "from funcionario f\n"
         "left join cargo cg on cg.codigo = f.cargo\n"
         "where " +
         janela(
             "coalesce((select max(l.data + cast(l.hora as time)) from log l\n"
             "      where l.matricula = f.codigo and l.tag = '10038'),\n"
             "    cast(extract(year from current_date) || '-01-01 23:59:00' as timestamp))") +
         "\norder by f.descricao";
}

std::string ocorrenciasSql() {
  return "select ao.matricula as STUDENT_IDENTIFIER,\n"
         "  case when trim(coalesce(ao.descricao, '')) = '' then o.descricao else trim(ao.descricao) end as MESSAGE,\n"
         "  '' as CONCIERGE_EMAIL, '' as LEGAL_EMAIL, '' as OTHER_EMAIL,\n"
         "  pc.email as FINANCIAL_EMAIL, prp.email as PEDAGOGICAL_EMAIL\n"
         "from alunoocorrencia ao\n"
         "join aluno a on a.codigo = ao.matricula\n"
         "join alunocontratante ac on ac.matricula = ao.matricula and ac.ano = " +
         s(kAno) +
         "\n"
         "join pessoa pc on pc.id = ac.id_pessoa\n"
         "left join ocorrencia o on o.codigo = ao.ocorrencia\n"
         "left join alunorespped arp on arp.matricula = ao.matricula and arp.ano = " +
         s(kAno) +
         "\n"
         "left join pessoa prp on prp.id = arp.id_pessoa\n"
         "where " +
         janela("ao.dtcadastro");
}

std::string boletoSql() {
  // The payer's name: Sacado4 from its second blank on, trimmed ('' with fewer than two blanks).
  const std::string segundoBranco = "locate(' ', coalesce(Sacado4, ''), locate(' ', coalesce(Sacado4, '')) + 1)";
  return "select Matricula as STUDENT_IDENTIFIER,\n"
         "  concat('Segue o código de barras ', replace(replace(coalesce(LD, ''), ' ', ''), '.', ''),\n"
         "    ' do boleto de ', case when " +
         segundoBranco + " > 0 then trim(substring(Sacado4, " + segundoBranco +
         ")) else '' end,\n"
         "    ' com vencimento em ', DtVencimento,\n"
         "    '. caso já tenha efetuado o pagamento, por favor desconsiderar esta mensagem.') as MESSAGE,\n"
         "  '' as CONCIERGE_EMAIL, '' as LEGAL_EMAIL, '' as FINANCIAL_EMAIL, '' as PEDAGOGICAL_EMAIL,\n"
         "  '' as OTHER_EMAIL\n"
         "from BoletoBancario\n"
         "where Escola = :Escola and DtVencimento = :VENCIMENTO";
}

}  // namespace apit8::forms::iscool

namespace apit8::forms {

using db::ParamType;

namespace {
const std::vector<db::ParamDecl> kJanela{{"TIME_TYPE", ParamType::String}, {"TIME", ParamType::Integer}};
}  // namespace

smIsCool::smIsCool(db::Connection& conexao, const std::string& alunosSql, const std::string& gruposSql)
    : qryIsCoolAlunos("qryIsCoolAlunos", &conexao, alunosSql, kJanela),
      qryIsCoolGrupos("qryIsCoolGrupos", &conexao, gruposSql, {{"STUDENT_IDENTIFIER", ParamType::Integer}}),
      qryIsCoolFunc("qryIsCoolFunc", &conexao, iscool::funcionariosSql(), kJanela),
      qryIsCoolMsgOco("qryIsCoolMsgOco", &conexao, iscool::ocorrenciasSql(), kJanela),
      qryIsCoolMsgBoleto("qryIsCoolMsgBoleto", &lorvan1, iscool::boletoSql(),
                         {{"Escola", ParamType::Integer}, {"VENCIMENTO", ParamType::String}}) {}

}  // namespace apit8::forms
