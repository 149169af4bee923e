// TSMCobranca: payments that outside services settle. Pix: updatePix asks the platform's Pix
// gateway for the charge of one open instalment; Pix polls it and books a concluded charge once.
// WakeUpCob: the collection service posts its settlements (updateWakeUpCob), asks for an
// instalment's status (WakeUpCobTitulo), and may post anything to updatewebhooks, which logs it.
//
// Settings (deploy.ini): [Pix] Base, User, Password (the gateway and its Basic credentials);
// [WakeUpCob] Usuario, ContaCorrente, ItemDeConsumo (what a collection settlement is booked with).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "forms/smSMCobranca.h"
#include "modules/uSM.h"
#include "platform/format/FormatSettings.h"

namespace apit8 {

namespace cobranca {

// The transaction id of a Pix charge: MD5 (lower-case hex) of "QDE-" + the instalment id as
// posted + "-" + day, month, year, milliseconds (two digits below 100, else three) and seconds of
// `quando`. Hours and minutes are not part of it.
std::string txidPix(const std::string& idComoPostado, format::TDateTime quando);

// The txid of a charge: `base` (a txidPix) and kSufixoTxid random characters of 0-9 and a-z, so
// that two charges of one instalment at the same moment differ (35 characters in all, inside the
// gateway's 26 to 35 letters and digits). The caller checks it against the txids made before.
inline constexpr std::size_t kSufixoTxid = 3;
std::string txidUnico(const std::string& base);

// An amount written with a point as decimal separator ("1234", "1234.5", "-0.75"), as the fixed
// point text with two decimals ("1234.50"; a third decimal rounds half away from zero). nullopt
// when the text is no such number (a comma, digit grouping, an exponent, blanks, a second point).
std::optional<std::string> valorComPonto(std::string_view texto);

// The instalment number right-aligned in two characters ("1" as " 1"; longer texts unchanged).
std::string parcelaEmDuas(const std::string& parcela);

// A webhook's text as it goes to the log: past 8 KiB it is cut (never inside a UTF-8 character)
// and "…(truncated)" follows.
std::string textoParaLog(const std::string& texto);

// A "dd/mm/yyyy" date; std::invalid_argument naming the key when it is no valid date.
format::TDateTime dataDdMmAaaa(const std::string& texto, std::string_view chave);

}  // namespace cobranca

class TSMCobranca : public TSM {
 public:
  static void registrar(rest::ServerClass& c);

  // POST "Pix" {"idfinanceiro", "chave"}: the gateway's answer body, 200; 404 when the
  // instalment is not open (nothing is sent); 400 with the bare message on a failure. Today's
  // charge of the instalment for the same amount, while the gateway holds it active or paid, is
  // answered again (the gateway's answer about it) instead of a second charge; while another
  // request is making the instalment's charge, 400.
  Answer updatePix(json::Value Data);
  // GET "Pix"/chave/txid: 204 while the gateway's charge is not "CONCLUIDA"; once it is, the
  // instalment of the txid's newest log row is settled (once, whatever polls race) and 200.
  Answer Pix(std::string chave, std::string txid);
  // POST "WakeUpCob" {"data": [settlement items]}: each item recorded and settled in its own
  // transaction, an item delivered again settling nothing; [{"Message": "Ok"}], 400 {"message"}
  // on a failure.
  Answer updateWakeUpCob(json::Value Data);
  // POST "webhooks": logs the body's text; the REST layer's empty result.
  Answer updatewebhooks(json::Value Data);
  // GET "WakeUpCobTitulo"/nTitulo: {"status", "data_do_pagamento"}; 404 for no such instalment.
  Answer WakeUpCobTitulo(std::string nTitulo);

 private:
  struct Item;
  void liquidar(const Item& item);
  void registrarELiquidar(const Item& item);
  void gravarLiquidacao(db::Query& q, long long id, const Item& item, const db::Value& agora, const std::string* json);

  forms::smSMCobranca form{Conexao};
};

}  // namespace apit8
