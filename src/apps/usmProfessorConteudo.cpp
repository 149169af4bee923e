// TsmProfessorConteudo: lesson content (table acompped), the homework diary (table
// diariodetarefas and its hosted copy in the MySQL table DiarioDeTarefas) and the combined
// content-with-homework screen of the app.
#include "apps/usmProfessorConteudo.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/db/Transaction.h"
#include "platform/format/Encoding.h"
#include "shared/Lib.h"
#include "shared/Relogio.h"
#include "shared/uJson.h"
#include "shared/uLog.h"

namespace apit8 {

void TsmProfessorConteudo::registrar(rest::ServerClass& c) {
  using T = TsmProfessorConteudo;
  c.method("getConteudo", &T::getConteudo, {"Ausuario", "AdataI", "AdataF"}, Road::Rest500);
  c.method("updateBuscaConteudo", &T::updateBuscaConteudo, {"Data"}, Road::Rest500);
  c.method("UpdateConteudo", &T::UpdateConteudo, {"Data"}, Road::Rest500);
  c.method("UpdateConteudo2", &T::UpdateConteudo2, {"Data"}, Road::Message400);
  c.method("updateDeleteConteudo", &T::updateDeleteConteudo, {"Data"}, Road::Message400);
  c.method("getTarefa", &T::getTarefa, {"Ausuario"}, Road::Rest500);
  c.method("updateBuscaTarefa", &T::updateBuscaTarefa, {"Data"}, Road::Rest500);
  c.method("tarefas2022", &T::tarefas2022, {"usuario"}, Road::Message400.logged());
  c.method("updateTarefas2022", &T::updateTarefas2022, {"Data"}, Road::Batch.logged());
  c.method("updateDeleteTarefa", &T::updateDeleteTarefa, {"Data"}, Road::Message400);
  c.method("UpdateConteudoTarefa", &T::UpdateConteudoTarefa, {"Data"}, Road::Batch.logged());
  c.method("UpdateBuscaConteudoTarefa", &T::UpdateBuscaConteudoTarefa, {"Data"}, Road::Rest500);
  c.method("UpdateBuscaConteudoTarefa2", &T::UpdateBuscaConteudoTarefa2, {"Data"}, Road::Rest500);
  c.method("updateDeleteConteudoTarefa", &T::updateDeleteConteudoTarefa, {"Data"}, Road::Batch);
}

namespace {

using frame::campo;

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
    throw BodyShapeError("O valor \"" + texto + "\" de \"" + std::string(nome) + "\" não é um número inteiro");
  return n;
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

// The classes of a ";"-separated text: trimmed as a whole, blanks inside a class kept, empty
// entries between two separators passed over.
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

Answer TsmProfessorConteudo::getConteudo(std::string Ausuario, std::string AdataI, std::string AdataF) {
  return Answer::rows(form.qryConteudo, {{"usuario", Ausuario}, {"datai", AdataI}, {"dataf", AdataF}});
}

Answer TsmProfessorConteudo::updateBuscaConteudo(json::Value Data) {
  return Answer::rows(form.qryConteudo, {{"usuario", chave(corpoObjeto(Data), "usuario")}});
}

Answer TsmProfessorConteudo::UpdateConteudo(json::Value Data) {
  if (Data.isArray() && Data.items().empty())
    throw Refusal("A lista de conteúdos está vazia: nenhum conteúdo foi gravado");
  if (!Data.isArray()) throw Refusal("Tipo inválido: o corpo da requisição não é uma lista JSON");

  // One record at a time, so that a record that fails stops the batch where it is; the records
  // before it stay stored. The date is read here and handed to the procedure as "yyyy-mm-dd".
  TJson& resposta = TJson::Json();
  db::StoredProc& sp = form.spInsUpdConteudo;
  for (const json::Value& elemento : Data.items()) {
    json::Value registro = elemento;
    if (json::Value* data = registro.isObject() ? registro.find("DATA") : nullptr;
        data && !format::Trim(data->asText()).empty()) {
      try {
        *data = json::Value(dataIsoDoPedido(data->asText()));
      } catch (const format::EConvertError& e) {
        TLog::Log().Add(sp.name() + ": " + e.what() + " campo: DATA", true);
        throw Refusal(e.what());
      }
    }
    sp.params().clearValues();  // a key that a record lacks binds NULL, never the last record's value
    json::Value lote = json::Value::array();
    lote.push(std::move(registro));
    if (!resposta.acceptProcedure(sp, lote, -1)) throw Refusal(resposta.Erro());
  }

  const std::optional<std::string> usuario = chaveOpcional(corpoObjeto(Data.items().front()), "USUARIO");
  if (!usuario) throw Refusal("Chave \"USUARIO\" não encontrada no primeiro registro");
  return Answer::rows(form.qryConteudo, {{"usuario", *usuario}});
}

Answer TsmProfessorConteudo::UpdateConteudo2(json::Value Data) {
  percorrerRegistros(Data, [&](const json::Value& r) {
    frame::nomeandoCampos({{"turma", "TURMA"}, {"anotacao", "ANOTACAO"}}, [&] {
      form.qryInsConteudo.execSQL({{"id", Conexao.nextKey("acompped")},
                                   {"data", frame::textoOuNulo(chave(r, "DATA"))},
                                   {"idcurso", frame::textoOuNulo(chave(r, "IDCURSO"))},
                                   {"turma", chave(r, "TURMA")},
                                   {"iddisciplina", frame::textoOuNulo(chave(r, "IDDISCIPLINA"))},
                                   {"usuario", frame::textoOuNulo(chave(r, "USUARIO"))},
                                   {"anotacao", chave(r, "ANOTACAO")}});
    });
  });
  return Answer::okRequest();
}

Answer TsmProfessorConteudo::updateDeleteConteudo(json::Value Data) {
  const std::string id = chave(primeiroRegistro(Data), "ID");
  form.qryDelConteudo.execSQL({{"id", inteiro(id, "ID")}});
  return Answer::result({"RETORNO"}, {id});
}

// ---------------------------------------------------------------------------------------------
// Homework diary

Answer TsmProfessorConteudo::getTarefa(std::string Ausuario) {
  return Answer::rows(form.qryTarefa, {{"usuario", Ausuario}});
}

Answer TsmProfessorConteudo::updateBuscaTarefa(json::Value Data) {
  return getTarefa(chave(corpoObjeto(Data), "usuario"));
}

Answer TsmProfessorConteudo::tarefas2022(int usuario) {
  db::Query& q = form.qryTarefas2022;
  q.open({{"usuario", usuario}, {"id", -1}});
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
  return Answer::list(std::move(lista));
}

Answer TsmProfessorConteudo::updateTarefas2022(json::Value Data) {
  formatoBrasil();
  const json::Value& corpo = corpoObjeto(Data);
  const EntradaDoDiario entrada = entradaDoDiario(corpo);

  const json::Value* listaDeTurmas = corpo.find("turma");
  if (!listaDeTurmas) throw BodyShapeError("Chave \"turma\" não encontrada no registro");
  if (!listaDeTurmas->isArray()) throw BodyShapeError("Tipo inválido: \"turma\" não é uma lista JSON");
  std::vector<std::string> turmas;
  for (const json::Value& t : listaDeTurmas->items()) turmas.push_back(chave(t, "CODIGO"));
  const json::Value* files = corpo.find("files");
  if (files && !files->isArray()) throw BodyShapeError("Tipo inválido: \"files\" não é uma lista JSON");

  const std::vector<TarefaGravada> gravadas = gravarDiario(entrada, turmas);

  json::Value data = json::Value::array();
  db::Query& q = form.qryTarefaGravada;
  for (const TarefaGravada& g : gravadas) {
    q.open({{"id", g.id}});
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
  lote.totalCount = static_cast<long long>(data.size());
  lote.data = std::move(data);
  return Answer::batch(std::move(lote));
}

Answer TsmProfessorConteudo::updateDeleteTarefa(json::Value Data) {
  const std::string id = chave(primeiroRegistro(Data), "ID");
  removerTarefa(inteiro(id, "ID"));
  return Answer::result({"RETORNO"}, {id});
}

TsmProfessorConteudo::EntradaDoDiario TsmProfessorConteudo::entradaDoDiario(const json::Value& corpo) {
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

std::vector<TsmProfessorConteudo::TarefaGravada> TsmProfessorConteudo::gravarDiario(
    const EntradaDoDiario& entrada, const std::vector<std::string>& turmas) {
  std::vector<TarefaGravada> gravadas;
  if (turmas.empty()) return gravadas;

  db::Transaction transacao(Conexao);
  std::optional<TarefaGravada> existente;
  if (entrada.id) {
    db::Query& q = form.qryTarefaExistente;
    q.open({{"id", *entrada.id}});
    if (!q.eof()) {
      TarefaGravada g;
      g.id = *entrada.id;
      g.existia = true;
      if (const db::Field& w = q.fieldByName("IDWEB"); !w.isNull()) g.idWeb = w.asLargeInt();
      existente = g;
    }
  }

  auto escrever = [&](db::Query& q, TarefaGravada& g) {
    g.agora = relogio::agora();
    frame::nomeandoCampos({{"turma", "turma"}, {"conteudo", "conteudo"}, {"casa", "casa"}, {"sala", "sala"}}, [&] {
      q.execSQL({{"id", g.id},
                 {"data", db::Value::dateTime(entrada.data)},
                 {"idcurso", entrada.idCurso},
                 {"turma", g.turma},
                 {"iddisciplina", entrada.idDisciplina},
                 {"usuario", entrada.usuario},
                 {"conteudo", entrada.conteudo},
                 {"casa", entrada.casa},
                 {"sala", entrada.sala},
                 {"agora", db::Value::dateTime(g.agora)}});
    });
    gravadas.push_back(g);
  };

  if (existente) {
    existente->turma = turmas.back();
    escrever(form.qryUpdTarefa, *existente);
  } else {
    for (const std::string& turma : turmas) {
      TarefaGravada g;
      g.id = Conexao.nextKey("diariodetarefas");
      g.turma = turma;
      escrever(form.qryInsTarefa, g);
    }
  }
  transacao.commit();
  return gravadas;
}

void TsmProfessorConteudo::removerTarefa(std::int64_t id) {
  const int escola = codEscola();
  // Both sides in a transaction; the hosted copy is committed first, so that a failure of the
  // school's commit leaves an entry that a second removal completes.
  db::Transaction hospedada(conLorvan1);
  db::Transaction escolar(Conexao);
  form.qryDiarioDeTarefas.execSQL({{"escola", escola}, {"id", id}});
  form.qryRemoverTarefa.execSQL({{"id", id}});
  hospedada.commit();
  escolar.commit();
}

// ---------------------------------------------------------------------------------------------
// Lesson content with homework

Answer TsmProfessorConteudo::UpdateConteudoTarefa(json::Value Data) {
  formatoBrasil();
  const json::Value& corpo = corpoObjeto(Data);
  const std::vector<std::string> turmas = turmasDoTexto(chave(corpo, "turma"));
  const EntradaDoDiario entrada = entradaDoDiario(corpo);

  const std::vector<TarefaGravada> gravadas = gravarDiario(entrada, turmas);

  json::Value data = json::Value::array();
  for (const TarefaGravada& g : gravadas) {
    const std::string escola =
        codEscolaCurso(static_cast<int>(entrada.idCurso), -1, format::FormatDateTime("yyyy", g.agora), g.agora);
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
  lote.totalCount = static_cast<long long>(data.size());
  lote.data = std::move(data);
  return Answer::batch(std::move(lote));
}

Answer TsmProfessorConteudo::UpdateBuscaConteudoTarefa(json::Value Data) {
  formatoBrasil();
  return Answer::rows(form.qryConteudoTarefa, {{"usuario", chave(corpoObjeto(Data), "usuario")}});
}

Answer TsmProfessorConteudo::UpdateBuscaConteudoTarefa2(json::Value Data) {
  formatoBrasil();
  const json::Value& corpo = corpoObjeto(Data);
  const std::string usuario = chave(corpo, "usuario");
  const json::Value* turma = corpo.find("turma");
  if (!turma) throw BodyShapeError("Chave \"turma\" não encontrada no registro");
  const std::vector<std::string> itens =
      turma->isNull() ? std::vector<std::string>{} : itensDaLista(format::Trim(turma->asText()));
  const std::string tipo = chave(corpo, "type");
  const std::string dataI = chave(corpo, "dataI");  // JSON null reads as "": no bound
  const std::string dataF = chave(corpo, "dataF");
  const std::int64_t tamanho = inteiro(chave(corpo, "tamanhoPagina"), "tamanhoPagina");
  const std::int64_t pagina = inteiro(chave(corpo, "pagina"), "pagina");
  if (pagina < 1) throw Refusal("Página inválida: " + std::to_string(pagina) + " (as páginas contam a partir de 1)");
  if (tamanho < 1)
    throw Refusal("Tamanho de página inválido: " + std::to_string(tamanho) + " (uma página tem ao menos uma linha)");

  // The class filter items are parameters of their own (turma0 .. turman).
  form.prepararPaginas(itens.size());
  auto ligarFiltro = [&](db::Query& q) {
    q.params().clearValues();
    const std::pair<const char*, std::string> filtro[] = {{"usuario", usuario}, {"datai", dataI}, {"dataf", dataF}};
    for (const auto& [nome, texto] : filtro) db::Value(frame::textoOuNulo(texto)).bindTo(q.paramByName(nome));
    for (std::size_t i = 0; i < itens.size(); ++i) q.paramByName("turma" + std::to_string(i)).setString(itens[i]);
  };

  std::int64_t total = 0;
  if (tipo == "all") {
    db::Query& contagem = form.qryCountCt;
    ligarFiltro(contagem);
    contagem.open();
    total = contagem.fieldByName("TOTAL").asLargeInt();
  }

  db::Query& pag = form.QryCt;
  ligarFiltro(pag);
  const std::int64_t maximo = std::numeric_limits<std::int64_t>::max();
  pag.paramByName("pular").setInteger(pagina - 1 > maximo / tamanho ? maximo : (pagina - 1) * tamanho);
  pag.paramByName("tamanho").setInteger(tamanho);
  pag.open();

  json::Value o = json::Value::object();
  o.add("totalCount", std::to_string(total));
  o.add("data", TJson::Json().JsonToString(pag));
  return Answer::object(std::move(o));
}

Answer TsmProfessorConteudo::updateDeleteConteudoTarefa(json::Value Data) {
  const std::int64_t id = inteiro(chave(corpoObjeto(Data), "id"), "id");
  db::Query& q = form.qryTarefaExistente;
  q.open({{"id", id}});
  if (q.eof()) {
    lote.totalCount = 0;
    lote.data = json::Value();
    return Answer::batch(std::move(lote));
  }
  const db::Field& idWeb = q.fieldByName("IDWEB");
  const std::string idWebTexto = idWeb.isNull() ? std::string("0") : std::to_string(idWeb.asLargeInt());
  removerTarefa(id);
  json::Value o = json::Value::object();
  o.add("id", idWebTexto);
  lote.totalCount = 1;
  lote.data = std::move(o);
  return Answer::batch(std::move(lote));
}

}  // namespace apit8
