// The request record of one online bank-slip registration: the issuing account, the payer, the
// beneficiary (the school), amounts, dates and up to three discounts. Some setters derive further
// values or clean the text they store, so the order of setting matters: `Teste` before `Banco`,
// `Id` and `Agencia` before `Conta`. Texts are UTF-8; cuts and replacements work on code points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "slips/SlipSettings.h"
#include "slips/SlipTypes.h"

namespace apit8::slips {

// One discount: `Valor` zero means that there is none; `Data` is its last day.
class TCobrancaDesconto {
 public:
  TCobrancaDesconto() = default;
  TCobrancaDesconto(Day data, Currency valor) : FData(data), FValor(valor) {}

  Day Data() const { return FData; }
  void setData(Day v) { FData = v; }
  Currency Valor() const { return FValor; }
  void setValor(Currency v) { FValor = v; }

 private:
  Day FData;
  Currency FValor;
};

using TArrayOfCobrancaDesconto = std::vector<TCobrancaDesconto>;

// A copy of `Verdadeiro` when the condition holds, else of `Falso`; both are formed before.
template <class T>
T iif(bool Condicao, T Verdadeiro, T Falso) {
  return Condicao ? Verdadeiro : Falso;
}

class TCobranca {
 public:
  // The deployment's settings travel with the record: the bank addresses that `Banco` derives
  // from, and what the registrations use (addresses, time-outs, clock, log).
  explicit TCobranca(SlipSettings settings) : FSettings(std::move(settings)) {}

  const SlipSettings& Settings() const { return FSettings; }

  // The per-account settings store, not owned; none by default.
  const SettingsStore* IniFile() const { return FIniFile; }
  void setIniFile(const SettingsStore* v) { FIniFile = v; }

  bool Teste() const { return FTeste; }  // the bank's test environment, where it has one
  void setTeste(bool v) { FTeste = v; }
  std::int32_t Id() const { return FId; }  // the bank account's code
  void setId(std::int32_t v) { FId = v; }
  const std::string& PFXLocal() const { return FPFXLocal; }
  void setPFXLocal(std::string v) { FPFXLocal = std::move(v); }
  const std::string& PFXSenha() const { return FPFXSenha; }  // a secret: never logged or shown
  void setPFXSenha(std::string v) { FPFXSenha = std::move(v); }

  // The bank's code ("237", "001", "104", "033"). "001" sets `BaseApiURL` to the sandbox or the
  // production API by `Teste`; another code leaves it as it was.
  const std::string& Banco() const { return FBanco; }
  void setBanco(std::string Value);
  const std::string& Agencia() const { return FAgencia; }
  void setAgencia(std::string v) { FAgencia = std::move(v); }
  // Also derives `Section` (Id-Agencia/Conta) and `Diretorio` (Id-Agencia-Conta).
  const std::string& Conta() const { return FConta; }
  void setConta(std::string Value);

  // Keeps the digits only; `PagadorTipo` becomes "2" for 14 digits (a CNPJ), else "1".
  const std::string& PagadorCpfCnpj() const { return FPagadorCpfCnpj; }
  void setPagadorCpfCnpj(std::string_view Value);
  const std::string& PagadorTipo() const { return FPagadorTipo; }

  const std::string& NNro() const { return FNNro; }  // the bank's title number
  void setNNro(std::string v) { FNNro = std::move(v); }
  const std::string& SeuNumero() const { return FSeuNumero; }  // the school's number of the title
  void setSeuNumero(std::string v) { FSeuNumero = std::move(v); }
  Day DtMulta() const { return FDtMulta; }
  void setDtMulta(Day v) { FDtMulta = v; }
  Day DtVenc() const { return FDtVenc; }
  void setDtVenc(Day v) { FDtVenc = v; }
  Currency ValTitulo() const { return FValTitulo; }
  void setValTitulo(Currency v) { FValTitulo = v; }
  Currency ValJuros() const { return FValJuros; }
  void setValJuros(Currency v) { FValJuros = v; }
  Currency ValMulta() const { return FValMulta; }
  void setValMulta(Currency v) { FValMulta = v; }

  // The three discounts, first to third.
  const TArrayOfCobrancaDesconto& Desconto() const { return FDesconto; }
  void setDesconto(TArrayOfCobrancaDesconto v) { FDesconto = std::move(v); }
  // Discount i, from 1; one that the list does not hold counts as absent (`Valor` zero).
  TCobrancaDesconto Desconto(std::size_t i) const;

  // The payer's name, street, district and city are stored cleaned (LimparTexto).
  const std::string& PagadorNome() const { return FPagadorNome; }
  void setPagadorNome(std::string_view Value);
  const std::string& PagadorEndereco() const { return FPagadorEndereco; }
  void setPagadorEndereco(std::string_view Value);
  // Postal codes keep their digits only ("12345-678" is stored as "12345678").
  const std::string& PagadorCEP() const { return FPagadorCEP; }
  void setPagadorCEP(std::string_view Value) { FPagadorCEP = digitsOf(Value); }
  const std::string& PagadorBairro() const { return FPagadorBairro; }
  void setPagadorBairro(std::string_view Value);
  const std::string& PagadorMunicipio() const { return FPagadorMunicipio; }
  void setPagadorMunicipio(std::string_view Value);
  const std::string& PagadorUF() const { return FPagadorUF; }
  void setPagadorUF(std::string v) { FPagadorUF = std::move(v); }

