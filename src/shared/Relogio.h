// The service's clock, in the school's time zone. Every date and time the service stamps, answers,
// sends or compares is read here: the operations whose answers depend on the day bind "today" from
// here, never taking it from the database server's clock. The zone is deploy.ini [Clock]
// TimeZone, put in force for the whole process when the module starts (usarZonaDaEscola), so the
// host's local time, the embedded database engine's CURRENT_TIMESTAMP and CURRENT_DATE, the log's
// lines and the documents' dates are all the school's, whatever zone the machine runs in. The
// test module pins the day so that tests of those answers do not depend on when they run.
#pragma once

#include <optional>
#include <string>

#include "platform/format/FormatSettings.h"

namespace apit8::relogio {

// The zone a deployment that names none runs in.
inline constexpr const char* kZonaPadrao = "America/Sao_Paulo";

// Puts the school's zone (deploy.ini [Clock] TimeZone) in force for the process: its local time
// becomes the school's. Called once when the module starts, before any other thread reads the
// time and before the database engine loads. A name that is no zone of this machine leaves the
// default zone in force; the text returned then says so, for the log ("" when all is well).
std::string usarZonaDaEscola();

// A Firebird server's CURRENT_TIMESTAMP and CURRENT_DATE are its own clock's. From this call on,
// the first attachment of the process to each database of a server reads the server's time; when
// it is more than kFolgaDoServidor apart from the school's time here, the log says once, with
// both times, what the operator must set.
void conferirServidores();
inline constexpr int kFolgaDoServidor = 5 * 60;  // seconds

// The IANA name of the zone in force ("America/Sao_Paulo").
std::string zona();

// Whether the name is a time zone of this machine's zone database ("America/Sao_Paulo" is,
// "Mars/Olympus", "../etc/passwd" and "" are not).
bool zonaConhecida(const std::string& nome);

// Today's date (no time part) in the school's zone, or the pinned day.
format::TDateTime hoje();

// Pins the day that hoje() gives for the whole process (nullopt: the clock's date again). Only the
// test module's classes call it.
void fixarHoje(std::optional<format::TDateTime> dia);

// The current date and time in the school's zone, or the pinned moment (which then also gives
// hoje()). A pinned day without a pinned moment keeps the clock's time of day.
format::TDateTime agora();

// Pins the moment that agora() gives (nullopt: the clock again). Only the test module's classes
// call it.
void fixarAgora(std::optional<format::TDateTime> momento);

}  // namespace apit8::relogio
