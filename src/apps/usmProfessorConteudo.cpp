// TsmProfessor: lesson content (table acompped), the homework diary (table diariodetarefas and
// its hosted copy in the MySQL table DiarioDeTarefas) and the combined content-with-homework
// screen of the app.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "apps/usmProfessor.h"
#include "platform/format/Encoding.h"
#include "shared/Lib.h"
#include "shared/uJson.h"
#include "shared/uLog.h"

namespace apit8 {

void TsmProfessor::registerConteudo(rest::ServerClass& c) {
  c.method("getConteudo", &TsmProfessor::getConteudo, {"Ausuario", "AdataI", "AdataF"});
  c.method("updateBuscaConteudo", &TsmProfessor::updateBuscaConteudo, {"Data"});
  c.method("UpdateConteudo", &TsmProfessor::UpdateConteudo, {"Data"});
  c.method("UpdateConteudo2", &TsmProfessor::UpdateConteudo2, {"Data"});
  c.method("updateDeleteConteudo", &TsmProfessor::updateDeleteConteudo, {"Data"});
  c.method("getTarefa", &TsmProfessor::getTarefa, {"Ausuario"});
  c.method("updateBuscaTarefa", &TsmProfessor::updateBuscaTarefa, {"Data"});
  c.method("tarefas2022", &TsmProfessor::tarefas2022, {"usuario"});
  c.method("updateTarefas2022", &TsmProfessor::updateTarefas2022, {"Data"});
  c.method("updateDeleteTarefa", &TsmProfessor::updateDeleteTarefa, {"Data"});
  c.method("UpdateConteudoTarefa", &TsmProfessor::UpdateConteudoTarefa, {"Data"});
  c.method("UpdateBuscaConteudoTarefa", &TsmProfessor::UpdateBuscaConteudoTarefa, {"Data"});
  c.method("UpdateBuscaConteudoTarefa2", &TsmProfessor::UpdateBuscaConteudoTarefa2, {"Data"});
  c.method("updateDeleteConteudoTarefa", &TsmProfessor::updateDeleteConteudoTarefa, {"Data"});
}

namespace {

std::string campo(db::DataSet& ds, std::string_view nome) { return ds.fieldByName(nome).asString(); }

// A whole-number column as a JSON number; NULL reads as 0.
json::Value numero(db::DataSet& ds, std::string_view nome) {
  const db::Field& f = ds.fieldByName(nome);
  return json::Value(static_cast<std::int64_t>(f.isNull() ? 0 : f.asLargeInt()));
}

// A date column in the given pattern; NULL reads as "".
std::string dataEm(db::DataSet& ds, std::string_view nome, std::string_view padrao) {
  const db::Field& f = ds.fieldByName(nome);
  return f.isNull() ? std::string() : format::FormatDateTime(padrao, f.asDateTime());
}

constexpr std::string_view kDataIso = "yyyy-mm-dd";
constexpr std::string_view kDataHoraIso = "yyyy-mm-dd hh:nn:ss";

// The whole number a request value holds; raises a readable refusal otherwise.
std::int64_t inteiro(const std::string& texto, std::string_view nome) {
  long long n = 0;
  if (!format::TryStrToInt(format::Trim(texto), n))
    throw std::invalid_argument("O valor \"" + texto + "\" de \"" + std::string(nome) +
                                "\" não é um número inteiro");
  return n;
}

// Binds a request text: a blank text binds NULL, any other text is converted by the parameter's
// declared type (a date text is read by the service, never by the database).
void ligar(db::Query& q, std::string_view nome, const std::string& texto) {
  if (format::Trim(texto).empty()) q.paramByName(nome).clear();
  else q.paramByName(nome).setString(texto);
}

// A date text of a request as "yyyy-mm-dd": "yyyy-mm-dd", "dd.mm.yyyy" or the day-first form of
// the format settings ("dd/mm/yyyy"), each with an optional time, which is dropped.
std::string dataIsoDoPedido(const std::string& texto) {
  const std::string t = format::Trim(texto);
  const std::string dia = t.substr(0, t.find(' '));
  int y = 0, m = 0, d = 0;
  char resto = 0;
  format::TDateTime data = 0;
  bool ok = false;
  if (dia.size() == 10 && dia[4] == '-' && std::sscanf(dia.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &resto) == 3)
    ok = format::TryEncodeDate(y, m, d, data);
  else if (dia.find('.') != std::string::npos && std::sscanf(dia.c_str(), "%d.%d.%d%c", &d, &m, &y, &resto) == 3)
    ok = format::TryEncodeDate(y, m, d, data);
  else
    ok = format::TryStrToDateTime(t, data, *format::current());
  if (!ok) throw format::EConvertError("'" + texto + "' is not a valid date");
  return format::FormatDateTime(kDataIso, data);
}

// A transaction of one connection for the block that starts it: `confirmar` commits it; leaving
// the block without that rolls it back (a connection that cannot roll back is discarded).
class Transacao {
 public:
  explicit Transacao(db::Connection& conexao) : conexao_(conexao) { conexao_.StartTransaction(); }
  ~Transacao() {
    if (!confirmada_) conexao_.close();
  }
  Transacao(const Transacao&) = delete;
  Transacao& operator=(const Transacao&) = delete;
  void confirmar() {
    conexao_.Commit();
    confirmada_ = true;
  }

