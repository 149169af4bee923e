// TsmMOIntegral: the full-time plan of the second database and its first instalment.
//
// The plan and its instalment are written in one transaction: a failure leaves neither changed,
// and one that meets a concurrent change runs again whole.
// "The first instalment" of a plan is always found by one rule (student, school year, parcela
// "01", the plan's item of consumption), so the row this operation inserts is the row it later
// checks, replaces or deletes. Changing the plan replaces the old plan's unpaid first instalment;
// a paid one refuses every change.
#include "enrolment/usmMOIntegral.h"

#include <cstdint>
#include <optional>

#include "enrolment/usmMOLinhaDeFalha.h"
#include "platform/db/Transaction.h"
#include "platform/format/Encoding.h"

namespace apit8 {

void TsmMOIntegral::registrar(rest::ServerClass& c) {
  c.method("updateBD002Integral", &TsmMOIntegral::updateBD002Integral, {"Data"}, Road::Message400);
}

namespace {

const char* const kPaga = "A matrícula já foi paga, não é possivel alterar esta opção.";

// A plan's first instalment row.
struct PrimeiraDoPlano {
  std::int64_t id = 0;
  std::string parcela;
  std::optional<std::int64_t> ic;
};

std::optional<PrimeiraDoPlano> primeiraDoPlano(forms::smMOIntegral& form, std::int64_t idcm) {
  db::Query& q = form.QryPrimeiraDoPlano;
  q.open({{"idcm", idcm}});
  if (q.eof()) return std::nullopt;
  PrimeiraDoPlano p{q.fieldByName("ID").asLargeInt(), format::Trim(frame::campo(q, "PARCELA")), std::nullopt};
  if (!q.fieldByName("IC").isNull()) p.ic = q.fieldByName("IC").asLargeInt();
  q.close();
  return p;
}

// The student's first instalment of the plan whose first row is `plano`.
struct Parcela {
  bool existe = false, paga = false;
};

Parcela primeiraParcela(forms::smMOIntegral& form, std::int64_t codigo, const std::string& ano,
                        const PrimeiraDoPlano& plano) {
  db::Query& q = form.QryPrimeiraParcela;
  q.open({{"codigo", codigo}, {"ano", ano}, {"ic", plano.ic}});
  Parcela p;
  for (; !q.eof(); q.next()) {
    p.existe = true;
    p.paga = p.paga || !q.fieldByName("DTBAIXA").isNull();
  }
  q.close();
  return p;
}

// "1" gives "01"; two characters or more stay as they are.
std::string duasCasas(std::string parcela) {
  while (format::CodePointLength(parcela) < 2) parcela.insert(0, "0");
  return parcela;
}

}  // namespace

Answer TsmMOIntegral::updateBD002Integral(json::Value Data) {
  return comLinhaDeFalha(
      [&] {
        const json::Value& corpo = corpoObjeto(Data);
        const std::string descricao = texto(corpo, "descricao");
        const std::string plano = format::Trim(texto(corpo, "idcm"));
        const bool nenhum = plano == "-1";
        const std::int64_t idcm = inteiro("idcm", plano);
        const std::string ano = format::Trim(conf002().anoRematricula(Configuracao::Coluna::Chave));

        // One transaction, run again whole when it meets a concurrent change; the student's row
        // is locked as soon as it is found, so changes of one student's plan run one at a time.
        return db::runInTransaction(BD002, [&]() -> Answer {
          db::Query& alunos = form.QryAlunoPorNome;
          alunos.open({{"descricao", descricao}});
          if (alunos.recordCount() > 1)
            throw Refusal("Há mais de um aluno com o nome \"" + descricao + "\" no segundo banco de dados");
          if (alunos.eof()) {
            if (nenhum) return Answer::noContent();  // nobody to change
            throw Refusal("O aluno \"" + descricao + "\" não foi encontrado no segundo banco de dados");
          }
          const std::int64_t codigo = alunos.fieldByName("CODIGO").asLargeInt();
          alunos.close();
          form.QryTravaAluno.open({{"codigo", codigo}});
          form.QryTravaAluno.close();

          db::Query& letivo = form.QryLetivo;
          letivo.open({{"codigo", codigo}, {"ano", ano}});
          std::optional<std::int64_t> idLetivo, planoAtual;
          if (!letivo.eof()) {
            idLetivo = letivo.fieldByName("ID").asLargeInt();
            if (!letivo.fieldByName("ID_CURSOMENSALIDADE").isNull())
              planoAtual = letivo.fieldByName("ID_CURSOMENSALIDADE").asLargeInt();
          }
          letivo.close();

          const std::optional<PrimeiraDoPlano> atual = planoAtual ? primeiraDoPlano(form, *planoAtual) : std::nullopt;
          const std::optional<PrimeiraDoPlano> novo = nenhum ? std::nullopt : primeiraDoPlano(form, idcm);
          if ((atual && primeiraParcela(form, codigo, ano, *atual).paga) ||
              (novo && primeiraParcela(form, codigo, ano, *novo).paga))
            throw Refusal(kPaga);

          if (!nenhum && !idLetivo)
            throw Refusal("O aluno \"" + descricao + "\" não tem o ano letivo " + ano + " no segundo banco de dados");
          // Another plan (or none): the old plan's unpaid first instalment goes.
          if (atual && planoAtual != std::optional<std::int64_t>(idcm))
            form.QryApagaPrimeiraParcela.execSQL({{"codigo", codigo}, {"ano", ano}, {"ic", atual->ic}});
          form.QryPlano.execSQL({{"codigo", codigo}, {"ano", ano}, {"idcm", nenhum ? db::Value() : db::Value(idcm)}});

          if (novo && !primeiraParcela(form, codigo, ano, *novo).existe) {
            const std::optional<std::string> usuario = conf002().usuarioOnline();
            form.QryInsParcela.execSQL({{"id", BD002.generatorValue("auto_financeiro_id")},
                                        {"parcela", duasCasas(novo->parcela)},
                                        {"nnro", std::to_string(codigo) + "-01/" + ano + "-0"},
                                        {"usuario", usuario ? db::Value(format::Trim(*usuario)) : db::Value()},
                                        {"iddet", novo->id},
                                        {"idletivo", *idLetivo}});
          }
          return Answer::noContent();
        });
      },
      [](const std::string& m) { return "BD002Integral: " + m; });
}

}  // namespace apit8
