// The students' app module TsmAlunoApp through real HTTP: apit8-host loads the module library,
// which reads a fresh copy of the school fixture database and a photo folder of the test's own.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "host/ModuleHost.h"
#include "platform/db/DbTestSupport.h"
#include "platform/format/Base64.h"
#include "platform/json/Json.h"

using namespace apit8::testing;
using namespace apit8::db::testing;
namespace fs = std::filesystem;
namespace json = apit8::json;

namespace {

const Credentials kUser{"app", "pw"};
const std::string kDados = "/datasnap/rest/TsmAlunoApp/Dados";

// ---------------------------------------------------------------------------------------------
// Pictures: a small JPEG made here, and what libjpeg reads back from an answer.

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

extern "C" void jumpOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

enum class Colours { Rgb, Grey };

// A gradient of w x h pixels compressed at `quality`.
std::string makeJpeg(unsigned w, unsigned h, int quality, Colours colours = Colours::Rgb) {
  const int n = colours == Colours::Rgb ? 3 : 1;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * n);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(static_cast<std::size_t>(y) * w + x) * n];
      p[0] = static_cast<unsigned char>(x * 255 / (w - 1));
      if (n == 1) continue;
      p[1] = static_cast<unsigned char>(y * 255 / (h - 1));
      p[2] = static_cast<unsigned char>((x + y) * 127 / (w + h));
    }
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = n;
  c.in_color_space = n == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    JSAMPROW row = &rgb[static_cast<std::size_t>(c.next_scanline) * w * n];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<char*>(out), size);
  std::free(out);
  return bytes;
}

struct Decoded {
  bool ok = false;
  unsigned width = 0, height = 0;
  int components = 0;       // in the file
  bool quality100 = false;  // every quantisation step of every table in use is 1
  std::vector<unsigned char> rgb;
};