  const std::string& BeneficiarioNome() const { return FBeneficiarioNome; }
  void setBeneficiarioNome(std::string v) { FBeneficiarioNome = std::move(v); }
  const std::string& BeneficiarioLogradouro() const { return FBeneficiarioLogradouro; }
  void setBeneficiarioLogradouro(std::string v) { FBeneficiarioLogradouro = std::move(v); }
  const std::string& BeneficiarioCEP() const { return FBeneficiarioCEP; }
  void setBeneficiarioCEP(std::string_view Value) { FBeneficiarioCEP = digitsOf(Value); }
  const std::string& BeneficiarioBairro() const { return FBeneficiarioBairro; }
  void setBeneficiarioBairro(std::string v) { FBeneficiarioBairro = std::move(v); }
  const std::string& BeneficiarioMunicipio() const { return FBeneficiarioMunicipio; }
  void setBeneficiarioMunicipio(std::string v) { FBeneficiarioMunicipio = std::move(v); }
  const std::string& BeneficiarioUF() const { return FBeneficiarioUF; }
  void setBeneficiarioUF(std::string v) { FBeneficiarioUF = std::move(v); }
  const std::string& Convenio() const { return FConvenio; }
  void setConvenio(std::string v) { FConvenio = std::move(v); }
  const std::string& BeneficiarioCNPJ() const { return FBeneficiarioCNPJ; }
  void setBeneficiarioCNPJ(std::string v) { FBeneficiarioCNPJ = std::move(v); }
  std::int32_t DiasParaDevolucao() const { return FDiasParaDevolucao; }
  void setDiasParaDevolucao(std::int32_t v) { FDiasParaDevolucao = v; }
  float pcMulta() const { return FPcMulta; }
  void setpcMulta(float v) { FPcMulta = v; }
  float pcJuros() const { return FPcJuros; }
  void setpcJuros(float v) { FPcJuros = v; }
  const std::string& Carteira() const { return FCarteira; }
  void setCarteira(std::string v) { FCarteira = std::move(v); }
  const std::string& Variacao() const { return FVariacao; }
  void setVariacao(std::string v) { FVariacao = std::move(v); }

  // Derived by setConta and setBanco; later changes of Id, Agencia or Teste leave them.
  const std::string& Section() const { return FSection; }
  const std::string& BaseApiURL() const { return FBaseApiURL; }
  const std::string& Diretorio() const { return FDiretorio; }

  // The Banco do Brasil authorisation value, token type + " " + token, from the process's token
  // cache or a fresh client-credentials call (defined with that bank's registration).
  std::string access_token() const;

  Day DtAbatimento() const { return FDtAbatimento; }
  void setDtAbatimento(Day v) { FDtAbatimento = v; }
  Currency Abatimento() const { return FAbatimento; }
  void setAbatimento(Currency v) { FAbatimento = v; }

 private:
  // Each character of the accent list becomes the plain letter at its position; others stay.
  static std::u32string RemoverAcentos(std::u32string_view Text);
  // Removes every occurrence of each string of the list, in the list's order.
  static std::u32string RemoverCaracteres(std::u32string Text, const std::vector<std::u32string>& List);
  // RemoverAcentos, then RemoverCaracteres of "," "-" "\" "'", then the first Max code points
  // when Max is 0 or more.
  static std::string LimparTexto(std::string_view Text, int Max);

  SlipSettings FSettings;
  const SettingsStore* FIniFile = nullptr;
  bool FTeste = false;
  std::int32_t FId = 0;
  std::string FPFXLocal;
  std::string FPFXSenha;
  std::string FBanco;
  std::string FAgencia;
  std::string FConta;
  std::string FPagadorCpfCnpj;
  std::string FPagadorTipo;
  std::string FNNro;
  std::string FSeuNumero;
  Day FDtMulta;
  Day FDtVenc;
  Currency FValTitulo;
  Currency FValJuros;
  Currency FValMulta;
  TArrayOfCobrancaDesconto FDesconto;
  std::string FPagadorNome;
  std::string FPagadorEndereco;
  std::string FPagadorCEP;
  std::string FPagadorBairro;
  std::string FPagadorMunicipio;
  std::string FPagadorUF;
  std::string FBeneficiarioNome;
  std::string FBeneficiarioLogradouro;
  std::string FBeneficiarioCEP;
  std::string FBeneficiarioBairro;
  std::string FBeneficiarioMunicipio;
  std::string FBeneficiarioUF;
  std::string FConvenio;
  std::string FBeneficiarioCNPJ;
  std::int32_t FDiasParaDevolucao = 0;
  float FPcMulta = 0;
  float FPcJuros = 0;
  std::string FCarteira;
  std::string FVariacao;
  std::string FSection;
  std::string FBaseApiURL;
  std::string FDiretorio;
  Day FDtAbatimento;
  Currency FAbatimento;
};

}  // namespace apit8::slips
