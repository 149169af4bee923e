#include "grades/ufcm4/Calculo.h"

#include <algorithm>
#include <cmath>

#include "platform/db/DataSet.h"

namespace apit8::grades {

namespace {

// Absence counts keep their full count: the column that stores them holds ten characters.
constexpr int kLarguraFaltas = 10;
constexpr int kLarguraResultado = 3;

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// The first `n` characters (code points) of a UTF-8 text.
std::string firstCharacters(const std::string& text, int n) {
  std::size_t i = 0;
  int count = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    ++count;
  }
  return text.substr(0, std::min(i, text.size()));
}

}  // namespace

TCampoCalculo::TCampoCalculo(std::string nome, TipoCampo tipo, ModoCampo modo, int largura)
    : nome_(std::move(nome)), tipo_(tipo), modo_(modo), largura_(largura) {}

void TCampoCalculo::set(const Cell& value) {
  if (value.isEmpty()) {
    valor_ = Cell();
    return;
  }
  switch (tipo_) {
    case TipoCampo::Nota:
      valor_ = Cell(value.asGrade());
      return;
    case TipoCampo::Texto:
      valor_ = Cell::ofText(firstCharacters(value.asString(), largura_));
      return;
    case TipoCampo::Inteiro: {
      const Grade g = value.asGrade();
      valor_ = Cell::ofInteger(static_cast<std::int64_t>(std::llround(g.toDouble())));
      return;
    }
  }
}

TCalculo::TCalculo() {
  auto nota = [this](std::string nome, ModoCampo modo) {
    campos_.emplace_back(std::move(nome), TipoCampo::Nota, modo);
  };
  campos_.reserve(44);
  for (int u = 1; u <= 4; ++u) {
    const std::string n = std::to_string(u);
    nota("edtRes" + n + "UndAntesDaRec", ModoCampo::Calculado);
    nota("gMed" + n + "UndAntesDaRec", ModoCampo::Calculado);
    nota("gMed" + n + "UndAntesDaRecPA", ModoCampo::Calculado);
    nota("gMed" + n + "UndAposRecSemPA", ModoCampo::Calculado);
    nota("Nota" + n, ModoCampo::Calculado);
    nota("GPONTO" + n, ModoCampo::Dados);
    if (u <= 2) {
      nota("GM" + n + "SANTESREC", ModoCampo::Dados);
      nota("GM" + n + "SAPOSREC", ModoCampo::Dados);
      nota("GM" + n + "SEMAPOSCON", ModoCampo::Dados);
      campos_.emplace_back("gFalta" + n + "Sem", TipoCampo::Texto, ModoCampo::Calculado,
                           kLarguraFaltas);
      nota("gponto" + n + "sem", ModoCampo::Dados);
    }
  }
  campos_.emplace_back("gFalta", TipoCampo::Texto, ModoCampo::Calculado, kLarguraFaltas);
  nota("yMedAnual", ModoCampo::Dados);
  nota("gmedanual", ModoCampo::Dados);
  nota("gmedanualapospfsemcon", ModoCampo::Dados);
  nota("gmediafinal", ModoCampo::Dados);
  nota("gfaltouparapf", ModoCampo::Dados);
  nota("gfaltouparama", ModoCampo::Dados);
  nota("gPontos", ModoCampo::Dados);
  nota("gPeso", ModoCampo::Dados);
  campos_.emplace_back("gresultado", TipoCampo::Texto, ModoCampo::Calculado, kLarguraResultado);
}

TCampoCalculo* TCalculo::findField(std::string_view nome) {
  for (auto& c : campos_)
    if (sameName(c.nome(), nome)) return &c;
  return nullptr;
}

const TCampoCalculo* TCalculo::findField(std::string_view nome) const {
  for (const auto& c : campos_)
    if (sameName(c.nome(), nome)) return &c;
  return nullptr;
}

TCampoCalculo& TCalculo::fieldByName(std::string_view nome) {
  TCampoCalculo* c = findField(nome);
  if (c == nullptr) throw db::EDatabaseError("Field '" + std::string(nome) + "' not found");
  return *c;
}

const TCampoCalculo& TCalculo::fieldByName(std::string_view nome) const {
  const TCampoCalculo* c = findField(nome);
  if (c == nullptr) throw db::EDatabaseError("Field '" + std::string(nome) + "' not found");
  return *c;
}

}  // namespace apit8::grades
