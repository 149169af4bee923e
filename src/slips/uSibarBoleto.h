// Typed access to SERVICO_ENTRADA, the request document of Caixa's SIBAR slip-maintenance service,
// over a DOM document. One root serves the service's three operations: INCLUI_BOLETO (register a
// title), BAIXA_BOLETO (write one off) and ALTERA_BOLETO (change one).
//
// Every accessor finds its child element by name and, when there is none, appends it, on a read as
// well as on a write: the document keeps its children in the order in which they were first
// accessed, so a writer that wants a document valid against the schema reaches the children in the
// schema's order (the order in which they are declared below). The document element
// SERVICO_ENTRADA belongs to the namespace of the external slip service (prefix "ext") and HEADER
// to the SIBAR namespace (prefix "sib"), as the schema declares them; every element below them is
// unqualified. No element has attributes. Leaves are text, or Integer (32 bits), SmallInt (16 bits) and Int64 (64
// bits), held as decimal text without padding; reading a number whose text is empty, no decimal number or out of its
// kind's range raises format::EConvertError.
//
//   TXMLServico_entrada_negocial_Type doc = NewSERVICO_ENTRADA();
//   doc.HEADER().setVERSAO("2.1");
//   doc.XML(CaixaPrefixes());  // inside an envelope that declares ext and sib:
//   // "<ext:SERVICO_ENTRADA><sib:HEADER><VERSAO>2.1</VERSAO></sib:HEADER></ext:SERVICO_ENTRADA>"
//
// The objects are handles: copies reach the same element, and each keeps the document alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>

#include "platform/format/FormatSettings.h"

namespace apit8::slips {

// The namespaces of the bank's schema and the prefixes that the request binds them to.
inline constexpr const char* kSibarNamespace = "http://caixa.gov.br/sibar";
inline constexpr const char* kExternoNamespace =
    "http://caixa.gov.br/sibar/manutencao_cobranca_bancaria/boleto/externo";
inline constexpr const char* kSibarPrefix = "sib";
inline constexpr const char* kExternoPrefix = "ext";

// Prefixes bound to namespace names, as the markup around an element declares them.
using TXMLPrefixes = std::vector<std::pair<std::string, std::string>>;
// The two prefixes of the request bound to the given namespace names (the schema's by default).
TXMLPrefixes CaixaPrefixes(std::string externo = kExternoNamespace, std::string sibar = kSibarNamespace);

// The value of a decimal integer text of type T: an optional "-" or "+" and digits, nothing else.
// format::EConvertError naming the text when it is empty, holds anything else or lies outside T.
template <class T>
T decimalValue(std::string_view text);
extern template std::int16_t decimalValue<std::int16_t>(std::string_view);
extern template std::int32_t decimalValue<std::int32_t>(std::string_view);
extern template std::int64_t decimalValue<std::int64_t>(std::string_view);

// An element of the document.
class TXMLNode {
 public:
  TXMLNode(Poco::AutoPtr<Poco::XML::Document> document, Poco::XML::Element* element);

  Poco::XML::Element* node() const { return element_; }
  // The element's markup: no XML declaration, no indentation, "&", "<", ">" and '"' escaped; an
  // element of a namespace declares its prefix where that prefix is not bound to it yet, by the
  // markup written so far or by `inScope` (the bindings of the markup around the element).
  std::string XML(const TXMLPrefixes& inScope = {}) const;

 protected:
  // The first child element of that name, appended when there is none.
  Poco::XML::Element* child(const std::string& name) const;
  // The first child element of that namespace and local name, appended as prefix:localName when
  // there is none.
  Poco::XML::Element* qualifiedChild(const std::string& namespaceURI, const std::string& prefix,
                                     const std::string& localName) const;
  template <class T>
  T complex(const std::string& name) const {
    return T(document_, child(name));
  }
  std::string text(const std::string& name) const;
  void setText(const std::string& name, std::string_view value) const;
  std::int32_t integer(const std::string& name) const;
  void setInteger(const std::string& name, std::int32_t value) const;
  std::int16_t smallInt(const std::string& name) const;
  void setSmallInt(const std::string& name, std::int16_t value) const;
  std::int64_t int64(const std::string& name) const;
  void setInt64(const std::string& name, std::int64_t value) const;

