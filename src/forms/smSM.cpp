#include "forms/smSM.h"

namespace apit8::forms {

using db::ParamType;

namespace {

// "insert into T (key, c1, ...) values (:key, :c1, ...)" with the columns of a key-to-column
// table after the columns given first (`fixas`: column and the SQL expression it gets).
template <std::size_t N>
std::string insercao(std::string_view tabela, const std::vector<std::pair<std::string, std::string>>& fixas,
                     const std::array<Campo, N>& campos) {
  std::string colunas, valores;
  auto adicionar = [&](std::string_view coluna, const std::string& valor) {
    if (!colunas.empty()) {
      colunas += ", ";
      valores += ", ";
    }
    colunas += coluna;
    valores += valor;
  };
  for (const auto& [coluna, valor] : fixas) adicionar(coluna, valor);
  for (const Campo& c : campos) adicionar(c.coluna, ":" + std::string(c.coluna));
  return "insert into " + std::string(tabela) + " (" + colunas + ")\nvalues (" + valores + ")";
}

}  // namespace

smSMGeral::smSMGeral(db::Connection& conexao)
    : qryTemId("qryTemId", &conexao,
               "select count(*) from rdb$relation_fields\n"
               "where rdb$relation_name = :RELACAO and trim(rdb$field_name) = 'ID'",
               {{"RELACAO", ParamType::String}}),
      qryAux("qryAux", &conexao),
      qryTemp("qryTemp", &conexao) {}

std::string buscaSql(const std::string& tabela, const std::string& chave) {
  return "select " + chave + " as CODIGO, descricao from " + tabela + " order by descricao";
}

std::string excluirSql(const std::string& tabela) { return "delete from " + tabela + " where id = :ID"; }

report::Report frpTeste() {
  using namespace report;
  Report r{.name = "frp"};
  r.page = Page{.width = 210, .height = 297, .left = 10, .top = 10, .right = 10, .bottom = 10};
  r.pageHeader = Band{.name = "ReportTitle1",
                      .height = 12,
                      .objects = {Text{.name = "Memo1",
                                       .box = {0, 2, 0, 8},
                                       .text = "XXXXXXXXXXXX",
                                       .font = Font{.size = 14, .style = FontStyle::Bold},
                                       .align = HAlign::Center}}};
  r.data.push_back(DataBand{.name = "MasterData1",
                            .band = Band{.name = "MasterData1",
                                         .height = 8,
                                         .objects = {Text{.name = "Memo2",
                                                          .box = {0, 1, 80, 6},
                                                          .text = "[Date] [Time]",
                                                          .font = Font{.color = 0xFFFF00},
                                                          .fill = 0xFF0000}}}});
  r.pageFooter =
      Band{.name = "PageFooter1",
           .height = 8,
           .objects = {Text{.name = "Memo3", .box = {0, 1, 0, 6}, .text = "[Page#]", .align = HAlign::Right}}};
  return r;
}

smSMIndicacao::smSMIndicacao(db::Connection& conexao)
    : qryTokenUsado("qryTokenUsado", &conexao, "select count(*) from inddesconto where itoken = :TOKEN",
                    {{"TOKEN", ParamType::String}}),
      qryTokenEmitido("qryTokenEmitido", &conexao, "select count(*) from indtoken where itoken = :TOKEN",
                      {{"TOKEN", ParamType::String}}),
      qryEmitirToken("qryEmitirToken", &conexao,
                     "update or insert into indtoken (itoken, nome, dtcadastro)\n"
                     "values (:TOKEN, :NOME, :DATA) matching (itoken)",
                     {{"TOKEN", ParamType::String}, {"NOME", ParamType::String}, {"DATA", ParamType::Timestamp}}),
      qryCurso("qryCurso", &conexao, "select id, codigo from curso where id = :ID", {{"ID", ParamType::Integer}}),
      qryBusca("qryBusca", &conexao),
      qryInclui("qryInclui", &conexao),
      qryMunicipio("qryMunicipio", &conexao,
                   "select coalesce(min(codigo), -1) from municipio where descricao = :DESCRICAO",
                   {{"DESCRICAO", ParamType::String}}),
      qryIncluiMunicipio("qryIncluiMunicipio", &conexao,
                         "insert into municipio (codigo, descricao, uf) values (:CODIGO, :DESCRICAO, :UF)",
                         {{"CODIGO", ParamType::Integer}, {"DESCRICAO", ParamType::String}, {"UF", ParamType::String}}),
      qryBairro("qryBairro", &conexao,
                "select coalesce(min(codigo), -1) from bairro\n"
                "where descricao = :DESCRICAO and id_municipio = :MUNICIPIO",
                {{"DESCRICAO", ParamType::String}, {"MUNICIPIO", ParamType::Integer}}),
      qryIncluiBairro(
          "qryIncluiBairro", &conexao,
          "insert into bairro (codigo, descricao, id_municipio) values (:CODIGO, :DESCRICAO, :MUNICIPIO)",
          {{"CODIGO", ParamType::Integer}, {"DESCRICAO", ParamType::String}, {"MUNICIPIO", ParamType::Integer}}),
      qryPessoa("qryPessoa", &conexao, insercao("pessoa", {{"id", ":id"}, {"descricao", ":descricao"}}, kCamposPessoa)),
      qryAluno("qryAluno", &conexao,
               insercao("aluno",
                        {{"codigo", ":codigo"},
                         {"telefoner", "null"},
                         {"celular", "null"},
                         {"email", "null"},
                         {"parcelas", "1"},
                         {"vencimentonomes", "'1'"},
                         {"recebecobranca", "'S'"},
                         {"descontoateultimodiamesanterior", "'N'"},
                         {"id_pai", ":id_pai"},
                         {"id_mae", ":id_mae"}},
                        kCamposAluno)),
      qryAlunoLetivo("qryAlunoLetivo", &conexao,
                     "insert into alunoletivo (codigo, ano, curso, id_curso, turma, nro, escola, dtmatricula,\n"
                     "  iniciocob, id_cursomensalidade)\n"
                     "values (:CODIGO, :ANO, :CURSO, :ID_CURSO, 'U', '000', -1, :DTMATRICULA, :INICIOCOB, null)",
                     {{"CODIGO", ParamType::Integer},
                      {"ANO", ParamType::String},
                      {"CURSO", ParamType::String},
                      {"ID_CURSO", ParamType::Integer},
                      {"DTMATRICULA", ParamType::Date},
                      {"INICIOCOB", ParamType::Date}}),
      qryContratante("qryContratante", &conexao,
                     "insert into contratante (codigo, contratonome, id_pessoa) values (:CODIGO, :NOME, :PESSOA)",
                     {{"CODIGO", ParamType::Integer}, {"NOME", ParamType::String}, {"PESSOA", ParamType::Integer}}),
      qryAlunoContratante("qryAlunoContratante", &conexao,
                          "insert into alunocontratante (matricula, contratante, ano, semestre, id_pessoa)\n"
                          "values (:MATRICULA, :CONTRATANTE, :ANO, '0', :PESSOA)",
                          {{"MATRICULA", ParamType::Integer},
                           {"CONTRATANTE", ParamType::Integer},
                           {"ANO", ParamType::String},
                           {"PESSOA", ParamType::Integer}}),
      qryIndDesconto("qryIndDesconto", &conexao,
                     "insert into inddesconto\n"
                     "values (null, :ITOKEN, :CPFINDICOU, :CPFINDICADO, :VALDESCONTO, :PERDESCONTO, :DTCADASTRO,\n"
                     "  :ANO, :ANODESCONTO, :MATRICULA)",
                     {{"ITOKEN", ParamType::String},
                      {"CPFINDICOU", ParamType::String},
                      {"CPFINDICADO", ParamType::String},
                      {"VALDESCONTO", ParamType::String},
                      {"PERDESCONTO", ParamType::String},
                      {"DTCADASTRO", ParamType::Timestamp},
                      {"ANO", ParamType::String},
                      {"ANODESCONTO", ParamType::String},
                      {"MATRICULA", ParamType::Integer}}) {}

std::string buscaOuIncluiSql(std::string_view tabela, std::string_view campo) {
  return "select coalesce(min(" + std::string(campo) + "), -1) from " + std::string(tabela) +
         " where descricao = :DESCRICAO";
}

std::string incluiSql(std::string_view tabela, std::string_view campo) {
  return "insert into " + std::string(tabela) + " (" + std::string(campo) + ", descricao) values (:CODIGO, :DESCRICAO)";
}

}  // namespace apit8::forms
