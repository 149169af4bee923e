// The result code of a subject: the pass status from the final mean and the pass marks, then the
// absence limit, an approval recorded elsewhere and a dependency, then the code.
#include "grades/ufcm4/Campos.h"
#include "grades/ufcm4/ufcm4.h"
#include "platform/db/Connection.h"
#include "platform/db/DataSet.h"
#include "platform/db/Query.h"
#include "platform/format/Encoding.h"

namespace apit8::grades {

using detail::texto;

namespace {

// In one statement: the largest absence count the subject allows the student (NULL or 0 when
// there is no limit), the approvals recorded for the subject outside the calculation, and the
// dependencies the student owes in a subject that depends on this one.
constexpr const char* kSqlSituacao =
    "select\n"
    "  (select first 1 cd.maxfaltas\n"
    "   from vwdisciplina vd\n"
    "   join cursodisciplina cd on cd.id = vd.id_cursodisciplina\n"
    "   cross join config cfg\n"
    "   where vd.matricula = :codigo and vd.disciplina = :disciplina\n"
    "   and vd.ativo = 'S' and coalesce(vd.tipo, '') <> 'DIS' and coalesce(vd.agrupada, '') <> 'S'\n"
    "   and (coalesce(cfg.id_cursograduacao, 0) <> 1 or vd.ano = :ano)\n"
    "   order by vd.ano desc) as maxfaltas,\n"
    "  (select count(*) from alunoaprovado\n"
    "   where ano = :ano and codigo = :codigo and disciplina = :disciplina and semestre = :semestre) as aprovados,\n"
    "  (select count(*) from alunodependencia ad\n"
    "   join disciplina d on d.codigo = ad.disciplina\n"
    "   where ad.ano = :ano and ad.matricula = :codigo and ad.semestre = :semestre\n"
    "   and d.depende = :disciplina) as dependencias\n"
    "from rdb$database";

constexpr const char* kSqlTipoCliente = "select valor from conf where id = :id";

// resultadoGeral reads the second column by position, so the column order matters.
constexpr const char* kSqlZResultado =
    "select RCODRESULTADOGERAL, rresultadogeral "
    "from zResultado(:Matricula, :Ano, :Semestre, :Und, :Tipo)";

db::Connection& conexao(db::Connection* c) {
  if (c == nullptr) throw ECalculoNota("Tfcm4: a conexão (FdConnection) não foi informada");
  return *c;
}

}  // namespace

std::string Tfcm4::zResultadoPorDisciplina() {
  notas();  // the grade record must be there
  // A field that the grade record lacks reads "-1", the same as a grade not typed, so the rules
  // below need no separate case for it.
  auto textoDaNota = [&](const char* campo) {
    const db::Field* f = campoNota(campo);
    return f == nullptr ? std::string("-1") : texto(*f);
  };
  // Hides the member numero inside this method: this one parses a text already read, while the
  // member takes the name of a setting.
  auto numero = [](const std::string& t) { return Grade::parse(t); };
  // The pass marks, read from their texts where a rule needs them.
  auto MA = [this] { return Grade::parse(opcao("edtMedAnual")); };
  auto MR = [this] { return Grade::parse(opcao("edtMedRec")); };
  auto MP = [this] { return Grade::parse(opcao("edtMedProvaFinal")); };

  std::string s;  // "S"/"s": pass, "N": fail, empty: not decided
  std::string C1, C2, CF, RF, PX, MF;
  try {
    C1 = textoDaNota("conselho1");
    C2 = textoDaNota("conselho2");
    RF = textoDaNota("recuperacao");
    PX = textoDaNota("provafinal");
    CF = textoDaNota("conselhofinal");
    MF = format::Trim(calculo_.fieldByName("gmediafinal").asString());

    // Without a final mean, or when UsaNota is not "S", s stays empty and the code is settled
    // further down.
    if (MF != "-1" && UsaNota == "S") {
      const std::string& OPF = opcao("cmbOpProvaFinal");
      const std::string& OREC = opcao("CmbOpRecuperacao");
      const bool f200 = gCliente == 200 && PX == "-1";
      const Grade GP = calculo_.grade("gpontos");
      const Grade V = f200 ? GP : numero(MF);
      auto BASE = [&] { return f200 ? GP : MA(); };
      if (OPF.empty()) {
        // Once the second council has a grade, the recovery mark replaces the annual one: with
        // marks 7 and 5, a mean of 5.5 passes only after that council.
        const Grade T = C2 == "-1" ? BASE() : MR();
        if (V >= T) {
          s = RF == "-1" ? "S" : "s";
        } else if (opcao("edtMedRec") != "-1" && RF != "-1") {
          // For these clients a typed recovery is judged by the final mean it led to; for the
          // others the recovery grade itself must reach the mark.
          const bool pelaMedia = gCliente == 79 || gCliente == 92 || gCliente == 143 || gCliente == 161;
          s = (pelaMedia ? numero(MF) : numero(RF)) < MR() ? "N" : "s";
        }
      } else {
        // A typed exam changes the mark to reach. With an annual mark of 7 and an exam mark of 5,
        // a mean of 5.5 falls short before the exam and passes after it.
        const Grade T = PX == "-1" ? BASE() : OPF == "(PF + MA) / 2, Comparando Com Med.Rec" ? MR() : MP();
        if (V >= T) {
          if (RF == "-1")
            s = "S";
          else if (gCliente == 23 && !OREC.empty())
            s = numero(MF) >= MR() ? "s" : "N";
          else
            s = "s";
        }
        // Below the mark and without a recovery grade, s stays empty: the subject is still open,
        // not failed.
        if (V < T && format::Trim(opcao("edtMedRec")) != "-1" && RF != "-1") {
          s = numero(RF) < MR() ? "N" : "s";
          if (gCliente == 92 && numero(MF) >= MR()) s = "s";
        }
      }
      // A final council grade discards the decision made so far and compares the mean with the
      // recovery mark alone.
      if (CF != "-1") s = numero(MF) < MR() ? "N" : "s";
    }

    // Absences above the subject's limit; an approval recorded outside the calculation; a
    // dependency owed in a subject that depends on this one.
    db::Connection& con = conexao(FdConnection);
    db::Query situacao("QrySituacaoDaDisciplina", &con, kSqlSituacao);
    situacao.paramByName("codigo").setInteger(Codigo);
    situacao.paramByName("disciplina").setString(Disciplina);
    situacao.paramByName("ano").setString(Ano);
    situacao.paramByName("semestre").setString("0");
    situacao.open();
    // Fields are read by position, in the column order of kSqlSituacao. rdb$database holds one
    // row, so the statement returns one row and needs no eof test.
    const db::Field& limite = situacao.field(0);
    const std::int64_t maxFaltas = limite.isNull() ? 0 : limite.asLargeInt();
    const std::string gFalta = format::Trim(calculo_.fieldByName("gFalta").asString());
    // Only a count above the limit fails: with a limit of 25, 25 absences are accepted and 26 are
    // not. This return comes ahead of the recorded approval, the dependency and the grades.
    if (maxFaltas > 0 && !gFalta.empty() && format::StrToInt(gFalta) > maxFaltas) {
      bool porAno = false;
      if (TabelaNota != nullptr) {
        // A TabelaNota already at hand spares the query on conf.
        porAno = TabelaNota->porAno;
      } else {
        db::Query tipo("QryTipoCliente", &con, kSqlTipoCliente);
        tipo.paramByName("id").setInteger(1);
        tipo.open();
        porAno = !tipo.eof() && format::Trim(tipo.field(0).asString()) == "1";
      }
      return porAno ? "REC" : "RR";
    }
    // The order sets the priority: a recorded approval wins over a dependency, and both win over
    // the pass status in s.
    if (situacao.field(1).asLargeInt() > 0) return "APR";
    if (situacao.field(2).asLargeInt() > 0) return "DEP";
  } catch (const std::exception& e) {
    // A failure while reading the grades or querying is logged and ends as EMC, so the caller
    // still gets a code.
    log("o resultado da disciplina " + Disciplina + " do aluno " + std::to_string(Codigo) + " fica EMC: " + e.what());
    return "EMC";
  }

  const std::string& OPF = opcao("cmbOpProvaFinal");
  const std::string& OREC = opcao("CmbOpRecuperacao");
  auto MFMIN = [&] {
    // An empty setting is read as "-1", so the parse does not meet an empty text.
    const std::string& t = opcao("edtMFMinimaAposPF");
    return numero(t.empty() ? "-1" : t);
  };
  std::string codigo = "EMC";

  if (s.empty()) {
    auto tem = [&](const char* campo) { return !calculo_.grade(campo).isNone(); };
    // Only the last unit that carries weight is checked: with weights 1, 1, 0, 0 a grade in Nota2
    // is enough. While that grade is missing the code falls through to the end of the method.
    const bool completo = (tem("Nota4") && peso(4) > 0) || (tem("Nota3") && peso(4) == 0) ||
                          (tem("Nota2") && peso(4) == 0 && peso(3) == 0) ||
                          (tem("Nota1") && peso(2) == 0 && peso(3) == 0 && peso(4) == 0);
    if (completo) {
      if (RF == "-1") codigo = OREC.empty() ? "CON" : "REC";
      // The exam may replace the code set just above. With a minimum of 3, a mean of 2.5 goes to
      // recovery or fails, while a mean of 4 waits for the exam with PF, unless the student is
      // marked as not having taken it.
      if (!OPF.empty() && PX == "-1") {
        if (numero(MF) < MFMIN()) {
          codigo = OREC.empty() ? "CON" : "REC";
        } else if (texto(campoNotaExigido("NaoFezProvaFinal")) == "S") {
          if (!OREC.empty()) codigo = "REC";
        } else {
          codigo = "PF";
        }
      }
      return codigo;
    }
  }

  if (s == "S" || s == "s") {
    // Each later test overwrites the earlier ones, so their order is the priority: a student with
    // both an exam and a recovery grade gets ARE, and a second or final council turns any of these
    // into APC.
    codigo = "APR";
    if (C1 != "-1") codigo = "APC";
    if (PX != "-1") codigo = "APF";
    if (RF != "-1") codigo = "ARE";
    // For client 15 a pass without recovery still becomes REC when the first semester ended below
    // the annual mark.
    if (RF == "-1" && gCliente == 15 && calculo_.grade("gm1semaposcon") < MA()) codigo = "REC";
    if (C2 != "-1" || CF != "-1") codigo = "APC";
  } else if (s == "N") {
    codigo = "CON";
    // With an exam formula and a mean at or above the minimum, a missing recovery grade gives REC
    // even if no recovery formula is set; below the minimum that formula is required.
    if (!OPF.empty() && numero(MF) >= MFMIN())
      codigo = RF != "-1" ? "CON" : "REC";
    else
      codigo = !OREC.empty() && RF == "-1" ? "REC" : "CON";
  } else if (UsaNota == "N") {
    // Subjects without grades take their code from the general result: 2 keeps them at EMC,
    // anything else approves. This call is outside the try block, so an exception here reaches the
    // caller.
    codigo = resultadoGeral(Codigo, Ano, 100, "0") == 2 ? "EMC" : "APR";
  }
  return codigo;
}

int Tfcm4::resultadoGeral(int Matricula, const std::string& AAno, int Und, const std::string& Semestre) {
  db::Query q("QryZResultado", &conexao(FdConnection), kSqlZResultado);
  q.paramByName("Matricula").setInteger(Matricula);
  q.paramByName("Ano").setString(AAno);
  q.paramByName("Semestre").setString(Semestre);
  q.paramByName("Und").setInteger(Und);
  q.paramByName("Tipo").setString("S");
  q.open();
  // No row and a NULL result both give 0, which zResultadoPorDisciplina treats like any value
  // other than 2, that is, as APR.
  if (q.eof() || q.field(1).isNull()) return 0;
  return q.field(1).asInteger();
}

}  // namespace apit8::grades
