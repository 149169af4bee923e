#include "modules/uSMOrchestra.h"

#include "shared/Settings.h"
#include "shared/uDados.h"

namespace apit8 {

namespace {

constexpr std::string_view kSecao = "Orchestra4edu";
constexpr std::string_view kCodigo = "MIRTE", kNome = "Escola Mirte", kPeriodo = "148", kId = "763";

const settings::Declare kSettings{
    {.section = kSecao,
     .key = "SchoolCode",
     .byDefault = kCodigo,
     .meaning = "the school's code on the education platform (IE_CODIGO of both exports)"},
    {.section = kSecao,
     .key = "SchoolName",
     .byDefault = kNome,
     .meaning = "the school's name on the education platform (IE_NOME)"},
    {.section = kSecao,
     .key = "PeriodCode",
     .byDefault = kPeriodo,
     .meaning = "the school year's code on the education platform (PERIODO_CODIGO)"},
    {.section = kSecao,
     .key = "SchoolId",
     .byDefault = kId,
     .meaning = "the school's id on the education platform (IE_ID)"},
};

}  // namespace

void TSMOrchestra::registrar(rest::ServerClass& c) {
  using T = TSMOrchestra;
  c.method("Orchestra4eduBaseAluno", &T::Orchestra4eduBaseAluno, {}, Road::Rest500);
  c.method("Orchestra4eduBaseProf", &T::Orchestra4eduBaseProf, {}, Road::Rest500);
}

Answer TSMOrchestra::Orchestra4eduBaseAluno() { return exportar(form.QryOrchestra4eduBaseAluno); }
Answer TSMOrchestra::Orchestra4eduBaseProf() { return exportar(form.QryOrchestra4eduBaseProf); }

Answer TSMOrchestra::exportar(db::Query& q) {
  const DeploySettings& s = DeploySettings::instance();
  return Answer::rows(q, {{"IE_CODIGO", s.read(kSecao, "SchoolCode", kCodigo)},
                          {"IE_NOME", s.read(kSecao, "SchoolName", kNome)},
                          {"PERIODO_CODIGO", s.read(kSecao, "PeriodCode", kPeriodo)},
                          {"IE_ID", s.read(kSecao, "SchoolId", kId)}});
}

}  // namespace apit8
