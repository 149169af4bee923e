#include "forms/Sql.h"

namespace apit8::forms::sql {

std::string escola(std::initializer_list<Extra> extras) {
  std::string s =
      "cross join (select (select valor from conf where id = 1) as tpcliente,\n"
      "                   (select valor from conf where id = 24) as ano";
  for (Extra e : extras) {
    switch (e) {
      case Extra::Chave:
        s += ",\n                   (select chave from conf where id = 24) as chave";
        break;
      case Extra::CodEscola:
        s += ",\n                   (select first 1 codigo from config) as codescola";
        break;
      case Extra::AnoExercicio:
        s += ",\n                   (select first 1 anoexercicio from configweb) as anoexercicio";
        break;
    }
  }
  return s + "\n            from rdb$database) k\n";
}

std::string zeros(const std::string& texto, int n) {
  const std::string len = std::to_string(n);
  return "(case when char_length(" + texto + ") >= " + len + " then " + texto + " else lpad(" + texto + ", " + len +
         ", '0') end)";
}

std::string palavra(const std::string& nome, int posicao) {
  return "(select upper(substring(m.rnome from 1 for 1)) || lower(substring(m.rnome from 2 for 100))\n"
         "          from mesclandonome(" +
         nome + ", " + std::to_string(posicao) + ") m)";
}

std::string nomeDeExibicao(const std::string& nome) {
  return palavra(nome, 0) + " || ' ' ||\n       " + palavra(nome, -1);
}

}  // namespace apit8::forms::sql
