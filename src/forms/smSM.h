// The components of the general module TSM, as data: its connection, the queries of each
// feature, the test report, and the key-to-column tables of the referral sign-up.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/report/Model.h"
#include "shared/uConexao.h"

namespace apit8::forms {

struct smSM {
  // The school's Firebird database.
  db::Connection Conexao{"Conexao", firebirdParams()};
};

// ---------------------------------------------------------------------------------------------
// Generic lookups, generator values, deletions and the test operations.

struct smSMGeral {
  explicit smSMGeral(db::Connection& conexao);

  // How many columns named ID the relation RELACAO (its name as the catalogue holds it) has.
  db::Query qryTemId;
  // The lookup of Busca; its statement comes from buscaSql.
  db::Query qryAux;
  // The deletion of updateExcluir (parameter ID); its statement comes from excluirSql.
  db::Query qryTemp;
};

// The lookup statement of a table: its key column as CODIGO and descricao, ordered by descricao.
// Both names are quoted identifiers that the caller made from its own fixed lists.
std::string buscaSql(const std::string& tabela, const std::string& chave);
// The deletion of the row whose id is :ID, for a quoted table name of the caller's fixed list.
std::string excluirSql(const std::string& tabela);

// The one-page test report: a centred title, one band with the date and the time in yellow on
// red, and the page number at the right of the page footer.
report::Report frpTeste();

// ---------------------------------------------------------------------------------------------
// Referral sign-up.

struct smSMIndicacao {
  explicit smSMIndicacao(db::Connection& conexao);

  // Sign-ups already made with a token (TOKEN).
  db::Query qryTokenUsado;
  // Whether the token (TOKEN) was issued by an invitation.
  db::Query qryTokenEmitido;
  // Records an issued token (TOKEN) with the invited person's name (NOME) and the moment (DATA).
  db::Query qryEmitirToken;
  // The course of the referrals (ID): its id and code.
  db::Query qryCurso;
  // The smallest key of a lookup row by its description, -1 without one; and its insert. The
  // statements come from buscaOuIncluiSql / incluiSql.
  db::Query qryBusca;
  db::Query qryInclui;
  // The city by name (DESCRICAO) and its insert (CODIGO, DESCRICAO, UF); the district by name
  // (DESCRICAO) and city (MUNICIPIO) and its insert (CODIGO, DESCRICAO, MUNICIPIO).
  db::Query qryMunicipio;
  db::Query qryIncluiMunicipio;
  db::Query qryBairro;
  db::Query qryIncluiBairro;
  // The rows of a sign-up; their columns are the tables below.
  db::Query qryPessoa;
  db::Query qryAluno;
  db::Query qryAlunoLetivo;
  db::Query qryContratante;
  db::Query qryAlunoContratante;
  // inddesconto by position: NULL key, ITOKEN, CPFINDICOU, CPFINDICADO, VALDESCONTO,
  // PERDESCONTO, DTCADASTRO, ANO, ANODESCONTO, MATRICULA.
  db::Query qryIndDesconto;
};

// The statements of a lookup on a table and key column of the caller's fixed texts.
std::string buscaOuIncluiSql(std::string_view tabela, std::string_view campo);
std::string incluiSql(std::string_view tabela, std::string_view campo);

// How a body value becomes a column's value.
enum class Leitura {
  Texto,       // the text as sent
  Numero,      // a key: a blank text is NULL, any other goes to the database as sent
  Data,        // a date: blank is NULL, else "yyyy-mm-dd" or "dd/mm/yyyy"
  Busca,       // the key of the lookup row of `tabela` with that description (blank: NULL)
  Bairro,      // the district with the city and the state of the same person (blank: NULL)
  CpfNumero,   // characters 1 to 9 of the CPF
  CpfDigitos,  // characters 10 and 11 of the CPF
};

struct Campo {
  std::string_view coluna;
  std::string_view chave;  // person tables: the key after the person's prefix (see kPrefixos)
  Leitura leitura = Leitura::Texto;
  std::string_view tabela = {};  // Busca: the lookup table
};

// The three persons of a sign-up: the prefix of their keys and the key of their name.
struct Papel {
  std::string_view prefixo;
  std::string_view nome;
};
inline constexpr Papel kPai{"p", "pai"};
inline constexpr Papel kMae{"m", "mae"};
inline constexpr Papel kResponsavel{"r", "resp"};

// pessoa: the name comes from the person's name key, the acting user from "usuario" (the same
// for the three), every other value from prefix + key.
inline constexpr std::string_view kUsuario = "usuario";
inline constexpr std::array<Campo, 15> kCamposPessoa{{
    {"sexo", "sexo"},
    {"dtnasc", "dtnasc", Leitura::Data},
    {"id_nacionalidade", "nac", Leitura::Busca, "PAIS"},
    {"documento", "cpf"},
    {"rg", "rg"},
    {"cep", "cep"},
    {"id_bairro", "bairro", Leitura::Bairro},
    {"endereco", "endereco"},
    {"complemento", "complemento"},
    {"telefoner", "telefone"},
    {"celular1", "celular"},
    {"email", "email"},
    {"id_estadocivil", "estadocivil", Leitura::Numero},
    {"id_profissao", "profissao", Leitura::Busca, "PROFISSAO"},
    {"id_usuario", kUsuario, Leitura::Numero},
}};
// The keys after the prefix that the district of a person reads with it.
inline constexpr std::string_view kCidade = "cidade";
inline constexpr std::string_view kEstado = "estado";

// aluno: keys without prefix.
inline constexpr std::array<Campo, 13> kCamposAluno{{
    {"descricao", "descricao"},
    {"sexo", "sexo"},
    {"dtnasc", "dtnasc", Leitura::Data},
    {"nacionalidade", "nac", Leitura::Busca, "PAIS"},
    {"cnpf", "cpf", Leitura::CpfNumero},
    {"cnpfdv", "cpf", Leitura::CpfDigitos},
    {"rg", "rg"},
    {"cep", "cep"},
    {"bairro", "bairro", Leitura::Busca, "BAIRRO"},
    {"municipio", "cidade", Leitura::Busca, "MUNICIPIO"},
    {"uf", "estado"},
    {"endereco", "endereco"},
    {"complemento", "complemento"},
}};

}  // namespace apit8::forms
