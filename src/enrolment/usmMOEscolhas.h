// TsmMOEscolhas: the choices the family makes for the re-enrolment year, each written to one
// column of the student's rows: an option of the school year, the four activity slots, the exit
// mode (on the year row, alunoletivo of conf 12 `chave`) and the consent to the use of the
// student's image (on aluno). A student without a year row changes nothing and is answered as a
// success.
#pragma once

#include <cstdint>
#include <string>

#include "enrolment/usmMO.h"
#include "forms/smMORematricula.h"

namespace apit8 {

class TsmMOEscolhas : public TsmMO {
 public:
  static void registrar(rest::ServerClass& c);

  // POST Atividade: {"id": the option's conf row, "codigo", "sn"}: the row's column (its `chave`,
  // a column of alunoletivo) gets the row's `valor` when sn is "S", else NULL. 200 [{"Message":"Ok"}].
  Answer updateAtividade(json::Value Data);
  // POST Atv: {"tag": 1 to 4, "codigo", "id": the activity, "-1" for none}: 204 "No Content".
  Answer updateAtv(json::Value Data);
  // POST Saida: {"saida": the exit mode, -1 for none, "codigo"}: 200 [{"Message":"Ok"}].
  Answer updateSaida(json::Value Data);
  // POST UsoDaImagem: {"sn", "codigo"}: aluno.nfclassificacaoped gets conf 25 `valor` when sn is
  // "S" (compared by the database), else NULL. 200 [{"Message":"Ok"}].
  Answer updateUsoDaImagem(json::Value Data);

 private:
  // Sets one column (as the catalogue spells it) of the student's year row.
  void gravar(const std::string& coluna, std::int64_t codigo, const db::Value& valor);

  forms::smMOEscolhas form{Conexao};
};

}  // namespace apit8
