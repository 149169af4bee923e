// The slip request record: what its setters derive and clean, and the settings it carries.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "slips/SlipSettings.h"
#include "slips/uCobranca.h"

namespace apit8::slips {
namespace {

SlipSettings bbAddresses() {
  SlipSettings s;
  s.bbApiSandboxURL = "https://sandbox.bb.exemplo/cobrancas/v2";
  s.bbApiURL = "https://api.bb.exemplo/cobrancas/v2";
  return s;
}

TEST(TCobranca, BancoDerivesTheApiAddressFromTesteSetBefore) {
  struct Case {
    bool teste;
    std::string banco, want;
  };
  for (const Case& c : {Case{true, "001", "https://sandbox.bb.exemplo/cobrancas/v2"},
                        Case{false, "001", "https://api.bb.exemplo/cobrancas/v2"}, Case{true, "237", ""},
                        Case{false, "104", ""}, Case{true, "033", ""}}) {
    SCOPED_TRACE(c.banco + (c.teste ? " test" : " production"));
    TCobranca cob(bbAddresses());
    cob.setTeste(c.teste);
    cob.setBanco(c.banco);
    EXPECT_EQ(cob.Banco(), c.banco);
    EXPECT_EQ(cob.BaseApiURL(), c.want);
  }
  // Teste set afterwards changes nothing; another code keeps what "001" derived.
  TCobranca cob(bbAddresses());
  cob.setBanco("001");
  cob.setTeste(true);
  EXPECT_EQ(cob.BaseApiURL(), "https://api.bb.exemplo/cobrancas/v2");
  cob.setBanco("237");
  EXPECT_EQ(cob.BaseApiURL(), "https://api.bb.exemplo/cobrancas/v2");
}

TEST(TCobranca, ContaDerivesSectionAndFolderFromIdAndAgenciaSetBefore) {
  TCobranca cob({});
  EXPECT_EQ(cob.IniFile(), nullptr);  // a record carries no settings store unless given one
  cob.setId(12);
  cob.setAgencia("3344");
  cob.setConta("55667");
  EXPECT_EQ(cob.Section(), "12-3344/55667");
  EXPECT_EQ(cob.Diretorio(), "12-3344-55667");
  cob.setId(13);
  cob.setAgencia("9");
  EXPECT_EQ(cob.Section(), "12-3344/55667");

  TCobranca early({});
  early.setConta("55667");
  early.setId(12);
  EXPECT_EQ(early.Section(), "0-/55667");
  EXPECT_EQ(early.Diretorio(), "0--55667");
}

TEST(TCobranca, PayerDocumentKeepsItsDigitsAndTheirCountGivesTheKind) {
  struct Case {
    std::string given, stored, tipo;
  };
  for (const Case& c : {Case{"12345678000195", "12345678000195", "2"}, Case{"12345678901", "12345678901", "1"},
                        Case{"12.345.678/0001-95", "12345678000195", "2"}, Case{"123.456.789-01", "12345678901", "1"},
                        Case{"", "", "1"}, Case{"1234567890123", "1234567890123", "1"},
                        Case{"123456789012345", "123456789012345", "1"}}) {
    SCOPED_TRACE(c.given);
    TCobranca cob({});
    cob.setPagadorCpfCnpj(c.given);
    EXPECT_EQ(cob.PagadorCpfCnpj(), c.stored);
    EXPECT_EQ(cob.PagadorTipo(), c.tipo);
  }
}

TEST(TCobranca, PayerTextsAreStoredCleaned) {
  struct Case {
    std::string given, stored;
  };
  const std::vector<Case> cases{
      {"Av. São João, nº 10 - Praça D'Água", "Av. Sao Joao no 10  Praca DAgua"},
      {"Rua 7\\B nº 12", "Rua 7B no 12"},
      {"àâêôûãõáéíóúçüÀÂÊÔÛÃÕÁÉÍÓÚÇÜªº", "aaeouaoaeioucuAAEOUAOAEIOUCUao"},
      // Letters outside the list, and other signs, stay.
      {"Ñandú è & Cia; Ä ö ì ò (x) \"y\" / z", "Ñandu è & Cia; Ä ö ì ò (x) \"y\" / z"},
      {std::string(80, 'x') + "-ç", std::string(80, 'x') + "c"},  // nothing is cut
  };
  using Setter = void (TCobranca::*)(std::string_view);
  using Getter = const std::string& (TCobranca::*)() const;
  const std::vector<std::pair<Setter, Getter>> fields{{&TCobranca::setPagadorNome, &TCobranca::PagadorNome},
                                                      {&TCobranca::setPagadorEndereco, &TCobranca::PagadorEndereco},
                                                      {&TCobranca::setPagadorBairro, &TCobranca::PagadorBairro},
                                                      {&TCobranca::setPagadorMunicipio, &TCobranca::PagadorMunicipio}};
  for (const auto& [set, get] : fields) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.given);
      TCobranca cob({});
      (cob.*set)(c.given);
      EXPECT_EQ((cob.*get)(), c.stored);
    }
  }
  // The beneficiary's texts are stored as given.
  TCobranca cob({});
  cob.setBeneficiarioNome("Educação Infantil D'Ávila");
  EXPECT_EQ(cob.BeneficiarioNome(), "Educação Infantil D'Ávila");
}

