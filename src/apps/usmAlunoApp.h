// Server module TsmAlunoApp: the students' app. One operation, updateDados, answers the school data
// of one or more students: course and class, the block flag, the photo and the pending documents.
#pragma once

#include <string>

#include "forms/smAlunoApp.h"
#include "platform/json/Json.h"
#include "platform/rest/ServerClass.h"
#include "shared/Frame.h"

namespace apit8 {

class TsmAlunoApp : public frame::Module, public forms::smAlunoApp {
 public:
  TsmAlunoApp();

  // The class as the REST layer serves it: its operations.
  static rest::ServerClass serverClass();

  void ConexaoBeforeConnect(db::Connection& sender);

  // POST "Dados". Data is an array of objects with the key "codigo" (the student code, a whole
  // number). Answers 200 with one object per element, in order: "codigo", "curso", "dcurso",
  // "turma", "dturma", "bloq", "cursoId" (texts, null when the school works by school year or
  // the student has no enrolment), "foto" (the photo "<localApiT8>/FotoAluno/<codigo>.jpg"
  // encoded again as JPEG at quality 100, in Base64; null when there is no such file) and
  // "documento" ({"totalCount": n, "data": [{"descricao": text}, ...]}). A body of another kind,
  // an element without a whole-number "codigo", a photo that is no readable JPEG picture or a
  // failing query fails the whole call (the REST layer's answer); nothing is written.
  Answer updateDados(const json::Value& Data);

 private:
  // State of the running call; every call starts with them empty.
  json::Value jaAluno;  // the answer
  json::Value arr2;     // the body
  json::Value arr;      // the document list being built
  json::Value objeto;   // the current request record
  json::Value joAluno;  // the current answer object
  json::Value jo;       // one document
  json::Value o;        // the document reply of the current student

  void adicionarDados(int codigo);
  void adicionarFoto(const std::string& codigo);
  void adicionarDocumentos(int codigo);
};

}  // namespace apit8
