// The binding of the SIBAR slip service's request document: children placed in the order of first
// access, nesting, numeric leaves and their ranges, collections, escaping.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Text.h>
#include <gtest/gtest.h>

#include "slips/uSibarBoleto.h"

namespace apit8::slips {
namespace {

using Doc = TXMLServico_entrada_negocial_Type;

// Gives the expected text for a root that has children; a childless root is serialised as one
// self-closed tag, so the first case below spells its markup out.
std::string wrap(const std::string& inside) { return "<ext:SERVICO_ENTRADA>" + inside + "</ext:SERVICO_ENTRADA>"; }

// Each case runs against a new document, and the whole serialised text is compared. A child in the
// wrong order, an extra element or a missing escape therefore fails the case, even where the
// access itself checks nothing.
TEST(CaixaBinding, EachAccessPlacesItsChildAndTheMarkupShowsIt) {
  struct Case {
    const char* name;
    // The document is taken as const, yet the accesses change it: a binding object is a handle on
    // a DOM node, so its setters are const and write to the node behind it.
    std::function<void(const Doc&)> access;
    std::string markup;
  };
  const std::vector<Case> cases{
      {"a new document holds the empty root", [](const Doc&) {}, "<ext:SERVICO_ENTRADA/>"},
      {"reading HEADER, then writing VERSAO",
       [](const Doc& d) {
         // Calling HEADER() already places the element; the handle kept from it writes into that
         // same element later.
         const auto header = d.HEADER();
         header.setVERSAO("2.1");
       },
       wrap("<sib:HEADER><VERSAO>2.1</VERSAO></sib:HEADER>")},
      {"UNIDADE written before VERSAO comes first",
       [](const Doc& d) {
         // Order follows first access and not a fixed sequence, so code filling a request must
         // touch the children in the order it wants them sent. The second HEADER() call finds the
         // existing element and adds no other.
         d.HEADER().setUNIDADE("1234");
         d.HEADER().setVERSAO("2.1");
       },
       wrap("<sib:HEADER><UNIDADE>1234</UNIDADE><VERSAO>2.1</VERSAO></sib:HEADER>")},
      {"a read creates the leaf, empty", [](const Doc& d) { EXPECT_EQ(d.HEADER().USUARIO(), ""); },
       wrap("<sib:HEADER><USUARIO/></sib:HEADER>")},
      {"a second write replaces the value in place",
       [](const Doc& d) {
         d.HEADER().setVERSAO("1.0");
         d.HEADER().setOPERACAO("X");
         // VERSAO got its place with the first write, so this one changes only its text and it
         // stays ahead of OPERACAO.
         d.HEADER().setVERSAO("2.1");
         EXPECT_EQ(d.HEADER().VERSAO(), "2.1");
       },
       wrap("<sib:HEADER><VERSAO>2.1</VERSAO><OPERACAO>X</OPERACAO></sib:HEADER>")},
      {"nesting down to the payer's address",
       [](const Doc& d) {
         // One chain creates every missing level from DADOS down to ENDERECO. Because DADOS is
         // touched before HEADER, it also comes first in the markup.
         d.DADOS().INCLUI_BOLETO().TITULO().PAGADOR().ENDERECO().setCEP(1310100);
         d.HEADER().setVERSAO("2.1");
       },
       wrap("<DADOS><INCLUI_BOLETO><TITULO><PAGADOR><ENDERECO><CEP>1310100</CEP></ENDERECO></PAGADOR></TITULO>"
            "</INCLUI_BOLETO></DADOS><sib:HEADER><VERSAO>2.1</VERSAO></sib:HEADER>")},
      {"numbers in decimal without padding",
       [](const Doc& d) {
         d.HEADER().setINDICE(-7);
         const auto titulo = d.DADOS().INCLUI_BOLETO().TITULO();
         // From 2^53 up to 2^54 a double holds only even integers, so a value passed through
         // floating point on the way in or out would lose its final 1 and fail the read below.
         titulo.setNOSSO_NUMERO(14000000000000001);  // 17 digits, above 2^53
         titulo.setTIPO_ESPECIE(2);
         // This value and the 32767 below are the two ends of the signed 16-bit range; both must
         // be written and read back unchanged.
         titulo.POS_VENCIMENTO().setNUMERO_DIAS(-32768);
         titulo.setCODIGO_MOEDA(32767);
         EXPECT_EQ(titulo.NOSSO_NUMERO(), 14000000000000001);
         EXPECT_EQ(titulo.POS_VENCIMENTO().NUMERO_DIAS(), -32768);
         EXPECT_EQ(d.HEADER().INDICE(), -7);
       },
       wrap("<sib:HEADER><INDICE>-7</INDICE></sib:HEADER><DADOS><INCLUI_BOLETO><TITULO>"
            "<NOSSO_NUMERO>14000000000000001</NOSSO_NUMERO><TIPO_ESPECIE>2</TIPO_ESPECIE>"
            "<POS_VENCIMENTO><NUMERO_DIAS>-32768</NUMERO_DIAS></POS_VENCIMENTO><CODIGO_MOEDA>32767</CODIGO_MOEDA>"
            "</TITULO></INCLUI_BOLETO></DADOS>")},
      {"texts escaped",
       [](const Doc& d) {
         // Escaping belongs to serialisation only: the getter returns the text exactly as it was
         // set, while the markup carries entities for the ampersand, angle brackets and quotes.
         // The ç stays as it is.
         d.DADOS().INCLUI_BOLETO().TITULO().PAGADOR().setNOME("Ana & Beto <Ltda> \"ç\"");
         EXPECT_EQ(d.DADOS().INCLUI_BOLETO().TITULO().PAGADOR().NOME(), "Ana & Beto <Ltda> \"ç\"");
       },
       wrap("<DADOS><INCLUI_BOLETO><TITULO><PAGADOR><NOME>Ana &amp; Beto &lt;Ltda&gt; &quot;ç&quot;</NOME></PAGADOR>"
            "</TITULO></INCLUI_BOLETO></DADOS>")},
      {"discounts added, inserted, deleted and removed",
       [](const Doc& d) {
         const auto descontos = d.DADOS().INCLUI_BOLETO().TITULO().DESCONTOS();
         descontos.Add().setVALOR("1");
         descontos.Add().setVALOR("3");
         // Insert takes the index the new item will have, so 1, 3 becomes 1, 2, 3. The next call
         // inserts at an index equal to the count, which is allowed and appends, giving 1, 2, 3,
         // 4.
         descontos.Insert(1).setVALOR("2");
         descontos.Insert(3).setVALOR("4");
         EXPECT_EQ(descontos.Count(), 4u);
         EXPECT_EQ(descontos.Items(2).VALOR(), "3");
         // Delete works by index and Remove by item. Dropping index 0 leaves 2, 3, 4; index 2 is
         // then the item with 4, and removing it leaves 2, 3. The TIPO set afterwards therefore
         // lands in the discount of 2.
         descontos.Delete(0);
         descontos.Remove(descontos.Items(2));
         descontos.Items(0).setTIPO("VALOR_FIXO_DATA_INFORMADA");
         EXPECT_EQ(descontos.Count(), 2u);
         // With two items left, Items accepts 0 to 1 and Insert accepts 0 to 2, so these are the
         // first indexes out of range. The expected markup also shows that the failed Insert left
         // no empty DESCONTO behind.
         EXPECT_THROW(descontos.Items(2), std::out_of_range);
         EXPECT_THROW(descontos.Insert(3), std::out_of_range);
       },
       wrap("<DADOS><INCLUI_BOLETO><TITULO><DESCONTOS><DESCONTO><VALOR>2</VALOR>"
            "<TIPO>VALOR_FIXO_DATA_INFORMADA</TIPO></DESCONTO><DESCONTO><VALOR>3</VALOR></DESCONTO></DESCONTOS>"
            "</TITULO></INCLUI_BOLETO></DADOS>")},
      {"messages as texts, and a cleared collection",
       [](const Doc& d) {
         const auto titulo = d.DADOS().INCLUI_BOLETO().TITULO();
         const auto ficha = titulo.FICHA_COMPENSACAO().MENSAGENS();
         // In this collection an item is plain text, so Add and Insert take the value itself
         // instead of returning an item to fill in.
         ficha.Add("segunda");
         ficha.Insert(0, "primeira");
         EXPECT_EQ(ficha.Items(1), "segunda");
         const auto recibo = titulo.RECIBO_PAGADOR().MENSAGENS();
         recibo.Add("a");
         recibo.Add("b");
         // Clear removes the messages but keeps their container, which is why the markup ends with
         // an empty MENSAGENS.
         recibo.Clear();
         EXPECT_EQ(recibo.Count(), 0u);
       },
       wrap("<DADOS><INCLUI_BOLETO><TITULO><FICHA_COMPENSACAO><MENSAGENS><MENSAGEM>primeira</MENSAGEM>"
            "<MENSAGEM>segunda</MENSAGEM></MENSAGENS></FICHA_COMPENSACAO><RECIBO_PAGADOR><MENSAGENS/>"
            "</RECIBO_PAGADOR></TITULO></INCLUI_BOLETO></DADOS>")},
      {"the other two operations",
       [](const Doc& d) {
         const auto baixa = d.DADOS().BAIXA_BOLETO();
         baixa.setCODIGO_BENEFICIARIO(200656);
         baixa.setNOSSO_NUMERO(14000000000000002);
         const auto titulo = d.DADOS().ALTERA_BOLETO().TITULO();
         titulo.PAGADOR().setRAZAO_SOCIAL("Escola");
         // PERCENTUAL is a text leaf, so the trailing zero of 1.50 survives; the numeric leaves
         // would not keep such formatting.
         titulo.DESCONTOS().Add().setPERCENTUAL("1.50");
       },
       wrap("<DADOS><BAIXA_BOLETO><CODIGO_BENEFICIARIO>200656</CODIGO_BENEFICIARIO>"
            "<NOSSO_NUMERO>14000000000000002</NOSSO_NUMERO></BAIXA_BOLETO><ALTERA_BOLETO><TITULO><PAGADOR>"
            "<RAZAO_SOCIAL>Escola</RAZAO_SOCIAL></PAGADOR><DESCONTOS><DESCONTO><PERCENTUAL>1.50</PERCENTUAL>"
            "</DESCONTO></DESCONTOS></TITULO></ALTERA_BOLETO></DADOS>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Doc d = NewSERVICO_ENTRADA();
    c.access(d);
    EXPECT_EQ(d.XML(CaixaPrefixes()), c.markup);  // as the envelope that declares ext and sib holds it
  }
}

TEST(CaixaBinding, TheRootAndHeaderBelongToTheSchemasNamespacesAndEverythingBelowIsUnqualified) {
  // The two URIs differ from each other so that a mix-up between the root's namespace and the
  // header's would show.
  const Doc d = NewSERVICO_ENTRADA("urn:ext", "urn:sib");
  d.HEADER().setVERSAO("2.1");
  d.DADOS().INCLUI_BOLETO().setCODIGO_BENEFICIARIO(1);
  d.HEADER().setOPERACAO("INCLUI_BOLETO");  // the same HEADER, found by its namespace
  EXPECT_EQ(d.node()->namespaceURI(), "urn:ext");
  EXPECT_EQ(d.HEADER().node()->namespaceURI(), "urn:sib");
  EXPECT_EQ(d.DADOS().node()->namespaceURI(), "");
  // The opening sib:HEADER tag is exactly 12 characters long, and the replace(0, 12, ...) below
  // swaps it for one with the declaration. If this text starts differently, that count must change
  // too.
  const std::string inside =
      "<sib:HEADER><VERSAO>2.1</VERSAO><OPERACAO>INCLUI_BOLETO</OPERACAO></sib:HEADER>"
      "<DADOS><INCLUI_BOLETO><CODIGO_BENEFICIARIO>1</CODIGO_BENEFICIARIO></INCLUI_BOLETO></DADOS>";
  // Standing alone, the markup declares the two prefixes where they are first used.
  EXPECT_EQ(d.XML(), "<ext:SERVICO_ENTRADA xmlns:ext=\"urn:ext\">" +
                         std::string(inside).replace(0, 12, "<sib:HEADER xmlns:sib=\"urn:sib\">") +
                         "</ext:SERVICO_ENTRADA>");
  // Inside markup that declares them, it uses them as declared; a prefix bound otherwise is declared anew.
  EXPECT_EQ(d.XML(CaixaPrefixes("urn:ext", "urn:sib")), "<ext:SERVICO_ENTRADA>" + inside + "</ext:SERVICO_ENTRADA>");
  // rfind with position 0 can match only at the very start, so a result of 0 means the markup
  // begins with this text. Here ext matches the surrounding binding and is not declared again,
  // while sib is bound to another URI and is.
  EXPECT_EQ(d.XML(CaixaPrefixes("urn:ext", "urn:other")).rfind("<ext:SERVICO_ENTRADA><sib:HEADER xmlns:sib=\"urn:sib\">", 0),
            0u);
  EXPECT_THROW(NewSERVICO_ENTRADA("", "urn:sib"), std::invalid_argument);
}

// The element's text replaced as a bank's document could hold it.
void setRaw(const TXMLNode& parent, const std::string& name, const std::string& text) {
  // The leaf must already exist, so callers write a 0 through the setter first. ASSERT_NE leaves
  // only this helper when it fails; the calling test carries on.
  Poco::XML::Element* e = parent.node()->getChildElement(name);
  ASSERT_NE(e, nullptr);
  while (Poco::XML::Node* c = e->firstChild()) e->removeChild(c);
  // createTextNode hands over a reference that the AutoPtr releases at the end of the scope; the
  // tree keeps its own reference from appendChild.
  Poco::AutoPtr<Poco::XML::Text> t = parent.node()->ownerDocument()->createTextNode(text);
  e->appendChild(t);
}

// The setters can't produce bad numbers, so the text is planted directly in the DOM and then read
// through the typed getter.
TEST(CaixaBinding, NumericLeavesReadBackOrRaiseOnTextThatIsNoNumberOfTheirKind) {
  struct Case {
    const char* kind;
    std::string text;
    bool valid;
  };
  // The rows probe the ends of each range and the first value beyond: 2147483647 is read and
  // 2147483648 refused. Empty text, a leading space, trailing letters, a dollar prefix and a
  // fraction are refused as well, while a leading plus is accepted.
  for (const Case& c : {
           Case{"Integer", "2147483647", true},
           Case{"Integer", "-2147483648", true},
           Case{"Integer", "+12", true},
           Case{"Integer", "2147483648", false},
           Case{"Integer", "", false},
           Case{"Integer", "12a", false},
           Case{"Integer", " 12", false},
           Case{"Integer", "$1A", false},
           Case{"SmallInt", "32767", true},
           Case{"SmallInt", "-32768", true},
           Case{"SmallInt", "32768", false},
           Case{"SmallInt", "-32769", false},
           Case{"Int64", "14000000000000001", true},
           Case{"Int64", "9223372036854775807", true},
           Case{"Int64", "9223372036854775808", false},
           Case{"Int64", "1.5", false},
       }) {
    SCOPED_TRACE(std::string(c.kind) + " '" + c.text + "'");
    const Doc d = NewSERVICO_ENTRADA();
    const std::string kind = c.kind;
    // Each branch stores its getter here, so one check below serves all three integer types. The
    // handles are captured by value because the branch's own variables are gone by the time read
    // runs.
    std::function<std::string()> read;
    if (kind == "Integer") {
      const auto endereco = d.DADOS().INCLUI_BOLETO().TITULO().PAGADOR().ENDERECO();
      endereco.setCEP(0);
      setRaw(endereco, "CEP", c.text);
      read = [endereco] { return std::to_string(endereco.CEP()); };
    } else if (kind == "SmallInt") {
      const auto pos = d.DADOS().INCLUI_BOLETO().TITULO().POS_VENCIMENTO();
      pos.setNUMERO_DIAS(0);
      setRaw(pos, "NUMERO_DIAS", c.text);
      read = [pos] { return std::to_string(pos.NUMERO_DIAS()); };
    } else {
      const auto titulo = d.DADOS().INCLUI_BOLETO().TITULO();
      titulo.setNOSSO_NUMERO(0);
      setRaw(titulo, "NOSSO_NUMERO", c.text);
      read = [titulo] { return std::to_string(titulo.NOSSO_NUMERO()); };
    }
    if (c.valid) {
      // The number is turned back into text for the comparison, which drops a plus sign: "+12"
      // must come back as "12". Calling front() needs a non-empty text, and no valid row is empty.
      EXPECT_EQ(read(), c.text.front() == '+' ? c.text.substr(1) : c.text);
    } else {
      // The exception comes from the getter at the moment of reading; planting the bad text raises
      // nothing.
      EXPECT_THROW(read(), format::EConvertError);
    }
  }
  // A numeric leaf never written reads as an empty text: no number.
  EXPECT_THROW(NewSERVICO_ENTRADA().HEADER().INDICE(), format::EConvertError);
}

}  // namespace
}  // namespace apit8::slips
