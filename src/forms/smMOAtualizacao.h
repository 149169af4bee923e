// Queries of the registration data updates of the re-enrolment site: the four write statements
// whose parameters the update walks (each parameter named as the body key that fills it), the
// current values they are compared with (each field named as the parameter it is compared with),
// and the city and district tables.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::forms {

struct smMOAtualizacao {
  explicit smMOAtualizacao(db::Connection& conexao);

  // The student's address and documents (ENDERECO ... RG, CODIGO last): DOCUMENTO gives cnpf (its
  // characters 1 to 9) and cnpfdv (10 to 12), RG its first 15 characters; rgdv is cleared.
  db::Query QryUpdAluno;
  // Every contracting party of the student's latest year with such rows (ENDERECO ... DTNASC,
  // CODIGO last); a NULL DTNASC keeps the stored birth date.
  db::Query QryUpdContratante;
  // The responsible party kept on the student (DOCRES ... TELRES, CODIGO last).
  db::Query QryUpdRes;
  // A mother, father or guardian by id (ENDERECO ... EMAIL, ID last).
  db::Query QryUpdPessoa;

  // The student's current values, district and city by name, and the name DESCRICAO (codigo).
  db::Query QryAluno;
  // A person's current values, the district by name: the person `id`, or with id -1 the first
  // contracting party of the student's latest year (id, codigo).
  db::Query QryPessoa;

  // Cities by name as they are stored, upper-cased and trimmed (descricao, descricao2: the asked
  // name and the city service's); the smallest code.
  db::Query QryMunicipio;
  // The same cities: the smallest code, and how many of them hold other values than the city
  // service's (descricao, descricao2, ibge, uf).
  db::Query QryMunicipioDiferente;
  db::Query QryInsMunicipio;  // (codigo, descricao, ibge, uf)
  // The rows of those cities whose values differ from the city service's (descricao, descricao2,
  // ibge, uf).
  db::Query QryUpdMunicipio;
  // A district by name within its city (descricao, municipio); the smallest code.
  db::Query QryBairro;
  db::Query QryInsBairro;  // (codigo, descricao, municipio)
};

}  // namespace apit8::forms
