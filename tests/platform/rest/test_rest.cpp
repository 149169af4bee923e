/*
 * Checks the text helpers of the HTTP layer and the password hashes with fixed inputs: reason
 * phrases reduced to plain ASCII, strict and lenient percent decoding, query pairs, and hashes
 * that are made, verified and refused.
 */
#include <gtest/gtest.h>

#include "platform/rest/Http.h"
#include "platform/rest/PasswordHash.h"

using namespace apit8::rest;

// A run of line breaks becomes one space, and none is left at the end. A truncated sequence costs
// one question mark, as with f0 9f 98 before the c, while ff fe gives two because neither byte can
// begin a character.
TEST(ReasonPhrase, AsciiOnlyWithoutControlCharacters) {
  struct Case {
    // A std::string, because the case with an embedded NUL would end early as a C string.
    std::string in;
    std::string out;
  } cases[] = {
      {"Aluno não encontrado", "Aluno nao encontrado"},
      {"Ação inválida: ÇÃÕÉÍÓÚÜ àâêôû", "Acao invalida: CAOEIOUU aaeou"},
      {"linha 1\r\nlinha 2", "linha 1 linha 2"},
      {"x\r\nSet-Cookie: a=b", "x Set-Cookie: a=b"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"€ 10 — ok", "? 10 ? ok"},
      {"fim com quebra\n", "fim com quebra"},
      {"\xff\xfe", "??"},
      // A byte that begins no character stands for itself alone: what follows it is kept.
      {"Jo\xe3o.rtf nao encontrado!", "Jo?o.rtf nao encontrado!"},
      {"a\xc3\xa7\xe3\xa7" "b\xf0\x9f\x98" "c", "ac?b?c"},
      // A letter and its combining accent are one character, its base letter.
      {"Conceic\xcc\xa7" "a\xcc\x83" "o", "Conceicao"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeReason(c.in), c.out) << c.in;
  EXPECT_EQ(sanitizeReason(std::string(300, 'x')).size(), 200u);
}

TEST(PercentDecoding, PathsAndQueries) {
  EXPECT_EQ(percentDecode("a%20b%2F%c3%a7").value(), "a b/ç");
  // A plus sign is a space only in form encoding, so the path decoder keeps it.
  EXPECT_EQ(percentDecode("a+b").value(), "a+b");
  for (const char* bad : {"%", "%2", "%zz", "abc%4"}) EXPECT_FALSE(percentDecode(bad)) << bad;
  // Unlike percentDecode, which yields no value for a broken escape, the form decoder keeps the
  // stray % as text.
  EXPECT_EQ(formDecode("a+b%3D%26c%"), "a b=&c%");
  HttpRequest r;
  r.query = "codigo=12&nome=Jo%C3%A3o+Silva&&vazio=&sem";
  auto pairs = r.queryPairs();
  // The empty piece between the two ampersands is dropped, while a name without a value or without
  // an equals sign still counts.
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[1].second, "João Silva");
  EXPECT_EQ(pairs[2].first, "vazio");
  EXPECT_EQ(pairs[3].first, "sem");
}

TEST(PasswordHashes, VerifyAndRefuse) {
  std::string h = hashPassword("s3nh@", 1000);
  EXPECT_EQ(h.rfind("pbkdf2-sha256$1000$", 0), 0u);
  EXPECT_NE(h, hashPassword("s3nh@", 1000));  // fresh salt each time
  EXPECT_TRUE(verifyPassword("s3nh@", h));
  EXPECT_TRUE(verifyPassword("s3nh@", h));  // remembered
  EXPECT_FALSE(verifyPassword("s3nh", h));
  EXPECT_FALSE(verifyPassword("", h));
  // Stored text that is no usable hash has to give false: no scheme, an iteration count that is no
  // number or is zero, empty salt and digest, or another scheme.
  for (const char* bad : {"", "s3nh@", "pbkdf2-sha256$x$a$b", "pbkdf2-sha256$1000$$", "md5$1$a$b",
                          "pbkdf2-sha256$0$AAAA$AAAA"})
    EXPECT_FALSE(verifyPassword("s3nh@", bad)) << bad;
}