Decoded decodeJpeg(const std::string& bytes) {
  Decoded d;
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.manager);
  err.manager.error_exit = jumpOnError;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    d.ok = false;
    return d;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  d.components = info.num_components;
  d.quality100 = true;
  for (int ci = 0; ci < info.num_components; ++ci) {
    const JQUANT_TBL* table = info.quant_tbl_ptrs[info.comp_info[ci].quant_tbl_no];
    for (int k = 0; k < DCTSIZE2; ++k)
      if (!table || table->quantval[k] != 1) d.quality100 = false;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  d.width = info.output_width;
  d.height = info.output_height;
  d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &d.rgb[static_cast<std::size_t>(info.output_scanline) * d.width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  d.ok = true;
  return d;
}

int largestDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  int most = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// ---------------------------------------------------------------------------------------------
// The school: one builder per kind of record.

class School {
 public:
  explicit School(const std::string& name = "alunoapp") : db_(Road::Embedded, name) {}

  const apit8::db::ConnectionParams& params() const { return db_.params(); }
  const std::string& path() const { return db_.path(); }

  void clientType(const std::string& valor) { exec("update conf set valor = '" + valor + "' where id = 1"); }
  void course(int id, const std::string& codigo, const std::string& descricao,
              std::optional<int> grupo = std::nullopt) {
    exec("insert into curso (id, codigo, descricao, id_grupodocurso) values (" + std::to_string(id) + ", '" +
         codigo + "', '" + descricao + "', " + (grupo ? std::to_string(*grupo) : "null") + ")");
  }
  void courseGroup(int id, const std::string& codigo, const std::string& descricao) {
    exec("insert into grupodocurso (id, codigo, descricao) values (" + std::to_string(id) + ", '" + codigo +
         "', '" + descricao + "')");
  }
  struct Student {
    int codigo;
    bool concluded = false;  // anoconclusao
    bool graduated = false;  // datacolacaodegrau
  };
  void student(const Student& s) {
    exec("insert into aluno (codigo, descricao, anoconclusao, datacolacaodegrau) values (" +
         std::to_string(s.codigo) + ", 'Aluno " + std::to_string(s.codigo) + "', " +
         (s.concluded ? "'2020'" : "null") + ", " + (s.graduated ? "date '2020-12-15'" : "null") + ")");
  }
  void enrol(int codigo, const std::string& ano, int idCurso, bool withdrawn = false) {
    exec("insert into alunoletivo (codigo, ano, id_curso, turma, dtafastamento) values (" +
         std::to_string(codigo) + ", '" + ano + "', " + std::to_string(idCurso) + ", 'U', " +
         (withdrawn ? "date '2021-03-01'" : "null") + ")");
  }
  // A reason of a pedagogical block; bd as SQL literal ("'D'", "null").
  void blockReason(int id, const std::string& bd) {
    exec("insert into motivobloqueiopedagogico (id, descricao, bd) values (" + std::to_string(id) +
         ", 'Motivo " + std::to_string(id) + "', " + bd + ")");
  }
  void block(int id, int matricula, int motivo) {
    exec("insert into bloqueiopedagogico (id, matricula, id_motivobloqueiopedagogico) values (" +
         std::to_string(id) + ", " + std::to_string(matricula) + ", " + std::to_string(motivo) + ")");
  }
  void renewal(int codigo, int rretorno) {
    exec("insert into fx_sprenovado (codigo, rretorno) values (" + std::to_string(codigo) + ", " +
         std::to_string(rretorno) + ")");
  }
  void document(int codigo, const std::string& descricao) {
    exec("insert into documento (codigo, descricao) values (" + std::to_string(codigo) + ", '" + descricao + "')");
  }
  void pending(int matricula, int documento) {
    exec("insert into alunodocumento (matricula, documento) values (" + std::to_string(matricula) + ", " +
         std::to_string(documento) + ")");
  }

 private:
  void exec(const std::string& sql) { execOutside(db_.params(), sql); }
  FreshDatabase db_;
};

// The module in a host of its own, its photo site folder beside it ("<site>/FotoAluno").
class AlunoAppHost {
 public:
  // `sitePrefix`/`siteSuffix` are written around the site folder in apiT8.ini.
  AlunoAppHost(const School& school, const std::string& sitePrefix = {}, const std::string& siteSuffix = {})
      : host_({.library = productionModuleLibrary(),
               .deployIni = deployWithAccount(kUser.user, kUser.password) + "[Database]\nUser=SYSDBA\n",
               .apiIni = {},
               .start = false}) {
    site_ = host_.folder() / "site";
    fs::create_directories(site_ / "FotoAluno");
    writeFile(host_.folder() / "apiT8.ini", "[DADOS]\nServer=\nDatabase=" + school.path() +
                                                "\nLocalApiT8=" + sitePrefix + site_.string() + siteSuffix + "\n");
    host_.start();
  }

  fs::path photo(const std::string& name) const { return site_ / "FotoAluno" / name; }
  const fs::path& site() const { return site_; }
  const fs::path& folder() const { return host_.folder(); }

  HttpResult post(const std::string& body) const { return host_.request("POST", kDados, body, kUser); }

  // The answer array of a call that must succeed.
  json::Value dados(const std::string& body) const {
    HttpResult r = post(body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json; charset=utf-8");
    return json::parse(r.body);
  }

 private:
  ModuleHost host_;
  fs::path site_;
};

std::string text(const json::Value& o, const char* key) {
  const json::Value* v = o.find(key);
  if (!v) return "<missing>";
  if (v->isNull()) return "<null>";
  return v->asText();
}

std::vector<std::string> keys(const json::Value& o) {
  std::vector<std::string> k;
  for (const auto& m : o.members()) k.push_back(m.name);
  return k;
}

const std::string kYear = "2024";

}  // namespace

// ---------------------------------------------------------------------------------------------

TEST(AlunoApp, AStudentWithoutPhotoOrDocumentsGetsCourseDataNullPhotoAndAnEmptyList) {
  School school;
  school.clientType("2");
  school.courseGroup(5, "EM", "Ensino Médio");
  school.course(31, "1EM", "Primeira série", 5);
  school.student({.codigo = 7});
  school.enrol(7, kYear, 31);
  AlunoAppHost host(school);

  HttpResult r = host.post(R"([{"codigo":"7"}])");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            R"([{"codigo":"7","curso":"EM","dcurso":"Ensino M\u00E9dio","turma":"1EM",)"
            R"("dturma":"Primeira s\u00E9rie","bloq":"N","cursoId":"31","foto":null,)"
            R"("documento":{"totalCount":0,"data":[]}}])");
}