 private:
  db::Connection& conexao_;
  bool confirmada_ = false;
};

// The classes of a ";"-separated text: trimmed as a whole, blanks inside a class kept, empty
// pieces passed over.
std::vector<std::string> turmasDoTexto(const std::string& texto) {
  std::vector<std::string> turmas;
  const std::string t = format::Trim(texto);
  std::size_t inicio = 0;
  while (inicio <= t.size()) {
    const std::size_t fim = std::min(t.find(';', inicio), t.size());
    if (fim > inicio) turmas.push_back(t.substr(inicio, fim - inicio));
    inicio = fim + 1;
  }
  return turmas;
}

// The items of a comma-separated list in which blanks also separate items and double quotes
// group an item (a doubled quote inside stands for one); empty items are passed over.
std::vector<std::string> itensDaLista(const std::string& texto) {
  std::vector<std::string> itens;
  std::size_t i = 0;
  const std::size_t n = texto.size();
  auto separador = [](char c) { return c == ',' || static_cast<unsigned char>(c) <= ' '; };
  while (i < n) {
    while (i < n && separador(texto[i])) ++i;
    if (i >= n) break;
    std::string item;
    if (texto[i] == '"') {
      ++i;
      while (i < n) {
        if (texto[i] == '"') {
          if (i + 1 < n && texto[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += texto[i++];
      }
      while (i < n && !separador(texto[i])) item += texto[i++];
    } else {
      while (i < n && !separador(texto[i])) item += texto[i++];
    }
    if (!item.empty()) itens.push_back(std::move(item));
  }
  return itens;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lesson content

std::string TsmProfessor::getConteudo(std::string Ausuario, std::string AdataI, std::string AdataF) {
  return TJson::Json().dataSetToString(formConteudo.qryConteudo, {"usuario", "datai", "dataf"},
                                       {Ausuario, AdataI, AdataF});
}

std::string TsmProfessor::updateBuscaConteudo(json::Value Data) {
  return TJson::Json().dataSetToString(formConteudo.qryConteudo, {"usuario"},
                                       {chave(corpoObjeto(Data), "usuario")});
}

std::string TsmProfessor::UpdateConteudo(json::Value Data) {
  TJson& resposta = TJson::Json();
  if (Data.isArray() && Data.items().empty())
    return resposta.badRequest("A lista de conteúdos está vazia: nenhum conteúdo foi gravado");
  if (!Data.isArray()) return resposta.badRequest("Tipo inválido: o corpo da requisição não é uma lista JSON");

  // One record at a time, so that a record that fails stops the batch where it is; the records
  // before it stay stored. The date is read here and handed to the procedure as "yyyy-mm-dd".
  db::StoredProc& sp = formConteudo.spInsUpdConteudo;
  for (const json::Value& elemento : Data.items()) {
    json::Value registro = elemento;
    if (json::Value* data = registro.isObject() ? registro.find("DATA") : nullptr;
        data && !format::Trim(data->asText()).empty()) {
      try {
        *data = json::Value(dataIsoDoPedido(data->asText()));
      } catch (const format::EConvertError& e) {
        resposta.setErro(e.what());
        TLog::Log().Add(sp.name() + ": " + e.what() + " campo: DATA", true);
        return resposta.badRequest(resposta.Erro());
      }
    }
    sp.params().clearValues();  // a key that a record lacks binds NULL, never the last record's value
    json::Value lote = json::Value::array();
    lote.push(std::move(registro));
    if (!resposta.acceptProcedure(sp, lote, -1)) return resposta.badRequest(resposta.Erro());
  }

  const std::optional<std::string> usuario = chaveOpcional(corpoObjeto(Data.items().front()), "USUARIO");
  if (!usuario) return resposta.badRequest("Chave \"USUARIO\" não encontrada no primeiro registro");
  return resposta.dataSetToString(formConteudo.qryConteudo, {"usuario"}, {*usuario});
}

std::string TsmProfessor::UpdateConteudo2(json::Value Data) {
  return responder400(LinhaDeLog::Nenhuma, [&] {
    db::Query& q = formConteudo.qryInsConteudo;
    percorrerRegistros(Data, [&](const json::Value& r) {
      q.close();
      q.params().clearValues();
      q.paramByName("id").setInteger(Conexao.nextKey("acompped"));
      ligar(q, "data", chave(r, "DATA"));
      ligar(q, "idcurso", chave(r, "IDCURSO"));
      q.paramByName("turma").setString(chave(r, "TURMA"));
      ligar(q, "iddisciplina", chave(r, "IDDISCIPLINA"));
      ligar(q, "usuario", chave(r, "USUARIO"));
      q.paramByName("anotacao").setString(chave(r, "ANOTACAO"));
      q.execSQL();
    });
    return TJson::Json().OkRequest(nullptr);
  });
}

std::string TsmProfessor::updateDeleteConteudo(json::Value Data) {
  return responder400(LinhaDeLog::Nenhuma, [&] {
    const std::string id = chave(primeiroRegistro(Data), "ID");
    db::Query& q = formConteudo.qryDelConteudo;
    q.close();
    q.paramByName("id").setInteger(inteiro(id, "ID"));
    q.execSQL();
    return TJson::Json().jsonToResult({"RETORNO"}, {id});
  });
}

// ---------------------------------------------------------------------------------------------
// Homework diary

std::string TsmProfessor::getTarefa(std::string Ausuario) {
  return TJson::Json().dataSetToString(formConteudo.qryTarefa, {"usuario"}, {Ausuario});
}

std::string TsmProfessor::updateBuscaTarefa(json::Value Data) {
  return getTarefa(chave(corpoObjeto(Data), "usuario"));
}

std::string TsmProfessor::tarefas2022(int usuario) {
  return responder400(LinhaDeLog::Mensagem, [&] {
    db::Query& q = formConteudo.qryTarefas2022;
    q.close();
    q.paramByName("usuario").setInteger(usuario);
    q.paramByName("id").setInteger(-1);
    q.open();
    json::Value lista = json::Value::array();
    for (q.first(); !q.eof(); q.next()) {
      json::Value entrada = json::Value::array();
      entrada.push(json::Value(-1));
      entrada.push(numero(q, "ID"));
      entrada.push(dataEm(q, "DATA", "dd/mm/yyyy"));
      entrada.push(numero(q, "AULAS"));
      entrada.push(numero(q, "ID_CURSO"));
      entrada.push(campo(q, "DTURMA"));
      entrada.push(numero(q, "IDDISCIPLINA"));
      entrada.push(campo(q, "DDISCIPLINA"));
      entrada.push(campo(q, "CASA"));
      entrada.push(campo(q, "SALA"));
      entrada.push(campo(q, "CONTEUDO"));
      lista.push(std::move(entrada));
    }
    return TJson::Json().listaToString(std::move(lista));
  });
}

std::string TsmProfessor::updateTarefas2022(json::Value Data) {
  return responderEmLote(LinhaDeLog::Mensagem, [&](RespostaLote& resposta) {
    formatoBrasil();
    const json::Value& corpo = corpoObjeto(Data);
    const EntradaDoDiario entrada = entradaDoDiario(corpo);

    const json::Value* listaDeTurmas = corpo.find("turma");
    if (!listaDeTurmas) throw std::invalid_argument("Chave \"turma\" não encontrada no registro");
    if (!listaDeTurmas->isArray()) throw std::invalid_argument("Tipo inválido: \"turma\" não é uma lista JSON");
    std::vector<std::string> turmas;
    for (const json::Value& t : listaDeTurmas->items()) turmas.push_back(chave(t, "CODIGO"));
    const json::Value* files = corpo.find("files");
    if (files && !files->isArray()) throw std::invalid_argument("Tipo inválido: \"files\" não é uma lista JSON");

    const std::vector<TarefaGravada> gravadas = gravarDiario(entrada, turmas);

    json::Value data = json::Value::array();
    db::Query& q = formConteudo.qryTarefaGravada;
    for (const TarefaGravada& g : gravadas) {
      q.close();
      q.paramByName("id").setInteger(g.id);
      q.open();
      if (q.eof()) throw std::runtime_error("A tarefa " + std::to_string(g.id) + " gravada não foi encontrada");
      json::Value o = json::Value::object();
      o.add("id", numero(q, "IDWEB"));
      o.add("escola", numero(q, "ESCOLA"));
      o.add("codigo", campo(q, "ID"));
      o.add("data", dataEm(q, "DATA", kDataIso));
      o.add("idcurso", numero(q, "ID_CURSO"));
      o.add("curso", campo(q, "DCURSO"));
      o.add("turma", campo(q, "TURMA"));
      o.add("dturma", campo(q, "DTURMA"));
      o.add("iddisciplina", numero(q, "IDDISCIPLINA"));
      o.add("disciplina", campo(q, "DISCIPLINA"));
      o.add("dtCadastro", format::FormatDateTime(kDataHoraIso, g.agora));
      o.add("conteudo", campo(q, "CONTEUDO"));
      o.add("casa", campo(q, "CASA"));
      o.add("sala", campo(q, "SALA"));
      o.add("aula", numero(q, "AULAS"));
      if (files) o.add("files", *files);
      data.push(std::move(o));
    }
    resposta.totalCount = static_cast<long long>(data.size());
    resposta.data = std::move(data);
  });
}

std::string TsmProfessor::updateDeleteTarefa(json::Value Data) {
  return responder400(LinhaDeLog::Nenhuma, [&] {
    const std::string id = chave(primeiroRegistro(Data), "ID");
    removerTarefa(inteiro(id, "ID"));
    return TJson::Json().jsonToResult({"RETORNO"}, {id});
  });
}

TsmProfessor::EntradaDoDiario TsmProfessor::entradaDoDiario(const json::Value& corpo) {
  EntradaDoDiario e;
  const std::string id = format::Trim(chave(corpo, "id"));
  if (!id.empty()) e.id = inteiro(id, "id");
  e.data = isoParaData(chave(corpo, "data"));
  e.idCurso = inteiro(chave(corpo, "idcurso"), "idcurso");
  e.idDisciplina = inteiro(chave(corpo, "iddisciplina"), "iddisciplina");
  e.usuario = inteiro(chave(corpo, "usuario"), "usuario");
  e.conteudo = chave(corpo, "conteudo");
  e.casa = chave(corpo, "casa");
  e.sala = chave(corpo, "sala");
  return e;
}

std::vector<TsmProfessor::TarefaGravada> TsmProfessor::gravarDiario(const EntradaDoDiario& entrada,
                                                                    const std::vector<std::string>& turmas) {
  std::vector<TarefaGravada> gravadas;
  if (turmas.empty()) return gravadas;

  Transacao transacao(Conexao);
  std::optional<TarefaGravada> existente;
  if (entrada.id) {
    db::Query& q = formConteudo.qryTarefaExistente;
    q.close();
    q.paramByName("id").setInteger(*entrada.id);
    q.open();
    if (!q.eof()) {
      TarefaGravada g;
      g.id = *entrada.id;
      g.existia = true;
      if (const db::Field& w = q.fieldByName("IDWEB"); !w.isNull()) g.idWeb = w.asLargeInt();
      existente = g;
    }
  }

  auto escrever = [&](db::Query& q, TarefaGravada& g) {
    g.agora = format::Now();
    q.close();
    q.params().clearValues();
    q.paramByName("id").setInteger(g.id);
    q.paramByName("data").setDateTime(entrada.data);
    q.paramByName("idcurso").setInteger(entrada.idCurso);
    q.paramByName("turma").setString(g.turma);
    q.paramByName("iddisciplina").setInteger(entrada.idDisciplina);
    q.paramByName("usuario").setInteger(entrada.usuario);
    q.paramByName("conteudo").setString(entrada.conteudo);
    q.paramByName("casa").setString(entrada.casa);
    q.paramByName("sala").setString(entrada.sala);
    q.paramByName("agora").setDateTime(g.agora);
    q.execSQL();
    gravadas.push_back(g);
  };

  if (existente) {
    existente->turma = turmas.back();
    escrever(formConteudo.qryUpdTarefa, *existente);
  } else {
    for (const std::string& turma : turmas) {
      TarefaGravada g;
      g.id = Conexao.nextKey("diariodetarefas");
      g.turma = turma;
      escrever(formConteudo.qryInsTarefa, g);
    }
  }
  transacao.confirmar();
  return gravadas;
}

void TsmProfessor::removerTarefa(std::int64_t id) {
  const int escola = codEscola();
  // Both sides in a transaction; the hosted copy is committed first, so that a failure of the
  // school's commit leaves an entry that a second removal completes.
  Transacao hospedada(conLorvan1);
  Transacao escolar(Conexao);

  db::Query& copia = formConteudo.qryDiarioDeTarefas;
  copia.close();
  copia.paramByName("escola").setInteger(escola);
  copia.paramByName("id").setInteger(id);
  copia.execSQL();

  db::Query& linha = formConteudo.qryRemoverTarefa;
  linha.close();
  linha.paramByName("id").setInteger(id);
  linha.execSQL();

  hospedada.confirmar();
  escolar.confirmar();
}

// ---------------------------------------------------------------------------------------------
// Lesson content with homework

std::string TsmProfessor::UpdateConteudoTarefa(json::Value Data) {
  errorMsg.clear();
  return responderEmLote(LinhaDeLog::Mensagem, [&](RespostaLote& resposta) {
    formatoBrasil();
    const json::Value& corpo = corpoObjeto(Data);
    const std::vector<std::string> turmas = turmasDoTexto(chave(corpo, "turma"));
    const EntradaDoDiario entrada = entradaDoDiario(corpo);

    const std::vector<TarefaGravada> gravadas = gravarDiario(entrada, turmas);

    json::Value data = json::Value::array();
    for (const TarefaGravada& g : gravadas) {
      const std::string escola = codEscolaCurso(static_cast<int>(entrada.idCurso), -1,
                                                format::FormatDateTime("yyyy", g.agora), g.agora);
      json::Value o = json::Value::object();
      o.add("Id", !g.existia ? std::string("0") : g.idWeb ? std::to_string(*g.idWeb) : std::string());
      o.add("Escola", escola);
      o.add("Codigo", std::to_string(g.id));
      o.add("Data", format::FormatDateTime(kDataIso, entrada.data));
      o.add("Curso", std::to_string(entrada.idCurso));
      o.add("Turma", g.turma);
      o.add("Disciplina", std::to_string(entrada.idDisciplina));
      o.add("Descricao", "....");
      o.add("CasaSala", "T");
      o.add("DtCadastro", format::FormatDateTime(kDataHoraIso, g.agora));
      o.add("Conteudo", entrada.conteudo);
      o.add("Casa", entrada.casa);
      o.add("Sala", entrada.sala);
      data.push(std::move(o));
    }
    resposta.totalCount = static_cast<long long>(data.size());
    resposta.data = std::move(data);
  });
}

std::string TsmProfessor::UpdateBuscaConteudoTarefa(json::Value Data) {
  formatoBrasil();
  return TJson::Json().dataSetToString(formConteudo.qryConteudoTarefa, {"usuario"},
                                       {chave(corpoObjeto(Data), "usuario")});
}

std::string TsmProfessor::UpdateBuscaConteudoTarefa2(json::Value Data) {
  formatoBrasil();
  const json::Value& corpo = corpoObjeto(Data);
  const std::string usuario = chave(corpo, "usuario");
  const json::Value* turma = corpo.find("turma");
  if (!turma) throw std::invalid_argument("Chave \"turma\" não encontrada no registro");
  const std::vector<std::string> itens =
      turma->isNull() ? std::vector<std::string>{} : itensDaLista(format::Trim(turma->asText()));
  const std::string tipo = chave(corpo, "type");
  const std::string dataI = chave(corpo, "dataI");  // JSON null reads as "": no bound
  const std::string dataF = chave(corpo, "dataF");
  const std::int64_t tamanho = inteiro(chave(corpo, "tamanhoPagina"), "tamanhoPagina");
  const std::int64_t pagina = inteiro(chave(corpo, "pagina"), "pagina");
  if (pagina < 1)
    return TJson::Json().badRequest("Página inválida: " + std::to_string(pagina) + " (as páginas contam a partir de 1)");
  if (tamanho < 1)
    return TJson::Json().badRequest("Tamanho de página inválido: " + std::to_string(tamanho) +
                                    " (uma página tem ao menos uma linha)");

  formConteudo.prepararPaginas(itens.size());
  auto ligarFiltro = [&](db::Query& q) {
    q.params().clearValues();
    ligar(q, "usuario", usuario);
    ligar(q, "datai", dataI);
    ligar(q, "dataf", dataF);
    for (std::size_t i = 0; i < itens.size(); ++i) q.paramByName("turma" + std::to_string(i)).setString(itens[i]);
  };

  std::int64_t total = 0;
  if (tipo == "all") {
    db::Query& contagem = formConteudo.qryCountCt;
    ligarFiltro(contagem);
    contagem.open();
    total = contagem.fieldByName("TOTAL").asLargeInt();
  }

  db::Query& pag = formConteudo.QryCt;
  ligarFiltro(pag);
  const std::int64_t maximo = std::numeric_limits<std::int64_t>::max();
  pag.paramByName("pular").setInteger(pagina - 1 > maximo / tamanho ? maximo : (pagina - 1) * tamanho);
  pag.paramByName("tamanho").setInteger(tamanho);
  pag.open();

  json::Value o = json::Value::object();
  o.add("totalCount", std::to_string(total));
  o.add("data", TJson::Json().JsonToString(pag));
  return TJson::Json().Ok(&o);
}

std::string TsmProfessor::updateDeleteConteudoTarefa(json::Value Data) {
  errorMsg.clear();
  return responderEmLote(LinhaDeLog::Nenhuma, [&](RespostaLote& resposta) {
    const std::int64_t id = inteiro(chave(corpoObjeto(Data), "id"), "id");
    db::Query& q = formConteudo.qryTarefaExistente;
    q.close();
    q.paramByName("id").setInteger(id);
    q.open();
    if (q.eof()) {
      resposta.totalCount = 0;
      resposta.data = json::Value();
      return;
    }
    const db::Field& idWeb = q.fieldByName("IDWEB");
    const std::string idWebTexto = idWeb.isNull() ? std::string("0") : std::to_string(idWeb.asLargeInt());
    removerTarefa(id);
    json::Value o = json::Value::object();
    o.add("id", idWebTexto);
    resposta.totalCount = 1;
    resposta.data = std::move(o);
  });
}

}  // namespace apit8
