// TsmProfessorNotas: the grade-sheet columns with the teacher's rights over them, the class grade
// sheets, and grade entry, which runs the grade engine for each student of the posted cells.
#include "apps/usmProfessorNotas.h"

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "forms/smProfessorTurmas.h"
#include "grades/ufcm4/ufcm4.h"
#include "platform/db/Transaction.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/Lib.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uLog.h"

namespace apit8 {

namespace {
const settings::Declare kSettings{
    {.section = "Professor",
     .key = "DireitoAlterarNota",
     .meaning = "the right (its code in usuariooperacao) that lets a user change a stored grade; none: only users who "
                "are not ordinary may"},
};
}  // namespace

void TsmProfessorNotas::registrar(rest::ServerClass& c) {
  using T = TsmProfessorNotas;
  c.method("getUnidades", &T::getUnidades, {"idCurso", "Disciplina", "Turma", "usuario"}, Road::Rest500);
  c.method("getCampos", &T::getCampos, {"idCurso", "Disciplina", "Turma", "usuario", "und"}, Road::Rest500);
  c.method("updateCampos", &T::updateCampos, {"Data"}, Road::Rest500);
  c.method("getUsuarioCampo", &T::getUsuarioCampo, {"usuario", "idCurso", "Turma", "idDisciplina"}, Road::Rest500);
  c.method("getNotaTurma", &T::getNotaTurma, {"idCurso", "Turma", "Disciplina", "Usuario", "Unidade"}, Road::Rest500);
  c.method("updateNotaTurma", &T::updateNotaTurma, {"Data"}, Road::Rest500);
  c.method("updateCampos2021", &T::updateCampos2021, {"Data"}, Road::Message400.logged());
  c.method("updateNota", &T::updateNota, {"Data"}, Road::Rest500);
}

namespace {

using frame::campo;

std::string maiusculas(std::string_view s) { return format::UpperCase(format::Trim(s)); }

// The grade-change right's code, in the stored form of usuariooperacao.operacao. A site setting
// without a built-in value: while it is not set only users who are not ordinary ("master" other
// than "N") may change stored grades.
std::string direitoAlterarNota() { return DeploySettings::instance().read("Professor", "DireitoAlterarNota"); }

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

// Each student of `alunos` as the object of `mapa`, followed, when there are grade items, by
// every column of the student's newest stored row of the subject (empty texts without one).
// `textos` are the text parameters of those rows besides the students' codes. The rows are read
// for many students at once, so that a class costs the same few statements whatever its size.
json::Value alunosComNotas(db::Query& alunos, const frame::FieldMap& mapa, db::Query& notas, const ItensDeNotas& itens,
                           forms::ChaveDaNota chave, const std::vector<std::pair<std::string, std::string>>& textos) {
  constexpr std::size_t kAlunosPorLeitura = 500;
  std::vector<json::Value> objetos;
  std::vector<long long> codigos;
  for (alunos.first(); !alunos.eof(); alunos.next()) {
    objetos.push_back(frame::row(alunos, mapa));
    codigos.push_back(alunos.fieldByName("CODIGO").asLargeInt());
  }

  std::vector<std::string> nomes;                          // the grade fields, in select order
  std::map<long long, std::vector<std::string>> gravadas;  // each student's newest row, as texts
  if (!itens.itens.empty()) {
    notas.close();
    notas.setSQL(forms::sqlNotasDosAlunos(itens.itens, chave, kAlunosPorLeitura));
    for (std::size_t inicio = 0; inicio < codigos.size(); inicio += kAlunosPorLeitura) {
      notas.close();
      for (std::size_t i = 0; i < kAlunosPorLeitura; ++i) {
        db::Param& p = notas.paramByName("c" + std::to_string(i));
        if (inicio + i < codigos.size())
          p.setInteger(codigos[inicio + i]);
        else
          p.clear();
      }
      for (const auto& [nome, valor] : textos) notas.paramByName(nome).setString(valor);
      notas.open();
      nomes.clear();
      for (std::size_t i = 1; i < notas.fieldCount(); ++i) nomes.push_back(notas.field(i).name());
      for (notas.first(); !notas.eof(); notas.next()) {
        std::vector<std::string>& linha = gravadas[notas.field(0).asLargeInt()];
        if (!linha.empty() || nomes.empty()) continue;  // an older row of a student already read
        for (std::size_t i = 1; i < notas.fieldCount(); ++i) linha.push_back(notas.field(i).asString());
      }
      notas.close();
    }
  }

  json::Value lista = json::Value::array();
  for (std::size_t k = 0; k < objetos.size(); ++k) {
    json::Value& o = objetos[k];
    if (!itens.itens.empty()) {
      const auto g = gravadas.find(codigos[k]);
      for (std::size_t i = 0; i < nomes.size(); ++i)
        o.add(nomes[i], g == gravadas.end() ? std::string() : g->second[i]);
    }
    lista.push(std::move(o));
  }
  return lista;
}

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

Answer TsmProfessorNotas::getUnidades(std::string idCurso, std::string Disciplina, std::string Turma,
                                      std::string usuario) {
  return Answer::rows(form.qryUnd,
                      {{"idCurso", idCurso}, {"Disciplina", Disciplina}, {"Turma", Turma}, {"Usuario", usuario}});
}

Answer TsmProfessorNotas::getCampos(std::string idCurso, std::string Disciplina, std::string Turma, std::string usuario,
                                    std::string und) {
  return Answer::rows(
      form.qryDigitacaoNota,
      {{"idCurso", idCurso}, {"Disciplina", Disciplina}, {"Turma", Turma}, {"Usuario", usuario}, {"Und", und}});
}

Answer TsmProfessorNotas::getUsuarioCampo(std::string usuario, std::string idCurso, std::string Turma,
                                          std::string idDisciplina) {
  return Answer::rows(form.qryUsuarioCampo,
                      {{"usuario", usuario}, {"id_Curso", idCurso}, {"id_Disciplina", idDisciplina}, {"Turma", Turma}});
}

Answer TsmProfessorNotas::updateCampos(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::string idCurso = chave(corpo, "idcurso");
  const std::string idDisciplina = chave(corpo, "iddisciplina");
  const std::string turma = chave(corpo, "turma");
  const std::string usuario = chave(corpo, "usuario");
  return Answer::rows(form.qryDigitacaoNota2, {{"idCurso", idCurso},
                                               {"idDisciplina", idDisciplina},
                                               {"Turma", turma},
                                               {"Usuario", usuario},
                                               {"Operacao", direitoAlterarNota()}});
}

// ---------------------------------------------------------------------------------------------
// Class grade sheets

Answer TsmProfessorNotas::getNotaTurma(std::string idCurso, std::string Turma, std::string Disciplina,
                                       std::string Usuario, std::string Unidade) {
  const CatalogoDeNotas& catalogo = catalogoDeNotas();

  // The unit's columns; the request's texts are bound as they arrive.
  db::Query& colunas = form.qryDigitacaoNota;
  colunas.open(
      {{"idCurso", idCurso}, {"Disciplina", Disciplina}, {"Turma", Turma}, {"Usuario", Usuario}, {"Und", Unidade}});

  // VA10 .. VA15 without a stored grade read "FV" when the assessment was missed, which the
  // recovery grade of the pair records as -2 or 0 (for the pair's second column 0 only).
  struct Falta {
    const char* recuperacao;
    bool menosDois;
  };
  static const std::map<std::string, Falta> kFalta = {{"VA10", {"VA10REC", true}}, {"VA11", {"VA10REC", false}},
                                                      {"VA12", {"VA11REC", true}}, {"VA13", {"VA11REC", false}},
                                                      {"VA14", {"VA12REC", true}}, {"VA15", {"VA12REC", false}}};
  ItensDeNotas itens;
  for (colunas.first(); !colunas.eof(); colunas.next()) {
    const std::optional<std::string> coluna = catalogo.colunaDaNota(campo(colunas, "CODIGO"));
    if (!coluna) continue;
    std::string expressao = "n." + *coluna;
    const auto f = kFalta.find(maiusculas(campo(colunas, "CODIGO")));
    if (f != kFalta.end()) {
      if (const std::optional<std::string> recuperacao = catalogo.colunaDaNota(f->second.recuperacao))
        expressao = "coalesce(n." + *coluna + ", case when " + forms::notaComoNumero(*recuperacao) +
                    (f->second.menosDois ? " in (-2, 0)" : " = 0") + " then 'FV' end)";
    }
    itens.adicionar(*coluna, expressao);
  }

  // The students of the class, as the classes feature lists them.
  forms::smProfessorTurmas turmas(Conexao);
  db::Query& alunos = turmas.qryAlunos;
  alunos.open({{"idCurso", idCurso}, {"Turma", Turma}, {"Disciplina", Disciplina}, {"Usuario", Usuario}});
  return Answer::list(alunosComNotas(alunos, form.kAlunoDaTurma, form.QryNotasAluno, itens,
                                     forms::ChaveDaNota::AnoOuCurso,
                                     {{"disciplina", Disciplina}, {"idcurso", idCurso}}));
}

Answer TsmProfessorNotas::updateNotaTurma(json::Value Data) {
  const CatalogoDeNotas& catalogo = catalogoDeNotas();
  ItensDeNotas itens;
  std::vector<std::pair<std::string, std::string>> anos;  // parameter, the element's ANO
  std::optional<json::Value> ultimo;
  percorrerRegistros(Data, [&](const json::Value& registro) {
    const std::string nome = chave(registro, "CAMPO");
    const std::string nc = chave(registro, "NC");
    const std::string formato = chave(registro, "FORMATO");
    const std::string ano = chave(registro, "ANO");
    const std::optional<std::string> coluna = catalogo.colunaDaNota(nome);
    if (!coluna || !catalogo.avaliacao(nome))
      throw std::invalid_argument("A coluna \"" + nome + "\" não é uma coluna de notas");
    std::string expressao = "n." + *coluna;
    if (nc != "N" && formato != "##") {
      // Concept grades show as concepts.
      const std::string parametro = "ano" + std::to_string(anos.size());
      anos.emplace_back(parametro, ano);
      expressao = "(select r.retorno from notaconceito(n." + *coluna + ", cast(:" + parametro + " as varchar(4))) r)";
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

  db::Query& alunos = form.QryAlunosNota;
  alunos.open({{"idCurso", frame::textoOuNulo(idCurso)},
               {"Turma", frame::textoOuNulo(turma)},
               {"Usuario", frame::textoOuNulo(usuario)},
               {"iddisciplina", frame::textoOuNulo(idDisciplina)}});
  std::vector<std::pair<std::string, std::string>> textos = {{"disciplina", disciplina}, {"idcurso", idCurso}};
  textos.insert(textos.end(), anos.begin(), anos.end());
  return Answer::list(
      alunosComNotas(alunos, form.kAlunoNota, form.QryNotasAluno, itens, forms::ChaveDaNota::AnoOuCurso, textos));
}

Answer TsmProfessorNotas::updateCampos2021(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::string idCurso = chave(corpo, "idcurso");
  const std::string idDisciplina = chave(corpo, "iddisciplina");
  const std::string turma = chave(corpo, "turma");
  const std::string usuario = chave(corpo, "usuario");
  const std::string idcd = chave(corpo, "idcd");
  const std::string disciplina = chave(corpo, "disciplina");
  const std::string idfcm3 = chave(corpo, "idfcm3");

  // The app's own columns first: the photo, the student's code and name.
  static const std::string kColunasDoAluno =
      R"([{"Id":"-1","Field":"Foto","Caption":"#","Detail":"","Group":"","CD":"","Format":"","MaxValue":""},)"
      R"({"Id":"-1","Field":"Codigo","Caption":"MAT.","Detail":"Matrícula do aluno","Group":"","CD":"","Format":"",)"
      R"("MaxValue":""},)"
      R"({"Id":"-1","Field":"Nome","Caption":"NOME","Detail":"Nome do aluno","CD":"","Format":"","MaxValue":""}])";
  json::Value cols = json::parse(kColunasDoAluno);

  const CatalogoDeNotas& catalogo = catalogoDeNotas();
  ItensDeNotas itens;
  db::Query& q = form.qryDigitacaoNota2021;
  q.open({{"idcurso", frame::textoOuNulo(idCurso)},
          {"iddisciplina", frame::textoOuNulo(idDisciplina)},
          {"turma", frame::textoOuNulo(turma)},
          {"usuario", frame::textoOuNulo(usuario)},
          {"idcd", frame::textoOuNulo(idcd)}});
  for (q.first(); !q.eof(); q.next()) {
    const std::optional<std::string> c = catalogo.colunaDaNota(campo(q, "CODIGO"));
    if (!c || !itens.adicionar(*c, "n." + *c)) continue;
    cols.push(frame::row(q, form.kColuna2021));
  }

  db::Query& alunos = form.QryAlunos2021;
  alunos.open({{"idCurso", frame::textoOuNulo(idCurso)},
               {"Turma", frame::textoOuNulo(turma)},
               {"iddisciplina", frame::textoOuNulo(idDisciplina)},
               {"Usuario", frame::textoOuNulo(usuario)}});
  const json::Value rows = alunosComNotas(alunos, form.kAluno2021, form.QryNotasAluno, itens,
                                          forms::ChaveDaNota::AnoChave, {{"disciplina", disciplina}});

  db::Query& fcm = form.QryFcm2021;
  fcm.open({{"idfcm3", frame::textoOuNulo(idfcm3)}});
  const bool temFormula = !fcm.eof();
  json::Value resposta = json::Value::object();
  resposta.add("Sinal", temFormula ? campo(fcm, "SINAL") : std::string());
  resposta.add("TU", temFormula ? campo(fcm, "TU") : std::string());
  resposta.add("Cols", textoJson(cols));
  resposta.add("Rows", textoJson(rows));
  return Answer::object(std::move(resposta));
}

// ---------------------------------------------------------------------------------------------
// Grade entry

// One call of updateNota: the column lists built once, the student group being collected, the
// answer and the students whose grades were not stored.
//
// The whole post is one transaction with a savepoint before each student: a student whose grades
// cannot be computed or stored is rolled back to its savepoint, and the students that were
// stored are committed together at the end.
class TsmProfessorNotas::LancamentoDeNotas {
 public:
  explicit LancamentoDeNotas(TsmProfessorNotas& m) : m_(m), f_(m.form) {}

  Answer executar(const json::Value& Data) {
    formatoBrasil();
    montarSqlNotas();
    vCodigo = -1;
    vDigitadas.clear();
    ano_ = m_.anoLetivo().valor.value_or(std::string());

    try {
      percorrerRegistros(Data, [&](const json::Value& celula) {
        const long long codigo = inteiro(chave(celula, "CODIGO"), "CODIGO");
        if (vCodigo != -1 && codigo != vCodigo) fecharGrupo(Grupo::Intermediario);
        if (vDigitadas.empty()) abrirGrupo(celula);
        acrescentarCelula(celula);
      });
    } catch (const std::exception&) {
      // A cell that fails the call leaves stored the students whose groups were closed before it.
      gravarTurma();
      throw;
    }
    if (vCodigo == -1) return Answer::text("");  // nothing posted: no answer of its own
    fecharGrupo(Grupo::Ultimo);
    gravarTurma();

    // Every group was tried; the students whose grades were not stored are named in the refusal.
    if (!falhas_.empty()) throw Refusal(mensagemDasFalhas());
    return Answer::list(std::move(lista_));
  }

 private:
  enum class Grupo { Intermediario, Ultimo };
  struct Falha {
    long long codigo;
    std::string mensagem;
  };
  // A student computed and written in the open transaction, with the fields it answers.
  struct Pendente {
    long long codigo;
    json::Value campos;
  };
  static constexpr const char* kSavepoint = "ALUNO";
  struct Direitos {
    bool podeDigitar = false;
    bool podeAlterar = false;
  };

  // The computed columns that the engine writes and the select list of the grade record, from
  // the column definitions, once per call.
  void montarSqlNotas() {
    const auto& catalogo = m_.catalogoDeNotas();
    db::Query& q = f_.QryCampos;
    q.open({});
    ItensDeNotas itens;
    std::set<std::string> calculadas;
    vInsert.clear();
    vValues.clear();
    vUpdate.clear();
    for (q.first(); !q.eof(); q.next()) {
      const std::string nome = maiusculas(campo(q, "CAMPO"));
      const std::optional<std::string> coluna = catalogo.colunaDaNota(nome);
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
      q.open({{"valor", valor}, {"ano", chave(celula, "ANO")}});
      const db::Field* retorno = q.eof() ? nullptr : q.findField("RETORNO");
      valor = retorno == nullptr || retorno->isNull() || format::Trim(retorno->asString()).empty()
                  ? std::string("-1")
                  : retorno->asString();
    }
    if (!vDigitadas.empty()) vDigitadas += "|";
    vDigitadas += formato + ";" + chave(celula, "CAMPO") + ";" + valor + ";" + chave(celula, "TPCAMPO");
  }

  // Computes and writes the group after a savepoint of the post's transaction: all of it is
  // written, or nothing (the group is rolled back to the savepoint when it fails, and the other
  // groups go on).
  //
  // The group first locks the student's row, which the post holds until it commits: posts of one
  // student's grades, from any host, run one after the other, so the rights are checked against
  // the grades stored at that moment and the engine finds the row of nota that the post before
  // made instead of making another. A group that meets a concurrent change (the lock it waited
  // for was held by a post that then committed) is rolled back to its savepoint and runs again
  // whole; it does nothing outside the database.
  void fecharGrupo(Grupo grupo) {
    const db::ConnectionParams& p = m_.Conexao.params();
    db::ConflictRetry novamente(p.conflictRetries, p.lockTimeoutSeconds);
    for (;;) {
      json::Value campos = json::Value::array();
      bool marcado = false;
      try {
        if (!transacao_) transacao_.emplace(m_.Conexao);
        m_.Conexao.Savepoint(kSavepoint);
        marcado = true;
        travarAluno();
        calcularNotasAluno(campos);
        f_.SpGravaDisciplinaAgrupada.execSQL(
            {{"YCODIGO", vCodigo}, {"YANO", ano_}, {"YDISCIPLINA", vDisciplina}, {"YUSUARIO", vUsuario}});
        // The savepoint stays until the next group's, which replaces it (a savepoint of the
        // same name releases the one before), or until the commit.
        pendentes_.push_back({vCodigo, std::move(campos)});
        break;
      } catch (const db::EDatabaseError& e) {
        if (marcado && novamente.again(e) && voltarAoSavepoint()) continue;
        falhar(grupo, e, marcado);
        break;
      } catch (const std::exception& e) {
        falhar(grupo, e, marcado);
        break;
      }
    }
    vDigitadas.clear();
  }

  // The student's row locked until the post commits (or its savepoint is rolled back).
  void travarAluno() {
    db::Query& q = f_.qryTravaAluno;
    q.close();
    q.open({{"codigo", vCodigo}});
    q.close();
  }

  // Back at the group's savepoint for another run of the group; false when that failed (the
  // group then fails as any other).
  bool voltarAoSavepoint() {
    try {
      m_.Conexao.RollbackToSavepoint(kSavepoint);
      m_.Conexao.ReleaseSavepoint(kSavepoint);
      return true;
    } catch (const std::exception& e) {
      TLog::Log().Add(
          "gravarNota: o aluno " + std::to_string(vCodigo) + " não voltou ao ponto de salvamento: " + e.what(), true);
      return false;
    }
  }

  void falhar(Grupo grupo, const std::exception& e, bool marcado) {
    TLog::Log().Add(std::string(grupo == Grupo::Ultimo ? "gravarNota(2):" : "gravarNota(1):") + e.what(), true);
    falhas_.push_back({vCodigo, textoDaFalha(e).resposta});
    desfazerAluno(marcado);
  }

  // Undoes what the failed group wrote. When that is not possible the transaction is lost, and
  // with it the students written before: they are not stored either.
  void desfazerAluno(bool marcado) {
    if (!transacao_) return;
    if (marcado) {
      try {
        m_.Conexao.RollbackToSavepoint(kSavepoint);
        m_.Conexao.ReleaseSavepoint(kSavepoint);
        return;
      } catch (const std::exception& e) {
        perderTransacao(e.what());
        return;
      }
    }
    perderTransacao(falhas_.back().mensagem);
  }

  // The message is a copy of its own: it may be one of falhas_, which grows here.
  void perderTransacao(std::string mensagem) {
    for (const Pendente& p : pendentes_) falhas_.push_back({p.codigo, mensagem});
    pendentes_.clear();
    transacao_.reset();  // rolled back, or the connection discarded
  }

  // Commits the students written so far; their fields join the answer.
  void gravarTurma() {
    if (!transacao_) return;
    try {
      transacao_->commit();
    } catch (const std::exception& e) {
      TLog::Log().Add(std::string("gravarNota(2):") + e.what(), true);
      perderTransacao(e.what());
      return;
    }
    transacao_.reset();
    for (Pendente& p : pendentes_)
      for (const json::Value& c : p.campos.items()) lista_.push(c);
    pendentes_.clear();
  }

  void calcularNotasAluno(json::Value& campos) {
    // The formula record is read again only for a group of another formula.
    db::Query& fcm3 = f_.QryFcm3;
    if (formulaLida_ != vFormula || !fcm3.active()) {
      formulaLida_.reset();
      fcm3.open({{"codigo", vFormula}});
      formulaLida_ = vFormula;
    }
    fcm3.first();
    if (fcm3.eof()) throw std::runtime_error("Fórmula de cálculo " + std::to_string(vFormula) + " não encontrada");

    db::Query& cds = f_.QryCds;
    cds.open({{"codigo", vCodigo},
              {"disciplina", vDisciplina},
              {"pDisciplina", vDisciplina},
              {"idCurso", vidCurso},
              {"usuario", vUsuario},
              {"tpCliente", vTpCliente}});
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
    e.Temp = &f_.QryTemp;
    e.Campos = vInsert;
    e.Values = vValues;
    e.Update = vUpdate;
    e.gCliente = gCliente();
    e.FdConnection = &m_.Conexao;
    e.UsaNota = disciplina().nota;
    e.TabelaNota = &tabelaNota();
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
      // The record's key and bookkeeping fields are no grade column.
      if (gravado == nullptr || !m_.catalogoDeNotas().colunaDaNota(coluna)) continue;

      const std::string texto = grades::Tfcm4::addNota(entrada.FORMATO, entrada.VALOR);
      std::string comVirgula = texto;
      for (char& ch : comVirgula)
        if (ch == '.') ch = ',';
      const grades::Grade novo = texto.empty() ? grades::Grade::none() : grades::Grade::parse(comVirgula);
      const grades::Grade antigo =
          gravado->isNull() ? grades::Grade::none() : grades::Grade::fromDouble(gravado->asFloat());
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
    const Disciplina& disc = disciplina();
    if (!disc.id) throw std::runtime_error("Disciplina " + vDisciplina + " não encontrada");
    const long long idDisciplina = *disc.id;

    db::Query& t = f_.qryTurmaDoAluno;
    t.open({{"codigo", vCodigo}, {"idcurso", vidCurso}});
    const std::optional<std::string> turma =
        t.eof() || t.field(0).isNull() ? std::nullopt : std::optional<std::string>(t.field(0).asString());

    const std::string chaveCache = std::to_string(vidCurso) + "|" + std::to_string(idDisciplina) + "|" +
                                   std::to_string(vUsuario) + "|" + (turma ? "T" + *turma : std::string("-"));
    auto it = direitos_.find(chaveCache);
    if (it != direitos_.end()) return it->second;

    const std::string operacao = direitoAlterarNota();
    db::Query& q = f_.qryDigitacaoNota2;
    q.open({{"idcurso", vidCurso},
            {"iddisciplina", idDisciplina},
            {"turma", turma},
            {"usuario", vUsuario},
            {"operacao", operacao.empty() ? std::nullopt : std::optional<std::string>(operacao)}});
    std::map<std::string, Direitos> d;
    for (q.first(); !q.eof(); q.next())
      d[maiusculas(campo(q, "CODIGO"))] = {campo(q, "PODEDIGITAR") == "S", campo(q, "PODEALTERAR") == "S"};
    return direitos_.emplace(chaveCache, std::move(d)).first->second;
  }

  // The `codigo` of the first row of config; 0 when the table is empty or the value NULL.
  int gCliente() {
    if (!gCliente_) {
      db::Query& q = m_.conf().qryConfig;
      q.open({});
      gCliente_ = q.eof() || q.field(0).isNull() ? 0 : q.field(0).asInteger();
    }
    return *gCliente_;
  }

  // The group's subject, read once per call for each subject code: its id (none when the code
  // names no subject) and its grade flag ("N" when it is NULL or the subject is unknown).
  struct Disciplina {
    std::optional<long long> id;
    std::string nota = "N";
  };
  const Disciplina& disciplina() {
    if (auto it = disciplinas_.find(vDisciplina); it != disciplinas_.end()) return it->second;
    db::Query& q = f_.qryDisciplina;
    q.open({{"disciplina", vDisciplina}});
    Disciplina d;
    if (!q.eof()) {
      d.id = q.fieldByName("ID").asLargeInt();
      if (!q.fieldByName("NOTA").isNull()) d.nota = q.fieldByName("NOTA").asString();
    }
    q.close();
    return disciplinas_.emplace(vDisciplina, std::move(d)).first->second;
  }

  // Table nota's columns (the module's catalogue of them) and the client type, read once per
  // call for every student's write.
  const grades::TTabelaNota& tabelaNota() {
    if (!tabelaNota_) {
      grades::TTabelaNota t;
      for (const auto& [chave, nome] : m_.catalogoDeNotas().tabela) t.colunas.insert(chave);
      t.porAno = grades::TTabelaNota::lerPorAno(m_.Conexao);
      tabelaNota_ = std::move(t);
    }
    return *tabelaNota_;
  }

  std::string mensagemDasFalhas() const {
    std::string codigos, detalhes;
    for (const Falha& f : falhas_) {
      codigos += (codigos.empty() ? "" : ", ") + std::to_string(f.codigo);
      detalhes += (detalhes.empty() ? "" : "; ") + ("aluno " + std::to_string(f.codigo) + ": " + f.mensagem);
    }
    return (falhas_.size() == 1 ? "As notas do aluno " : "As notas dos alunos ") + codigos + " não foram gravadas (" +
           detalhes + ")";
  }

  TsmProfessorNotas& m_;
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
  std::optional<db::Transaction> transacao_;  // the post's transaction, from its first group on
  std::vector<Pendente> pendentes_;
  std::map<std::string, std::map<std::string, Direitos>> direitos_;
  std::optional<int> gCliente_;
  std::map<std::string, Disciplina> disciplinas_;
  std::optional<grades::TTabelaNota> tabelaNota_;
  std::optional<long long> formulaLida_;  // the formula whose record QryFcm3 holds
};

Answer TsmProfessorNotas::updateNota(json::Value Data) {
  LancamentoDeNotas lancamento(*this);
  return lancamento.executar(Data);
}

}  // namespace apit8