  const Poco::AutoPtr<Poco::XML::Document>& document() const { return document_; }

 private:
  Poco::AutoPtr<Poco::XML::Document> document_;  // declared first: it outlives the element
  Poco::XML::Element* element_;
};

// A repeated element: the items of one name inside the collection's element.
class TXMLNodeCollection : public TXMLNode {
 public:
  TXMLNodeCollection(Poco::AutoPtr<Poco::XML::Document> document, Poco::XML::Element* element, std::string itemName);

  std::size_t Count() const;
  // The item at the 0-based index; std::out_of_range past the last one.
  Poco::XML::Element* Nodes(std::size_t index) const;
  void Clear() const;
  void Delete(std::size_t index) const;     // std::out_of_range past the last item
  void Remove(const TXMLNode& item) const;  // an element that is no item of this collection stays

 protected:
  Poco::XML::Element* addItem() const;
  // A new item before the one at the index; at Count() it is appended; std::out_of_range beyond.
  Poco::XML::Element* insertItem(std::size_t index) const;

 private:
  std::string itemName_;
};

// A collection of complex items of one type.
template <class Item>
class TXMLItems : public TXMLNodeCollection {
 public:
  TXMLItems(Poco::AutoPtr<Poco::XML::Document> document, Poco::XML::Element* element)
      : TXMLNodeCollection(std::move(document), element, Item::kItemName) {}

  Item Items(std::size_t index) const { return Item(document(), Nodes(index)); }
  Item Add() const { return Item(document(), addItem()); }
  Item Insert(std::size_t index) const { return Item(document(), insertItem(index)); }
};

// MENSAGENS: items MENSAGEM holding a text each.
class TXMLMensagens_Type : public TXMLNodeCollection {
 public:
  TXMLMensagens_Type(Poco::AutoPtr<Poco::XML::Document> document, Poco::XML::Element* element)
      : TXMLNodeCollection(std::move(document), element, "MENSAGEM") {}

