// TsmMOQorStep3: the enrolment-fee link row of the schools 8, 14 and 81.
//
// The link carries the contracting party's web password, which the site's login page reads from
// it; the link is stored as it is and never written to the log.
#include "enrolment/usmMOQorStep3.h"

#include <stdexcept>
#include <string>

#include "enrolment/usmMOLinhaDeFalha.h"
#include "platform/format/Encoding.h"
#include "shared/Settings.h"
#include "shared/uDados.h"

namespace apit8 {

namespace {
std::string enderecoDoSite() {
  std::string base = enderecoDoSiteDaRematricula();
  if (base.empty())
    throw std::runtime_error(
        "O endereço do site da rematrícula não está configurado (deploy.ini, [ReEnrolment] SiteURL)");
  return base;
}

}  // namespace

void TsmMOQorStep3::registrar(rest::ServerClass& c) {
  c.method("updateQorStep3", &TsmMOQorStep3::updateQorStep3, {"Data"}, Road::Message400);
}

Answer TsmMOQorStep3::updateQorStep3(json::Value Data) {
  return comLinhaDeFalha(
      [&] {
        const std::int64_t codigo = chaveInteira(corpoObjeto(Data), "Codigo");
        db::Query& origem = form.QryTemp2;
        origem.open({{"codigo", codigo}});
        if (origem.eof())
          throw Refusal("O aluno " + std::to_string(codigo) +
                        " não tem a parcela da matrícula do ano letivo com o seu contratante, ou a escola não usa esta "
                        "etapa");
        const std::string id = frame::campo(origem, "ID");
        const std::string descricao = "BOLETO REMATRICULA " + id;
        arquivarLinkUmaVez(
            form.QryContaArquivo, form.QryInsArquivo, codigo, descricao,
            [&] {
              return linkDeLoginDoBoleto(enderecoDoSite(), "/rematricula-qor", frame::campo(origem, "CODESCOLA"),
                                         frame::campo(origem, "CODIGO"), frame::campo(origem, "PSENHANET"));
            },
            frame::textoOuNulo(frame::campo(origem, "USR")));
        return Answer::noContent();
      },
      [](const std::string& m) { return "updateQorStep3: " + m; });
}

}  // namespace apit8
