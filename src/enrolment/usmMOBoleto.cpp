// TsmMOBoleto: the bank-slip payment of the re-enrolment site.
#include "enrolment/usmMOBoleto.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "platform/db/Claim.h"
#include "platform/db/Transaction.h"
#include "platform/extension/ModulePath.h"
#include "platform/format/Encoding.h"
#include "platform/format/IniFile.h"
#include "platform/format/SettingsFile.h"
#include "platform/http/Client.h"
#include "platform/rest/CallContext.h"
#include "shared/HttpSettings.h"
#include "shared/Relogio.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uLog.h"
#include "slips/uCobrancaE.h"

namespace apit8 {

namespace {

const settings::Declare kSettings{
    {.section = "Slips",
     .key = "BradescoGatewayURL",
     .meaning = "Bradesco's signing gateway (scheme and host; none: no Bradesco slip registers)"},
    {.section = "Slips", .key = "BradescoClubCode", .meaning = "the club code of Bradesco's registrations"},
    {.section = "Slips",
     .key = "BBApiSandboxURL",
     .meaning = "Banco do Brasil's slip API in its sandbox, ending in /cobrancas/v2"},
    {.section = "Slips", .key = "BBApiURL", .meaning = "Banco do Brasil's slip API, ending in /cobrancas/v2"},
    {.section = "Slips",
     .key = "BBTokenSandboxURL",
     .meaning = "Banco do Brasil's OAuth2 token endpoint in its sandbox (/oauth/token)"},
    {.section = "Slips", .key = "BBTokenURL", .meaning = "Banco do Brasil's OAuth2 token endpoint (/oauth/token)"},
    {.section = "Slips",
     .key = "SantanderTicketURL",
     .meaning = "Santander's ticket service (/dl-ticket-services/TicketEndpointService)"},
    {.section = "Slips", .key = "SantanderTicketNamespace", .meaning = "the namespace of Santander's ticket service"},
    {.section = "Slips",
     .key = "SantanderTitleURL",
     .meaning = "Santander's title service (/ymbsrv/CobrancaV3EndpointService)"},
    {.section = "Slips", .key = "SantanderTitleNamespace", .meaning = "the namespace of Santander's title service"},
    {.section = "Slips",
     .key = "CaixaServiceURL",
     .meaning = "Caixa's SIBAR slip service (/sibar/ManutencaoCobrancaBancaria/Boleto/Externo)"},
    {.section = "Slips",
     .key = "CaixaSibarNamespace",
     .byDefault = "http://caixa.gov.br/sibar",
     .meaning = "the SIBAR namespace of Caixa's slip service (of the request's HEADER)"},
    {.section = "Slips",
     .key = "CaixaExternalNamespace",
     .byDefault = "http://caixa.gov.br/sibar/manutencao_cobranca_bancaria/boleto/externo",
     .meaning = "the namespace of Caixa's external slip service (of SERVICO_ENTRADA)"},
    {.section = "Slips",
     .key = "CopyFolder",
     .meaning = "the folder that holds \"Cobranca\", the banks' request and answer copies (none: the module's folder)"},
    {.section = "Slips",
     .key = "CertificateFolder",
     .meaning = "the folder of the banks' client certificates (PKCS#12), readable by the service only"},
    {.section = "Slips",
     .key = "CertificatePassword",
     .secret = true,
     .meaning = "the password of the banks' client certificates"},
    {.section = "Slips",
     .key = "SantanderEnvironment",
     .byDefault = "P",
     .meaning = "Santander's tpAmbiente outside its test environment"},
    {.section = "Slips",
     .key = "SantanderNsuPrefix",
     .meaning = "the prefix of Santander's nsu outside its test environment"},
};
// The banks' calls read [Http] CAFile, ConnectTimeout and ReadTimeout too, as every outgoing call.
[[maybe_unused]] const settings::Declare& kHttpSettings = httpSettings();

// The per-account settings of the banks, "cobranca.ini" beside the module, taken whole
// (format::SettingsFile); none when it is missing.
std::optional<slips::SettingsStore> lojaDasContas() {
  const std::shared_ptr<const format::IniFile> ini =
      format::SettingsFile::current((ext::moduleFolder() / "cobranca.ini").native());
  if (!ini) return std::nullopt;
  return slips::SettingsStore(*ini);
}

slips::SlipSettings configuracaoDosBancos() {
  const DeploySettings& deploy = DeploySettings::instance();
  slips::SlipSettings s = slips::SlipSettings::read(
      [&](std::string_view section, std::string_view key) { return deploy.read(section, key); });
  s.log = [](const std::string& linha) { TLog::Log().Add(linha, true); };
  s.now = [] { return relogio::agora(); };
  s.peers = peerLimits();
  return s;
}

// The columns of the slip source: NULL as "", zero, or the zero day.
std::string textoDe(db::DataSet& ds, std::string_view campo) { return ds.fieldByName(campo).asString(); }
std::int32_t inteiroDe(db::DataSet& ds, std::string_view campo) {
  const db::Field& f = ds.fieldByName(campo);
  return f.isNull() ? 0 : f.asInteger();
}
slips::Day diaDe(db::DataSet& ds, std::string_view campo) {
  const db::Field& f = ds.fieldByName(campo);
  return f.isNull() ? slips::Day{} : slips::Day::fromDateTime(f.asDateTime());
}
slips::Currency valorDe(db::DataSet& ds, std::string_view campo) {
  const db::Field& f = ds.fieldByName(campo);
  return f.isNull() ? slips::Currency{} : slips::Currency::fromDouble(f.asFloat());
}
float taxaDe(db::DataSet& ds, std::string_view campo) {
  const db::Field& f = ds.fieldByName(campo);
  return f.isNull() ? 0.0f : static_cast<float>(f.asFloat());
}

const char* const kIndisponivel = "Boleto indisponível para este usuário!";

// The bank of each instalment as its last registration found it (this process's, for a minute):
// a family that tries again while that bank is down is answered before the slip source, a
// procedure that computes every slip of the due date, runs again.
class BancosDasParcelas {
 public:
  static BancosDasParcelas& todos() {
    static BancosDasParcelas b;
    return b;
  }
  std::optional<std::string> banco(std::int64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = bancos_.find(id);
    if (it == bancos_.end() || Clock::now() - it->second.visto > kLembranca) return std::nullopt;
    return it->second.banco;
  }
  void lembrar(std::int64_t id, const std::string& banco) {
    std::lock_guard lock(mutex_);
    const Clock::time_point agora = Clock::now();
    if (bancos_.size() >= kMaximo)
      std::erase_if(bancos_, [&](const auto& e) { return agora - e.second.visto > kLembranca; });
    if (bancos_.size() >= kMaximo) bancos_.clear();
    bancos_[id] = {banco, agora};
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kLembranca{1};
  static constexpr std::size_t kMaximo = 8192;
  struct Visto {
    std::string banco;
    Clock::time_point visto;
  };
  std::mutex mutex_;
  std::unordered_map<std::int64_t, Visto> bancos_;
};

}  // namespace

void TsmMOBoleto::registrar(rest::ServerClass& c) {
  c.method("updateBoleto", &TsmMOBoleto::updateBoleto, {"Data"}, Road::Message400);
}

Answer TsmMOBoleto::updateBoleto(json::Value Data) {
  try {
    return boleto(corpoObjeto(Data));
  } catch (const std::exception& e) {
    TLog::Log().Add(std::string("updateBoleto [") + e.what() + "]", true);
    throw;
  }
}

Answer TsmMOBoleto::boleto(const json::Value& corpo) {
  const std::string idTexto = texto(corpo, "id");
  const std::string codigoTexto = texto(corpo, "codigo");
  const std::string codEscola = texto(corpo, "codEscola");
  const std::string pSenhaNet = texto(corpo, "pSenhaNet");
  const std::int64_t id = inteiro("id", idTexto);
  const std::int64_t codigo = inteiro("codigo", codigoTexto);
  const std::optional<std::string> usuario = conf().usuarioOnline();

  // Only an instalment of the student named in the body.
  db::Query& parcela = form.QryParcela;
  parcela.open({{"id", id}});
  if (parcela.eof() || parcela.fieldByName("CODIGO").asLargeInt() != codigo) throw Refusal(kIndisponivel);
  const db::Field& dia = parcela.fieldByName("DTVENCIMENTO");
  const db::Value vencimento = dia.isNull() ? db::Value() : db::Value::dateTime(dia.asDateTime());
  parcela.close();

  if (!registrado(id)) {
    // The operator is checked before the bank is called, so that a registration is never left
    // without its record.
    long long operador = 0;
    if (!usuario || !format::TryStrToInt(format::Trim(*usuario), operador))
      throw BodyShapeError(
          "O usuário da rematrícula online (tabela conf, id 14, coluna valor) não é um número inteiro");
    registrarUmaVez(id, vencimento, operador);
  }

  const std::string descricao = "BOLETO REMATRICULA " + idTexto;
  arquivarLinkUmaVez(
      form.QryContaLink, form.QryInsLink, codigo, descricao,
      [&] {
        return linkDeLoginDoBoleto(enderecoDoSiteDaRematricula(), "/Rematricula", codEscola, codigoTexto, pSenhaNet);
      },
      usuario);
  return Answer::okRequest();
}

bool TsmMOBoleto::registrado(std::int64_t id) {
  db::Query& q = form.QryRegistrado;
  q.open({{"id", id}});
  const bool sim = q.field(0).asLargeInt() > 0;
  q.close();
  return sim;
}

void TsmMOBoleto::registrarUmaVez(std::int64_t id, const db::Value& vencimento, std::int64_t usuario) {
  const slips::SlipSettings bancos = configuracaoDosBancos();
  if (const std::optional<std::string> banco = BancosDasParcelas::todos().banco(id)) {
    slips::TCobranca doBanco(bancos);
    doBanco.setTeste(false);
    doBanco.setBanco(*banco);
    if (const std::optional<std::string> recusa = slips::TCobrancaE::Indisponivel(doBanco)) throw Refusal(*recusa);
  }
  const std::optional<slips::SettingsStore> loja = lojaDasContas();
  const slips::TCobranca cob = titulo(id, vencimento, bancos, loja ? &*loja : nullptr);
  BancosDasParcelas::todos().lembrar(id, cob.Banco());
  // A bank known dead, or one whose calls at once all wait on it, refuses the call at once: the
  // refusal is answered before the slip is claimed, so that the families who try again while it is down cost the
  // school's database no writes and wait for no one.
  if (const std::optional<std::string> recusa = slips::TCobrancaE::Indisponivel(cob))
    throw Refusal(*recusa);  // logged once, as the operation's failure
  // The slip is claimed while the bank is asked: a committed row that every host of the school
  // sees, so that no transaction stays open for as long as the bank takes (an open transaction
  // holds back the server's garbage collection for everyone), and that its holder keeps alive for
  // as long as it works. A request that finds the claim held waits for it a short while and then
  // finds the slip registered, or is answered that the registration is in progress; one left by a
  // host that died is taken over once it is seen unbeaten.
  const std::string chave = chaveDaVez("boleto", {std::to_string(id)});
  const http::Options http = bancos.httpOptions();
  const auto idade = std::chrono::ceil<std::chrono::seconds>(2 * http.callTimeout) + std::chrono::seconds(30);
  std::optional<db::Claim> vez = db::Claim::takeWhenFree(
      Conexao, chave, idade, fimDaEsperaPelaVez(),
      [&](const db::Claim::TakenOver& deixada) {
        TLog::Log().Add("updateBoleto: o registro da parcela " + std::to_string(id) + " em andamento desde " +
                            deixada.claimedAt + " (" + deixada.owner + ") não terminou e foi retomado",
                        true);
      },
      nullptr, [] { return rest::CallContext::currentClientGone(); });
  if (registrado(id)) return;  // by the request this one waited for (or the one still finishing)
  if (!vez) throw Refusal(std::string(frame::kRegistroEmUso));
  const Registro feito = registrarNoBanco(cob);
  db::runInTransaction(Conexao, [&] { gravarRegistro(feito, usuario); });
  vez->release();
}

slips::TCobranca TsmMOBoleto::titulo(std::int64_t id, const db::Value& vencimento, const slips::SlipSettings& bancos,
                                     const slips::SettingsStore* contas) {
  db::Query& q = form.QryArq;
  q.open({{"dt1", vencimento}, {"dt2", vencimento}, {"seunumero", id}});
  if (q.eof()) {
    q.close();
    TLog::Log().Add("QryArq sem dados para listar!", true);
    throw Refusal(kIndisponivel);
  }

  slips::TCobranca cob(bancos);
  cob.setIniFile(contas);
  cob.setId(inteiroDe(q, "CCORRENTE"));
  cob.setPFXLocal((ext::moduleFolder() / "Cert.pfx").string());
  cob.setPFXSenha(cob.Settings().certificatePassword);
  cob.setTeste(false);
  cob.setBanco(textoDe(q, "BANCO"));
  cob.setAgencia(textoDe(q, "AGENCIA"));
  cob.setConta(textoDe(q, "CONTA"));
  cob.setPagadorCpfCnpj(textoDe(q, "PAGADORDOC"));
  cob.setNNro(textoDe(q, "NNRO"));
  cob.setSeuNumero(textoDe(q, "SEUNUMERO"));
  cob.setPagadorNome(textoDe(q, "PAGADOR"));
  cob.setPagadorEndereco(textoDe(q, "PAGADOREND"));
  cob.setPagadorCEP(textoDe(q, "PAGADORCEP"));
  cob.setPagadorBairro(textoDe(q, "PAGADORBAIRRO"));
  cob.setPagadorMunicipio(textoDe(q, "PAGADORMUNICIPIO"));
  cob.setPagadorUF(textoDe(q, "PAGADORUF"));
  cob.setDtMulta(diaDe(q, "DTMULTA"));
  cob.setDtVenc(diaDe(q, "DTVENCIMENTO"));
  cob.setValTitulo(valorDe(q, "VALOR"));
  cob.setValJuros(valorDe(q, "JUROS"));
  cob.setValMulta(valorDe(q, "MULTA"));
  cob.setpcJuros(taxaDe(q, "PCJUROS"));
  cob.setpcMulta(taxaDe(q, "PCMULTA"));
  cob.setBeneficiarioNome(textoDe(q, "BENEFICIARIO"));
  cob.setBeneficiarioLogradouro(textoDe(q, "BENEFICIARIOLOGRADOURO"));
  cob.setBeneficiarioCEP(textoDe(q, "BENEFICIARIOCEP"));
  cob.setBeneficiarioBairro(textoDe(q, "BENEFICIARIOBAIRRO"));
  cob.setBeneficiarioMunicipio(textoDe(q, "BENEFICIARIOMUNICIPIO"));
  cob.setBeneficiarioUF(textoDe(q, "BENEFICIARIOUF"));
  cob.setConvenio(textoDe(q, "CONVENIO"));
  cob.setBeneficiarioCNPJ(textoDe(q, "BENEFICIARIOCNPJ"));
  cob.setDiasParaDevolucao(inteiroDe(q, "DIASDEDEVOLUCAO"));
  cob.setDesconto({slips::TCobrancaDesconto(diaDe(q, "DTDESCONTO1"), valorDe(q, "DESCONTO1")),
                   slips::TCobrancaDesconto(diaDe(q, "DTDESCONTO2"), valorDe(q, "DESCONTO2")),
                   slips::TCobrancaDesconto(diaDe(q, "DTDESCONTO3"), valorDe(q, "DESCONTO3"))});
  cob.setCarteira(textoDe(q, "CARTEIRADECOBRANCA"));
  cob.setVariacao(textoDe(q, "VARIACAO"));
  cob.setDtAbatimento(diaDe(q, "DTABATIMENTO"));
  cob.setAbatimento(valorDe(q, "ABATIMENTO"));
  q.close();
  return cob;
}

TsmMOBoleto::Registro TsmMOBoleto::registrarNoBanco(const slips::TCobranca& cob) {
  const slips::TCobrancaE resultado(cob);
  if (!resultado.Registrou()) {
    TLog::Log().Add(resultado.mErro(), true);
    throw Refusal(resultado.mErro());
  }
  return {.seuNumero = std::stoll(cob.SeuNumero()),
          .nnro = cob.NNro(),
          .ocorrencia = resultado.cErro(),
          .resposta = resultado.StrSaida()};
}

void TsmMOBoleto::gravarRegistro(const Registro& r, std::int64_t usuario) {
  db::StoredProc& sp = form.SPFINANCEIROREMESSA;
  sp.paramByName("ARQRETORNO").setString("RO");
  sp.paramByName("IDFINANCEIRO").setInteger(r.seuNumero);
  sp.paramByName("OCORRENCIA").setInteger(r.ocorrencia);
  sp.paramByName("NNRO").setString(r.nnro);
  sp.paramByName("JSONTEXT").setString(r.resposta);
  sp.paramByName("USUARIO").setInteger(usuario);
  sp.paramByName("REGISTRADO").setString("S");  // a refusal is never recorded
  sp.execProc();
}

}  // namespace apit8