  std::string Items(std::size_t index) const;  // the text of the item at the index
  TXMLNode Add(std::string_view text) const;
  TXMLNode Insert(std::size_t index, std::string_view text) const;
};
using TXMLMensagens_ficha_compensacao_Type = TXMLMensagens_Type;
using TXMLMensagens_recibo_pagador_Type = TXMLMensagens_Type;
using TXMLAltera_boleto_mensagens_ficha_compensacao_Type = TXMLMensagens_Type;
using TXMLAltera_boleto_mensagens_recibo_pagador_Type = TXMLMensagens_Type;

// ---------------------------------------------------------------------------------------------
// HEADER

class TXMLHEADER_BARRAMENTO_TYPE_sibar_base : public TXMLNode {
 public:
  using TXMLNode::TXMLNode;
  std::string VERSAO() const { return text("VERSAO"); }
  std::string AUTENTICACAO() const { return text("AUTENTICACAO"); }
  std::string USUARIO_SERVICO() const { return text("USUARIO_SERVICO"); }
  std::string USUARIO() const { return text("USUARIO"); }
  std::string OPERACAO() const { return text("OPERACAO"); }
  std::int32_t INDICE() const { return integer("INDICE"); }
  std::string SISTEMA_ORIGEM() const { return text("SISTEMA_ORIGEM"); }
  std::string UNIDADE() const { return text("UNIDADE"); }
  std::string IDENTIFICADOR_ORIGEM() const { return text("IDENTIFICADOR_ORIGEM"); }
  std::string DATA_HORA() const { return text("DATA_HORA"); }
  std::string ID_PROCESSO() const { return text("ID_PROCESSO"); }
  void setVERSAO(std::string_view v) const { setText("VERSAO", v); }
  void setAUTENTICACAO(std::string_view v) const { setText("AUTENTICACAO", v); }
  void setUSUARIO_SERVICO(std::string_view v) const { setText("USUARIO_SERVICO", v); }
  void setUSUARIO(std::string_view v) const { setText("USUARIO", v); }
  void setOPERACAO(std::string_view v) const { setText("OPERACAO", v); }
  void setINDICE(std::int32_t v) const { setInteger("INDICE", v); }
  void setSISTEMA_ORIGEM(std::string_view v) const { setText("SISTEMA_ORIGEM", v); }
  void setUNIDADE(std::string_view v) const { setText("UNIDADE", v); }
  void setIDENTIFICADOR_ORIGEM(std::string_view v) const { setText("IDENTIFICADOR_ORIGEM", v); }
  void setDATA_HORA(std::string_view v) const { setText("DATA_HORA", v); }
  void setID_PROCESSO(std::string_view v) const { setText("ID_PROCESSO", v); }
};

// ---------------------------------------------------------------------------------------------
// The types below TITULO. Where the ALTERA branch's type equals the INCLUI one it is the same
// class under the branch's name; where it lacks children, the INCLUI type adds them to it.

class TXMLJuros_mora_Type : public TXMLNode {
 public:
  using TXMLNode::TXMLNode;
  std::string TIPO() const { return text("TIPO"); }
  std::string DATA() const { return text("DATA"); }
  std::string VALOR() const { return text("VALOR"); }
  std::string PERCENTUAL() const { return text("PERCENTUAL"); }
  void setTIPO(std::string_view v) const { setText("TIPO", v); }
  void setDATA(std::string_view v) const { setText("DATA", v); }
  void setVALOR(std::string_view v) const { setText("VALOR", v); }
  void setPERCENTUAL(std::string_view v) const { setText("PERCENTUAL", v); }
};
using TXMLAltera_boleto_juros_mora_Type = TXMLJuros_mora_Type;

class TXMLPos_vencimento_Type : public TXMLNode {
 public:
  using TXMLNode::TXMLNode;
  std::string ACAO() const { return text("ACAO"); }
  std::int16_t NUMERO_DIAS() const { return smallInt("NUMERO_DIAS"); }
  void setACAO(std::string_view v) const { setText("ACAO", v); }
  void setNUMERO_DIAS(std::int16_t v) const { setSmallInt("NUMERO_DIAS", v); }
};
using TXMLAltera_boleto_pos_vencimento_Type = TXMLPos_vencimento_Type;

class TXMLEndereco_Type : public TXMLNode {
 public:
  using TXMLNode::TXMLNode;
  std::string LOGRADOURO() const { return text("LOGRADOURO"); }
  std::string BAIRRO() const { return text("BAIRRO"); }
  std::string CIDADE() const { return text("CIDADE"); }
  std::string UF() const { return text("UF"); }
  std::int32_t CEP() const { return integer("CEP"); }
  void setLOGRADOURO(std::string_view v) const { setText("LOGRADOURO", v); }
  void setBAIRRO(std::string_view v) const { setText("BAIRRO", v); }
  void setCIDADE(std::string_view v) const { setText("CIDADE", v); }
  void setUF(std::string_view v) const { setText("UF", v); }
  void setCEP(std::int32_t v) const { setInteger("CEP", v); }
};
using TXMLAltera_boleto_endereco_Type = TXMLEndereco_Type;

// The ALTERA branch's payer: no CPF and no CNPJ.
class TXMLAltera_boleto_pagador_Type : public TXMLNode {
 public:
  using TXMLNode::TXMLNode;
  std::string NOME() const { return text("NOME"); }
  std::string RAZAO_SOCIAL() const { return text("RAZAO_SOCIAL"); }
  TXMLEndereco_Type ENDERECO() const { return complex<TXMLEndereco_Type>("ENDERECO"); }
  void setNOME(std::string_view v) const { setText("NOME", v); }
  void setRAZAO_SOCIAL(std::string_view v) const { setText("RAZAO_SOCIAL", v); }
};

class TXMLPagador_Type : public TXMLAltera_boleto_pagador_Type {
 public:
  using TXMLAltera_boleto_pagador_Type::TXMLAltera_boleto_pagador_Type;
  std::int64_t CPF() const { return int64("CPF"); }
  std::int64_t CNPJ() const { return int64("CNPJ"); }
  void setCPF(std::int64_t v) const { setInt64("CPF", v); }
  void setCNPJ(std::int64_t v) const { setInt64("CNPJ", v); }
};

class TXMLSacador_avalista_Type : public TXMLNode {
 public:
  using TXMLNode::TXMLNode;
  std::int64_t CPF() const { return int64("CPF"); }
  std::string NOME() const { return text("NOME"); }
  std::int64_t CNPJ() const { return int64("CNPJ"); }
  std::string RAZAO_SOCIAL() const { return text("RAZAO_SOCIAL"); }
  void setCPF(std::int64_t v) const { setInt64("CPF", v); }
  void setNOME(std::string_view v) const { setText("NOME", v); }
  void setCNPJ(std::int64_t v) const { setInt64("CNPJ", v); }
  void setRAZAO_SOCIAL(std::string_view v) const { setText("RAZAO_SOCIAL", v); }
};
using TXMLAltera_boleto_sacador_avalista_Type = TXMLSacador_avalista_Type;

class TXMLMulta_Type : public TXMLNode {
 public:
  using TXMLNode::TXMLNode;
  std::string DATA() const { return text("DATA"); }
  std::string VALOR() const { return text("VALOR"); }
  std::string PERCENTUAL() const { return text("PERCENTUAL"); }
  void setDATA(std::string_view v) const { setText("DATA", v); }
  void setVALOR(std::string_view v) const { setText("VALOR", v); }
  void setPERCENTUAL(std::string_view v) const { setText("PERCENTUAL", v); }
};
using TXMLAltera_boleto_multa_Type = TXMLMulta_Type;

// The ALTERA branch's discount: the three leaves of MULTA (DATA, VALOR, PERCENTUAL), no TIPO.
class TXMLAltera_boleto_desconto_Type : public TXMLMulta_Type {
 public:
  static constexpr const char* kItemName = "DESCONTO";
  using TXMLMulta_Type::TXMLMulta_Type;
};

class TXMLDesconto_Type : public TXMLAltera_boleto_desconto_Type {
 public:
  using TXMLAltera_boleto_desconto_Type::TXMLAltera_boleto_desconto_Type;
  std::string TIPO() const { return text("TIPO"); }
  void setTIPO(std::string_view v) const { setText("TIPO", v); }
};

using TXMLDescontos_Type = TXMLItems<TXMLDesconto_Type>;
using TXMLAltera_boleto_descontos_Type = TXMLItems<TXMLAltera_boleto_desconto_Type>;

// FICHA_COMPENSACAO and RECIBO_PAGADOR: a collection of messages each.
class TXMLFicha_compensacao_Type : public TXMLNode {
 public:
  using TXMLNode::TXMLNode;
  TXMLMensagens_Type MENSAGENS() const { return complex<TXMLMensagens_Type>("MENSAGENS"); }
};
using TXMLRecibo_pagador_Type = TXMLFicha_compensacao_Type;
using TXMLAltera_boleto_ficha_compensacao_Type = TXMLFicha_compensacao_Type;
using TXMLAltera_boleto_recibo_pagador_Type = TXMLFicha_compensacao_Type;

class TXMLPagamento_Type : public TXMLNode {
 public:
  using TXMLNode::TXMLNode;
  std::int16_t QUANTIDADE_PERMITIDA() const { return smallInt("QUANTIDADE_PERMITIDA"); }
  std::string TIPO() const { return text("TIPO"); }
  std::string VALOR_MINIMO() const { return text("VALOR_MINIMO"); }
  std::string VALOR_MAXIMO() const { return text("VALOR_MAXIMO"); }
  std::string PERCENTUAL_MINIMO() const { return text("PERCENTUAL_MINIMO"); }
  std::string PERCENTUAL_MAXIMO() const { return text("PERCENTUAL_MAXIMO"); }
  void setQUANTIDADE_PERMITIDA(std::int16_t v) const { setSmallInt("QUANTIDADE_PERMITIDA", v); }
  void setTIPO(std::string_view v) const { setText("TIPO", v); }
  void setVALOR_MINIMO(std::string_view v) const { setText("VALOR_MINIMO", v); }
  void setVALOR_MAXIMO(std::string_view v) const { setText("VALOR_MAXIMO", v); }
  void setPERCENTUAL_MINIMO(std::string_view v) const { setText("PERCENTUAL_MINIMO", v); }
  void setPERCENTUAL_MAXIMO(std::string_view v) const { setText("PERCENTUAL_MAXIMO", v); }
};
using TXMLAltera_boleto_pagamento_Type = TXMLPagamento_Type;

// ---------------------------------------------------------------------------------------------
// TITULO: the children both branches share, with the branch's payer and discount types. The
// INCLUI branch adds DATA_EMISSAO (7th in its sequence) and CODIGO_MOEDA (11th).

template <class Pagador, class Desconto>
class TXMLTitulo_base : public TXMLNode {
 public:
  using TXMLNode::TXMLNode;
  std::int64_t NOSSO_NUMERO() const { return int64("NOSSO_NUMERO"); }
  std::string NUMERO_DOCUMENTO() const { return text("NUMERO_DOCUMENTO"); }
  std::string DATA_VENCIMENTO() const { return text("DATA_VENCIMENTO"); }
  std::string VALOR() const { return text("VALOR"); }
  std::int16_t TIPO_ESPECIE() const { return smallInt("TIPO_ESPECIE"); }
  std::string FLAG_ACEITE() const { return text("FLAG_ACEITE"); }
  TXMLJuros_mora_Type JUROS_MORA() const { return complex<TXMLJuros_mora_Type>("JUROS_MORA"); }
  std::string VALOR_ABATIMENTO() const { return text("VALOR_ABATIMENTO"); }
  TXMLPos_vencimento_Type POS_VENCIMENTO() const { return complex<TXMLPos_vencimento_Type>("POS_VENCIMENTO"); }
  Pagador PAGADOR() const { return complex<Pagador>("PAGADOR"); }
  TXMLSacador_avalista_Type SACADOR_AVALISTA() const { return complex<TXMLSacador_avalista_Type>("SACADOR_AVALISTA"); }
  TXMLMulta_Type MULTA() const { return complex<TXMLMulta_Type>("MULTA"); }
  TXMLItems<Desconto> DESCONTOS() const { return complex<TXMLItems<Desconto>>("DESCONTOS"); }
  std::string VALOR_IOF() const { return text("VALOR_IOF"); }
  std::string IDENTIFICACAO_EMPRESA() const { return text("IDENTIFICACAO_EMPRESA"); }
  TXMLFicha_compensacao_Type FICHA_COMPENSACAO() const {
    return complex<TXMLFicha_compensacao_Type>("FICHA_COMPENSACAO");
  }
  TXMLRecibo_pagador_Type RECIBO_PAGADOR() const { return complex<TXMLRecibo_pagador_Type>("RECIBO_PAGADOR"); }
  TXMLPagamento_Type PAGAMENTO() const { return complex<TXMLPagamento_Type>("PAGAMENTO"); }
  void setNOSSO_NUMERO(std::int64_t v) const { setInt64("NOSSO_NUMERO", v); }
  void setNUMERO_DOCUMENTO(std::string_view v) const { setText("NUMERO_DOCUMENTO", v); }
  void setDATA_VENCIMENTO(std::string_view v) const { setText("DATA_VENCIMENTO", v); }
  void setVALOR(std::string_view v) const { setText("VALOR", v); }
  void setTIPO_ESPECIE(std::int16_t v) const { setSmallInt("TIPO_ESPECIE", v); }
  void setFLAG_ACEITE(std::string_view v) const { setText("FLAG_ACEITE", v); }
  void setVALOR_ABATIMENTO(std::string_view v) const { setText("VALOR_ABATIMENTO", v); }
  void setVALOR_IOF(std::string_view v) const { setText("VALOR_IOF", v); }
  void setIDENTIFICACAO_EMPRESA(std::string_view v) const { setText("IDENTIFICACAO_EMPRESA", v); }
};

class TXMLTitulo_entrada_Type : public TXMLTitulo_base<TXMLPagador_Type, TXMLDesconto_Type> {
 public:
  using TXMLTitulo_base::TXMLTitulo_base;
  std::string DATA_EMISSAO() const { return text("DATA_EMISSAO"); }
  std::int16_t CODIGO_MOEDA() const { return smallInt("CODIGO_MOEDA"); }
  void setDATA_EMISSAO(std::string_view v) const { setText("DATA_EMISSAO", v); }
  void setCODIGO_MOEDA(std::int16_t v) const { setSmallInt("CODIGO_MOEDA", v); }
};

using TXMLAltera_boleto_titulo_entrada_Type =
    TXMLTitulo_base<TXMLAltera_boleto_pagador_Type, TXMLAltera_boleto_desconto_Type>;

// ---------------------------------------------------------------------------------------------
// The operations and the root

// INCLUI_BOLETO and ALTERA_BOLETO: the beneficiary's code and the title of the branch.
template <class Titulo>
class TXMLBoleto_entrada : public TXMLNode {
 public:
  using TXMLNode::TXMLNode;
  std::int32_t CODIGO_BENEFICIARIO() const { return integer("CODIGO_BENEFICIARIO"); }
  Titulo TITULO() const { return complex<Titulo>("TITULO"); }
  void setCODIGO_BENEFICIARIO(std::int32_t v) const { setInteger("CODIGO_BENEFICIARIO", v); }
};
using TXMLInclui_boleto_entrada_Type = TXMLBoleto_entrada<TXMLTitulo_entrada_Type>;
using TXMLAltera_boleto_entrada_Type = TXMLBoleto_entrada<TXMLAltera_boleto_titulo_entrada_Type>;

class TXMLBaixa_boleto_entrada_Type : public TXMLNode {
 public:
  using TXMLNode::TXMLNode;
  std::int32_t CODIGO_BENEFICIARIO() const { return integer("CODIGO_BENEFICIARIO"); }
  std::int64_t NOSSO_NUMERO() const { return int64("NOSSO_NUMERO"); }
  void setCODIGO_BENEFICIARIO(std::int32_t v) const { setInteger("CODIGO_BENEFICIARIO", v); }
  void setNOSSO_NUMERO(std::int64_t v) const { setInt64("NOSSO_NUMERO", v); }
};

class TXMLDados_entrada_Type : public TXMLNode {
 public:
  using TXMLNode::TXMLNode;
  TXMLInclui_boleto_entrada_Type INCLUI_BOLETO() const {
    return complex<TXMLInclui_boleto_entrada_Type>("INCLUI_BOLETO");
  }
  TXMLBaixa_boleto_entrada_Type BAIXA_BOLETO() const { return complex<TXMLBaixa_boleto_entrada_Type>("BAIXA_BOLETO"); }
  TXMLAltera_boleto_entrada_Type ALTERA_BOLETO() const {
    return complex<TXMLAltera_boleto_entrada_Type>("ALTERA_BOLETO");
  }
};

class TXMLSERVICO_ENTRADA_TYPE_sibar_base : public TXMLNode {
 public:
  // `sibarNamespace`: the namespace of HEADER.
  TXMLSERVICO_ENTRADA_TYPE_sibar_base(Poco::AutoPtr<Poco::XML::Document> document, Poco::XML::Element* element,
                                      std::string sibarNamespace = kSibarNamespace)
      : TXMLNode(std::move(document), element), sibarNamespace_(std::move(sibarNamespace)) {}
  // sib:HEADER, in the SIBAR namespace.
  TXMLHEADER_BARRAMENTO_TYPE_sibar_base HEADER() const {
    return TXMLHEADER_BARRAMENTO_TYPE_sibar_base(document(), qualifiedChild(sibarNamespace_, kSibarPrefix, "HEADER"));
  }

