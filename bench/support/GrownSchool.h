// The people of the school that bench/school/grow.sql and bench/peak/peak.sql make, and what their
// calls send: the teachers of the classes of 40, the parents of the portal, the families that
// re-enrol (each with the first instalment of the new year and its slip at Bradesco).
#pragma once

#include <array>
#include <cstdio>
#include <string>

namespace apit8::bench {

constexpr int kFirstGrown = 20401;  // the first student of the classes of 40 (peak.sql)
constexpr int kClassSize = 40;
constexpr int kFirstTeacher = 1001;
inline const char* const kSubjects[3] = {"POR", "MAT", "CIE"};

struct Teacher {
  int user = 0;
  int course = 0;
  std::string group;  // the class letter
  std::string subject;
  int firstStudent = 0;
};

inline int classesOf(int students) { return (students - (kFirstGrown - 20001)) / kClassSize; }

// Teacher t (from 0): the subject t / (classes) of the class t mod (classes).
inline Teacher teacher(int t, int students) {
  const int classes = classesOf(students);
  const int k = t % classes;
  return {.user = kFirstTeacher + t,
          .course = 2 + k % 25,
          .group = std::string(1, static_cast<char>('A' + k / 25)),
          .subject = kSubjects[(t / classes) % 3],
          .firstStudent = kFirstGrown + kClassSize * k};
}

inline std::string teacherMail(int t) { return "prof" + std::to_string(kFirstTeacher + t) + "@escola.example"; }

// The three typed grades of student i of a class in round r, as posted and as stored.
inline std::array<std::string, 3> grades(int i, long r) {
  return {std::to_string(4 + (i + r) % 6) + "." + std::to_string(r % 10), std::to_string(5 + (i + r) % 5) + ".5",
          std::to_string(3 + (i + r) % 7) + ".0"};
}

// The body of TsmProfessor/Nota: the class's three typed grades of round r.
inline std::string gradeSheet(const Teacher& t, long r) {
  std::string s = "[";
  for (int i = 0; i < kClassSize; ++i) {
    const std::string code = std::to_string(t.firstStudent + i);
    const auto g = grades(i, r);
    const char* fields[6] = {"VA10", "VA11", "VA12", "NOTA1", "GMEDIAFINAL", "GRESULTADO"};
    for (int k = 0; k < 6; ++k) {
      if (s.size() > 1) s += ",";
      s += R"({"CODIGO":")" + code + R"(","FORMULAMEDIA":"1","DISCIPLINA":")" + t.subject + R"(","IDCURSO":")" +
           std::to_string(t.course) + R"(","USUARIO":")" + std::to_string(t.user) +
           R"(","TPCLIENTE":"1","CAMPO":")" + fields[k] + R"(","VALOR":")" + (k < 3 ? g[k] : std::string()) +
           R"(","TPCAMPO":")" + (k < 3 ? "D" : "C") + R"(","FORMATO":")" + (k == 5 ? "@" : "##0.0") +
           R"(","NC":"N"})";
    }
  }
  return s + "]";
}

inline std::string gradeSheetPath(const Teacher& t) {
  return "/datasnap/rest/TsmProfessor/getNotaTurma/" + std::to_string(t.course) + "/" + t.group + "/" + t.subject +
         "/" + std::to_string(t.user) + "/1";
}

// Parent p: the parent of student 20001 + p, whose web password is the code's last five digits.
inline int parentStudent(int p, int students) { return 20001 + p % students; }

inline std::string webPassword(int code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%05d", code % 100000);
  return buf;
}

inline std::string parentLogin(int code) {
  return R"({"Escola":"1","Codigo":")" + std::to_string(code) + R"(","SenhaNet":")" + webPassword(code) + "\"}";
}

// Family f: the student 20001 + students - 1 - f (from the end of the school, away from the
// parents' students); every tenth family lives in a district of its own, the others in BARRA of
// SALVADOR, the demo school's city and district.
inline int familyStudent(int f, int students) { return 20001 + students - 1 - f; }
inline bool ownDistrict(int f) { return f % 10 == 9; }
inline std::string district(int f, int students) {
  return ownDistrict(f) ? "BAIRRO " + std::to_string(familyStudent(f, students)) : std::string("BARRA");
}
inline std::string street(long r) { return "RUA DA FAMILIA " + std::to_string(r); }

// The family's instalment and slip (peak.sql).
inline long long instalment(int f, int students) { return 900000 + familyStudent(f, students) - 20000; }

// The body of TsmMO/Boleto: the slip of family f's instalment.
inline std::string slipRequest(int f, int students) {
  return R"({"id":")" + std::to_string(instalment(f, students)) + R"(","codigo":)" +
         std::to_string(familyStudent(f, students)) + R"(,"codEscola":"14","pSenhaNet":"s3nh@-web"})";
}

// The body of TsmMO/AtualizaAluno: family f's address of round r in that city.
inline std::string addressUpdate(int f, int students, long r, const std::string& city) {
  return R"({"CODIGO":")" + std::to_string(familyStudent(f, students)) + R"(","ENDERECO":")" + street(r) +
         R"(","COMPLEMENTO":"CASA","NUMERO":")" + std::to_string(1 + r % 500) + R"(","CEP":"40140000","BAIRRO":")" +
         district(f, students) + R"(","MUNICIPIO":")" + city +
         R"(","TELEFONER":"7133330000","CELULAR":"71999990000","DOCUMENTO":"12345678901","RG":"1234567"})";
}

}  // namespace apit8::bench
