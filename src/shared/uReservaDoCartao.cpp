/*
 * Claims each instalment of a card payment in the database and, when an earlier charge left its
 * claims behind, works out what can still be done for that charge. The constructor ends in one of
 * three ways: it holds the claims, it fills `retida_` and holds none, or it raises Refusal. One
 * request speaks to a later one through a text: `reterAprovada` or `reterDesconhecida` writes a
 * mark on the claims, `lerMarca` turns it back into a `Retida`, and `retomar` finds the group
 * again by that same mark. The mark's writers and its reader therefore have to change together.
 */
#include "shared/uReservaDoCartao.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/db/Transaction.h"
#include "platform/format/FormatSettings.h"

#include "shared/Frame.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uLog.h"

namespace apit8::erede {

namespace {

// The key and the default are repeated in `idadeMaxima`, the default here as the text "15" and
// there as a number, so a change to either belongs in both places.
const settings::Declare kSettings{
    {.section = "ERede",
     .key = "ClaimMinutes",
     .byDefault = "15",
     .meaning = "minutes a card charge whose outcome is unknown keeps its group from being charged again (a value "
                "not above 0: 15); the claim of a charge at work is its request's for as long as it works, and one "
                "left by a host that died is taken over once it is seen unbeaten, and logged"},
};

std::chrono::seconds idadeMaxima() {
  return std::chrono::minutes(DeploySettings::instance().readPositive("ERede", "ClaimMinutes", 15));
}

// Put before the id by the constructor and cut off again in `retomar`: instalment 42 is claimed as
// "cartao:42".
constexpr std::string_view kChave = "cartao:";

// A kept claim's mark: "cartao|A|<1 with the echo, else 0>|<reference>|<tid>|<last four>" for an
// approval, "cartao|D|<reference>" for an unknown outcome. The acquirer's texts lose any "|" and
// are cut, so the mark fits its column.
std::string campo(std::string_view texto, std::size_t maximo) {
  // The cut counts bytes. A "|" has to go because `partes` splits on it: a tid "T|9" left as it is
  // would make seven parts of an approval's mark, and `lerMarca` would not recognise it.
  std::string s(texto.substr(0, maximo));
  std::replace(s.begin(), s.end(), '|', '/');
  return s;
}

std::vector<std::string> partes(const std::string& marca) {
  std::vector<std::string> p;
  std::size_t de = 0;
  for (;;) {
    // Empty fields are kept, so there is one part more than there are bars: "cartao|D|" gives
    // three parts, the last one empty. `lerMarca` tells the marks apart by that count.
    const std::size_t ate = marca.find('|', de);
    p.push_back(marca.substr(de, ate == std::string::npos ? std::string::npos : ate - de));
    if (ate == std::string::npos) return p;
    de = ate + 1;
  }
}

std::optional<Retida> lerMarca(const db::Claim::Kept& kept) {
  const std::vector<std::string> p = partes(kept.mark);
  // "cartao|A|1|R1|T9|1234" gives six parts: the echo at 2, the reference at 3, the tid at 4 and
  // the card's digits at 5. The way the claim is kept must agree with the mark as well.
  if (p.size() == 6 && p[0] == "cartao" && p[1] == "A" && kept.keep == db::Claim::Keep::UntilReleased)
    return Retida{.motivo = Retida::Motivo::Aprovada,
                  .referencia = p[3],
                  .comEco = p[2] == "1",
                  .tid = p[4],
                  .last4 = p[5],
                  .marca = kept};
  if (p.size() == 3 && p[0] == "cartao" && p[1] == "D")
    return Retida{.motivo = Retida::Motivo::Desconhecida, .referencia = p[2], .marca = kept};
  // With any other mark the constructor goes on to refuse the request, so a mark that cannot be
  // read blocks the charge instead of letting it through.
  return std::nullopt;
}

}  // namespace

std::string mensagemAguardando(const std::string& referencia) {
  return "O pagamento foi aprovado e aguarda a baixa das parcelas (referência " + referencia + ")";
}

std::string mensagemDesconhecida(const std::string& referencia) {
  return "A e.Rede não respondeu: o resultado do pagamento (referência " + referencia +
         ") é desconhecido; confira na e.Rede antes de pagar de novo";
}

ReservaDoGrupo::ReservaDoGrupo(db::Connection& conexao, const std::vector<std::int64_t>& ids, const Registro& registro)
    : registro_(registro) {
  const std::chrono::seconds idade = idadeMaxima();
  // Ids 7, 3, 7 become 3, 7: each instalment is claimed once, and two requests whose groups
  // overlap go through the shared instalments in the same order.
  std::vector<std::int64_t> ordem = ids;
  std::sort(ordem.begin(), ordem.end());
  ordem.erase(std::unique(ordem.begin(), ordem.end()), ordem.end());
  reservas_.reserve(ordem.size());
  for (const std::int64_t id : ordem) {
    std::optional<db::Claim::TakenOver> abandonada;
    const std::string chave = std::string(kChave) + std::to_string(id);
    std::optional<db::Claim> reserva = db::Claim::take(conexao, chave, idade, &abandonada);
    if (abandonada)
      TLog::Log().Add(registro.rotulo + ": a reserva da parcela " + std::to_string(id) + " feita por " +
                          abandonada->owner + " em " + abandonada->claimedAt +
                          " passou do prazo e foi assumida por este pedido",
                      registro.local);
    if (!reserva) {
      reservas_.clear();  // releases what this request took
      // Tells a claim kept by an earlier charge from one that is simply held. When the mark can be
      // read the constructor ends normally without holding any claim, so the caller has to look at
      // `retida()` before it charges.
      if (const std::optional<db::Claim::Kept> guardada = db::Claim::keptAs(conexao, chave)) {
        retida_ = lerMarca(*guardada);
        if (retida_) return;
      }
      throw Refusal(std::string(kGrupoEmAndamento));
    }
    reservas_.push_back(std::move(*reserva));
  }
}

// Every claim gets the same text, which is what lets `retomar` find the whole group from one of
// them. Each has its own try, so a claim that fails does not leave the following ones unmarked.
void ReservaDoGrupo::reter(const std::string& marca, db::Claim::Keep como) {
  for (db::Claim& reserva : reservas_) {
    try {
      reserva.keep(marca, como);
    } catch (const std::exception& e) {
      // The claim stays as it was (it is no longer released) and is taken over by age; the
      // answer stays the outcome's.
      TLog::Log().Add(
          registro_.rotulo + ": a reserva " + reserva.key() + " ficou sem a marca \"" + marca + "\": " + e.what(),
          registro_.local);
    }
  }
}

void ReservaDoGrupo::reterAprovada(const std::string& referencia, bool comEco, const std::string& tid,
                                   const std::string& last4) {
  // The fixed part takes 11 bytes, so the longest mark is 11 + 20 + 1 + 40 + 1 + 4 = 77 bytes.
  reter("cartao|A|" + std::string(comEco ? "1" : "0") + "|" + campo(referencia, 20) + "|" + campo(tid, 40) + "|" +
            campo(last4, 4),
        db::Claim::Keep::UntilReleased);
}

void ReservaDoGrupo::reterDesconhecida(const std::string& referencia) {
  reter("cartao|D|" + campo(referencia, 20), db::Claim::Keep::UntilMaxAge);
}

std::string_view tituloDaRetomada(Retomada::Como como) {
  switch (como) {
    case Retomada::Como::Baixada:
      return "BAIXA REFEITA";
    case Retomada::Como::JaPaga:
      return "APROVADA E JÁ PAGA";
    case Retomada::Como::Aguardando:
      return "APROVADA SEM BAIXA";
    case Retomada::Como::Desconhecida:
      break;
  }
  return "RESULTADO DESCONHECIDO (outcome unknown)";
}

Retomada retomar(db::Connection& conexao, const Retida& retida, const std::vector<std::int64_t>& ids,
                 const PassosDaRetomada& passos) {
  const std::string& ref = retida.referencia;
  // Leaves before any of `passos` is called: with the outcome unknown there is no approval to
  // settle.
  if (retida.motivo == Retida::Motivo::Desconhecida)
    return {.como = Retomada::Como::Desconhecida,
            .mensagem = mensagemDesconhecida(ref),
            .motivo = "o resultado do pagamento continua desconhecido; nada foi cobrado de novo"};

  auto jaPaga = [](std::int64_t id, const std::string& motivo) {
    return Retomada{.como = Retomada::Como::JaPaga,
                    .mensagem = "A parcela " + std::to_string(id) + " já está paga",
                    .motivo = motivo};
  };
  // The claims went meanwhile: another request settled the group, or an operator let it go.
  auto semReservas = [&]() -> Retomada {
    // Missing claims do not say why they went, so the instalments themselves are asked: a paid one
    // means that the group was settled, none means that the claims were just let go.
    if (const std::optional<std::int64_t> paga = passos.primeiraPaga(ids))
      return jaPaga(*paga, "a baixa foi feita por outro pedido");
    return {.como = Retomada::Como::Aguardando,
            .mensagem = std::string(kGrupoEmAndamento),
            .motivo = "as reservas do pagamento aprovado foram liberadas por outro pedido"};
  };

  auto lerAprovadas = [&] {
    std::vector<std::int64_t> lidas;
    for (const std::string& chave : db::Claim::keysKeptAs(conexao, retida.marca)) {
      long long id = 0;
      // A key without the prefix or without a number after it is passed over. The ids are sorted
      // below so that they can be compared with the group asked for.
      if (chave.rfind(kChave, 0) == 0 && format::TryStrToInt(chave.substr(kChave.size()), id)) lidas.push_back(id);
    }
    std::sort(lidas.begin(), lidas.end());
    return lidas;
  };
  std::vector<std::int64_t> aprovadas = lerAprovadas();
  std::vector<std::int64_t> pedidas = ids;
  std::sort(pedidas.begin(), pedidas.end());
  // A read that meets another request's settlement as it commits sees some of the claims and not
  // the others (each row is read as committed when it is reached): read them again once it is done.
  if (!aprovadas.empty() && aprovadas != pedidas) aprovadas = lerAprovadas();
  if (aprovadas.empty()) return semReservas();
  // Asks about the approved group, not the one requested now, because the claims belong to the
  // approved one. Once one of its instalments is paid, settling again would book it twice, so the
  // claims are released without calling `baixar`.
  if (const std::optional<std::int64_t> paga = passos.primeiraPaga(aprovadas)) {
    db::Claim::releaseKept(conexao, retida.marca);
    return jaPaga(*paga, "a parcela " + std::to_string(*paga) +
                             " foi baixada sem este serviço; as reservas do pagamento aprovado foram liberadas");
  }
  const Retomada aguardando{.como = Retomada::Como::Aguardando, .mensagem = mensagemAguardando(ref)};
  if (!retida.comEco) {
    Retomada r = aguardando;
    r.motivo = "a aprovação não trouxe a nossa referência; a baixa fica com a escola, nada foi cobrado de novo";
    return r;
  }
  // Both lists are sorted, so 5, 3 matches 3, 5, while a group with an instalment more or less is
  // not settled with this approval.
  if (pedidas != aprovadas) {
    Retomada r = aguardando;
    r.motivo = "o grupo pedido não é o grupo aprovado; nada foi cobrado de novo";
    return r;
  }
  // The claims go in the unit that settles: of two requests that settle again, one does.
  try {
    // Releasing comes first and its count decides: 0 means that another request already took the
    // claims, and `baixar` is not run. If `baixar` raises, the release is undone with the rest of
    // the transaction and the approval stays on record for a later attempt.
    const bool baixou = db::runInTransaction(conexao, [&] {
      if (db::Claim::releaseKept(conexao, retida.marca) == 0) return false;
      passos.baixar(ref, retida.last4);
      return true;
    });
    if (!baixou) return semReservas();
  } catch (const std::exception& e) {
    // Another request may have settled the group while this one waited for its claims: the
    // claims are gone then, and the answer is that request's outcome.
    try {
      // Should this read fail too, its error is dropped and the answer below reports the
      // settlement's own failure.
      if (lerAprovadas().empty()) return semReservas();
    } catch (const std::exception&) {
    }
    Retomada r = aguardando;
    r.motivo = std::string("a baixa falhou de novo, nada foi cobrado de novo: ") + e.what();
    return r;
  }
  return {.como = Retomada::Como::Baixada, .motivo = "a baixa do pagamento aprovado foi refeita"};
}

}  // namespace apit8::erede
