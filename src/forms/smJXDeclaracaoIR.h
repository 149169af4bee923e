// The income-tax payment statement's queries of the per-school module TJX, on the hosted
// school's database: the rules of the general module (see smSMDeclaracaoIR.h).
#pragma once

#include "forms/smDeclaracaoIR.h"

namespace apit8::forms {

struct smJXDeclaracaoIR : declaracaoIR::Form {
  explicit smJXDeclaracaoIR(db::Connection& conexao) : Form(conexao, {}) {}
};

}  // namespace apit8::forms
