// The document-merge query: the select list that a caller collects from the template's merge
// fields (the `sql` expressions of table editordetexto), wrapped into one fixed statement over the
// pupil, the school, the settings rows 1 and 12, the pupil's school year with its course and fee
// plan, the contracting party, the parents, the guardian and their records.
//
// The statement has the parameter :codigo (the pupil's code), which the caller always binds, and
// :Ano only when an expression of the select list uses it. Its first column is the school's logo
// e.logomarca, followed by the select list's columns.
#pragma once

#include <string>

namespace apit8 {

class TEditorDeTexto {
 public:
  TEditorDeTexto() = default;

  // The merge fields' expressions, joined by ", "; empty after creation.
  const std::string& Select() const { return fSelect; }
  void setSelect(std::string value) { fSelect = std::move(value); }

  // The merge query. With an empty select list it selects the logo alone.
  std::string Script() const;

 private:
  std::string fSelect;
};

}  // namespace apit8
