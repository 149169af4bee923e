// Rows, templates and process checks shared by the merge tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/Connection.h"

namespace apit8 {

struct MergeRows {
  std::string ano;             // the current school year (conf 24)
  std::string anoRematricula;  // conf 12: the next year
  std::string anoSeguinte;     // the year after it
  std::string contratante;     // the contracting party's name of pupil 501
};

// Pupil 501 "Ana Conceição" with a contracting party, school years in `ano`, `anoRematricula` and
// `anoSeguinte` (course "1º ANO", annual fee 1234,50); pupil 502 "Bruno Lima" with neither.
// editordetexto: NomeAluno, NomeContratante, Anuidade (#,##0.00), AnoLetivo (:Ano), Curso,
// Assinatura (group 70), Apelido (its expression names another column), Texto ('abc', with a
// number mask).
MergeRows seedMergeRows(const db::ConnectionParams& params);

// An RTF document: a header line, then one paragraph per entry of `body`. Texts are ASCII with
// RTF escapes where needed.
std::string rtfDocument(const std::string& header, const std::vector<std::string>& body);

// A new folder in the system's temp folder, named prefix + "-" + six random characters.
std::filesystem::path makeFolder(const std::string& prefix);

void writeFile(const std::filesystem::path& file, const std::string& text);
std::string readFile(const std::filesystem::path& file);

// pdftotext's text of a PDF file, every run of blanks and line breaks as one blank.
std::string pdfText(const std::filesystem::path& pdf);

// The office's folder of a test suite: a new folder named to the office library through the
// environment, with time-outs for a loaded machine; and its end: the warm processes ended and the
// folder removed.
std::filesystem::path beginOfficeSuite(const std::string& prefix);
void endOfficeSuite(const std::filesystem::path& folder);

// Live (not zombie) processes whose command line mentions `text`.
std::vector<int> processesMentioning(const std::string& text);
bool processGone(int pid);  // no such process, or only its zombie

}  // namespace apit8
