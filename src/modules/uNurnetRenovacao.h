// TnurnetRenovacao: the portal's on-line contract renewal. The step is recorded, the renewal
// contract is merged from the template of the student's course group (RTF and PDF in the work
// folder) and a receipt with the PDF goes to the contracting party and the school.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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
  // recorded when a later part fails. A step already renewed is answered the same way, without a
  // new document or receipt: one receipt per step recorded, however many requests arrive at once.
  // Every failure is logged and answered 400.
  Answer updaterenovar(json::Value Data);

  // The template of a course-group code (exact, case-sensitive); "contrato.rtf" for the others.
  static std::string modeloDoGrupo(const std::string& grupo);
  // The stem of the renewal's files: the template's name without ".rtf", "-", the student's
  // code and the moment as ddmmyyyyhhnnss.
  static std::string chaveDaRenovacao(const std::string& modelo, std::int64_t codigo, format::TDateTime momento);

 private:
  struct Renovacao {  // the request
    std::int64_t codigo = 0, etapa = 0;
    std::string data, descricao, ip, city, region, country;
  };
  static Renovacao renovacaoDoCorpo(const json::Value& corpo);
  // What recording the step did: renewed it now, or found it renewed already.
  enum class Etapa { Renovada, JaRenovada };
  Etapa gravarEtapa(const Renovacao& r, long long idCurso, format::TDateTime agora);
  // The merged RTF and PDF of the template under the key; the PDF, or nullopt (logged) when the
  // copy, the merge's office work or an export failed. A database error raises.
  std::optional<std::filesystem::path> fazerDocumento(const Renovacao& r, const std::filesystem::path& modelo,
                                                      const std::string& chave);
  // The receipt with the PDF to the school, support and the contracting party.
  void enviarRecibo(const Renovacao& r, const std::string& chave, const std::filesystem::path& pdf,
                    format::TDateTime agora);

  forms::smNurnetRenovacao form{Conexao};
};

}  // namespace apit8