TEST(AlunoApp, TwoStudentsAnswerInRequestOrderWithTheirDocumentsAndTheLatestEnrolment) {
  School school;
  school.clientType("3");
  school.course(1, "C1", "Curso antigo");
  school.course(2, "C2", "Curso atual");  // no course group
  school.student({.codigo = 20});
  school.student({.codigo = 10});
  school.enrol(20, "2019", 1);
  school.enrol(20, kYear, 2);
  school.enrol(20, "2021", 1);
  school.document(1, "certidão de nascimento");
  school.document(2, "Histórico escolar");
  school.document(3, "CERTIDÃO DE NASCIMENTO");  // the same text in upper case: listed once
  school.document(4, "Atestado");
  school.pending(20, 1);
  school.pending(20, 2);
  school.pending(20, 3);
  school.pending(10, 4);  // student 10 has no enrolment
  AlunoAppHost host(school);

  json::Value a = host.dados(R"([{"codigo":20},{"codigo":"10"}])");
  ASSERT_EQ(a.size(), 2u);
  const json::Value& first = a[0];
  EXPECT_EQ(keys(first), (std::vector<std::string>{"codigo", "curso", "dcurso", "turma", "dturma", "bloq",
                                                   "cursoId", "foto", "documento"}));
  EXPECT_EQ(text(first, "codigo"), "20");
  EXPECT_TRUE(first.find("codigo")->isString());
  EXPECT_EQ(text(first, "curso"), "<null>");
  EXPECT_EQ(text(first, "dcurso"), "<null>");
  EXPECT_EQ(text(first, "turma"), "C2");
  EXPECT_EQ(text(first, "dturma"), "Curso atual");
  EXPECT_EQ(text(first, "cursoId"), "2");
  EXPECT_EQ(json::writePlain(*first.find("documento")),
            R"({"totalCount":2,"data":[{"descricao":"CERTIDÃO DE NASCIMENTO"},{"descricao":"HISTÓRICO ESCOLAR"}]})");

  const json::Value& second = a[1];
  EXPECT_EQ(text(second, "codigo"), "10");
  for (const char* k : {"curso", "dcurso", "turma", "dturma", "bloq", "cursoId", "foto"})
    EXPECT_EQ(text(second, k), "<null>") << k;
  EXPECT_EQ(json::writePlain(*second.find("documento")),
            R"({"totalCount":1,"data":[{"descricao":"ATESTADO"}]})");
}

TEST(AlunoApp, ASchoolThatWorksBySchoolYearAnswersEveryCourseFieldAsNull) {
  School school;  // the fixture's client type is 1
  school.course(31, "1EM", "Primeira série");
  school.student({.codigo = 7});
  school.enrol(7, kYear, 31);
  school.document(1, "RG");
  school.pending(7, 1);
  AlunoAppHost host(school);

  json::Value a = host.dados(R"([{"codigo":"7"}])");
  ASSERT_EQ(a.size(), 1u);
  for (const char* k : {"curso", "dcurso", "turma", "dturma", "bloq", "cursoId"})
    EXPECT_EQ(text(a[0], k), "<null>") << k;
  EXPECT_EQ(a[0].find("documento")->find("totalCount")->asText(), "1");
}

