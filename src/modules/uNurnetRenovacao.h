// TnurnetRenovacao: the portal's on-line contract renewal. The step is recorded, the renewal
// contract is merged from the template of the student's course group (RTF and PDF in the work
// folder) and a receipt with the PDF goes to the contracting party and the school.
#pragma once

#include <cstdint>
#include <string>

#include "forms/smNurnetRenovacao.h"
#include "modules/uNurnet.h"
#include "platform/format/FormatSettings.h"

namespace apit8 {

class TnurnetRenovacao : public Tnurnet {
 public:
  static void registrar(rest::ServerClass& c);

  // POST renovar {"codigo", "etapa", "data", "descricao", "ip", "city", "region", "country"}:
  // the REST layer's empty result with status 200 once the step is recorded, whether or not the
  // document could be made and the receipt sent (each failure there is logged); the step stays
  // recorded when a later part fails. Every failure is logged and answered 400.
  Answer updaterenovar(json::Value Data);

  // The template of a course-group code (exact, case-sensitive); "contrato.rtf" for the others.
  static std::string modeloDoGrupo(const std::string& grupo);
  // The stem of the renewal's files: the template's name without ".rtf", "-", the student's
  // code and the moment as ddmmyyyyhhnnss.
  static std::string chaveDaRenovacao(const std::string& modelo, std::int64_t codigo, format::TDateTime momento);

 private:
  forms::smNurnetRenovacao form{Conexao};
};

}  // namespace apit8
