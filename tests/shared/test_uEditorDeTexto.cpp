// The document-merge query: its text, and what it returns on the school fixture database.
#include <gtest/gtest.h>

#include "../platform/db/DbTestSupport.h"
#include "MergeFixtures.h"
#include "platform/db/Query.h"
#include "shared/uEditorDeTexto.h"

using namespace apit8;
using namespace apit8::db::testing;

namespace {

const std::string kFromPart =
    " from Aluno a"
    " join empresa e on (1=1)"
    " join conf c1 on c1.id = 1"
    " join conf w on w.id = 12"
    " left join AlunoLetivo AL on al.Codigo = a.Codigo"
    " and al.ano = iif(c1.valor = 1,w.Chave,(select max(al2.ano) from alunoletivo al2 where al2.codigo = a.codigo))"
    " left join cursomensalidade cm on cm.id = al.id_cursomensalidade"
    " left join curso c on c.id = al.id_curso"
    " left join curso cprx2 on cprx2.id = c.id_proximo"
    " left join AlunoContratante acnt on acnt.Matricula = a.Codigo"
    " and acnt.ano = (select max(ac2.ano) from alunocontratante ac2 where ac2.matricula = a.codigo)"
    " left join pessoa cnt on cnt.id = acnt.id_pessoa"
    " left join alunoparentesco ap on ap.id_pessoa = cnt.id"
    " and ap.matricula = a.codigo"
    " left join Parentesco par on par.Codigo = ap.id_parentesco"
    " left join EmpresaAluno ea_cnt on ea_cnt.Codigo = cnt.id_empresaaluno"
    " left join EstadoCivil EstCivCnt on EstCivCnt.Codigo = cnt.id_estadocivil"
    " left join EstadoCivil EstCivPaiMae on EstCivPaiMae.Codigo = a.EstadoCivilPaiMae"
    " left join pessoa fil1 on fil1.id = a.id_pai"
    " left join EstadoCivil EstCivPai on EstCivPai.Codigo = fil1.id_estadocivil"
    " left join EmpresaAluno eap on eap.codigo = fil1.id_empresaaluno"
    " left join pessoa fil2 on fil2.id = a.id_mae"
    " left join EstadoCivil EstCivMae on EstCivMae.Codigo = fil2.id_estadocivil"
    " left join EmpresaAluno eam on eam.codigo = fil2.id_empresaaluno"
    " left join municipio np on np.codigo = fil1.id_naturalidade"
    " left join municipio nm on nm.codigo = fil2.id_naturalidade"
    " left join pais p1 on p1.codigo = fil1.id_nacionalidade"
    " left join pais p2 on p2.codigo = fil2.id_nacionalidade"
    " left join profissao pr1 on pr1.codigo = fil1.id_profissao"
    " left join profissao pr2 on pr2.codigo = fil2.id_profissao"
    " left join Ciclo cic on cic.codigo = c.ciclo"
    " left join bairro b1 on b1.codigo = fil1.id_bairro"
    " left join municipio m1 on m1.codigo = b1.id_municipio"
    " left join bairro b2 on b2.codigo = fil2.id_bairro"
    " left join municipio m2 on m2.codigo = b2.id_municipio"
    " left join motivododesconto md on md.codigo = al.motivododesconto"
    " left join alunorespped ar on ar.matricula = a.codigo"
    " and ar.ano = (select max(ac2.ano) from alunocontratante ac2 where ac2.matricula = a.codigo)"
    " and ar.semestre = al.semestre"
    " left join pessoa fil3 on fil3.id = ar.id_pessoa"
    " left join bairro b3 on b3.codigo = fil3.id_bairro"
    " left join empresaaluno ear on ear.codigo = fil3.id_empresaaluno"
    " left join Municipio m3 on m3.codigo = fil3.id_naturalidade"
    " left join Municipio m4 on m4.codigo = b3.id_municipio"
    " left join Municipio mcnt on mcnt.codigo = cnt.id_naturalidade"
    " left join Pais p3 on p3.codigo = fil3.id_nacionalidade"
    " left join Pais cntp on cntp.codigo = cnt.id_nacionalidade"
    " left join contratante cnt2 on cnt2.id_pessoa = cnt.id"
    " left join Profissao pr3 on pr3.Codigo = fil3.id_profissao"
    " left join cursoanuidade ca on ca.id_curso = al.id_curso"
    " and ca.ano = (select max(ca2.ano) from cursoanuidade ca2 where ca2.id_curso = al.id_curso)"
    " left join bairro cntb on cntb.codigo = cnt.id_bairro"
    " left join municipio cntm on cntm.codigo = cntb.id_municipio"
    " left join GrupodoCurso gdc on gdc.id = c.id_GrupodoCurso"
    " left join profissao cntpr on cntpr.codigo = cnt.id_profissao"
    " left join EstadoCivil EstCivFin on EstCivFin.Codigo = a.EstadoCivilRes"
    " left join Bairro b_RespFin on b_RespFin.Codigo = a.CobBairro"
    " left join Municipio m_RespFin on m_RespFin.Codigo = a.CobMunicipio"
    " left join alunosaude als on als.matricula = a.codigo"
    " left join planodesaude pls on pls.codigo = als.planodesaude"
    " left join tipodelogradouro tl on tl.codigo = a.tipodelogradouro"
    " left join classificacao cl on cl.codigo = a.nfclassificacaofin"
    " Where a.codigo = :codigo";

class MergeQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures = seedMergeRows(db.params());
    conexao.params() = db.params();
  }
  void TearDown() override { conexao.close(); }

  // Runs the merge query for one pupil; the Ano parameter, when the query has it, gets `ano`.
  db::Query& run(const std::string& select, const std::string& codigo, const std::string& ano = {}) {
    TEditorDeTexto editor;
    editor.setSelect(select);
    query.setSQL(editor.Script());
    query.paramByName("codigo").setString(codigo);
    if (db::Param* p = query.params().find("Ano"); p && !ano.empty()) p->setString(ano);
    query.open();
    return query;
  }
  std::size_t rows() {
    std::size_t n = 0;
    for (query.first(); !query.eof(); query.next()) ++n;
    query.first();
    return n;
  }

  FreshDatabase db{Road::Embedded};
  MergeRows fixtures;
  db::Connection conexao{"Conexao"};
  db::Query query{"QryEditor", &conexao};
};

}  // namespace

