// The components of the per-school module TJX, as data: the connection to the hosted school's
// database (pointed at it at every connect, see TJX::ConexaoBeforeConnect) and the queries of the
// school's web site. The card charge uses the card payments' procedures and amounts (smMOCartao).
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/uConexao.h"

namespace apit8::forms {

struct smJX {
  smJX();

  // The hosted school's database; the account is the one of deploy.ini [Database].
  db::Connection Conexao{"Conexao", firebirdParams()};

  // (codigo) the student's address, documents and the site's status flags: ENDERECO,
  // COMPLEMENTO, NUMERO, CEP, BAIRRO, MUNICIPIO, TELEFONER, CELULAR, DOCUMENTO, RG, RGORGAO, RGUF,
  // RGEXPEDICAO, TEMDEBITO, TEMLETIVO, ISMATRICULADO, ISPAGO, QTEDEBITO. No row without conf 12.
  db::Query QryAluno;
  // (codigo) the student's instalments in collection, by due date: PARCELAANO, DTVENCIMENTO, DIC,
  // VALTITULO, VALCORRIGIDO, JUROS, MULTA, IDFINANCEIRO.
  db::Query QryDebito;
};

}  // namespace apit8::forms
