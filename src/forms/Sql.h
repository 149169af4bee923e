// SQL fragments that the forms of several features write into their statements. Each takes SQL
// expressions written by the form itself, never a request's text.
#pragma once

#include <initializer_list>
#include <string>

namespace apit8::forms::sql {

// The student's row (`:codigo`) locked until the transaction ends: the writes of one student's
// records that must not run side by side wait here for each other.
inline constexpr const char* kTravaAluno = "select codigo from aluno where codigo = :codigo with lock";

// The school's settings as one row `k` to cross join: the client type (k.tpcliente, conf id 1)
// and the current school year (k.ano, conf id 24), with the extra columns asked for.
enum class Extra {
  Chave,         // k.chave: conf id 24 `chave`
  CodEscola,     // k.codescola: the first `codigo` of config
  AnoExercicio,  // k.anoexercicio: the first `anoexercicio` of configweb
};
std::string escola(std::initializer_list<Extra> extras = {});

// A text expression padded on the left with "0" to `n` characters (never cut).
std::string zeros(const std::string& texto, int n);

// The first (posicao 0) or last (-1) word of a name, with a capital first letter and the rest
// in lower case (procedure mesclandonome).
std::string palavra(const std::string& nome, int posicao);
// The first and the last word of a name, so written, with a blank between them.
std::string nomeDeExibicao(const std::string& nome);

}  // namespace apit8::forms::sql