TEST(AlunoApp, TheBlockFlagFollowsTheNewestBlockThenRenewalConclusionGraduationAndWithdrawal) {
  struct Case {
    const char* name;
    int codigo;
    std::optional<std::string> reason;  // bd of the newest block's reason; nullopt: no block
    int rretorno;
    bool concluded, graduated, withdrawn;
    const char* bloq;
  };
  const Case cases[] = {
      {"reason B blocks", 101, "'B'", 0, false, false, false, "S"},
      {"reason empty blocks", 102, "''", 0, false, false, false, "S"},
      {"reason D, all set, not renewed", 103, "'D'", 1, true, true, true, "S"},
      {"reason D, no withdrawal", 104, "'D'", 1, true, true, false, "N"},
      {"reason NULL, all set", 105, "null", -1, true, true, true, "S"},
      {"no block, renewed (0)", 106, std::nullopt, 0, true, true, true, "N"},
      {"no block, not concluded", 107, std::nullopt, 1, false, true, true, "N"},
      {"no block, not graduated", 108, std::nullopt, 1, true, false, true, "N"},
      {"no block, all set", 109, std::nullopt, 1, true, true, true, "S"},
  };
  School school;
  school.clientType("2");
  school.course(1, "C1", "Curso");
  int reasonId = 0, blockId = 0;
  for (const Case& c : cases) {
    school.student({.codigo = c.codigo, .concluded = c.concluded, .graduated = c.graduated});
    school.enrol(c.codigo, kYear, 1, c.withdrawn);
    if (c.rretorno != 0) school.renewal(c.codigo, c.rretorno);
    if (c.reason) {
      school.blockReason(++reasonId, *c.reason);
      school.block(++blockId, c.codigo, reasonId);
    }
  }
  // Student 110: an older block would block, the newest (reason "D") does not; renewed.
  school.student({.codigo = 110});
  school.enrol(110, kYear, 1);
  school.blockReason(++reasonId, "'B'");
  school.block(500, 110, reasonId);
  school.blockReason(++reasonId, "'D'");
  school.block(501, 110, reasonId);

  AlunoAppHost host(school);
  std::string body = "[";
  for (const Case& c : cases) body += "{\"codigo\":" + std::to_string(c.codigo) + "},";
  body += "{\"codigo\":110}]";
  json::Value a = host.dados(body);
  ASSERT_EQ(a.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(text(a[i], "codigo"), std::to_string(cases[i].codigo));
    EXPECT_EQ(text(a[i], "bloq"), cases[i].bloq) << cases[i].name;
  }
  EXPECT_EQ(text(a[std::size(cases)], "bloq"), "N") << "the newest block counts";
}

TEST(AlunoApp, APhotoIsAnsweredAsTheFileCompressedAgainAtQuality100) {
  School school;
  school.student({.codigo = 7});
  school.student({.codigo = 8});
  // The setting written with blanks around it still finds the folder.
  AlunoAppHost host(school, "  ", " \t");
  const std::string original = makeJpeg(40, 24, 50);
  writeFile(host.photo("7.jpg"), original);

  json::Value a = host.dados(R"([{"codigo":"7"},{"codigo":"8"}])");
  ASSERT_EQ(a.size(), 2u);
  ASSERT_TRUE(a[0].find("foto")->isString());
  const std::string foto = a[0].find("foto")->stringValue();
  EXPECT_NE(foto, apit8::format::Base64Encode(original)) << "the file's own bytes";
  EXPECT_EQ(apit8::format::Base64Encode(apit8::format::Base64Decode(foto)), foto) << "no canonical Base64";

  Decoded answered = decodeJpeg(apit8::format::Base64Decode(foto));
  Decoded file = decodeJpeg(original);
  ASSERT_TRUE(answered.ok);
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(answered.width, 40u);
  EXPECT_EQ(answered.height, 24u);
  EXPECT_TRUE(answered.quality100);
  EXPECT_FALSE(file.quality100);
  EXPECT_LE(largestDifference(answered.rgb, file.rgb), 6) << "the same picture";

  EXPECT_TRUE(a[1].find("foto")->isNull());
}

TEST(AlunoApp, AGreyPhotoStaysGrey) {
  School school;
  AlunoAppHost host(school);
  const std::string original = makeJpeg(16, 16, 60, Colours::Grey);
  writeFile(host.photo("4.jpg"), original);

  json::Value a = host.dados(R"([{"codigo":"4"}])");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_TRUE(a[0].find("foto")->isString());
  Decoded answered = decodeJpeg(apit8::format::Base64Decode(a[0].find("foto")->stringValue()));
  ASSERT_TRUE(answered.ok);
  EXPECT_EQ(answered.components, 1);
  EXPECT_TRUE(answered.quality100);
  EXPECT_LE(largestDifference(answered.rgb, decodeJpeg(original).rgb), 6);
}

