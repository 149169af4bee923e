/*
 * Holds one calculation record as a fixed list of typed fields that callers reach by name. The
 * field list is built once per process, and each new record starts as a copy of it, so a field has
 * the same position in every record. A single name table, built from that list on first use, turns
 * a name into that position for all records. Values written through a field's setter are converted
 * to the field's type, and texts are cut to its width.
 */
#include "grades/ufcm4/Calculo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>

#include "grades/ufcm4/Nomes.h"
#include "platform/db/DataSet.h"

namespace apit8::grades {

namespace {

// Absence counts keep their full count: the column that stores them holds ten characters.
constexpr int kLarguraFaltas = 10;
constexpr int kLarguraResultado = 3;

// The first `n` characters (code points) of a UTF-8 text.
std::string firstCharacters(const std::string& text, int n) {
  // Each step advances by the length the lead byte announces, so a character is never split: "não"
  // with n = 2 passes one byte, then two, and yields "nã".
  std::size_t i = 0;
  int count = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    ++count;
  }
  // A text that ends inside a multi-byte character can push i past the end, hence the clamp.
  return text.substr(0, std::min(i, text.size()));
}

}  // namespace

TCampoCalculo::TCampoCalculo(std::string_view nome, TipoCampo tipo, ModoCampo modo, int largura)
    : nome_(nome), tipo_(tipo), modo_(modo), largura_(largura) {}

// An empty cell clears the field whatever its type, so an absent grade stays distinct from zero.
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
      // The width counts characters, not bytes: in a field of width 3, "ABCD" is kept as "ABC".
      valor_ = Cell::ofText(firstCharacters(value.asString(), largura_));
      return;
    case TipoCampo::Inteiro: {
      const Grade g = value.asGrade();
      // llround takes halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
      valor_ = Cell::ofInteger(static_cast<std::int64_t>(std::llround(g.toDouble())));
      return;
    }
  }
}

namespace {

// The fields of every calculation record, built once; their names live as long as the process.
std::vector<TCampoCalculo> construirPrototipo() {
  // A deque leaves its elements in place as it grows, so the views handed out by nome stay valid;
  // a vector would move the strings on reallocation.
  static std::deque<std::string> nomes;
  std::vector<TCampoCalculo> campos;
  auto nome = [&](std::string n) -> std::string_view { return nomes.emplace_back(std::move(n)); };
  auto nota = [&](std::string n, ModoCampo modo) { campos.emplace_back(nome(std::move(n)), TipoCampo::Nota, modo); };
  // Six fields for each of four units, five more for units 1 and 2, and ten annual ones: 24 + 10 +
  // 10 = 44.
  campos.reserve(44);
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
      campos.emplace_back(nome("gFalta" + n + "Sem"), TipoCampo::Texto, ModoCampo::Calculado, kLarguraFaltas);
      nota("gponto" + n + "sem", ModoCampo::Dados);
    }
  }
  campos.emplace_back(nome("gFalta"), TipoCampo::Texto, ModoCampo::Calculado, kLarguraFaltas);
  nota("yMedAnual", ModoCampo::Dados);
  nota("gmedanual", ModoCampo::Dados);
  nota("gmedanualapospfsemcon", ModoCampo::Dados);
  nota("gmediafinal", ModoCampo::Dados);
  nota("gfaltouparapf", ModoCampo::Dados);
  nota("gfaltouparama", ModoCampo::Dados);
  nota("gPontos", ModoCampo::Dados);
  nota("gPeso", ModoCampo::Dados);
  campos.emplace_back(nome("gresultado"), TipoCampo::Texto, ModoCampo::Calculado, kLarguraResultado);
  return campos;
}

const std::vector<TCampoCalculo>& prototipo() {
  static const std::vector<TCampoCalculo> campos = construirPrototipo();
  return campos;
}

// Every calculation record has the same fields in the same order: one table of their names, by a
// hash that ignores case, serves all of them.
class IndiceDosCampos {
 public:
  static constexpr std::size_t kNenhum = static_cast<std::size_t>(-1);

  IndiceDosCampos() {
    const std::vector<TCampoCalculo>& campos = prototipo();
    for (std::size_t i = 0; i < campos.size(); ++i) {
      nomes_.push_back(campos[i].nome());
      bool ascii = true;
      const std::uint32_t h = detail::hashDoNome(nomes_[i], ascii);
      // Linear probing: a taken place sends the name to the next one, and the mask wraps 127 round
      // to 0.
      for (std::size_t k = h & kMascara;; k = (k + 1) & kMascara)
        if (tabela_[k].posicao == kNenhum) {
          tabela_[k] = {h, i};
          break;
        }
    }
  }

  std::size_t posicao(std::string_view nome) const {
    bool ascii = true;
    const std::uint32_t h = detail::hashDoNome(nome, ascii);
    for (std::size_t k = h & kMascara;; k = (k + 1) & kMascara) {
      const Entrada& e = tabela_[k];
      // Nothing is ever removed from the table, so the first free place on the probe path proves
      // the name absent.
      if (e.posicao == kNenhum) return kNenhum;
      // Different names can share a hash, so the name itself is compared too, but only once the
      // hashes agree.
      if (e.hash == h && detail::mesmoNome(nomes_[e.posicao], nome)) return e.posicao;
    }
  }

  static const IndiceDosCampos& instancia() {
    static const IndiceDosCampos indice;
    return indice;
  }

 private:
  // The mask works only while the table size is a power of two. The field count must stay below
  // that size, since a search for an unknown name ends only at a free place.
  static constexpr std::size_t kMascara = 127;  // 128 places for 44 names
  struct Entrada {
    std::uint32_t hash = 0;
    std::size_t posicao = kNenhum;
  };
  std::vector<std::string_view> nomes_;
  std::array<Entrada, kMascara + 1> tabela_{};
};

}  // namespace

// Copying the list gives the record its own values while keeping the order the shared name table
// relies on; reordering campos_ would make lookups return the wrong field.
TCalculo::TCalculo() : campos_(prototipo()) {}

// Gives null for an unknown name; otherwise the pointer leads into this record's own campos_, so
// writing through it changes this record alone.
TCampoCalculo* TCalculo::findField(std::string_view nome) {
  const std::size_t i = IndiceDosCampos::instancia().posicao(nome);
  return i == IndiceDosCampos::kNenhum ? nullptr : &campos_[i];
}

const TCampoCalculo* TCalculo::findField(std::string_view nome) const {
  const std::size_t i = IndiceDosCampos::instancia().posicao(nome);
  return i == IndiceDosCampos::kNenhum ? nullptr : &campos_[i];
}

// For names that must exist: an unknown one raises EDatabaseError instead of giving null.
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
