#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/format/Encoding.h"
#include "shared/uCrypto.h"
#include "UtilFixtures.h"

using namespace apit8;

namespace {

// Synthetic alphabets of the shape the stored form needs: U has the 26 capitals in an order of
// its own, the space and 11 signs; U' one character more, with one digit (not the last); L the
// 26 small letters in an order of its own and the ten digits; L' as long as L, with two ASCII
// signs.
const std::string kUpper = " QWERTYUIOPASDFGHJKLZXCVBNM.,;:!?-_()/";
const std::string kUpperCipher = "ÀÁÂÃÄÅÆÇÈÉ7ÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞß«»§¶°±¿";
const std::string kLower = "mnbvcxzlkjhgfdsapoiuytrewq0123456789";
const std::string kLowerCipher = "àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþÿµ¬{}¤";

std::string deployIni() {
  return "[Crypto]\n"
         "UpperPlain=\"" + kUpper + "\"\n"
         "UpperCipher=" + kUpperCipher + "\n"
         "LowerPlain=" + kLower + "\n"
         "LowerCipher=" + kLowerCipher + "\n"
         "RunningKey=256\n"
         "RunningKeyAddend=1\n"
         "Cripto2Key=QWERTYUIOPASDFGHJKLZXCVBNM0123456789 QWERTYUIOPASDFGHJKLZXCVBNM0123456789"
         "ABCDEFGHIJKLMNOPQRSTUV\n";
}

class Crypto : public apit8::testing::TempModuleFolder {
 protected:
  void SetUp() override {
    TempModuleFolder::SetUp();
    writeDeploy(deployIni());
  }
  TCrypto& c = TCrypto::Crypto();
};

std::string cp(const std::string& text, std::size_t i) { return format::CodePointSubstr(text, i, 1); }

}  // namespace

TEST(CryptoSingleton, PublicConstructorRaisesTheAccessorMessage) {
  try {
    TCrypto direct;
    FAIL() << "built an instance";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Para obter uma instância de TCrypto utilize TCrypto.Crypto!");
  }
  EXPECT_EQ(&TCrypto::Crypto(), &TCrypto::Crypto());
}

TEST(CryptoSyntheticAlphabets, HaveTheShapeOfTheStoredForm) {
  EXPECT_EQ(format::CodePointLength(kUpper), 38u);
  EXPECT_EQ(format::CodePointLength(kUpperCipher), 39u);
  EXPECT_EQ(format::CodePointLength(kLower), 36u);
  EXPECT_EQ(format::CodePointLength(kLowerCipher), 36u);
}

// RFC 4648, section 10.
struct Vector {
  std::string plain, encoded;
};
const std::vector<Vector> kRfc4648 = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                      {"foobar", "Zm9vYmFy"}};

TEST_F(Crypto, Base64OfFilesStreamsAndTextsFollowsRfc4648) {
  for (const auto& v : kRfc4648) {
    SCOPED_TRACE(v.plain);
    writeFile("f.bin", v.plain);
    EXPECT_EQ(c.ConvertToBase64(path("f.bin")), v.encoded);
    std::istringstream stream(v.plain);
    EXPECT_EQ(c.ConvertToBase64(stream), v.encoded);
    EXPECT_EQ(c.EncodeString(v.plain), v.encoded);
    EXPECT_EQ(c.DecoderString(v.encoded), v.plain);
  }
}

TEST_F(Crypto, Base64OfABinaryFileIsOneLine) {
  std::string bytes;
  for (int i = 0; i < 256 * 300; ++i) bytes += static_cast<char>(i % 256);
  writeFile("big.bin", bytes);
  const std::string text = c.ConvertToBase64(path("big.bin"));
  EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
}

TEST_F(Crypto, Base64OfAMissingFileOrAFolderIsEmpty) {
  EXPECT_EQ(c.ConvertToBase64(path("nao-existe.pdf")), "");
  EXPECT_EQ(c.ConvertToBase64(folder.string()), "");
}

