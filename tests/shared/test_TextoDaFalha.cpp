// What a failure answers and what the log keeps of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/db/Connection.h"
#include "platform/extension/ModulePath.h"
#include "platform/http/Client.h"
#include "platform/rest/ServerClass.h"
#include "shared/Frame.h"

using namespace apit8;
namespace fs = std::filesystem;

TEST(TextoDaFalha, InternalsStayInTheLog) {
  const fs::path modulo = fs::temp_directory_path() / "apit8-textodafalha-modulo";
  ext::setModuleFile(modulo / "libapiT8.so");
  const std::string arquivo = (modulo / "temp" / "otermo-120-2027.rtf").string();
  const db::EDatabaseEngineError procedimento(
      "arithmetic exception, numeric overflow, or string truncation\r\nInteger divide by zero.\r\n"
      "At procedure 'SPFINANCEIROIDS' line: 25, col: 3",
      db::ErrorScope::Statement, 335544321L);
  const db::EDatabaseEngineError conexao("Unable to complete network request to host \"db.escola\".",
                                         db::ErrorScope::Connection, 335544721L);
  const db::EDatabaseEngineError arquivoDoBanco("I/O error during \"open\" operation for file \"/srv/x.fdb\"",
                                                db::ErrorScope::Connection, 335544344L);
  const db::EDatabaseEngineError chave("violation of PRIMARY or UNIQUE KEY constraint \"PK_X\" on table \"X\"",
                                       db::ErrorScope::Statement, 335544665L);
  const db::EDatabaseEngineError daEscola("exception 1\r\nEX_BLOQUEIO\r\nregistro bloqueado\r\n"
                                          "At trigger 'DIARIODETAREFAS_BLOQUEIO' line: 1, col: 7",
                                          db::ErrorScope::Statement, 335544517L);
  const Refusal comRotulo(std::string("aluno 102: ") + daEscola.what());
  const http::Error tempo(http::Error::Cause::Timeout, "https", "sms.example", 443, "Timeout");
  const std::runtime_error sms(std::string("O serviço de SMS não respondeu: ") + tempo.what());
  const Refusal recusa("O aluno 101 não tem contratante no ano 2027");
  const db::EDatabaseError validacao("'x' is not a valid integer value");
  const std::runtime_error caminho(arquivo + " não encontrado!");
  const rest::InvalidBody corpo("Corpo JSON inválido: a leitura parou no byte 9 (em '4111')",
                                "Corpo JSON inválido: a leitura parou no byte 9");
  struct Case {
    const char* nome;
    const std::exception& falha;
    std::string resposta, log;
  } cases[] = {
      {"a procedure and its line", procedimento, "Erro no banco de dados da escola.", procedimento.what()},
      {"the database's server", conexao, "Erro no banco de dados da escola.", conexao.what()},
      {"the database's file", arquivoDoBanco, "Erro no banco de dados da escola.", arquivoDoBanco.what()},
      {"a key the database names", chave, chave.what(), chave.what()},
      {"the school's own exception", daEscola, "exception 1\r\nEX_BLOQUEIO\r\nregistro bloqueado", daEscola.what()},
      {"the school's own exception in the operation's words", comRotulo,
       "aluno 102: exception 1\r\nEX_BLOQUEIO\r\nregistro bloqueado", comRotulo.what()},
      {"an outside time-out", tempo, "O serviço externo não respondeu.", tempo.what()},
      {"the service's words before it", sms, "O serviço de SMS não respondeu.", sms.what()},
      {"a refusal", recusa, recusa.what(), recusa.what()},
      {"the runner's validation", validacao, validacao.what(), validacao.what()},
      {"a path in the module folder", caminho, "temp/otermo-120-2027.rtf não encontrado!", caminho.what()},
      {"an unreadable body", corpo, corpo.what(), "Corpo JSON inválido: a leitura parou no byte 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    const TextoDaFalha t = textoDaFalha(c.falha);
    EXPECT_EQ(t.resposta, c.resposta);
    EXPECT_EQ(t.log, c.log);
  }
}
