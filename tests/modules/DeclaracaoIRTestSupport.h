// Test support of the income-tax payment statement of TSM, Tnurnet and TJX: one builder per kind
// of record the statement reads, written as SQL for the school builders' exec, and the statement's
// PDF read back as text with pdftotext.
//
//   declaracao::Registros r{[&](const std::string& sql) { escola.exec(sql); }};
//   r.escola();                                   // city, district and the school company 1
//   r.aluno({.codigo = 101});                     // student, year record, contracting party
//   r.parcela({.id = 1, .baixa = "2025-02-10", .valor = "1250.00"});
#pragma once

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/format/Base64.h"

namespace apit8::testing::declaracao {

using Texto = std::optional<std::string>;

inline std::string lit(const Texto& t) {
  if (!t) return "null";
  std::string s = "'";
  for (char c : *t) s += c == '\'' ? std::string("''") : std::string(1, c);
  return s + "'";
}

struct Aluno {  // a student with a school-year record and a contracting party of one year
  int codigo = 101;
  std::string nome = "JOÃO PEREIRA";
  Texto sexo = "M";
  std::string ano = "2025";
  int curso = 1;  // id of a course made with curso()
  int pessoa = 501;
  std::string contratante = "JOSÉ PEREIRA";
  Texto documento = "11122233344";
};

struct Curso {
  int id = 1;
  std::string codigo = "5ANO";
  std::string descricao = "5º ANO";
  Texto genero = "o";
};

struct Parcela {  // a paid instalment of school company 1 unless told otherwise
  int id = 1;
  int aluno = 101;
  std::string ano = "2025";
  std::string parcela = "01";
  int item = 0;
  std::string vencimento = "2025-02-10";
  std::string valor = "1250.00";
  Texto baixa = "2025-02-08";
  Texto pago = std::nullopt;  // default: the face value when paid
  int empresa = 1;
  int curso = 1;
};

struct Registros {
  std::function<void(const std::string&)> exec;

  // SALVADOR (BA), district BARRA, as the school's city; school company 1.
  void escola(bool comCidade = true) {
    exec("update or insert into municipio (codigo, descricao, uf) values (1, 'SALVADOR', 'BA') matching (codigo)");
    exec("update or insert into bairro (codigo, descricao, id_municipio) values (1, 'BARRA', 1) matching (codigo)");
    exec(std::string("update empresa set id_municipio = ") + (comCidade ? "1" : "null") +
         ", id_bairro = 1, cep = '40140000'");
    exec("update or insert into empresaescola (id, descricao, endereco, cnpj) values "
         "(1, 'COLÉGIO MODELO LTDA', 'Rua das Flores, 10', '12345678000190') matching (id)");
  }
  void curso(const Curso& c) {
    exec("update or insert into curso (id, codigo, descricao, genero, ativo) values (" + std::to_string(c.id) + ", " +
         lit(c.codigo) + ", " + lit(c.descricao) + ", " + lit(c.genero) + ", 'S') matching (id)");
  }
  void aluno(const Aluno& a) {
    exec("update or insert into aluno (codigo, descricao, sexo) values (" + std::to_string(a.codigo) + ", " +
         lit(a.nome) + ", " + lit(a.sexo) + ") matching (codigo)");
    letivo(a.codigo, a.ano, a.curso);
    exec("update or insert into pessoa (id, descricao, documento) values (" + std::to_string(a.pessoa) + ", " +
         lit(a.contratante) + ", " + lit(a.documento) + ") matching (id)");
    exec("insert into alunocontratante (matricula, ano, contratante, id_pessoa) values (" +
         std::to_string(a.codigo) + ", " + lit(a.ano) + ", 1, " + std::to_string(a.pessoa) + ")");
  }
  // One more school-year record of the student.
  void letivo(int aluno, const std::string& ano, int curso) {
    exec("insert into alunoletivo (id, codigo, ano, id_curso, curso, turma, nro) values (gen_id(auto_alunoletivo, 1), " +
         std::to_string(aluno) + ", " + lit(ano) + ", " + std::to_string(curso) +
         ", (select codigo from curso where id = " + std::to_string(curso) + "), 'A', '001')");
  }
  void parcela(const Parcela& p) {
    const Texto pago = p.pago ? p.pago : (p.baixa ? Texto(p.valor) : std::nullopt);
    exec("insert into financeiro (id_financeiro, codigo, ano, parcela, itemdeconsumo, dtvencimento, dtbaixa, valtitulo,"
         " valpago, id_empresaescola, id_curso, curso) values (" +
         std::to_string(p.id) + ", " + std::to_string(p.aluno) + ", " + lit(p.ano) + ", " + lit(p.parcela) + ", " +
         std::to_string(p.item) + ", " + lit(p.vencimento) + ", " + lit(p.baixa) + ", " + p.valor + ", " +
         (pago ? *pago : "null") + ", " + std::to_string(p.empresa) + ", " + std::to_string(p.curso) +
         ", (select codigo from curso where id = " + std::to_string(p.curso) + "))");
  }
  // A boy in course 1 of 2025 with three paid instalments (two of them in 2025) and one open.
  void padrao() {
    escola();
    curso({});
    aluno({});
    parcela({.id = 1, .parcela = "01", .vencimento = "2025-01-10", .valor = "1250.00", .baixa = "2025-01-08"});
    parcela({.id = 2, .parcela = "02", .vencimento = "2025-02-10", .valor = "1234.56", .baixa = "2025-02-09"});
    parcela({.id = 3, .parcela = "03", .vencimento = "2025-03-10", .valor = "999.99", .baixa = std::nullopt});
    parcela({.id = 4, .ano = "2024", .parcela = "12", .vencimento = "2024-12-10", .valor = "800.00",
             .baixa = "2024-12-10"});
  }
};

// The text of a PDF given as Base64 or as bytes, every run of blanks and line breaks as one blank
// (lines as laid out, so that the columns of a row stay together).
inline std::string textoDoPdf(const std::string& bytes) {
  static std::atomic<int> n{0};
  const std::filesystem::path f = std::filesystem::temp_directory_path() /
                                  ("apit8-ir-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + ".pdf");
  std::ofstream(f, std::ios::binary) << bytes;
  std::string out;
  FILE* p = popen((std::string(APIT8_PDFTOTEXT) + " -layout -enc UTF-8 '" + f.string() + "' - 2>&1").c_str(), "r");
  std::array<char, 4096> buf;
  std::size_t got;
  while (p && (got = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), got);
  if (p) pclose(p);
  std::filesystem::remove(f);
  std::string plano;
  for (char c : out) {
    const bool branco = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
    if (branco) {
      if (!plano.empty() && plano.back() != ' ') plano += ' ';
    } else {
      plano += c;
    }
  }
  while (!plano.empty() && plano.back() == ' ') plano.pop_back();
  return plano;
}
inline std::string textoDoBase64(const std::string& base64) { return textoDoPdf(format::Base64Decode(base64)); }

}  // namespace apit8::testing::declaracao
