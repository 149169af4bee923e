// The income-tax payment statement's queries of the general module TSM (see smDeclaracaoIR.h):
// at school 148 only item 0 counts, in the instalments and in the text; a company record without
// a city takes part.
#pragma once

#include "forms/smDeclaracaoIR.h"

namespace apit8::forms {

struct smSMDeclaracaoIR : declaracaoIR::Form {
  explicit smSMDeclaracaoIR(db::Connection& conexao) : Form(conexao, {}) {}
};

}  // namespace apit8::forms
