/*
 * Turns a select list stored in the object into the text of one SQL statement; it opens no
 * connection and binds no parameter. The fragment table supplies everything after the select list,
 * and Script() puts the parts together anew at each call. The school and the two settings rows are
 * inner joins, so a missing settings row leaves the result empty. The other tables are left joins
 * and give nulls where the pupil has no such record, but one that finds several rows repeats the
 * pupil in the result.
 */
#include "shared/uEditorDeTexto.h"

#include <string_view>

namespace apit8 {

namespace {

// The FROM part, one fragment per table and per further join condition, in this order; the merge
// fields' expressions refer to these aliases.
constexpr std::string_view kJoins[] = {
    " from Aluno a",
    " join empresa e on (1=1)",
    " join conf c1 on c1.id = 1",
    " join conf w on w.id = 12",
    " left join AlunoLetivo AL on al.Codigo = a.Codigo",
    " and al.ano = iif(c1.valor = 1,w.Chave,(select max(al2.ano) from alunoletivo al2 where al2.codigo = a.codigo))",
    " left join cursomensalidade cm on cm.id = al.id_cursomensalidade",
    " left join curso c on c.id = al.id_curso",
    " left join curso cprx2 on cprx2.id = c.id_proximo",
    " left join AlunoContratante acnt on acnt.Matricula = a.Codigo",
    " and acnt.ano = (select max(ac2.ano) from alunocontratante ac2 where ac2.matricula = a.codigo)",
    " left join pessoa cnt on cnt.id = acnt.id_pessoa",
    " left join alunoparentesco ap on ap.id_pessoa = cnt.id",
    " and ap.matricula = a.codigo",
    " left join Parentesco par on par.Codigo = ap.id_parentesco",
    " left join EmpresaAluno ea_cnt on ea_cnt.Codigo = cnt.id_empresaaluno",
    " left join EstadoCivil EstCivCnt on EstCivCnt.Codigo = cnt.id_estadocivil",
    " left join EstadoCivil EstCivPaiMae on EstCivPaiMae.Codigo = a.EstadoCivilPaiMae",
    " left join pessoa fil1 on fil1.id = a.id_pai",
    " left join EstadoCivil EstCivPai on EstCivPai.Codigo = fil1.id_estadocivil",
    " left join EmpresaAluno eap on eap.codigo = fil1.id_empresaaluno",
    " left join pessoa fil2 on fil2.id = a.id_mae",
    " left join EstadoCivil EstCivMae on EstCivMae.Codigo = fil2.id_estadocivil",
    " left join EmpresaAluno eam on eam.codigo = fil2.id_empresaaluno",
    " left join municipio np on np.codigo = fil1.id_naturalidade",
    " left join municipio nm on nm.codigo = fil2.id_naturalidade",
    " left join pais p1 on p1.codigo = fil1.id_nacionalidade",
    " left join pais p2 on p2.codigo = fil2.id_nacionalidade",
    " left join profissao pr1 on pr1.codigo = fil1.id_profissao",
    " left join profissao pr2 on pr2.codigo = fil2.id_profissao",
    " left join Ciclo cic on cic.codigo = c.ciclo",
    " left join bairro b1 on b1.codigo = fil1.id_bairro",
    " left join municipio m1 on m1.codigo = b1.id_municipio",
    " left join bairro b2 on b2.codigo = fil2.id_bairro",
    " left join municipio m2 on m2.codigo = b2.id_municipio",
    " left join motivododesconto md on md.codigo = al.motivododesconto",
    " left join alunorespped ar on ar.matricula = a.codigo",
    " and ar.ano = (select max(ac2.ano) from alunocontratante ac2 where ac2.matricula = a.codigo)",
    " and ar.semestre = al.semestre",
    " left join pessoa fil3 on fil3.id = ar.id_pessoa",
    " left join bairro b3 on b3.codigo = fil3.id_bairro",
    " left join empresaaluno ear on ear.codigo = fil3.id_empresaaluno",
    " left join Municipio m3 on m3.codigo = fil3.id_naturalidade",
    " left join Municipio m4 on m4.codigo = b3.id_municipio",
    " left join Municipio mcnt on mcnt.codigo = cnt.id_naturalidade",
    " left join Pais p3 on p3.codigo = fil3.id_nacionalidade",
    " left join Pais cntp on cntp.codigo = cnt.id_nacionalidade",
    " left join contratante cnt2 on cnt2.id_pessoa = cnt.id",
    " left join Profissao pr3 on pr3.Codigo = fil3.id_profissao",
    " left join cursoanuidade ca on ca.id_curso = al.id_curso",
    " and ca.ano = (select max(ca2.ano) from cursoanuidade ca2 where ca2.id_curso = al.id_curso)",
    " left join bairro cntb on cntb.codigo = cnt.id_bairro",
    " left join municipio cntm on cntm.codigo = cntb.id_municipio",
    " left join GrupodoCurso gdc on gdc.id = c.id_GrupodoCurso",
    " left join profissao cntpr on cntpr.codigo = cnt.id_profissao",
    " left join EstadoCivil EstCivFin on EstCivFin.Codigo = a.EstadoCivilRes",
    " left join Bairro b_RespFin on b_RespFin.Codigo = a.CobBairro",
    " left join Municipio m_RespFin on m_RespFin.Codigo = a.CobMunicipio",
    " left join alunosaude als on als.matricula = a.codigo",
    " left join planodesaude pls on pls.codigo = als.planodesaude",
    " left join tipodelogradouro tl on tl.codigo = a.tipodelogradouro",
    " left join classificacao cl on cl.codigo = a.nfclassificacaofin",
    " Where a.codigo = :codigo",
};

}  // namespace

// setSelect() has to come first, or only the logo is selected. The stored text goes into the
// statement exactly as it is, so it must be valid SQL, must use the aliases of kJoins and must not
// begin or end with a comma. With "c.id, al.ano" the statement starts " Select e.logomarca, c.id,
// al.ano from Aluno a join empresa e on (1=1)".
std::string TEditorDeTexto::Script() const {
  // Without merge fields the logo stands alone: a comma before " from" would make the
  // statement invalid.
  std::string sql = fSelect.empty() ? " Select e.logomarca" : " Select e.logomarca, " + fSelect;
  // Each fragment begins with a blank, which is what keeps it apart from the text before it. A
  // fragment that begins with "and" extends the ON condition of the join just above, so a new join
  // put between the two would take over that condition. The Where fragment has to stay last, and a
  // join may use only aliases introduced before it: ap, for example, needs cnt.
  for (std::string_view fragment : kJoins) sql += fragment;
  return sql;
}

}  // namespace apit8