TEST(AlunoApp, ThePhotoIsLookedUpByTheCodeAsSent) {
  School school;
  AlunoAppHost host(school);
  writeFile(host.photo("007.jpg"), makeJpeg(8, 8, 80));

  json::Value a = host.dados(R"([{"codigo":"007"},{"codigo":"7"}])");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(text(a[0], "codigo"), "007");
  EXPECT_TRUE(a[0].find("foto")->isString());
  EXPECT_TRUE(a[1].find("foto")->isNull());
}

TEST(AlunoApp, APhotoLinkThatLeadsOutOfThePhotoFolderIsNotRead) {
  School school;
  AlunoAppHost host(school);
  const fs::path outside = host.site() / "segredo.jpg";
  writeFile(outside, makeJpeg(8, 8, 80));
  fs::create_symlink(outside, host.photo("9.jpg"));
  fs::create_directory(host.photo("10.jpg"));  // a folder is no photo

  json::Value a = host.dados(R"([{"codigo":9},{"codigo":10}])");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_TRUE(a[0].find("foto")->isNull());
  EXPECT_TRUE(a[1].find("foto")->isNull());
  std::ifstream log(host.folder() / "log.log", std::ios::binary);
  std::string logText((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(logText.find("Foto do aluno 9 fora da pasta de fotos"), std::string::npos) << logText;
}

TEST(AlunoApp, AnEmptyBodyArrayAnswersAnEmptyArray) {
  School school;
  AlunoAppHost host(school);
  HttpResult r = host.post("[]");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]");
}

TEST(AlunoApp, BadRequestsAndUnreadablePhotosFailTheCallWithTheRestLayersAnswer) {
  struct Case {
    const char* name;
    std::string body;
    const char* message;  // part of the "error" text
  };
  const Case cases[] = {
      {"body is an object", R"({"codigo":"1"})", "must be a JSON array"},
      {"element is a number", R"([{"codigo":"1"},5])", "Element 2 of the body is not a JSON object"},
      {"no codigo", R"([{"Codigo":"1"}])", "has no \"codigo\""},
      {"codigo is text", R"([{"codigo":"abc"}])", "'abc' is not a valid integer value"},
      {"codigo is a path", R"([{"codigo":"1/../../x"}])", "is not a valid integer value"},
      {"codigo has a blank", R"([{"codigo":"1 "}])", "is not a valid integer value"},
      {"codigo is null", R"([{"codigo":null}])", "is not a valid integer value"},
      {"codigo is too large", R"([{"codigo":"2147483648"}])", "is not a valid integer value"},
      {"codigo is a fraction", R"([{"codigo":1.5}])", "is not a valid integer value"},
      {"photo is no JPEG", R"([{"codigo":"1"},{"codigo":"66"}])", "is no JPEG picture that can be read"},
  };
  School school;
  AlunoAppHost host(school);
  writeFile(host.photo("66.jpg"), "not a picture at all");
  for (const Case& c : cases) {
    HttpResult r = host.post(c.body);
    EXPECT_EQ(r.status, 500) << c.name << ": " << r.body;
    json::Value e = json::parse(r.body);
    ASSERT_TRUE(e.isObject()) << c.name;
    EXPECT_NE(text(e, "error").find(c.message), std::string::npos) << c.name << ": " << r.body;
  }
  EXPECT_EQ(host.post(R"([{"codigo":"-5"}])").status, 200) << "a negative code is a whole number";
}

TEST(AlunoApp, ATruncatedPhotoIsUnreadable) {
  School school;
  AlunoAppHost host(school);
  const std::string whole = makeJpeg(64, 64, 90);
  writeFile(host.photo("3.jpg"), whole.substr(0, whole.size() / 2));
  HttpResult r = host.post(R"([{"codigo":3}])");
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_NE(r.body.find("is no JPEG picture"), std::string::npos) << r.body;
}