TEST(TCobranca, PostalCodesKeepTheirDigitsAndMissingDiscountsCountAsAbsent) {
  TCobranca cob({});
  cob.setPagadorCEP("12345-678");
  cob.setBeneficiarioCEP(" 87.654-321 ");
  EXPECT_EQ(cob.PagadorCEP(), "12345678");
  EXPECT_EQ(cob.BeneficiarioCEP(), "87654321");

  cob.setDesconto({TCobrancaDesconto(Day::of(2025, 3, 5), Currency::fromCents(1000))});
  EXPECT_EQ(cob.Desconto(1).Valor(), Currency::fromCents(1000));
  EXPECT_EQ(cob.Desconto(1).Data(), Day::of(2025, 3, 5));
  for (std::size_t i : {0u, 2u, 3u, 4u}) EXPECT_TRUE(cob.Desconto(i).Valor().isZero()) << i;

  EXPECT_EQ(iif(true, std::string("S"), std::string("N")), "S");
  EXPECT_EQ(iif(false, 1, 2), 2);
}

TEST(SlipSettings, ReadFromSlipsAndHttpWithoutBuiltInAddresses) {
  const std::map<std::pair<std::string, std::string>, std::string> deploy{
      {{"Slips", "BradescoGatewayURL"}, " https://gw.exemplo "},
      {{"Slips", "BradescoClubCode"}, "1234567"},
      {{"Slips", "BBApiURL"}, "https://api.bb.exemplo/cobrancas/v2"},
      {{"Slips", "CaixaServiceURL"}, "https://sibar.exemplo/sibar/ManutencaoCobrancaBancaria/Boleto/Externo"},
      {{"Slips", "CaixaSibarNamespace"}, " urn:sibar "},
      {{"Slips", "CopyFolder"}, "/srv/copias"},
      {{"Http", "CAFile"}, "/etc/ca.pem"},
      {{"Http", "ReadTimeout"}, "45"},
      {{"Http", "ConnectTimeout"}, "zero"},
  };
  auto lookup = [&](std::string_view section, std::string_view key) {
    const auto it = deploy.find({std::string(section), std::string(key)});
    return it == deploy.end() ? std::string() : it->second;
  };
  const SlipSettings s = SlipSettings::read(lookup);
  EXPECT_EQ(s.bradescoGatewayURL, "https://gw.exemplo");
  EXPECT_EQ(s.bradescoClubCode, "1234567");
  EXPECT_EQ(s.bbApiURL, "https://api.bb.exemplo/cobrancas/v2");
  EXPECT_EQ(s.bbApiSandboxURL, "");
  EXPECT_EQ(s.santanderTicketURL, "");
  EXPECT_EQ(s.caixaServiceURL, "https://sibar.exemplo/sibar/ManutencaoCobrancaBancaria/Boleto/Externo");
  EXPECT_EQ(s.caixaSibarNamespace, "urn:sibar");
  EXPECT_EQ(s.caixaExternalNamespace, "http://caixa.gov.br/sibar/manutencao_cobranca_bancaria/boleto/externo");
  EXPECT_EQ(s.copyRoot, "/srv/copias");
  EXPECT_EQ(s.caFile, "/etc/ca.pem");
  EXPECT_EQ(s.readTimeout, std::chrono::seconds(45));
  EXPECT_EQ(s.connectTimeout, std::chrono::seconds(10));  // not a number: the default
  EXPECT_EQ(s.httpOptions().readTimeout, std::chrono::seconds(45));

  const SlipSettings none = SlipSettings::read([](std::string_view, std::string_view) { return std::string(); });
  EXPECT_EQ(none.bradescoGatewayURL, "");
  EXPECT_EQ(none.caFile, "");
  EXPECT_EQ(none.caixaSibarNamespace, "http://caixa.gov.br/sibar");  // the schema's names by default
  EXPECT_EQ(none.readTimeout, std::chrono::seconds(30));
  EXPECT_FALSE(none.copyRoot.empty());  // the module's folder

  const SettingsStore store(format::IniFile::parse("[12-3344/55667]\nclient_id=abc\n[12]\nCN = Escola\n"));
  EXPECT_EQ(store.read("12-3344/55667", "client_id"), "abc");
  EXPECT_EQ(store.read("12", "cn"), "Escola");
  EXPECT_EQ(store.read("12", "CD-EST"), "");
  EXPECT_EQ(store.read("13", "CN"), "");
}

}  // namespace
}  // namespace apit8::slips
