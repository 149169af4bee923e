// The Word merge: an RTF template in the work folder filled with one pupil's data through the
// word processor and saved as PDF beside it.
//
// The merge fields are the rows of table editordetexto that have an expression and lie outside
// the groups 70 and 80; those whose tag ("<" + name + ">") occurs in the document's main text
// (letter case ignored) go into the merge query, and every occurrence of each such tag is then
// replaced by its value, as plain text: the column's text, or with a display format the column
// read as money and formatted with it (a NULL reads as 0). A tag without a column stays as it is.
//
// The word processor is the office library's; its processes are configured in deploy.ini,
// section "Office": Program, Python, WorkFolder, StartTimeoutSeconds, CallTimeoutSeconds,
// MaxProcesses, WarmProcesses (processes kept running between merges; 0 starts and ends one for
// every merge) and ConversionsPerProcess.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/office/Office.h"
#include "shared/uEditorDeTexto.h"

namespace apit8 {

// A merge that could not be made: the document could not be opened, or no merge row.
class EMSWord : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMSWord {
 public:
  // Performs the whole merge on AConexao: Temp/AFileName.rtf (AFileName a bare name, without
  // folder or extension) is filled for the pupil AKey (bound to :codigo as text) and the year
  // yAno (bound to :Ano when not empty and the query uses it), saved over itself, and exported
  // to Temp/AFileName.pdf. Returns when the PDF is written; raises otherwise, with the word
  // processor's document closed and its process returned or ended:
  //  - EMSWord, also written to the log, when the file name is not a bare name, the work folder
  //    is not set, the template is missing or the word processor cannot open it;
  //  - the database's error when the field list or the merge query fails (a template without
  //    any known tag gives a merge query that selects the logo alone);
  //  - EMSWord "Sem dados para gerar o contrato" when the merge query yields no row;
  //  - the conversion error of a value that a display format cannot read as a number;
  //  - office::EOfficeError when the word processor fails or times out later on.
  TMSWord(db::Connection& AConexao, const std::string& AKey, const std::string& AFileName, const std::string& yAno);
  ~TMSWord();
  TMSWord(const TMSWord&) = delete;
  TMSWord& operator=(const TMSWord&) = delete;

  // The word processor's options from deploy.ini.
  static office::OfficeOptions officeOptions();

 private:
  struct Campo {
    std::string campo;    // editordetexto.nomecampo
    std::string formato;  // its DisplayFormat
  };

  void iniciar(const std::string& documento);
  void encerrar();

  // The office is declared before the document so that a document never outlives its office,
  // also when the constructor fails half-way.
  std::unique_ptr<office::Office> MsApp;
  std::optional<office::Document> MsDoc;
  std::unique_ptr<TEditorDeTexto> Editor;
  std::vector<Campo> Campos;  // the tags found, in the order found
};

}  // namespace apit8
