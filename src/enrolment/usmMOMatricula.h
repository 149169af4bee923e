// TsmMOMatricula: the end of the re-enrolment: the enrolment of the new year confirmed (the
// change log's re-enrolment entry, the year row confirmed), the contract signed with the
// signature block and mailed, and the contract of the word-processor route.
//
// The signature evidence is the server's: the token `cdv` must be the student's acceptance token
// in force (checked before anything is written), the signing time is the server's clock, and the
// party's name and mobile come from the contracting party of the year in the database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "enrolment/usmMO.h"
#include "forms/smMOMatricula.h"
#include "forms/smMOToken.h"
#include "platform/db/Claim.h"

namespace apit8 {

class TsmMOMatricula : public TsmMO {
 public:
  static void registrar(rest::ServerClass& c);

  // POST GerarMatricula: {"CODIGO", "ip", "cdv", "banner"}: the enrolment confirmed once; at
  // every school but 61 the contract signed and, when conf 26 names copy addresses, mailed with
  // the banner. 200 [{"Message":"Ok"}]; 400 {"message"}.
  //
  // The confirmations of one student and year take turns (from the token's check to the mail),
  // on one host or several: of requests at the same moment one confirms, signs and mails, and
  // each one that waited for it and finds the enrolment confirmed meanwhile answers Ok and
  // writes, signs and mails nothing more. A request that comes after a confirmation signs and
  // mails the contract again, as every later call does.
  Answer updateGerarMatricula(json::Value Data);
  // POST GerarMatricula2: {"CODIGO", "ANO"}: the re-enrolment entry and the enrolment date, once
  // (in the turn of the student and year). 204; 400 {"message"} for a student that does not
  // exist (nothing written).
  Answer updateGerarMatricula2(json::Value Data);
  // POST Letivo: {"ANO", "CODIGO", "IDCM"}: SpgerarLetivo with the year before ANO and ANO.
  Answer updateLetivo(json::Value Data);
  // POST ContratoPDF: {"CODIGO", "ip", "dataHora", "cdv"}: the contract signed, not confirmed
  // or mailed. 200 [{"Message":"Ok"}]; 400 {"message"}.
  Answer updateContratoPDF(json::Value Data);
  // POST Contrato: {"CODIGO"}: the contract through the word processor, made once per key:
  // 200 [{"file_name", "content_base64"}] (no content at school 206); 400 {"message"} on failure.
  Answer updateContrato(json::Value Data);

 private:
  struct Escola {
    int codigo = 0;
    std::string ano;                   // conf 12 `valor`
    std::optional<long long> usuario;  // conf 14 `valor`
    std::string emailCC;               // conf 26 `chave`, trimmed
  };
  Escola escola();
  // Whether the student, year and operator have their re-enrolment entry in table log.
  bool rematriculaRegistrada(std::int64_t aluno, const std::string& ano, std::optional<long long> operador);
  // The re-enrolment entry of the student, year and operator in table log, once: true when this
  // call wrote it. Runs in the turn of the student and year (chaveDaRematricula).
  bool registrarRematricula(std::int64_t aluno, const std::string& ano, std::optional<long long> operador);
  // The turn that the confirmations of one student and year take, on any host.
  static std::string chaveDaRematricula(std::int64_t aluno, const std::string& ano);
  // The claim under which one call confirms the student's year and makes its contract; waits for
  // one held by another call (then sets `aoMesmoTempo`), at most [ReEnrolment] ClaimWaitSeconds,
  // past which it raises the refusal of a row in use. `retomado`: it took over the claim of a call
  // that ended without finishing (whose contract this call is to make).
  std::optional<db::Claim> contratoDoAno(std::int64_t aluno, const std::string& ano, bool& aoMesmoTempo,
                                         bool& retomado);
  // The contract key's Temp copy merged with the signature block into key + ".pdf".
  std::filesystem::path assinarContrato(const std::string& codigo, const std::string& chave, const std::string& ano,
                                        const std::string& ip, const std::string& cdv);
  // The confirmation's contract: signed and, when the school names copy addresses, mailed with
  // the banner.
  void enviarContrato(const Escola& e, const std::string& codigo, const std::string& ip, const std::string& cdv,
                      const std::string& banner);

  forms::smMOMatricula form{Conexao};
  forms::smMOToken token{Conexao};
};

}  // namespace apit8
