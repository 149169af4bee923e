// Text encodings and code-point helpers. Text is UTF-8 inside the service; "characters" in lengths,
// cuts and positions are Unicode code points.
#pragma once

#include <string>
#include <string_view>

namespace apit8::format {

bool IsValidUtf8(std::string_view bytes);
std::u32string Utf8ToU32(std::string_view utf8);  // invalid bytes become U+FFFD
std::string U32ToUtf8(std::u32string_view text);
std::string CodePointToUtf8(char32_t cp);
std::size_t CodePointLength(std::string_view utf8);
// Code points [start, start+count) of the text (0-based); clipped to the text.
std::string CodePointSubstr(std::string_view utf8, std::size_t start, std::size_t count = std::string::npos);
// The text in Unicode's composed form (NFC): a letter followed by combining marks becomes the one
// character that holds them where Unicode has it. Invalid bytes become U+FFFD.
std::string ComposedForm(std::string_view utf8);
// A character as a reader can tell it: the character itself, followed by its code ("U+200B") when it
// shows nothing on its own (a control, format, combining or blank character other than the space).
std::string VisibleCharacter(char32_t cp);

// Windows-1252 ("the ANSI code page") and ISO-8859-1 (real Latin-1 bytes).
std::string Cp1252ToUtf8(std::string_view bytes);
std::string Utf8ToCp1252(std::string_view utf8, char replacement = '?');
std::string Latin1ToUtf8(std::string_view bytes);
std::string Utf8ToLatin1(std::string_view utf8, char replacement = '?');
// A file text that may be UTF-8 (with or without a byte-order mark) or Windows-1252.
std::string DecodeFileText(std::string_view bytes);

// Upper and lower case of Latin letters, accented ones included, without the process locale.
std::string UpperCase(std::string_view utf8);
std::string LowerCase(std::string_view utf8);
char32_t UpperCaseChar(char32_t cp);
char32_t LowerCaseChar(char32_t cp);

// Blanks and control characters (<= U+0020) removed at both ends, as the platform's Trim does.
std::string Trim(std::string_view text);
std::string TrimRight(std::string_view text);
std::string TrimLeft(std::string_view text);

}  // namespace apit8::format
