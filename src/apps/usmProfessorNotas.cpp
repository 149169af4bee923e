// TsmProfessor: the grade-sheet columns with the teacher's rights over them, the class grade
// sheets, and grade entry, which runs the grade engine for each student of the posted cells.
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/usmProfessor.h"
#include "grades/ufcm4/ufcm4.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/Lib.h"
#include "shared/uDados.h"
#include "shared/uJson.h"
#include "shared/uLog.h"

namespace apit8 {

void TsmProfessor::registerNotas(rest::ServerClass& c) {
  c.method("getUnidades", &TsmProfessor::getUnidades, {"idCurso", "Disciplina", "Turma", "usuario"});
  c.method("getCampos", &TsmProfessor::getCampos, {"idCurso", "Disciplina", "Turma", "usuario", "und"});
  c.method("updateCampos", &TsmProfessor::updateCampos, {"Data"});
  c.method("getUsuarioCampo", &TsmProfessor::getUsuarioCampo, {"usuario", "idCurso", "Turma", "idDisciplina"});
  c.method("getNotaTurma", &TsmProfessor::getNotaTurma, {"idCurso", "Turma", "Disciplina", "Usuario", "Unidade"});
  c.method("updateNotaTurma", &TsmProfessor::updateNotaTurma, {"Data"});
  c.method("updateCampos2021", &TsmProfessor::updateCampos2021, {"Data"});
  c.method("updateNota", &TsmProfessor::updateNota, {"Data"});
}

namespace {

std::string campo(db::DataSet& ds, std::string_view nome) { return ds.fieldByName(nome).asString(); }

std::string maiusculas(std::string_view s) { return format::UpperCase(format::Trim(s)); }

// Catalogue names are written as quoted identifiers.
std::string identificador(const std::string& nome) { return db::quotedIdentifier(nome); }

// The columns of table nota, as the catalogue names them (upper case).
std::set<std::string> colunasDaNota(forms::smProfessorNotas& form) {
  db::Query& q = form.qryColunasNota;
  q.close();
  q.open();
  std::set<std::string> out;
  for (q.first(); !q.eof(); q.next()) out.insert(maiusculas(q.field(0).asString()));
  q.close();
  return out;
}

// Columns of table nota that are the row's key and bookkeeping, never a grade column.
bool colunaDeControle(const std::string& nome) {
  static const std::set<std::string> kControle = {"ID",  "CODIGO",   "ANO",   "DISCIPLINA", "USUARIO",
                                                  "SEMESTRE", "ID_CURSO", "WEB", "DTCADASTRO", "GRESULTADO",
                                                  "NAOFEZPROVAFINAL", "IDCURSO", "TPCLIENTE"};
  return kControle.count(nome) > 0;
}

// A grade column named by a request or by school data, as a statement may name it: the
// catalogue's name, quoted. nullopt when table nota has no such grade column.
std::optional<std::string> colunaDaNota(const std::set<std::string>& tabela, std::string_view nome) {
  const std::string n = maiusculas(nome);
  if (!tabela.count(n) || colunaDeControle(n)) return std::nullopt;
  return identificador(n);
}

// The grade-change right's code, in the stored form of usuariooperacao.operacao. A site setting
// without a built-in value: while it is not set only users who are not ordinary ("master" other
// than "N") may change stored grades.
std::string direitoAlterarNota() { return DeploySettings::instance().read("Professor", "DireitoAlterarNota"); }

// Binds request texts to named parameters: a blank text leaves its parameter NULL.
void abrir(db::Query& q, std::initializer_list<std::pair<const char*, std::string>> valores) {
  q.close();
  q.params().clearValues();
  for (const auto& [nome, valor] : valores) {
    if (db::Param* p = q.params().find(nome)) {
      if (format::Trim(valor).empty()) p->clear();
      else p->setString(valor);
    }
  }
  q.open();
}

// Adds every field of the open query's first row to `o` as (field name, text); every field with
// an empty text when the query has no row.
void adicionarCampos(json::Value& o, db::Query& q) {
  if (!q.eof()) q.first();
  for (std::size_t i = 0; i < q.fieldCount(); ++i)
    o.add(q.field(i).name(), q.eof() ? std::string() : q.field(i).asString());
}

// The select items of stored grades, one per distinct column that table nota has, each under
// the column's own name.
struct ItensDeNotas {
  std::vector<std::string> itens;
  std::set<std::string> nomes;
  bool adicionar(const std::string& coluna, const std::string& expressao) {
    if (!nomes.insert(coluna).second) return false;
    itens.push_back(expressao + " as " + coluna);
    return true;
  }
};

long long inteiro(const std::string& texto, std::string_view chave) {
  long long v = 0;
  if (!format::TryStrToInt(texto, v))
    throw std::invalid_argument("O valor \"" + texto + "\" da chave " + std::string(chave) +
                                " não é um número inteiro");
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Grade-sheet columns and rights

std::string TsmProfessor::getUnidades(std::string idCurso, std::string Disciplina, std::string Turma,
                                      std::string usuario) {
  return TJson::Json().dataSetToString(formNotas.qryUnd, {"idCurso", "Disciplina", "Turma", "Usuario"},
                                       {idCurso, Disciplina, Turma, usuario});
}

std::string TsmProfessor::getCampos(std::string idCurso, std::string Disciplina, std::string Turma,
                                    std::string usuario, std::string und) {
  return TJson::Json().dataSetToString(formNotas.qryDigitacaoNota,
                                       {"idCurso", "Disciplina", "Turma", "Usuario", "Und"},
                                       {idCurso, Disciplina, Turma, usuario, und});
}

std::string TsmProfessor::getUsuarioCampo(std::string usuario, std::string idCurso, std::string Turma,
                                          std::string idDisciplina) {
  return TJson::Json().dataSetToString(formNotas.qryUsuarioCampo, {"usuario", "id_Curso", "id_Disciplina", "Turma"},
                                       {usuario, idCurso, idDisciplina, Turma});
}

std::string TsmProfessor::updateCampos(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::string idCurso = chave(corpo, "idcurso");
  const std::string idDisciplina = chave(corpo, "iddisciplina");
  const std::string turma = chave(corpo, "turma");
  const std::string usuario = chave(corpo, "usuario");
  return TJson::Json().dataSetToString(formNotas.qryDigitacaoNota2,
                                       {"idCurso", "idDisciplina", "Turma", "Usuario", "Operacao"},
                                       {idCurso, idDisciplina, turma, usuario, direitoAlterarNota()});
}

// ---------------------------------------------------------------------------------------------
// Class grade sheets

std::string TsmProfessor::getNotaTurma(std::string idCurso, std::string Turma, std::string Disciplina,
                                       std::string Usuario, std::string Unidade) {
  const std::set<std::string> tabela = colunasDaNota(formNotas);

  // The unit's columns; the request's texts are bound as they arrive.
  db::Query& colunas = formNotas.qryDigitacaoNota;
  colunas.close();
  colunas.params().clearValues();
  colunas.paramByName("idCurso").setString(idCurso);
  colunas.paramByName("Disciplina").setString(Disciplina);
  colunas.paramByName("Turma").setString(Turma);
  colunas.paramByName("Usuario").setString(Usuario);
  colunas.paramByName("Und").setString(Unidade);
  colunas.open();

  // VA10 .. VA15 without a stored grade read "FV" when the assessment was missed, which the
  // recovery grade of the pair records as -2 or 0 (for the pair's second column 0 only).
  struct Falta {
    const char* recuperacao;
    bool menosDois;
  };
  static const std::map<std::string, Falta> kFalta = {
      {"VA10", {"VA10REC", true}}, {"VA11", {"VA10REC", false}}, {"VA12", {"VA11REC", true}},
      {"VA13", {"VA11REC", false}}, {"VA14", {"VA12REC", true}}, {"VA15", {"VA12REC", false}}};
  ItensDeNotas itens;
  for (colunas.first(); !colunas.eof(); colunas.next()) {
    const std::optional<std::string> coluna = colunaDaNota(tabela, campo(colunas, "CODIGO"));
    if (!coluna) continue;
    std::string expressao = "n." + *coluna;
    const auto f = kFalta.find(maiusculas(campo(colunas, "CODIGO")));
    if (f != kFalta.end() && tabela.count(f->second.recuperacao)) {
      expressao = "coalesce(n." + *coluna + ", case when " +
                  forms::notaComoNumero(identificador(f->second.recuperacao)) +
                  (f->second.menosDois ? " in (-2, 0)" : " = 0") + " then 'FV' end)";
    }
    itens.adicionar(*coluna, expressao);
  }
  colunas.close();

  db::Query& alunos = formTurmas.qryAlunos;
  alunos.close();
  alunos.params().clearValues();
  alunos.paramByName("idCurso").setString(idCurso);
  alunos.paramByName("Turma").setString(Turma);
  alunos.paramByName("Disciplina").setString(Disciplina);
  alunos.paramByName("Usuario").setString(Usuario);
  alunos.open();

  db::Query& notas = formNotas.QryNotasAluno;
  if (!itens.itens.empty()) notas.setSQL(forms::sqlNotasDoAluno(itens.itens, forms::ChaveDaNota::AnoOuCurso));
  json::Value lista = json::Value::array();
  for (alunos.first(); !alunos.eof(); alunos.next()) {
    json::Value o = json::Value::object();
    o.add("CODIGO", campo(alunos, "CODIGO"));
    o.add("NRO", campo(alunos, "NRO"));
    o.add("DESCRICAO", campo(alunos, "DESCRICAO"));
    o.add("NOME", campo(alunos, "NOME"));
    if (!itens.itens.empty()) {
      notas.close();
      notas.paramByName("codigo").setInteger(alunos.fieldByName("CODIGO").asLargeInt());
      notas.paramByName("disciplina").setString(Disciplina);
      notas.paramByName("idcurso").setString(idCurso);
      notas.open();
      adicionarCampos(o, notas);
    }
    lista.push(std::move(o));
  }
  return TJson::Json().listaToString(std::move(lista));
}

std::string TsmProfessor::updateNotaTurma(json::Value Data) {
  const std::set<std::string> tabela = colunasDaNota(formNotas);
  std::set<std::string> catalogo;  // the grade columns of apelidodocampo
  {
    db::Query& q = formNotas.qryCamposApelido;
    q.close();
    q.open();
    for (q.first(); !q.eof(); q.next()) catalogo.insert(maiusculas(q.field(0).asString()));
    q.close();
  }

  ItensDeNotas itens;
  std::vector<std::pair<std::string, std::string>> anos;  // parameter, the element's ANO
  std::optional<json::Value> ultimo;
  percorrerRegistros(Data, [&](const json::Value& registro) {
    const std::string nome = chave(registro, "CAMPO");
    const std::string nc = chave(registro, "NC");
    const std::string formato = chave(registro, "FORMATO");
    const std::string ano = chave(registro, "ANO");
    const std::optional<std::string> coluna = colunaDaNota(tabela, nome);
    if (!coluna || !catalogo.count(maiusculas(nome)))
      throw std::invalid_argument("A coluna \"" + nome + "\" não é uma coluna de notas");
    std::string expressao = "n." + *coluna;
    if (nc != "N" && formato != "##") {
      // Concept grades show as concepts.
      const std::string parametro = "ano" + std::to_string(anos.size());
      anos.emplace_back(parametro, ano);
      expressao = "(select r.retorno from notaconceito(n." + *coluna + ", cast(:" + parametro +
                  " as varchar(4))) r)";
    }
    itens.adicionar(*coluna, expressao);
    ultimo = registro;
  });
  if (!ultimo) throw std::invalid_argument("A lista de colunas está vazia");
  const std::string idCurso = chave(*ultimo, "IDCURSO");
  const std::string turma = chave(*ultimo, "TURMA");
  const std::string usuario = chave(*ultimo, "USUARIO");
  const std::string idDisciplina = chave(*ultimo, "IDDISCIPLINA");
  const std::string disciplina = chave(*ultimo, "DISCIPLINA");

  db::Query& alunos = formNotas.QryAlunosNota;
  abrir(alunos, {{"idCurso", idCurso}, {"Turma", turma}, {"Usuario", usuario}, {"iddisciplina", idDisciplina}});

  db::Query& notas = formNotas.QryNotasAluno;
  if (!itens.itens.empty()) notas.setSQL(forms::sqlNotasDoAluno(itens.itens, forms::ChaveDaNota::AnoOuCurso));
  json::Value lista = json::Value::array();
  for (alunos.first(); !alunos.eof(); alunos.next()) {
    json::Value o = json::Value::object();
    o.add("CODIGO", campo(alunos, "CODIGO"));
    o.add("DESCRICAO", campo(alunos, "DESCRICAO"));
    o.add("NOME", campo(alunos, "NOME"));
    if (!itens.itens.empty()) {
      notas.close();
      notas.paramByName("codigo").setInteger(alunos.fieldByName("CODIGO").asLargeInt());
      notas.paramByName("disciplina").setString(disciplina);
      notas.paramByName("idcurso").setString(idCurso);
      for (const auto& [parametro, ano] : anos) notas.paramByName(parametro).setString(ano);
      notas.open();
      adicionarCampos(o, notas);
    }
    lista.push(std::move(o));
  }
  return TJson::Json().listaToString(std::move(lista));
}

std::string TsmProfessor::updateCampos2021(json::Value Data) {
  return responder400(LinhaDeLog::Mensagem, [&] {
    const json::Value& corpo = corpoObjeto(Data);
    const std::string idCurso = chave(corpo, "idcurso");
    const std::string idDisciplina = chave(corpo, "iddisciplina");
    const std::string turma = chave(corpo, "turma");
    const std::string usuario = chave(corpo, "usuario");
    const std::string idcd = chave(corpo, "idcd");
    const std::string disciplina = chave(corpo, "disciplina");
    const std::string idfcm3 = chave(corpo, "idfcm3");

    auto coluna = [](const std::string& id, const std::string& field, const std::string& caption,
                     const std::string& detail, const std::optional<std::string>& group, const std::string& cd,
                     const std::string& format, const std::string& maxValue) {
      json::Value c = json::Value::object();
      c.add("Id", id);
      c.add("Field", field);
      c.add("Caption", caption);
      c.add("Detail", detail);
      if (group) c.add("Group", *group);
      c.add("CD", cd);
      c.add("Format", format);
      c.add("MaxValue", maxValue);
      return c;
    };
    json::Value cols = json::Value::array();
    cols.push(coluna("-1", "Foto", "#", "", std::string(), "", "", ""));
    cols.push(coluna("-1", "Codigo", "MAT.", "Matrícula do aluno", std::string(), "", "", ""));
    cols.push(coluna("-1", "Nome", "NOME", "Nome do aluno", std::nullopt, "", "", ""));

    const std::set<std::string> tabela = colunasDaNota(formNotas);
    ItensDeNotas itens;
    db::Query& q = formNotas.qryDigitacaoNota2021;
    abrir(q, {{"idcurso", idCurso}, {"iddisciplina", idDisciplina}, {"turma", turma}, {"usuario", usuario},
              {"idcd", idcd}});
    for (q.first(); !q.eof(); q.next()) {
      const std::optional<std::string> c = colunaDaNota(tabela, campo(q, "CODIGO"));
      if (!c || !itens.adicionar(*c, "n." + *c)) continue;
      cols.push(coluna(campo(q, "ID"), campo(q, "CODIGO"), campo(q, "DESCRICAO"), campo(q, "DETALHE"),
                       campo(q, "GRUPO"), campo(q, "VALOR"), campo(q, "FORMATO"), campo(q, "NOTAMAXIMA")));
    }
    q.close();

    db::Query& alunos = formNotas.QryAlunos2021;
    abrir(alunos, {{"idCurso", idCurso}, {"Turma", turma}, {"iddisciplina", idDisciplina}, {"Usuario", usuario}});
    db::Query& notas = formNotas.QryNotasAluno;
    if (!itens.itens.empty()) notas.setSQL(forms::sqlNotasDoAluno(itens.itens, forms::ChaveDaNota::AnoChave));
    json::Value rows = json::Value::array();
    for (alunos.first(); !alunos.eof(); alunos.next()) {
      json::Value o = json::Value::object();
      o.add("Codigo", campo(alunos, "CODIGO"));
      o.add("Nome", campo(alunos, "DESCRICAO"));
      o.add("Foto", campo(alunos, "CODIGO"));
      if (!itens.itens.empty()) {
        notas.close();
        notas.paramByName("codigo").setInteger(alunos.fieldByName("CODIGO").asLargeInt());
        notas.paramByName("disciplina").setString(disciplina);
        notas.open();
        adicionarCampos(o, notas);
      }
      rows.push(std::move(o));
    }

    db::Query& fcm = formNotas.QryFcm2021;
    abrir(fcm, {{"idfcm3", idfcm3}});
    const bool temFormula = !fcm.eof();
    json::Value resposta = json::Value::object();
    resposta.add("Sinal", temFormula ? campo(fcm, "SINAL") : std::string());
    resposta.add("TU", temFormula ? campo(fcm, "TU") : std::string());
    resposta.add("Cols", textoJson(cols));
    resposta.add("Rows", textoJson(rows));
    return TJson::Json().Ok(&resposta);
  });
}

// ---------------------------------------------------------------------------------------------
// Grade entry

// One call of updateNota: the column lists built once, the student group being collected, the
// answer and the students whose grades were not stored.
class TsmProfessor::LancamentoDeNotas {
 public:
  explicit LancamentoDeNotas(TsmProfessor& m) : m_(m), f_(m.formNotas) {}

  std::string executar(const json::Value& Data) {
    formatoBrasil();
    montarSqlNotas();
    vCodigo = -1;
    vDigitadas.clear();
    ano_ = m_.anoLetivo().valor.value_or(std::string());

    m_.percorrerRegistros(Data, [&](const json::Value& celula) {
      const long long codigo = inteiro(chave(celula, "CODIGO"), "CODIGO");
      if (vCodigo != -1 && codigo != vCodigo) fecharGrupo(Grupo::Intermediario);
      if (vDigitadas.empty()) abrirGrupo(celula);
      acrescentarCelula(celula);
    });
    if (vCodigo == -1) return std::string();  // nothing posted: no answer of its own
    fecharGrupo(Grupo::Ultimo);

    if (falhas_.empty()) return TJson::Json().listaToString(std::move(lista_));
    return TJson::Json().badRequest(mensagemDasFalhas());
  }

 private:
  enum class Grupo { Intermediario, Ultimo };
  struct Falha {
    long long codigo;
    std::string mensagem;
  };
  struct Direitos {
    bool podeDigitar = false;
    bool podeAlterar = false;
  };

  static std::string chave(const json::Value& r, std::string_view nome) { return TsmProfessor::chave(r, nome); }

  // The computed columns that the engine writes and the select list of the grade record, from
  // the column definitions, once per call.
  void montarSqlNotas() {
    const std::set<std::string> tabela = colunasDaNota(f_);
    db::Query& q = f_.QryCampos;
    q.close();
    q.open();
    ItensDeNotas itens;
    std::set<std::string> calculadas;
    vInsert.clear();
    vValues.clear();
    vUpdate.clear();
    for (q.first(); !q.eof(); q.next()) {
      const std::string nome = maiusculas(campo(q, "CAMPO"));
      const std::optional<std::string> coluna = colunaDaNota(tabela, nome);
      if (!coluna) continue;  // not a grade column of table nota
      const std::string valor = campo(q, "VALOR");
      if (valor == "D" && campo(q, "VISIVEL") == "S") {
        itens.adicionar(*coluna, forms::notaComoNumero(*coluna));
      } else if (valor == "C" && calculadas.insert(nome).second) {
        const std::string sep = vInsert.empty() ? "" : ", ";
        vInsert += sep + nome;
        vValues += sep + ":" + nome;
        vUpdate += sep + nome + " = :" + nome;
      }
    }
    q.close();
    f_.QryCds.close();
    f_.QryCds.setSQL(forms::sqlRegistroDeNotas(itens.itens));
  }

  void abrirGrupo(const json::Value& celula) {
    vCodigo = inteiro(chave(celula, "CODIGO"), "CODIGO");
    vFormula = inteiro(chave(celula, "FORMULAMEDIA"), "FORMULAMEDIA");
    vDisciplina = chave(celula, "DISCIPLINA");
    vidCurso = inteiro(chave(celula, "IDCURSO"), "IDCURSO");
    vUsuario = inteiro(chave(celula, "USUARIO"), "USUARIO");
    vTpCliente = inteiro(chave(celula, "TPCLIENTE"), "TPCLIENTE");
  }

  void acrescentarCelula(const json::Value& celula) {
    std::string valor = chave(celula, "VALOR");
    if (const std::size_t p = valor.find(','); p != std::string::npos) valor[p] = '.';
    const std::string formato = chave(celula, "FORMATO");
    if (formato == "##0.0" && chave(celula, "NC") == "C") {
      db::Query& q = f_.qryNotaConceito;
      q.close();
      q.paramByName("valor").setString(valor);
      q.paramByName("ano").setString(chave(celula, "ANO"));
      q.open();
      const db::Field* retorno = q.eof() ? nullptr : q.findField("RETORNO");
      valor = retorno == nullptr || retorno->isNull() || format::Trim(retorno->asString()).empty()
                  ? std::string("-1")
                  : retorno->asString();
      q.close();
    }
    if (!vDigitadas.empty()) vDigitadas += "|";
    vDigitadas += formato + ";" + chave(celula, "CAMPO") + ";" + valor + ";" + chave(celula, "TPCAMPO");
  }

  // Computes and stores the group in one transaction: all of it is stored, or nothing.
  void fecharGrupo(Grupo grupo) {
    json::Value campos = json::Value::array();
    try {
      m_.Conexao.StartTransaction();
      calcularNotasAluno(campos);
      db::StoredProc& sp = f_.SpGravaDisciplinaAgrupada;
      sp.paramByName("YCODIGO").setInteger(vCodigo);
      sp.paramByName("YANO").setString(ano_);
      sp.paramByName("YDISCIPLINA").setString(vDisciplina);
      sp.paramByName("YUSUARIO").setInteger(vUsuario);
      sp.execProc();
      m_.Conexao.Commit();
      for (const json::Value& c : campos.items()) lista_.push(c);
    } catch (const std::exception& e) {
      desfazer();
      TLog::Log().Add(std::string(grupo == Grupo::Ultimo ? "gravarNota(2):" : "gravarNota(1):") + e.what(), true);
      falhas_.push_back({vCodigo, e.what()});
    }
    vDigitadas.clear();
  }

  void desfazer() {
    try {
      m_.Conexao.Rollback();
    } catch (const std::exception& e) {
      TLog::Log().Add("gravarNota: rollback: " + std::string(e.what()), true);
    }
  }

  void calcularNotasAluno(json::Value& campos) {
    db::Query& fcm3 = f_.QryFcm3;
    fcm3.close();
    fcm3.paramByName("codigo").setInteger(vFormula);
    fcm3.open();
    if (fcm3.eof()) throw std::runtime_error("Fórmula de cálculo " + std::to_string(vFormula) + " não encontrada");

    db::Query& cds = f_.QryCds;
    cds.close();
    cds.paramByName("codigo").setInteger(vCodigo);
    cds.paramByName("disciplina").setString(vDisciplina);
    cds.paramByName("pDisciplina").setString(vDisciplina);
    cds.paramByName("idCurso").setInteger(vidCurso);
    cds.paramByName("usuario").setInteger(vUsuario);
    cds.paramByName("tpCliente").setInteger(vTpCliente);
    cds.open();
    if (cds.eof()) throw std::runtime_error("Aluno " + std::to_string(vCodigo) + " não encontrado");

    std::string digitadas;
    for (char ch : vDigitadas)
      if (ch != '\r' && ch != '\n') digitadas += ch;
    const std::vector<std::string> entradas = grades::separarDigitada(digitadas);
    conferirDireitos(entradas);

    grades::Tfcm4 e;
    e.fcm3 = &fcm3;
    e.Nota = &cds;
    e.Arred = &f_.QryRound;
    e.Temp = &m_.QryTemp;
    e.Campos = vInsert;
    e.Values = vValues;
    e.Update = vUpdate;
    e.gCliente = gCliente();
    e.FdConnection = &m_.Conexao;
    e.UsaNota = usaNota();
    e.Codigo = static_cast<int>(vCodigo);
    e.Ano = ano_;
    e.Disciplina = vDisciplina;
    e.Digitada = entradas;
    const std::string prefixo = "Tfcm4 (aluno " + std::to_string(vCodigo) + ", disciplina " + vDisciplina + "): ";
    e.OnLog = [prefixo](const std::string& mensagem) { TLog::Log().Add(prefixo + mensagem, true); };
    e.Calcular();

    for (const std::string& item : e.Digitada) {
      const grades::TEntradaDigitada entrada = grades::lerEntrada(item);
      if (format::Trim(entrada.TPCAMPO) != "C") continue;
      const grades::TCampoCalculo* c = e.Calculo().findField(format::Trim(entrada.CAMPO));
      if (c == nullptr)
        throw std::invalid_argument("A coluna calculada \"" + entrada.CAMPO + "\" não é um campo do cálculo");
      std::string valor;
      if (c->isEmpty() || c->isNoGrade()) {
        valor.clear();
      } else if (c->tipo() == grades::TipoCampo::Texto) {
        valor = c->asString();
      } else {
        valor = c->asGrade().format(entrada.FORMATO);
        if (const std::size_t p = valor.find(','); p != std::string::npos) valor[p] = '.';
      }
      json::Value o = json::Value::object();
      o.add("CODIGO", std::to_string(vCodigo));
      o.add("CAMPO", entrada.CAMPO);
      o.add("VALOR", valor);
      campos.push(std::move(o));
    }
  }

  // The teacher may type each typed value the group sends and, where it changes a grade already
  // stored, may change stored grades: the rights of the grade sheet's columns (updateCampos) for
  // the course, the student's class and the subject. A value equal to the stored grade changes
  // nothing and needs no right; a column the grade record lacks is not stored by the engine.
  void conferirDireitos(const std::vector<std::string>& entradas) {
    const std::map<std::string, Direitos>* direitos = nullptr;
    for (const std::string& item : entradas) {
      const grades::TEntradaDigitada entrada = grades::lerEntrada(item);
      if (!entrada.digitada()) continue;
      const std::string coluna = maiusculas(entrada.CAMPO);
      const db::Field* gravado = f_.QryCds.findField(coluna);
      if (gravado == nullptr || colunaDeControle(coluna)) continue;

      const std::string texto = grades::Tfcm4::addNota(entrada.FORMATO, entrada.VALOR);
      std::string comVirgula = texto;
      for (char& ch : comVirgula)
        if (ch == '.') ch = ',';
      const grades::Grade novo = texto.empty() ? grades::Grade::none() : grades::Grade::parse(comVirgula);
      const grades::Grade antigo = gravado->isNull() ? grades::Grade::none()
                                                      : grades::Grade::fromDouble(gravado->asFloat());
      if (novo == antigo) continue;

      if (direitos == nullptr) direitos = &direitosDoGrupo();
      const auto d = direitos->find(coluna);
      if (d == direitos->end() || !d->second.podeDigitar)
        throw std::runtime_error("O professor " + std::to_string(vUsuario) + " não pode digitar a coluna " +
                                 entrada.CAMPO + " do aluno " + std::to_string(vCodigo) +
                                 ": não há período de digitação aberto para ela");
      if (antigo.entered() && !d->second.podeAlterar)
        throw std::runtime_error("O professor " + std::to_string(vUsuario) +
                                 " não tem permissão para alterar a nota já gravada da coluna " + entrada.CAMPO +
                                 " do aluno " + std::to_string(vCodigo));
    }
  }

  // The rights of the group's teacher over the subject's columns in the student's class.
  const std::map<std::string, Direitos>& direitosDoGrupo() {
    db::Query& disc = f_.qryDisciplina;
    disc.close();
    disc.paramByName("disciplina").setString(vDisciplina);
    disc.open();
    if (disc.eof()) throw std::runtime_error("Disciplina " + vDisciplina + " não encontrada");
    const long long idDisciplina = disc.fieldByName("ID").asLargeInt();
    disc.close();

    db::Query& t = f_.qryTurmaDoAluno;
    t.close();
    t.paramByName("codigo").setInteger(vCodigo);
    t.paramByName("idcurso").setInteger(vidCurso);
    t.open();
    const std::optional<std::string> turma =
        t.eof() || t.field(0).isNull() ? std::nullopt : std::optional<std::string>(t.field(0).asString());
    t.close();

    const std::string chaveCache = std::to_string(vidCurso) + "|" + std::to_string(idDisciplina) + "|" +
                                   std::to_string(vUsuario) + "|" + (turma ? "T" + *turma : std::string("-"));
    auto it = direitos_.find(chaveCache);
    if (it != direitos_.end()) return it->second;

    db::Query& q = f_.qryDigitacaoNota2;
    q.close();
    q.params().clearValues();
    q.paramByName("idcurso").setInteger(vidCurso);
    q.paramByName("iddisciplina").setInteger(idDisciplina);
    if (turma) q.paramByName("turma").setString(*turma);
    q.paramByName("usuario").setInteger(vUsuario);
    const std::string operacao = direitoAlterarNota();
    if (!operacao.empty()) q.paramByName("operacao").setString(operacao);
    q.open();
    std::map<std::string, Direitos> d;
    for (q.first(); !q.eof(); q.next())
      d[maiusculas(campo(q, "CODIGO"))] = {campo(q, "PODEDIGITAR") == "S", campo(q, "PODEALTERAR") == "S"};
    q.close();
    return direitos_.emplace(chaveCache, std::move(d)).first->second;
  }

  int gCliente() {
    if (!gCliente_) {
      db::Query& q = m_.qryConfig;
      q.close();
      q.open();
      gCliente_ = q.eof() || q.field(0).isNull() ? 0 : q.field(0).asInteger();
      q.close();
    }
    return *gCliente_;
  }

  // The subject's grade flag; "N" when it is NULL or the subject is unknown.
  std::string usaNota() {
    db::Query& q = f_.qryDisciplina;
    q.close();
    q.paramByName("disciplina").setString(vDisciplina);
    q.open();
    const std::string nota = q.eof() || q.fieldByName("NOTA").isNull() ? "N" : q.fieldByName("NOTA").asString();
    q.close();
    return nota;
  }

  std::string mensagemDasFalhas() const {
    std::string codigos, detalhes;
    for (const Falha& f : falhas_) {
      codigos += (codigos.empty() ? "" : ", ") + std::to_string(f.codigo);
      detalhes += (detalhes.empty() ? "" : "; ") + ("aluno " + std::to_string(f.codigo) + ": " + f.mensagem);
    }
    return (falhas_.size() == 1 ? "As notas do aluno " : "As notas dos alunos ") + codigos +
           " não foram gravadas (" + detalhes + ")";
  }

  TsmProfessor& m_;
  forms::smProfessorNotas& f_;

  // The computed columns the engine writes, as its three lists.
  std::string vInsert, vValues, vUpdate;
  // The group being collected: header from its first cell, and its typed-grades list.
  long long vCodigo = -1;
  long long vFormula = 0, vidCurso = 0, vUsuario = 0, vTpCliente = 0;
  std::string vDisciplina, vDigitadas;
  std::string ano_;  // conf 24 valor, read at the start of the call

  json::Value lista_ = json::Value::array();
  std::vector<Falha> falhas_;
  std::map<std::string, std::map<std::string, Direitos>> direitos_;
  std::optional<int> gCliente_;
};

std::string TsmProfessor::updateNota(json::Value Data) {
  LancamentoDeNotas lancamento(*this);
  return lancamento.executar(Data);
}

}  // namespace apit8