 private:
  std::string sibarNamespace_;
};

class TXMLServico_entrada_negocial_Type : public TXMLSERVICO_ENTRADA_TYPE_sibar_base {
 public:
  using TXMLSERVICO_ENTRADA_TYPE_sibar_base::TXMLSERVICO_ENTRADA_TYPE_sibar_base;
  TXMLDados_entrada_Type DADOS() const { return complex<TXMLDados_entrada_Type>("DADOS"); }
};

// A new document (XML version "1.0") whose document element is an empty ext:SERVICO_ENTRADA of
// the external slip service's namespace; its HEADER will be sib:HEADER of the SIBAR namespace.
TXMLServico_entrada_negocial_Type NewSERVICO_ENTRADA(const std::string& externoNamespace = kExternoNamespace,
                                                     const std::string& sibarNamespace = kSibarNamespace);

// The types under the names of the schema's interfaces.
using IXMLServico_entrada_negocial_Type = TXMLServico_entrada_negocial_Type;
using IXMLSERVICO_ENTRADA_TYPE_sibar_base = TXMLSERVICO_ENTRADA_TYPE_sibar_base;
using IXMLHEADER_BARRAMENTO_TYPE_sibar_base = TXMLHEADER_BARRAMENTO_TYPE_sibar_base;
using IXMLDados_entrada_Type = TXMLDados_entrada_Type;
using IXMLInclui_boleto_entrada_Type = TXMLInclui_boleto_entrada_Type;
using IXMLTitulo_entrada_Type = TXMLTitulo_entrada_Type;
using IXMLJuros_mora_Type = TXMLJuros_mora_Type;
using IXMLPos_vencimento_Type = TXMLPos_vencimento_Type;
using IXMLPagador_Type = TXMLPagador_Type;
using IXMLEndereco_Type = TXMLEndereco_Type;
using IXMLSacador_avalista_Type = TXMLSacador_avalista_Type;
using IXMLMulta_Type = TXMLMulta_Type;
using IXMLDescontos_Type = TXMLDescontos_Type;
using IXMLDesconto_Type = TXMLDesconto_Type;
using IXMLFicha_compensacao_Type = TXMLFicha_compensacao_Type;
using IXMLMensagens_ficha_compensacao_Type = TXMLMensagens_ficha_compensacao_Type;
using IXMLRecibo_pagador_Type = TXMLRecibo_pagador_Type;
using IXMLMensagens_recibo_pagador_Type = TXMLMensagens_recibo_pagador_Type;
using IXMLPagamento_Type = TXMLPagamento_Type;
using IXMLBaixa_boleto_entrada_Type = TXMLBaixa_boleto_entrada_Type;
using IXMLAltera_boleto_entrada_Type = TXMLAltera_boleto_entrada_Type;
using IXMLAltera_boleto_titulo_entrada_Type = TXMLAltera_boleto_titulo_entrada_Type;
using IXMLAltera_boleto_juros_mora_Type = TXMLAltera_boleto_juros_mora_Type;
using IXMLAltera_boleto_pos_vencimento_Type = TXMLAltera_boleto_pos_vencimento_Type;
using IXMLAltera_boleto_pagador_Type = TXMLAltera_boleto_pagador_Type;
using IXMLAltera_boleto_endereco_Type = TXMLAltera_boleto_endereco_Type;
using IXMLAltera_boleto_sacador_avalista_Type = TXMLAltera_boleto_sacador_avalista_Type;
using IXMLAltera_boleto_multa_Type = TXMLAltera_boleto_multa_Type;
using IXMLAltera_boleto_descontos_Type = TXMLAltera_boleto_descontos_Type;
using IXMLAltera_boleto_desconto_Type = TXMLAltera_boleto_desconto_Type;
using IXMLAltera_boleto_ficha_compensacao_Type = TXMLAltera_boleto_ficha_compensacao_Type;
using IXMLAltera_boleto_mensagens_ficha_compensacao_Type = TXMLAltera_boleto_mensagens_ficha_compensacao_Type;
using IXMLAltera_boleto_recibo_pagador_Type = TXMLAltera_boleto_recibo_pagador_Type;
using IXMLAltera_boleto_mensagens_recibo_pagador_Type = TXMLAltera_boleto_mensagens_recibo_pagador_Type;
using IXMLAltera_boleto_pagamento_Type = TXMLAltera_boleto_pagamento_Type;

}  // namespace apit8::slips
