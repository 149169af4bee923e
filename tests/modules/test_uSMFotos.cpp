// The photos of TSM through real HTTP: getFoto re-encodes a photo of the module's folder,
// getFoto2 hands out the bytes of a photo of the data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SMTestSupport.h"
#include "platform/format/Base64.h"
#include "platform/image/Jpeg.h"
#include "platform/json/Json.h"

using namespace apit8::testing;
using apit8::testing::sm::EscolaSM;
namespace fs = std::filesystem;
namespace image = apit8::image;
namespace json = apit8::json;

namespace {

// A gradient of w x h pixels at quality 75.
std::string jpeg(unsigned w, unsigned h) {
  image::Picture p{.width = w, .height = h, .components = 3};
  p.samples.resize(static_cast<std::size_t>(w) * h * 3);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      unsigned char* s = &p.samples[(static_cast<std::size_t>(y) * w + x) * 3];
      s[0] = static_cast<unsigned char>(x * 255 / (w - 1));
      s[1] = static_cast<unsigned char>(y * 255 / (h - 1));
      s[2] = 90;
    }
  return image::encodeJpeg(p, 75);
}

void gravar(const fs::path& arquivo, const std::string& bytes) {
  fs::create_directories(arquivo.parent_path());
  std::ofstream(arquivo, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

TEST(TSMFotos, GetFotoAnswersThePhotoCompressedAgain) {
  EscolaSM escola;
  const std::string original = jpeg(40, 30);
  gravar(escola.folder() / "fotoAluno" / "15.jpg", original);
  HttpResult r = escola.get("getFoto/Aluno/15");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value o = json::parse(r.body);
  ASSERT_TRUE(o.isObject() && o.find("foto")) << r.body;
  const std::string bytes = apit8::format::Base64Decode(o.find("foto")->asText());
  EXPECT_NE(bytes, original);
  const image::Picture p = image::decodeJpeg(bytes);
  EXPECT_EQ(p.width, 40u);
  EXPECT_EQ(p.height, 30u);
}

TEST(TSMFotos, GetFotoOfAMissingPhotoIs404AndANewTagLeavesItsFolder) {
  EscolaSM escola;
  gravar(escola.folder() / "fotoAluno" / "15.jpg", jpeg(8, 8));
  EXPECT_EQ(escola.get("getFoto/Aluno/16").status, 404);
  EXPECT_EQ(escola.get("getFoto/Novo/1").status, 404);
  EXPECT_TRUE(fs::is_directory(escola.folder() / "fotoNovo"));
  // The tag is the folder's name as it is written: "foto" in lower case, the tag's own case.
  EXPECT_EQ(escola.get("getFoto/aluno/15").status, 404);
}

TEST(TSMFotos, NamesThatAreNoSinglePathComponentOrTagNamesNoPhotoAndMakeNoFolder) {
  EscolaSM escola;
  gravar(escola.folder() / "fotoAluno" / "15.jpg", jpeg(8, 8));
  gravar(escola.folder() / "segredo.jpg", jpeg(8, 8));
  gravar(escola.dados() / "FotoAluno" / "15.jpg", jpeg(8, 8));
  gravar(escola.dados() / "segredo.jpg", jpeg(8, 8));
  const std::vector<std::string> caminhos = {
      "Aluno/..%2F..%2Fsegredo", "Aluno/..%5Csegredo", "Aluno/..", "Aluno/c%3Asegredo",
      "..%2FfotoAluno/15",       "Al%2Fu/15",          "A:b/15",   "..%2F..%2Fx/1",
      "Al%20uno/15",             "Alu.no/15",          "%C3%A9/15", std::string(33, 'a') + "/15",
  };
  auto pastas = [&] {
    int n = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(escola.folder())) n += e.is_directory() ? 1 : 0;
    return n;
  };
  const int antes = pastas();
  for (const std::string& c : caminhos) {
    EXPECT_EQ(escola.get("getFoto/" + c).status, 404) << c;
    EXPECT_EQ(escola.get("getFoto2/" + c).status, 404) << c;
  }
  EXPECT_EQ(pastas(), antes);
  // A link out of the folder is not followed either.
  fs::create_symlink(escola.folder() / "segredo.jpg", escola.folder() / "fotoAluno" / "link.jpg");
  EXPECT_EQ(escola.get("getFoto/Aluno/link").status, 404);
  // The longest tag is accepted.
  EXPECT_EQ(escola.get("getFoto/" + std::string(32, 'a') + "/1").status, 404);
  EXPECT_TRUE(fs::is_directory(escola.folder() / ("foto" + std::string(32, 'a'))));
}

TEST(TSMFotos, GetFotoOfAFileThatIsNoJpegIs400AndLogged) {
  EscolaSM escola;
  gravar(escola.folder() / "fotoAluno" / "15.jpg", "not a picture");
  HttpResult r = escola.get("getFoto/Aluno/15");
  EXPECT_EQ(r.status, 400);
  const json::Value o = json::parse(r.body);
  ASSERT_TRUE(o.isObject()) << r.body;
  EXPECT_NE(o.find("message")->asText().find("15.jpg"), std::string::npos) << r.body;
  EXPECT_NE(escola.logText().find("15.jpg"), std::string::npos);
}

TEST(TSMFotos, GetFoto2AnswersTheBytesOfThePhotoInTheDataFolder) {
  EscolaSM escola;
  const std::string original = jpeg(12, 10);
  gravar(escola.dados() / "FotoAluno" / "15.jpg", original);
  gravar(escola.folder() / "fotoAluno" / "16.jpg", original);
  HttpResult r = escola.get("getFoto2/Aluno/15");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, original);
  // Each operation reads its own folder.
  EXPECT_EQ(escola.get("getFoto2/Aluno/16").status, 404);
  EXPECT_EQ(escola.get("getFoto/Aluno/15").status, 404);
  EXPECT_FALSE(fs::exists(escola.dados() / "FotoNovo"));
  EXPECT_EQ(escola.get("getFoto2/Novo/1").status, 404);
  EXPECT_FALSE(fs::exists(escola.dados() / "FotoNovo"));
}
