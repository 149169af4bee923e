// TsmMOLogRematricula: the acceptance log of the re-enrolment site and the forms it submits.
#include "enrolment/usmMOLogRematricula.h"

#include <cctype>

#include "platform/db/Transaction.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"

namespace apit8 {

void TsmMOLogRematricula::registrar(rest::ServerClass& c) {
  using T = TsmMOLogRematricula;
  c.method("updatelogRematricula", &T::updatelogRematricula, {"Data"}, Road::Message400.logged());
  c.method("updatebuscaLogRematricula", &T::updatebuscaLogRematricula, {"Data"}, Road::Rest500);
  c.method("updateForms", &T::updateForms, {"Data"}, Road::Message400.logged());
}

namespace {

// "JsonText": a JSON text of the site's choosing, kept as plain text: a string's characters, or
// the text of a list or an object written without escapes.
std::optional<std::string> textoJsonDoSite(const json::Value& corpo) {
  const json::Value* v = corpo.find("JsonText");
  if (!v) return std::nullopt;
  if (v->isArray() || v->isObject()) return json::writePlain(*v);
  return v->asText();
}

bool digitos(std::string_view s, std::size_t de, std::size_t n) {
  if (de + n > s.size()) return false;
  for (std::size_t i = de; i < de + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

int numero(std::string_view s, std::size_t de, std::size_t n) { return std::stoi(std::string(s.substr(de, n))); }

// "DtAtualizacao": at most its first 19 characters, read as "yyyy-mm-dd", "yyyy-mm-dd hh:nn" or
// "yyyy-mm-dd hh:nn:ss" ("T" may stand for the blank) and bound as a timestamp, so that no day
// and month order is left to the database to guess. A blank text is NULL.
std::optional<format::TDateTime> dataDeAtualizacao(const std::optional<std::string>& texto) {
  if (!texto || format::Trim(*texto).empty()) return std::nullopt;
  const std::string s = format::CodePointSubstr(*texto, 0, 19);
  auto invalida = [&]() -> std::optional<format::TDateTime> {
    throw BodyShapeError("O valor \"" + *texto +
                         "\" da chave \"DtAtualizacao\" não é uma data e hora "
                         "(aaaa-mm-dd hh:nn:ss)");
  };
  if (!digitos(s, 0, 4) || s.size() < 10 || s[4] != '-' || !digitos(s, 5, 2) || s[7] != '-' || !digitos(s, 8, 2))
    return invalida();
  format::TDateTime data = 0, hora = 0;
  if (!format::TryEncodeDate(numero(s, 0, 4), numero(s, 5, 2), numero(s, 8, 2), data)) return invalida();
  if (s.size() > 10) {
    const bool comSegundos = s.size() == 19;
    if ((s.size() != 16 && !comSegundos) || (s[10] != ' ' && s[10] != 'T') || !digitos(s, 11, 2) || s[13] != ':' ||
        !digitos(s, 14, 2) || (comSegundos && (s[16] != ':' || !digitos(s, 17, 2))))
      return invalida();
    if (!format::TryEncodeTime(numero(s, 11, 2), numero(s, 14, 2), comSegundos ? numero(s, 17, 2) : 0, 0, hora))
      return invalida();
  }
  return format::ComposeDateTime(data, hora);
}

}  // namespace

Answer TsmMOLogRematricula::updatelogRematricula(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  if (corpo.find("Id")) {
    form.QryAtualizaLogId.execSQL({{"id", chaveInteira(corpo, "Id")}});
    return Answer::noContent();
  }

  const std::int64_t codigo = chaveInteira(corpo, "Codigo");
  const std::string descricao = texto(corpo, "Descricao");
  const std::string ano = conf().anoRematricula(Configuracao::Coluna::Valor);
  const std::optional<std::string> jsonText = textoJsonDoSite(corpo);

  // The count and the insert or refresh in one transaction behind the student's row lock, so that
  // two first posts of one acceptance at the same moment make one row: the second waits for the
  // first and then refreshes its row.
  const frame::CamposDoPedido campos{{"descricao", "Descricao"},
                                     {"jsontext", "JsonText"},
                                     {"requestsignaturekey", "RequestSignatureKey"},
                                     {"ip", "Ip"},
                                     {"sms", "Sms"}};
  return frame::nomeandoCampos(campos, [&] {
    return db::runInTransaction(Conexao, [&]() -> Answer {
      travarAluno(codigo);
      db::Query& conta = form.QryContaLog;
      conta.open({{"codigo", codigo}, {"ano", ano}, {"descricao", descricao}});
      const bool existe = conta.field(0).asLargeInt() > 0;
      conta.close();

      if (existe) {
        if (!jsonText) throw BodyShapeError("Chave \"JsonText\" não encontrada no registro");
        form.QryAtualizaLog.execSQL(
            {{"codigo", codigo}, {"ano", ano}, {"descricao", descricao}, {"jsontext", *jsonText}});
        return Answer::noContent();
      }

      const std::optional<format::TDateTime> dtAtualizacao = dataDeAtualizacao(textoOpcional(corpo, "DtAtualizacao"));
      const std::optional<std::string> chaveDeAssinatura = textoOpcional(corpo, "RequestSignatureKey");
      const std::optional<std::string> ip = textoOpcional(corpo, "Ip");
      const std::optional<std::string> sms = textoOpcional(corpo, "Sms");
      const long long id = Conexao.nextKey("logrematricula");
      form.QryInsLog.execSQL({{"id", id},
                              {"codigo", codigo},
                              {"ano", ano},
                              {"descricao", descricao},
                              {"requestsignaturekey", chaveDeAssinatura},
                              {"dtatualizacao", dtAtualizacao ? db::Value::dateTime(*dtAtualizacao) : db::Value()},
                              {"ip", ip},
                              {"sms", sms},
                              {"jsontext", jsonText}});
      db::Query& linha = form.QryLogId;
      linha.open({{"id", id}});
      Answer criada = Answer::created(frame::row(linha, form.kLogCriado));
      linha.close();
      return criada;
    });
  });
}

// The student's row, locked for the rest of the transaction; a code without a student locks the
// school year's row (conf 12) instead, so that its posts are serialised too.
void TsmMOLogRematricula::travarAluno(std::int64_t codigo) {
  db::Query& aluno = form.QryTravaAluno;
  aluno.open({{"codigo", codigo}});
  const bool achou = !aluno.eof();
  aluno.close();
  if (achou) return;
  db::Query& ano = form.QryTravaAno;
  ano.open();
  ano.close();
}

Answer TsmMOLogRematricula::updatebuscaLogRematricula(json::Value Data) {
  const std::int64_t codigo = chaveInteira(corpoObjeto(Data), "codigo");
  db::Query& q = form.QryBuscaLog;
  q.open({{"codigo", codigo}, {"ano", conf().anoRematricula(Configuracao::Coluna::Valor)}});
  return Answer::list(frame::rows(q, form.kLogLista));
}

Answer TsmMOLogRematricula::updateForms(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::string nome = texto(corpo, "Nome completo do aluno");
  const std::string descricao = texto(corpo, "Tipo de Fórmulário");
  const std::string ano = conf().anoRematricula(Configuracao::Coluna::Valor);
  const long long id = Conexao.nextKey("forms");
  frame::nomeandoCampos({{"nome", "Nome completo do aluno"}, {"descricao", "Tipo de Fórmulário"}}, [&] {
    form.QryInsForms.execSQL(
        {{"id", id}, {"nome", nome}, {"ano", ano}, {"descricao", descricao}, {"jsontext", json::writePlain(corpo)}});
  });
  db::Query& linha = form.QryFormsId;
  linha.open({{"id", id}});
  return Answer::created(frame::row(linha, form.kForm));
}

}  // namespace apit8
