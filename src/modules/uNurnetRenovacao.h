// TnurnetRenovacao: the portal's on-line contract renewal. The step is recorded, the renewal
// contract is merged from the template of the student's course group (RTF and PDF in the work
// folder) and a receipt with the PDF goes to the contracting party and the school.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
  // the step recorded (it stays recorded whatever fails later), then its contract made (RTF and
  // PDF) and its receipt sent: the REST layer's empty result with status 200. A contract or
  // receipt that could not be made is answered 400 (the renewal is recorded, try again) and stays
  // owed to the step: a later request makes it, once, however many requests arrive at once. A
  // step whose contract and receipt were made is answered 200 and nothing is made again. Every
  // failure is logged and answered 400.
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
  // Records the step; when it is renewed now, its contract and receipt become owed under
  // `devido`.
  void gravarEtapa(const Renovacao& r, long long idCurso, const std::string& devido, format::TDateTime agora);
  // The key of what a step owes in apit8_reserva.
  static std::string chaveDoDevido(const Renovacao& r, long long idCurso);
  // Runs `fazer` when the step still owes its contract and receipt, and marks them made when it
  // returns; a failure of `fazer` leaves them owed and raises.
  void fazerSeDevido(const std::string& devido, const std::function<void()>& fazer);
  // The merged RTF and PDF of the template under the key; the PDF, or nullopt (logged) when the
  // copy, the merge's office work or an export failed. A database error raises.
  std::optional<std::filesystem::path> fazerDocumento(const Renovacao& r, const std::filesystem::path& modelo,
                                                      const std::string& chave);
  // The receipt with the PDF to the school, support and the contracting party; false (logged)
  // when it did not go out.
  bool enviarRecibo(const Renovacao& r, const std::string& chave, const std::filesystem::path& pdf,
                    format::TDateTime agora);

  forms::smNurnetRenovacao form{Conexao};
};

}  // namespace apit8
