// The income-tax payment statement (declaração de IR): the instalments a student's family paid in
// one calendar year, with the statement text, as a PDF. The general module, the web portal and the
// per-school module issue the same statement; each hands its own queries (its form holds them,
// with its own item and city rules) and the layout it prints, and this unit does the rest.
//
// The student query (`aluno`) takes :codigo, :cboCntRes, :Ano and :AnoBaixa and gives one row per
// student, school-year record and school company; the instalment query (`parcelas`) takes
// :codigo, :idEmpresaescola and :anoBaixa; the text query (`texto`) takes :matricula, :ano and
// :idEmpresaEscola and gives CURSO and ANO; the city query (`cidade`) gives CIDADE.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/Query.h"
#include "platform/format/FormatSettings.h"
#include "platform/json/Json.h"
#include "platform/report/Model.h"

namespace apit8::declaracaoIR {

// What the statement text of one student row is made of.
struct DadosDoTexto {
  std::string contratoNome;
  std::string contratoDoc;
  std::string descricao;              // the student's name
  std::string sexo;                   // only "M" makes the student "aluno"
  std::optional<std::string> genero;  // the course's gender letter; nullopt when it cannot be read
  std::string codigo;                 // the student's code
  struct Curso {
    std::string curso;  // "DESCRIPTION(year)"
    std::string ano;
  };
  std::vector<Curso> cursos;  // in the text query's order
};

inline constexpr std::size_t kMaxTexto = 3000;  // characters (code points)

// The statement text, cut to kMaxTexto characters.
std::string textoDeclaracao(const DadosDoTexto& dados);

// The place and date of issue: the city, ", ", the day without a leading zero, " de ", the month's
// name, " de ", the year and ".".
std::string rodape(const std::string& cidade, format::TDateTime dia);

// The two layouts: the school's (general and per-school modules) and the portal's, which starts
// a page for every student and every school company and has no rule under the logo.
enum class Modelo { Escola, Portal };

// The report frpIR over the student rows (alias fdbAlunoIR, or fdbAluno in the portal's) and the
// instalments (fdbDeclaracaoIR). The footer memo MedtRodape is filled by the caller.
report::Report frpIR(Modelo modelo);

// The queries of the module's form.
struct Consultas {
  db::Query& aluno;
  db::Query& parcelas;
  db::Query& texto;
  db::Query& cidade;
};

// How the module answers "dados".
enum class Entrega {
  Base64,    // the PDF's bytes as Base64
  Endereco,  // the PDF published under the hosting folder, its web address
};

// The statement of one student and year of payment, prepared for export. It keeps the student
// rows (with their texts) that the report prints, so it lives as long as the report.
class Declaracao {
 public:
  Declaracao(Consultas consultas, Modelo modelo);
  Declaracao(const Declaracao&) = delete;  // the report's row handler points at this object
  Declaracao& operator=(const Declaracao&) = delete;

  // Opens the student rows of the student and year, makes each row's text and fills the footer
  // with the school's city and `hoje`. Database failures raise.
  report::Report& montar(std::int64_t codigo, std::int64_t ano, format::TDateTime hoje);

 private:
  std::string textoDaLinha(db::DataSet& linha);
  void abrirParcelas(db::DataSet& linha);

  Consultas c_;
  Modelo modelo_;
  db::MemDataSet alunos_;  // the student query's rows and fields, and the calculated DECLARACAO
  report::Report relatorio_;
};

// The whole operation once the module's school is set: reads "codigo" and "ano" (whole numbers),
// builds the statement and answers {"codigo": the body's "codigo" as sent, "dados": ...}. A
// statement that cannot be exported raises, never answers an empty document. Every failure is
// written to the local log as "updatedeclaracaoIR [" + message + "]" and raised again.
json::Value emitir(Consultas consultas, Modelo modelo, Entrega entrega, const json::Value& corpo);

// The PDF of a prepared report as Base64 and as a published address; both raise when the export
// gave no document (TPDF has written why to the log).
std::string pdfEmBase64(report::Report& relatorio);
std::string pdfPublicado(report::Report& relatorio);

}  // namespace apit8::declaracaoIR