TEST_F(Crypto, Base64ReadsFilesReadOnly) {
  // A read-only file and a file that another handle holds open are read alike.
  writeFile("ro.bin", "foo");
  ASSERT_EQ(::chmod(path("ro.bin").c_str(), 0444), 0);
  std::ofstream writer(path("held.bin"), std::ios::binary);
  writer << "fooba" << std::flush;
  EXPECT_EQ(c.ConvertToBase64(path("ro.bin")), "Zm9v");
  EXPECT_EQ(c.ConvertToBase64(path("held.bin")), "Zm9vYmE=");
  struct stat st {};
  ASSERT_EQ(::stat(path("ro.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(Crypto, Base64OfAFileThatCannotBeReadRaises) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  writeFile("locked.bin", "foo");
  ASSERT_EQ(::chmod(path("locked.bin").c_str(), 0), 0);
  EXPECT_THROW(c.ConvertToBase64(path("locked.bin")), std::system_error);
  EXPECT_THROW(c.Get_MD5(path("locked.bin")), std::system_error);
}

TEST_F(Crypto, AReadErrorRaisesInsteadOfGivingPartOfTheFile) {
  // Opens, then fails to read at offset 0 (EIO), for every user.
  EXPECT_THROW(c.ConvertToBase64("/proc/self/mem"), std::system_error);
  EXPECT_THROW(c.Get_MD5("/proc/self/mem"), std::system_error);
}

TEST_F(Crypto, Base64OfAStreamStartsAtItsPositionAndLeavesItAtTheEnd) {
  std::stringstream stream("foobar");
  stream.seekg(3);
  EXPECT_EQ(c.ConvertToBase64(stream), "YmFy");
  EXPECT_EQ(stream.tellg(), 6);  // at its end, and can be positioned again
  EXPECT_EQ(c.ConvertToBase64(stream), "");
  stream.seekg(0);
  EXPECT_EQ(c.ConvertToBase64(stream), "Zm9vYmFy");
}

TEST_F(Crypto, TextsAreSevenBitAscii) {
  EXPECT_EQ(c.EncodeString("ação"), c.EncodeString("a??o"));
  EXPECT_EQ(c.DecoderString(c.EncodeString("ação")), "a??o");
  EXPECT_EQ(c.DecoderString("6Q=="), "?");  // the byte 0xE9
}

TEST_F(Crypto, DecoderStringNeverFails) {
  EXPECT_EQ(c.DecoderString("Zm9vYg"), "foo");      // a final group of two is ignored
  EXPECT_EQ(c.DecoderString("Zm9v\r\nYmFy"), "foobar");
  EXPECT_NO_THROW(c.DecoderString("isto não é base64!"));
  EXPECT_EQ(c.DecoderString("===="), "");
}

TEST_F(Crypto, Md5IsLowerCaseHex) {
  // RFC 1321, appendix A.5.
  writeFile("empty.bin", "");
  writeFile("abc.bin", "abc");
  EXPECT_EQ(c.Get_MD5(path("empty.bin")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(c.Get_MD5(path("abc.bin")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(c.StringToMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(c.StringToMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(c.MD5ToString("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(c.StringToMD5("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(c.StringToMD5("é"), c.StringToMD5("?"));
}

TEST_F(Crypto, Md5OfAFileThatAnotherReaderHoldsSucceeds) {
  writeFile("abc.bin", "abc");
  std::ifstream reader(path("abc.bin"), std::ios::binary);
  ASSERT_TRUE(reader);
  EXPECT_EQ(c.Get_MD5(path("abc.bin")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(Crypto, Md5OfAMissingFileRaises) {
  EXPECT_THROW(c.Get_MD5(path("nao-existe")), std::system_error);
  EXPECT_THROW(c.Get_MD5(folder.string()), std::system_error);
}

TEST_F(Crypto, CriptoDecriptoSubstitutesByPosition) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"Q", cp(kUpperCipher, 1)},
      {cp(kUpperCipher, 1), "Q"},
      {"m", cp(kLowerCipher, 0)},
      {cp(kLowerCipher, 0), "m"},
      {"9", cp(kLowerCipher, 35)},
      {"7", cp(kUpper, 10)},        // the shared digit is looked up in the first pair
      {cp(kUpperCipher, 38), ""},   // no partner
      {"a#b", cp(kLowerCipher, 15) + cp(kLowerCipher, 2)},  // "#" stands in no alphabet
      {"", ""},
      {"   ", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(c.CriptoDecripto(k.in), k.out);
  }
}

TEST_F(Crypto, CriptoDecriptoRoundTripsAllButTwoCharacters) {
  // Letters, digits, the space and the signs of U come back.
  const std::string text = "PROFESSORA MARIA (2024): ok, senha_123-x!" + kLower;
  EXPECT_EQ(c.CriptoDecripto(c.CriptoDecripto(text)), text);

  std::vector<std::string> lost;
  for (const std::string* a : {&kUpper, &kUpperCipher, &kLower, &kLowerCipher}) {
    for (std::size_t i = 0; i < format::CodePointLength(*a); ++i) {
      // Between two letters, so that a blank is not trimmed away.
      const std::string ch = cp(*a, i);
      if (c.CriptoDecripto(c.CriptoDecripto("Q" + ch + "Q")) != "Q" + ch + "Q") lost.push_back(ch);
    }
  }
  // The last of U' and the partner in L' of the digit that U' shares with L.
  EXPECT_EQ(lost, (std::vector<std::string>{cp(kUpperCipher, 38), cp(kLowerCipher, 33)}));
}

TEST_F(Crypto, CriptoDecriptoCountsFromTheTrimmedLength) {
  const std::string blank = cp(kUpperCipher, 0);
  // Two leading blanks are processed and the last two characters left off.
  EXPECT_EQ(c.CriptoDecripto("  AB"), blank + blank);
  EXPECT_EQ(c.CriptoDecripto("  ABCD"), blank + blank + c.CriptoDecripto("AB"));
  // Trailing blanks are never processed.
  EXPECT_EQ(c.CriptoDecripto("AB  "), c.CriptoDecripto("AB"));
  EXPECT_EQ(c.CriptoDecripto("A B"), c.CriptoDecripto("A") + blank + c.CriptoDecripto("B"));
}

TEST_F(Crypto, RunningKeyCipher) {
  // Key 256, addend 1: k = 0x0100, 0x4001, 0x0201.
  EXPECT_EQ(c.Criptografa("AAA"), std::string("@\x01") + "C");
  EXPECT_EQ(c.Descriptografa(std::string("@\x01") + "C"), "AAA");

  std::u32string latin1;
  for (char32_t ch = 1; ch < 256; ++ch) latin1 += ch;
  const std::string text = format::U32ToUtf8(latin1) + "Ação";
  const std::string cipher = c.Criptografa(text);
  for (char32_t ch : format::Utf8ToU32(cipher)) EXPECT_LT(ch, 256u);
  EXPECT_EQ(c.Descriptografa(cipher), text);
}

TEST_F(Crypto, Cripto2RoundTripsAndRefusesWhatItCannotRead) {
  // Offset 0 (range 1): 'a' (97) XOR 'Q' (81) = 48.
  EXPECT_EQ(c.Cripto2("C", "a", 1), "0030");
  EXPECT_EQ(c.Cripto2("D", "0030", 0), "a");

  for (const std::string text : {"a", "Senha 123", "ação", "ÿ!~"}) {
    SCOPED_TRACE(text);
    const std::string cipher = c.Cripto2("C", text, 200);
    EXPECT_EQ(cipher.size(), 2 + 2 * format::CodePointLength(text));
    EXPECT_EQ(cipher.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(c.Cripto2("D", cipher, 0), text);
  }
  struct Case {
    std::string action, src;
  };
  for (const Case& k : std::vector<Case>{{"c", "abc"}, {"d", "0030"}, {"X", "abc"}, {"C", ""},
                                          {"D", ""}, {"D", "00"}, {"D", "0G30"}, {"D", "00ZZ"}}) {
    SCOPED_TRACE(k.action + " " + k.src);
    EXPECT_EQ(c.Cripto2(k.action, k.src, 10), "");
  }
}

TEST_F(Crypto, MissingSettingsRaiseAndNameTheKey) {
  writeDeploy("[Crypto]\nUpperPlain=ABC\n");
  try {
    c.CriptoDecripto("abc");
    FAIL() << "no error";
  } catch (const ECryptoSettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("UpperCipher"), std::string::npos) << e.what();
  }
  EXPECT_THROW(c.Criptografa("abc"), ECryptoSettingsError);
  EXPECT_THROW(c.Cripto2("C", "abc", 10), ECryptoSettingsError);
}

TEST_F(Crypto, MalformedSettingsRaise) {
  writeDeploy("[Crypto]\nUpperPlain=ABCA\nUpperCipher=xyzw\nLowerPlain=a\nLowerCipher=b\n"
              "RunningKey=70000\nRunningKeyAddend=1\n");
  EXPECT_THROW(c.CriptoDecripto("abc"), ECryptoSettingsError);  // "A" twice
  EXPECT_THROW(c.Criptografa("abc"), ECryptoSettingsError);     // beyond 16 bits
}
