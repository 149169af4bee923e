// Writing the student's row of table nota: the typed grades of the typed-grades list, the computed
// columns the caller asked for, the result code and the bookkeeping columns. The row is updated
// when it exists and inserted otherwise; every value is a bound parameter, and every column name
// that comes from the lists is checked against the table's columns and written quoted.
#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "grades/ufcm4/Campos.h"
#include "grades/ufcm4/ufcm4.h"
#include "platform/db/Catalog.h"
#include "platform/db/Connection.h"
#include "platform/db/DataSet.h"
#include "platform/db/Query.h"
#include "platform/format/Encoding.h"

namespace apit8::grades {

using detail::texto;

namespace {

constexpr const char* kSqlTipoCliente = "select valor from conf where id = :id";

std::string upper(std::string_view s) { return format::UpperCase(format::Trim(s)); }

// Accepts A, _X1 or VA10$ and rejects an empty name, one over 31 characters or one that starts
// with a digit. The casts matter because isalpha and isalnum are undefined for negative char
// values.
bool identificador(std::string_view s) {
  if (s.empty() || s.size() > 31) return false;
  if (!(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; });
}

// A blank list gives no items, but an empty place between commas is kept as an empty item: A,,B
// gives three. The caller can thus detect it by name or by count.
std::vector<std::string> separar(std::string_view lista) {
  std::vector<std::string> out;
  if (format::Trim(lista).empty()) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = lista.find(',', start);
    out.push_back(
        format::Trim(lista.substr(start, end == std::string_view::npos ? lista.size() - start : end - start)));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

[[noreturn]] void listasDesencontradas() {
  throw ECalculoNota("Tfcm4: as listas de colunas calculadas (Campos, Values, Update) não correspondem");
}

// The computed columns named by the caller's three lists, which must name the same columns in
// the same order ("A", ":A", "A = :A").
std::vector<std::string> colunasCalculadas(const std::string& campos, const std::string& values,
                                           const std::string& update) {
  std::vector<std::string> nomes = separar(campos);
  for (const std::string& n : nomes)
    if (!identificador(n)) throw ECalculoNota("Tfcm4: nome de coluna calculada inválido: '" + n + "'");
  const std::vector<std::string> v = separar(values);
  if (!v.empty() || !format::Trim(values).empty()) {
    if (v.size() != nomes.size()) listasDesencontradas();
    for (std::size_t i = 0; i < v.size(); ++i)
      if (upper(v[i]) != ":" + upper(nomes[i])) listasDesencontradas();
  }
  const std::vector<std::string> u = separar(update);
  if (!u.empty() || !format::Trim(update).empty()) {
    if (u.size() != nomes.size()) listasDesencontradas();
    for (std::size_t i = 0; i < u.size(); ++i) {
      std::string a = upper(u[i]);
      // Spaces are removed before the comparison, so "A = :A" and "a=:a" both match column A.
      a.erase(std::remove(a.begin(), a.end(), ' '), a.end());
      if (a != upper(nomes[i]) + "=:" + upper(nomes[i])) listasDesencontradas();
    }
  }
  return nomes;
}

// Adds the quotes without escaping anything; the names passed in have been found among the table's
// own columns. A quoted name is case-sensitive in SQL, so it has to be spelled as the table holds
// it.
std::string quoted(const std::string& upperName) { return "\"" + upperName + "\""; }

struct Coluna {
  std::string nome;   // upper case, as the table names it
  std::string valor;  // typed columns: the text to store ("" for no grade)
};

}  // namespace

TTabelaNota TTabelaNota::ler(db::Connection& con) {
  TTabelaNota t;
  for (const std::string& nome : db::tableColumns(con, "NOTA")) t.colunas.insert(upper(nome));
  t.porAno = lerPorAno(con);
  return t;
}

bool TTabelaNota::lerPorAno(db::Connection& con) {
  db::Query tipo("QryTipoCliente", &con, kSqlTipoCliente);
  tipo.paramByName("id").setInteger(1);
  tipo.open();
  // No row for id 1 gives false, so the course is then the key.
  return !tipo.eof() && format::Trim(tipo.field(0).asString()) == "1";
}

// Runs last, since it binds the result code and the computed fields from calculo_. It looks for
// the row, collects the typed and then the computed columns, builds one update or insert, and
// binds the parameters by position in those two lists.
void Tfcm4::calculoAfterPost() {
  notas();  // the grade record must be there
  if (Temp == nullptr || Temp->connection() == nullptr)
    throw ECalculoNota("Tfcm4: a consulta de gravação (Temp) não foi informada ou não tem conexão");
  db::Connection& con = *Temp->connection();
  // lida owns what is read here and has to live as long as the references nota and tabela, so it
  // is declared outside the if.
  std::optional<TTabelaNota> lida;
  if (TabelaNota == nullptr) lida = TTabelaNota::ler(con);
  const TTabelaNota& nota = TabelaNota != nullptr ? *TabelaNota : *lida;
  const std::set<std::string>& tabela = nota.colunas;
  if (tabela.empty()) throw ECalculoNota("Tfcm4: a tabela nota não foi encontrada");

  // One key for the existence check and the update: the school year when the school keeps
  // grades per year (conf row 1 = 1), else the course.
  const bool porAno = nota.porAno;

  // These columns are required, unlike the typed ones: a grade record that lacks one throws before
  // any statement on the rows of NOTA.
  const std::int64_t codigo = campoNotaExigido("codigo").asLargeInt();
  const std::string ano = texto(campoNotaExigido("ano"));
  const std::string disciplina = texto(campoNotaExigido("disciplina"));
  const std::int64_t usuario = campoNotaExigido("Usuario").asLargeInt();
  const std::int64_t idCurso = campoNotaExigido("idCurso").asLargeInt();
  const std::string chave = porAno ? "ANO = :pAno" : "ID_CURSO = :pIdCurso";
  // Binds just the key parameter that chave put into the statement; the other one does not occur
  // in it.
  auto bindChave = [&](db::Query& q) {
    q.paramByName("pCodigo").setInteger(codigo);
    q.paramByName("pDisciplina").setString(disciplina);
    if (porAno)
      q.paramByName("pAno").setString(ano);
    else
      q.paramByName("pIdCurso").setInteger(idCurso);
  };

  Temp->setSQL("select count(*) from NOTA where CODIGO = :pCodigo and DISCIPLINA = :pDisciplina and " + chave);
  bindChave(*Temp);
  Temp->open();
  const bool existe = !Temp->eof() && Temp->field(0).asLargeInt() > 0;
  Temp->close();

  // Typed columns, in list order; a column typed twice keeps its last value.
  std::vector<Coluna> digitadas;
  for (const std::string& item : Digitada) {
    const TEntradaDigitada e = lerEntrada(item);
    // The same test as in calculoBeforePost, so a column the grade record lacks is passed over
    // here too, without a log entry.
    if (!e.digitada() || campoNota(e.CAMPO) == nullptr) continue;
    const std::string nome = upper(e.CAMPO);
    if (!tabela.count(nome) || detail::colunaDeControle(nome)) {
      log("a coluna digitada " + e.CAMPO + " não é uma coluna de nota da tabela nota; não foi gravada");
      continue;
    }
    // A text that is no number, which calculoBeforePost only logs, makes addNota throw here, so
    // nothing is written.
    std::string v = addNota(e.FORMATO, e.VALOR);
    auto same = std::find_if(digitadas.begin(), digitadas.end(), [&](const Coluna& c) { return c.nome == nome; });
    // Overwriting in place keeps one entry per column, as SQL does not allow a column twice in one
    // set or insert list.
    if (same != digitadas.end())
      same->valor = std::move(v);
    else
      digitadas.push_back({nome, std::move(v)});
  }

  // Computed columns, in the caller's order; each written once and never in the place of a
  // bookkeeping column or of a typed column.
  std::vector<Coluna> calculadas;
  for (const std::string& c : colunasCalculadas(Campos, Values, Update)) {
    const std::string nome = upper(c);
    // An unknown computed column stops the run, while an unknown typed one above is just logged.
    if (!tabela.count(nome)) throw ECalculoNota("Tfcm4: a coluna calculada " + c + " não existe na tabela nota");
    const bool repetida =
        detail::colunaDeControle(nome) ||
        std::any_of(calculadas.begin(), calculadas.end(), [&](const Coluna& x) { return x.nome == nome; }) ||
        std::any_of(digitadas.begin(), digitadas.end(), [&](const Coluna& x) { return x.nome == nome; });
    // Typed columns were collected first, so a typed value wins over a computed one of the same
    // name.
    if (repetida) {
      log("a coluna calculada " + c + " já é gravada por outra parte da gravação; foi ignorada");
      continue;
    }
    calculadas.push_back({nome, {}});
  }

  std::string sql;
  if (existe) {
    sql = "update NOTA set ";
    // Parameters are numbered by list position: two computed columns and one typed give :pC0, :pC1
    // and :pD0. The binding loops below rely on both lists keeping this order.
    for (std::size_t i = 0; i < calculadas.size(); ++i)
      sql += quoted(calculadas[i].nome) + " = :pC" + std::to_string(i) + ", ";
    for (std::size_t i = 0; i < digitadas.size(); ++i)
      sql += quoted(digitadas[i].nome) + " = :pD" + std::to_string(i) + ", ";
    // The fixed columns end the set list, so each comma written by the loops has something after
    // it, and empty lists still give a complete statement.
    sql +=
        "USUARIO = :pUsuario, GRESULTADO = :pResultado, DTCADASTRO = current_timestamp, WEB = :pWeb "
        "where CODIGO = :pCodigo and DISCIPLINA = :pDisciplina and " +
        chave;
  } else {
    // An insert fills both ANO and ID_CURSO, whichever of them is the key; the fixed part of the
    // update sets neither.
    std::string colunas = "ID, CODIGO, ANO, DISCIPLINA, USUARIO, SEMESTRE, ID_CURSO, WEB, DTCADASTRO, GRESULTADO";
    std::string valores =
        "null, :pCodigo, :pAno, :pDisciplina, :pUsuario, :pSemestre, :pIdCurso, :pWeb, "
        "current_timestamp, :pResultado";
    for (std::size_t i = 0; i < calculadas.size(); ++i) {
      colunas += ", " + quoted(calculadas[i].nome);
      valores += ", :pC" + std::to_string(i);
    }
    for (std::size_t i = 0; i < digitadas.size(); ++i) {
      colunas += ", " + quoted(digitadas[i].nome);
      valores += ", :pD" + std::to_string(i);
    }
    sql = "insert into NOTA (" + colunas + ") values (" + valores + ")";
  }
  gTexto = sql;
  Temp->setSQL(sql);

  Temp->paramByName("pCodigo").setInteger(codigo);
  Temp->paramByName("pDisciplina").setString(disciplina);
  Temp->paramByName("pUsuario").setInteger(usuario);
  Temp->paramByName("pResultado").setString(calculo_.fieldByName("gresultado").asString());
  Temp->paramByName("pWeb").setString("S");
  if (existe) {
    bindChave(*Temp);
  } else {
    Temp->paramByName("pAno").setString(ano);
    Temp->paramByName("pSemestre").setString("0");
    Temp->paramByName("pIdCurso").setInteger(idCurso);
  }
  for (std::size_t i = 0; i < calculadas.size(); ++i) {
    db::Param& p = Temp->paramByName("pC" + std::to_string(i));
    const TCampoCalculo* campo = calculo_.findField(calculadas[i].nome);
    if (campo == nullptr) {
      log("a coluna calculada " + calculadas[i].nome + " não é um campo do cálculo; gravada vazia (NULL)");
      p.clear();
      continue;
    }
    std::string v;
    // Text fields skip addNota, which would throw on letters; the others are written with one
    // decimal, so 7 becomes 7.0. Either way a text of -1 ends up as NULL.
    if (campo->tipo() == TipoCampo::Texto) {
      v = format::Trim(campo->asString());
      if (v == "-1") v.clear();
    } else {
      v = addNota("##0.0", campo->asString());
    }
    if (v.empty())
      p.clear();
    else
      p.setString(v);
  }
  // A typed column without a grade is stored as empty text, while a computed one is stored as
  // NULL.
  for (std::size_t i = 0; i < digitadas.size(); ++i)
    Temp->paramByName("pD" + std::to_string(i)).setString(digitadas[i].valor);

  Temp->execSQL();
  // The count above found a row, so 0 rows here means that it was gone or no longer matched when
  // the update ran.
  if (existe && Temp->rowsAffected() == 0)
    throw ECalculoNota("Tfcm4: nenhuma linha da tabela nota foi atualizada para o aluno " + std::to_string(codigo) +
                       " na disciplina " + disciplina);
}

}  // namespace apit8::grades
