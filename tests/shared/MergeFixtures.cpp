/*
 * Prepares the database rows, RTF documents and folders for document merge tests, and inspects
 * what is left afterwards. The seeding reads the school years from the configuration table first,
 * since the rows it inserts and the values it returns depend on them. A suite begins by creating a
 * work folder and naming it in the environment, and ends by shutting the office down and deleting
 * that folder. The process helpers read /proc, so they need Linux.
 */
#include "MergeFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <signal.h>
#include <stdexcept>

#include "../platform/db/DbTestSupport.h"
#include "platform/office/Office.h"

namespace apit8 {

namespace fs = std::filesystem;
using db::testing::execOutside;
using db::testing::scalarOutside;

MergeRows seedMergeRows(const db::ConnectionParams& params) {
  MergeRows r;
  r.ano = scalarOutside(params, "select valor from conf where id = 24");
  r.anoRematricula = scalarOutside(params, "select chave from conf where id = 12");
  // The years are strings for the SQL, so the next one goes through a number: "2025" gives "2026".
  // A configuration value that does not start with a number makes stoi throw.
  r.anoSeguinte = std::to_string(std::stoi(r.anoRematricula) + 1);
  // The party's name holds RTF markup and another field's tag: both must reach the document as
  // plain text.
  r.contratante = "Carlos {\\b <NomeAluno>} Souza";
  const auto run = [&](const std::string& sql) { execOutside(params, sql); };
  run("insert into pessoa (id, descricao) values (1, 'Carlos {\\b <NomeAluno>} Souza')");
  run("insert into aluno (codigo, descricao) values (501, 'Ana Conceição')");
  run("insert into aluno (codigo, descricao) values (502, 'Bruno Lima')");
  // The contracting party and, further down, the annual fee exist for r.ano alone, whereas the
  // course is entered for all three years. Student 502 gets none of these rows.
  run("insert into alunocontratante (matricula, ano, id_pessoa) values (501, '" + r.ano + "', 1)");
  run("insert into curso (id, codigo, descricao) values (1, '1A', '1º ANO')");
  for (const std::string& year : {r.ano, r.anoRematricula, r.anoSeguinte})
    run("insert into alunoletivo (codigo, ano, id_curso) values (501, '" + year + "', 1)");
  run("insert into cursoanuidade (id_curso, ano, valor) values (1, '" + r.ano + "', 1234.5)");
  // The expression is pasted between quotes, so its own quotes must arrive doubled: ''assinado''
  // is stored as 'assinado'. An empty mask is stored as NULL, which is different from the single
  // space given to Curso.
  const auto field = [&](const std::string& name, const std::string& sql, const std::string& mask,
                         const std::string& group) {
    run("insert into editordetexto (nomecampo, sql, displayformat, grupo) values ('" + name +
        "', '" + sql + "', " + (mask.empty() ? "null" : "'" + mask + "'") + ", '" + group + "')");
  };
  field("NomeAluno", "a.descricao as NomeAluno", "", "1");
  field("NomeContratante", "cnt.descricao as NomeContratante", "", "1");
  field("Anuidade", "ca.valor as Anuidade", "#,##0.00", "2");
  field("AnoLetivo", "cast(:Ano as varchar(4)) as AnoLetivo", "", "1");
  field("Curso", "c.descricao as Curso", " ", "3");
  field("Assinatura", "''assinado'' as Assinatura", "", "70");
  // The column alias differs from the field's name here, unlike in the other rows.
  field("Apelido", "a.descricao as OutroNome", "", "1");
  // A numeric mask on a value that is text.
  field("Texto", "''abc'' as Texto", "#,##0.00", "4");
  return r;
}

// Header and paragraphs are inserted as raw RTF, so callers can pass control words and must escape
// literal braces and backslashes themselves. The header group is left out when its text is empty.
std::string rtfDocument(const std::string& header, const std::vector<std::string>& body) {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss DejaVu Sans;}}\n";
  if (!header.empty()) rtf += "{\\header\\pard " + header + "\\par}\n";
  for (const std::string& p : body) rtf += "\\pard " + p + "\\par\n";
  return rtf + "}\n";
}

fs::path makeFolder(const std::string& prefix) {
  std::string templ = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp creates the folder and writes the chosen name over the six X characters, which is why
  // it needs a writable buffer; templ then holds the real path.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
  return templ;
}

void writeFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing here brings a failed open or write to light; the destructor would close the file
  // without reporting it.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// A file that cannot be opened reads as empty. The /proc scan relies on this, as a process may end
// between being listed and being read.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string pdfText(const fs::path& pdf) {
  const fs::path out = pdf.string() + ".txt";
  const std::string command = "pdftotext -enc UTF-8 '" + pdf.string() + "' '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("pdftotext failed on " + pdf.string());
  std::string text = readFile(out);
  fs::remove(out);
  // Line breaks and column gaps depend on the layout, so each stretch of white space becomes one
  // space and phrases can be searched across lines.
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

fs::path beginOfficeSuite(const std::string& prefix) {
  const fs::path folder = makeFolder(prefix);
  // The final 1 replaces a value already in the environment.
  setenv("APIT8_OFFICE_WORKFOLDER", folder.c_str(), 1);
  setenv("APIT8_OFFICE_CALLTIMEOUTSECONDS", "60", 1);
  setenv("APIT8_OFFICE_STARTTIMEOUTSECONDS", "90", 1);
  return folder;
}

void endOfficeSuite(const fs::path& folder) {
  // The shutdown comes first, so the work folder is not deleted from under a running office.
  office::shutdown();
  fs::remove_all(folder);
}

namespace {
char processState(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The state letter follows the process name, which stands in parentheses and may itself contain
  // spaces or parentheses. In "42 (a) b) S 1" the last one is the right one, and the letter is two
  // places on. An unreadable entry gives '\0'.
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}
}  // namespace

std::vector<int> processesMentioning(const std::string& text) {
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = readFile(entry.path() / "cmdline");
    // Arguments are separated by NUL bytes; as spaces they let the searched text span several
    // arguments.
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    const int pid = std::stoi(name);
    // The calling process is not excluded, so text from the test's own command line would match it
    // too.
    if (cmdline.find(text) != std::string::npos && processState(pid) != 'Z') pids.push_back(pid);
  }
  return pids;
}

bool processGone(int pid) {
  // Signal 0 delivers nothing and only asks whether the process can be signalled. Zero and
  // negative ids would address process groups, so they are sorted out before the call.
  if (pid <= 0 || ::kill(pid, 0) != 0) return true;  // an id at or below 0 is no process
  const char state = processState(pid);
  // A zombie still answers kill until its parent collects it, so it counts as gone; '\0' covers
  // one that vanished after the check above.
  return state == 'Z' || state == '\0';
}

}  // namespace apit8
