#include "modules/uSMIndicacao.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/db/Transaction.h"
#include "platform/extension/ModulePath.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "platform/format/IniFile.h"
#include "platform/format/SettingsFile.h"
#include "platform/http/Client.h"
#include "shared/Lib.h"
#include "shared/Relogio.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uLog.h"

namespace apit8 {

namespace {

constexpr std::string_view kInd = "IND";
constexpr std::string_view kReferral = "Referral";

const settings::Declare kSettings{
    {.file = settings::File::ApiIni,
     .section = kInd,
     .key = "Ativo",
     .byDefault = "N",
     .meaning = "\"N\" switches the referral sign-up off; any other value leaves it on"},
    {.file = settings::File::ApiIni,
     .section = kInd,
     .key = "idCurso",
     .byDefault = "-1",
     .meaning = "the id of the course in which a referred student is enrolled"},
    {.file = settings::File::ApiIni,
     .section = kInd,
     .key = "anoDesconto",
     .byDefault = "0000",
     .meaning = "the school year of a referred student's enrolment, contracting party and discount"},
    {.file = settings::File::ApiIni,
     .section = kInd,
     .key = "valDescontoIndicado",
     .byDefault = "0,00",
     .meaning = "the referral discount's value (decimal comma)"},
    {.file = settings::File::ApiIni,
     .section = kInd,
     .key = "perDescontoIndicado",
     .byDefault = "0,00",
     .meaning = "the referral discount's percentage (decimal comma)"},
    {.file = settings::File::ApiIni,
     .section = kInd,
     .key = "ano",
     .byDefault = "0000",
     .meaning = "the year written to the referral discount row"},
    {.section = kReferral,
     .key = "PageBaseURL",
     .meaning = "the scheme and host of the referral page that invitations link to (none: no invitation)"},
    {.section = kReferral,
     .key = "PagePath",
     .byDefault = "/indique/093-casadomirante/Default.aspx",
     .meaning = "the path of the referral page below PageBaseURL"},
};

const char* const kJaRealizado = "Ops! Este cadastro já foi realizado.";

struct ConfigIndicacao {
  std::string ativo, idCurso, anoDesconto, valDesconto, perDesconto, ano;
};

// [IND] of apiT8.ini beside the module, as its last whole reading has it (format::SettingsFile); a
// missing file or key reads as its default.
ConfigIndicacao configuracao() {
  const std::shared_ptr<const format::IniFile> lido =
      format::SettingsFile::current((ext::moduleFolder() / "apiT8.ini").native());
  const format::IniFile& ini = lido ? *lido : format::IniFile();
  return {ini.read(kInd, "Ativo", "N"),
          ini.read(kInd, "idCurso", "-1"),
          ini.read(kInd, "anoDesconto", "0000"),
          ini.read(kInd, "valDescontoIndicado", "0,00"),
          ini.read(kInd, "perDescontoIndicado", "0,00"),
          ini.read(kInd, "ano", "0000")};
}

// The first comma as a point.
std::string comPonto(std::string valor) {
  const std::size_t virgula = valor.find(',');
  if (virgula != std::string::npos) valor[virgula] = '.';
  return valor;
}

// A date of the form: "yyyy-mm-dd" (a time after it is ignored) or "dd/mm/yyyy"; blank is NULL.
db::Value data(const std::string& texto) {
  const std::string t = format::Trim(texto);
  if (t.empty()) return db::Value();
  const bool comHora = t.size() > 10 && (t[10] == 'T' || t[10] == ' ');
  std::optional<format::TDateTime> d = dataFixa(comHora ? t.substr(0, 10) : t, FormaDaData::AnoMesDia);
  if (!d && !comHora) d = dataFixa(t, FormaDaData::DiaMesAno);
  if (!d) throw std::invalid_argument("Data inválida: \"" + texto + "\" (use aaaa-mm-dd ou dd/mm/aaaa)");
  return db::Value::dateTime(*d);
}

long long contar(db::Query& q, const std::string& token) {
  q.open({{"TOKEN", token}});
  const long long n = q.field(0).asInteger();
  q.close();
  return n;
}

// Firebird's codes for a key that another transaction stored first (or is storing): the token's,
// or another key of the row (a generator that lags behind a stored row).
bool conflitoDeChave(const db::EDatabaseEngineError& e) {
  constexpr long kDeadlock = 335544336;
  return db::isDuplicateKey(e) || e.code() == kDeadlock;
}

}  // namespace

void TSMIndicacao::registrar(rest::ServerClass& c) {
  using T = TSMIndicacao;
  c.method("buscaIndicacao", &T::buscaIndicacao, {"Token"}, Road::Message400);
  c.method("updateIndicacao", &T::updateIndicacao, {"Data"}, Road::Message400.checkedFirst());
  // An invitation's failures leave it; none of them names the database's internals.
  c.method("updateIndique", &T::updateIndique, {"Data"}, Road::Rest500.engineUnsaid());
}

Answer TSMIndicacao::buscaIndicacao(std::string Token) {
  if (contar(form.qryTokenUsado, Token) > 0) throw Refusal("Parabéns! Seu cadastro foi realizado com sucesso...");
  return Answer::okRequest();
}

Answer TSMIndicacao::updateIndicacao(json::Value Data) {
  const json::Value& jObj = corpoObjeto(Data);
  guard();
  const ConfigIndicacao ind = configuracao();
  if (ind.ativo == "N") throw Refusal("Ops! Indicação indisponível no momento.");
  const std::string token = texto(jObj, "iToken");

  // One unit: the checks, the lookups and every row; any failure undoes it all.
  db::Transaction transacao(Conexao);
  if (contar(form.qryTokenUsado, token) > 0) throw Refusal(kJaRealizado);
  if (contar(form.qryTokenEmitido, token) == 0) throw Refusal("Ops! Indicação não encontrada.");

  // The discount row comes first: it takes the token (its key is unique), so a second sign-up
  // with the same token waits here for this one and is refused when this one is stored.
  const std::int64_t aluno = Conexao.nextKey("aluno");
  try {
    frame::nomeandoCampos({{"ITOKEN", "iToken"}, {"CPFINDICOU", "cpfIndicou"}, {"CPFINDICADO", "rcpf"}}, [&] {
      form.qryIndDesconto.execSQL({{"ITOKEN", token},
                                   {"CPFINDICOU", texto(jObj, "cpfIndicou")},
                                   {"CPFINDICADO", texto(jObj, "rcpf")},
                                   {"VALDESCONTO", comPonto(ind.valDesconto)},
                                   {"PERDESCONTO", comPonto(ind.perDesconto)},
                                   {"DTCADASTRO", db::Value::dateTime(relogio::agora())},
                                   {"ANO", ind.ano},
                                   {"ANODESCONTO", ind.anoDesconto},
                                   {"MATRICULA", static_cast<long long>(aluno)}});
    });
  } catch (const db::EDatabaseEngineError& e) {
    if (!conflitoDeChave(e)) throw;
    // Only a sign-up stored with this token is "already done"; any other conflict is the
    // database's own. Once this unit is undone, a new statement sees what others committed.
    transacao.rollback();
    if (contar(form.qryTokenUsado, token) > 0) throw Refusal(kJaRealizado);
    throw;
  }

  // Parents and the responsible person (the mother or the father when the names agree).
  const std::string pai = format::Trim(texto(jObj, forms::kPai.nome));
  const std::string mae = format::Trim(texto(jObj, forms::kMae.nome));
  const std::string resp = format::Trim(texto(jObj, forms::kResponsavel.nome));
  std::optional<std::int64_t> idPai, idMae;
  if (!pai.empty()) idPai = incluirPessoa(jObj, forms::kPai);
  if (!mae.empty()) idMae = incluirPessoa(jObj, forms::kMae);
  std::int64_t idResp = -1;
  if (resp == mae)
    idResp = idMae.value_or(-1);
  else if (resp == pai)
    idResp = idPai.value_or(-1);
  else
    idResp = incluirPessoa(jObj, forms::kResponsavel);

  // The student.
  db::Query& a = form.qryAluno;
  a.close();
  a.params().clearValues();
  a.paramByName("codigo").setInteger(aluno);
  if (idPai) a.paramByName("id_pai").setInteger(*idPai);
  if (idMae) a.paramByName("id_mae").setInteger(*idMae);
  frame::CamposDoPedido camposDoAluno;
  for (const forms::Campo& c : forms::kCamposAluno) {
    valor(jObj, c, "").bindTo(a.paramByName(c.coluna));
    camposDoAluno.emplace_back(c.coluna, c.chave);
  }
  frame::nomeandoCampos(camposDoAluno, [&] { a.execSQL(); });

  // The enrolment in the course of the referrals.
  long long idCurso = 0;
  if (!format::TryStrToInt(format::Trim(ind.idCurso), idCurso))
    throw std::invalid_argument("apiT8.ini [IND] idCurso não é um número: \"" + ind.idCurso + "\"");
  form.qryCurso.open({{"ID", idCurso}});
  db::Value cursoId, cursoCodigo;  // NULL when no course has that id
  if (!form.qryCurso.eof()) {
    cursoId = db::Value(static_cast<long long>(form.qryCurso.fieldByName("ID").asInteger()));
    cursoCodigo = db::Value(form.qryCurso.fieldByName("CODIGO").asString());
  }
  form.qryCurso.close();
  const format::TDateTime hoje = relogio::hoje();
  int ano = 0, mes = 0, dia = 0;
  format::DecodeDate(hoje, ano, mes, dia);
  form.qryAlunoLetivo.execSQL({{"CODIGO", static_cast<long long>(aluno)},
                               {"ANO", ind.anoDesconto},
                               {"CURSO", cursoCodigo},
                               {"ID_CURSO", cursoId},
                               {"DTMATRICULA", db::Value::dateTime(hoje)},
                               {"INICIOCOB", db::Value::dateTime(format::EncodeDate(ano, 1, 1))}});

  // The contracting party.
  const std::int64_t contratante = Conexao.nextKey("contratante");
  frame::nomeandoCampos({{"NOME", std::string(forms::kResponsavel.nome)}}, [&] {
    form.qryContratante.execSQL({{"CODIGO", static_cast<long long>(contratante)},
                                 {"NOME", texto(jObj, forms::kResponsavel.nome)},
                                 {"PESSOA", static_cast<long long>(idResp)}});
  });
  form.qryAlunoContratante.execSQL({{"MATRICULA", static_cast<long long>(aluno)},
                                    {"CONTRATANTE", static_cast<long long>(contratante)},
                                    {"ANO", ind.anoDesconto},
                                    {"PESSOA", static_cast<long long>(idResp)}});
  transacao.commit();
  return Answer::ok();
}

std::int64_t TSMIndicacao::incluirPessoa(const json::Value& corpo, const forms::Papel& papel) {
  const std::int64_t id = Conexao.nextKey("pessoa");
  db::Query& q = form.qryPessoa;
  q.close();
  q.params().clearValues();
  q.paramByName("id").setInteger(id);
  q.paramByName("descricao").setString(texto(corpo, papel.nome));
  frame::CamposDoPedido campos{{"descricao", std::string(papel.nome)}};
  for (const forms::Campo& c : forms::kCamposPessoa) {
    valor(corpo, c, papel.prefixo).bindTo(q.paramByName(c.coluna));
    campos.emplace_back(c.coluna, c.chave == forms::kUsuario ? std::string(c.chave)
                                                             : std::string(papel.prefixo) + std::string(c.chave));
  }
  frame::nomeandoCampos(campos, [&] { q.execSQL(); });
  return id;
}

db::Value TSMIndicacao::valor(const json::Value& corpo, const forms::Campo& campo, std::string_view prefixo) {
  auto chaveDoPedido = [&](std::string_view chave) {
    return chave == forms::kUsuario ? std::string(chave) : std::string(prefixo) + std::string(chave);
  };
  auto ler = [&](std::string_view chave) { return texto(corpo, chaveDoPedido(chave)); };
  const std::string t = ler(campo.chave);
  switch (campo.leitura) {
    case forms::Leitura::Texto:
      return db::Value(t);
    case forms::Leitura::Numero:
      return db::Value(frame::numeroOuNulo(chaveDoPedido(campo.chave), t));
    case forms::Leitura::Data:
      return data(t);
    case forms::Leitura::Busca:
      if (format::Trim(t).empty()) return db::Value();
      return db::Value(buscaOuInclui(campo.tabela, t, "codigo", chaveDoPedido(campo.chave)));
    case forms::Leitura::Bairro:
      if (format::Trim(t).empty()) return db::Value();
      return db::Value(
          buscaBairro(t, ler(forms::kCidade), ler(forms::kEstado),
                      {chaveDoPedido(campo.chave), chaveDoPedido(forms::kCidade), chaveDoPedido(forms::kEstado)}));
    case forms::Leitura::CpfNumero:
      return db::Value(format::CodePointSubstr(t, 0, 9));
    case forms::Leitura::CpfDigitos:
      return db::Value(format::CodePointSubstr(t, 9, 2));
  }
  return db::Value();
}

std::string TSMIndicacao::buscaOuInclui(std::string_view tabela, const std::string& descricao, std::string_view campo,
                                        const std::string& chave) {
  std::string gTexto;
  try {
    db::Query& busca = form.qryBusca;
    busca.close();
    busca.setSQL(forms::buscaOuIncluiSql(tabela, campo));
    busca.open({{"DESCRICAO", descricao}});
    long long chave = busca.field(0).asInteger();
    busca.close();
    if (chave == -1) {
      chave = Conexao.nextKey(format::LowerCase(tabela));
      db::Query& inclui = form.qryInclui;
      inclui.close();
      gTexto = forms::incluiSql(tabela, campo);
      inclui.setSQL(gTexto);
      inclui.execSQL({{"CODIGO", chave}, {"DESCRICAO", descricao}});
    }
    return std::to_string(chave);
  } catch (const db::ETextDoesNotFit& e) {
    throw e.named(chave);  // the family can mend this one: never an empty key
  } catch (const std::exception& e) {
    if (!gTexto.empty()) TLog::Log().Add(gTexto, true);
    TLog::Log().Add(std::string(tabela) + ": " + e.what(), true);
    return {};
  }
}

std::string TSMIndicacao::buscaBairro(const std::string& bairro, const std::string& municipio, const std::string& uf,
                                      const ChavesDoBairro& chaves) {
  try {
    long long cidade = -1;
    if (!format::Trim(municipio).empty()) {
      frame::nomeandoCampos({{"DESCRICAO", chaves.municipio}, {"UF", chaves.uf}}, [&] {
        form.qryMunicipio.open({{"DESCRICAO", municipio}});
        cidade = form.qryMunicipio.field(0).asInteger();
        form.qryMunicipio.close();
        if (cidade == -1) {
          cidade = Conexao.nextKey("municipio");
          form.qryIncluiMunicipio.execSQL({{"CODIGO", cidade}, {"DESCRICAO", municipio}, {"UF", uf}});
        }
      });
    }
    long long codigo = -1;
    frame::nomeandoCampos({{"DESCRICAO", chaves.bairro}}, [&] {
      form.qryBairro.open({{"DESCRICAO", bairro}, {"MUNICIPIO", cidade}});
      codigo = form.qryBairro.field(0).asInteger();
      form.qryBairro.close();
      if (codigo == -1) {
        codigo = Conexao.nextKey("bairro");
        form.qryIncluiBairro.execSQL({{"CODIGO", codigo}, {"DESCRICAO", bairro}, {"MUNICIPIO", cidade}});
      }
    });
    return std::to_string(codigo);
  } catch (const db::ETextDoesNotFit&) {
    throw;  // named by the body key already; the family can mend it: never an empty key
  } catch (const std::exception& e) {
    TLog::Log().Add(std::string("buscaBairro: ") + e.what(), true);
    return {};
  }
}

std::string TSMIndicacao::convite(const std::string& modelo, const std::string& nome, const std::string& link) {
  const std::pair<std::string_view, std::string> trocas[] = {
      {"<%nomeAmigo%>", nome}, {"<%link%>", link}, {"<%texto%>", "Olá! Você recebeu uma indicação de "}};
  // The places in the template itself, so that a value put in is never searched again.
  struct Troca {
    std::size_t posicao, tamanho;
    const std::string* valor;
  };
  std::vector<Troca> lugares;
  for (const auto& [marca, valor] : trocas) {
    const std::size_t p = modelo.find(marca);
    if (p != std::string::npos) lugares.push_back({p, marca.size(), &valor});
  }
  std::sort(lugares.begin(), lugares.end(), [](const Troca& a, const Troca& b) { return a.posicao < b.posicao; });
  std::string saida;
  std::size_t de = 0;
  for (const Troca& t : lugares) {
    saida.append(modelo, de, t.posicao - de);
    saida += *t.valor;
    de = t.posicao + t.tamanho;
  }
  saida.append(modelo, de, std::string::npos);
  return saida;
}

Answer TSMIndicacao::updateIndique(json::Value Data) {
  const json::Value& objeto = corpoObjeto(Data);
  const std::string token = texto(objeto, "iToken");
  const std::string nome = texto(objeto, "nome");

  DeploySettings& s = DeploySettings::instance();
  const std::string base = format::Trim(s.read(kReferral, "PageBaseURL"));
  if (base.empty()) throw std::runtime_error("deploy.ini: [Referral] PageBaseURL is not set");
  const std::string pagina = s.read(kReferral, "PagePath", "/indique/093-casadomirante/Default.aspx");
  const std::string link = encurtarURL(base + pagina + "?iToken=" + http::percentEncode(token));

  const std::filesystem::path arquivo = ext::moduleFolder() / "templates" / "indique.html";
  const std::optional<std::string> modelo = format::IniFile::readBytes(arquivo);
  if (!modelo) throw std::runtime_error("O modelo templates/indique.html não foi encontrado");
  // The invitation is prepared as the programme describes it; no step of it mails it.
  const std::string preparado = convite(format::DecodeFileText(*modelo), nome, link);
  (void)preparado;

  // Invitations of one token at once: the one that waited for another storing the token meets
  // its key once that one commits, and runs again in a fresh transaction, which updates the row.
  db::runInTransaction(Conexao, [&] {
    try {
      frame::nomeandoCampos({{"TOKEN", "iToken"}, {"NOME", "nome"}}, [&] {
        form.qryEmitirToken.execSQL(
            {{"TOKEN", token}, {"NOME", nome}, {"DATA", db::Value::dateTime(relogio::agora())}});
      });
    } catch (const db::EDatabaseEngineError& e) {
      if (db::isDuplicateKey(e)) throw db::EKeyStoredMeanwhile(e);
      throw;
    }
  });
  return Answer::okRequest(std::move(Data));
}

}  // namespace apit8