TEST(EditorDeTexto, ScriptIsTheFixedStatementAroundTheSelectList) {
  TEditorDeTexto editor;
  EXPECT_EQ(editor.Select(), "");
  editor.setSelect("a.descricao as NomeAluno, cnt.descricao as NomeContratante");
  EXPECT_EQ(editor.Script(),
            " Select e.logomarca, a.descricao as NomeAluno, cnt.descricao as NomeContratante" +
                kFromPart);
}

TEST(EditorDeTexto, EmptySelectListSelectsTheLogoAlone) {
  EXPECT_EQ(TEditorDeTexto().Script(), " Select e.logomarca" + kFromPart);
}

TEST_F(MergeQuery, OneRowWithNullsForAPupilWithoutContractingParty) {
  db::Query& q = run("a.descricao as NomeAluno, cnt.descricao as NomeContratante, al.ano as AnoLetivo, "
                     "ca.valor as Anuidade",
                     "502");
  ASSERT_EQ(rows(), 1u);
  ASSERT_EQ(q.fieldCount(), 5u);
  EXPECT_EQ(q.field(0).name(), "LOGOMARCA");
  EXPECT_EQ(q.fieldByName("NOMEALUNO").asString(), "Bruno Lima");
  EXPECT_TRUE(q.fieldByName("NOMECONTRATANTE").isNull());
  EXPECT_TRUE(q.fieldByName("ANOLETIVO").isNull());
  EXPECT_TRUE(q.fieldByName("ANUIDADE").isNull());
}

TEST_F(MergeQuery, APupilWithEveryRecordHasTheirValues) {
  db::Query& q = run("a.descricao as NomeAluno, cnt.descricao as NomeContratante, c.descricao as Curso, "
                     "ca.valor as Anuidade",
                     "501");
  ASSERT_EQ(rows(), 1u);
  EXPECT_EQ(q.fieldByName("NOMEALUNO").asString(), "Ana Conceição");
  EXPECT_EQ(q.fieldByName("NOMECONTRATANTE").asString(), fixtures.contratante);
  EXPECT_EQ(q.fieldByName("CURSO").asString(), "1º ANO");
  EXPECT_DOUBLE_EQ(q.fieldByName("ANUIDADE").asFloat(), 1234.5);
}

TEST_F(MergeQuery, UnknownPupilGivesNoRow) {
  run("a.descricao as NomeAluno", "999");
  EXPECT_EQ(rows(), 0u);
}

TEST_F(MergeQuery, LogoOnlyQueryRunsForKnownAndUnknownPupils) {
  db::Query& q = run("", "501");
  EXPECT_EQ(rows(), 1u);
  EXPECT_EQ(q.fieldCount(), 1u);
  run("", "999");
  EXPECT_EQ(rows(), 0u);
}

TEST_F(MergeQuery, AnoExistsOnlyWhenAnExpressionUsesIt) {
  TEditorDeTexto editor;
  editor.setSelect("a.descricao as NomeAluno");
  query.setSQL(editor.Script());
  EXPECT_EQ(query.params().find("Ano"), nullptr);

  db::Query& q = run("a.descricao as NomeAluno, cast(:Ano as varchar(4)) as AnoLetivo", "501", "2031");
  EXPECT_EQ(q.fieldByName("ANOLETIVO").asString(), "2031");
  run("a.descricao as NomeAluno, cast(:Ano as varchar(4)) as AnoLetivo", "501");
  EXPECT_TRUE(q.fieldByName("ANOLETIVO").isNull());  // no year from the caller: NULL
}

TEST_F(MergeQuery, SettingsRowOneChoosesTheSchoolYear) {
  // 501 has school years current, next (settings row 12) and the one after.
  run("al.ano as AnoLetivo", "501");  // row 1 valor '1': the year of row 12
  EXPECT_EQ(query.fieldByName("ANOLETIVO").asString(), fixtures.anoRematricula);
  execOutside(db.params(), "update conf set valor = '0' where id = 1");
  conexao.close();
  run("al.ano as AnoLetivo", "501");  // else the pupil's latest year
  EXPECT_EQ(query.fieldByName("ANOLETIVO").asString(), fixtures.anoSeguinte);
}

TEST_F(MergeQuery, MissingInnerJoinRowsGiveNoRow) {
  for (const char* sql : {"delete from conf where id = 12", "delete from empresa"}) {
    SCOPED_TRACE(sql);
    FreshDatabase other{Road::Embedded};
    seedMergeRows(other.params());
    execOutside(other.params(), sql);
    db::Connection con{"Conexao"};
    con.params() = other.params();
    TEditorDeTexto editor;
    editor.setSelect("a.descricao as NomeAluno");
    db::Query q("QryEditor", &con, editor.Script());
    q.paramByName("codigo").setString("501");
    q.open();
    EXPECT_TRUE(q.eof());
    con.close();
  }
}
