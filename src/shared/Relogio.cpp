#include "shared/Relogio.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/format/Encoding.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uLog.h"

namespace apit8::relogio {

namespace {

const settings::Declare kSettings{
    {.section = "Clock",
     .key = "TimeZone",
     .byDefault = "America/Sao_Paulo",
     .meaning = "the school's time zone, an IANA name: every date and time the service stamps, answers, sends or "
                "compares is in it, whatever the machine's zone, the embedded database engine's CURRENT_TIMESTAMP "
                "included (read when the module starts; a name that is no zone of the machine: America/Sao_Paulo, "
                "and the log says so). A Firebird server runs in this zone with a synchronised clock"},
};

// The pinned day as its serial number; NaN while nothing is pinned.
std::atomic<double> diaFixado{std::nan("")};
// The pinned moment; NaN while nothing is pinned.
std::atomic<double> momentoFixado{std::nan("")};

std::mutex gZonaMutex;
std::string gZona = kZonaPadrao;

// The folder of the machine's zone database.
std::filesystem::path pastaDasZonas() {
  const char* tzdir = std::getenv("TZDIR");
  return tzdir != nullptr && *tzdir != '\0' ? std::filesystem::path(tzdir) : "/usr/share/zoneinfo";
}

// A zone name is made of parts of letters, digits, "_", "-" and "+", joined by "/": nothing that
// climbs out of the zone database or names a file elsewhere.
bool nomeDeZona(const std::string& nome) {
  if (nome.empty() || nome.size() > 64 || nome.front() == '/' || nome.back() == '/') return false;
  std::size_t parte = 0;
  for (char c : nome) {
    if (c == '/') {
      if (parte == 0) return false;
      parte = 0;
      continue;
    }
    const bool letra = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letra && c != '_' && c != '-' && c != '+') return false;
    if (parte == 0 && (c == '-' || c == '+')) return false;
    ++parte;
  }
  return true;
}

std::mutex gServidoresMutex;
std::set<std::string> gServidoresConferidos;  // server, port and database, once each

std::string momento(format::TDateTime t) { return format::FormatDateTime("dd/mm/yyyy hh:nn:ss", t); }

void conferirServidor(db::Connection& conexao) {
  const db::ConnectionParams& p = conexao.params();
  if (p.driver != db::Driver::Firebird || format::Trim(p.server).empty()) return;  // the embedded engine is ours
  {
    std::lock_guard lock(gServidoresMutex);
    if (!gServidoresConferidos.insert(p.server + "/" + std::to_string(p.port) + ":" + p.database).second) return;
  }
  format::TDateTime doServidor = 0;
  try {
    db::Query q("QryRelogioDoServidor", &conexao, "select current_timestamp from rdb$database");
    q.open();
    doServidor = q.field(0).asDateTime();
    q.close();
  } catch (const db::EDatabaseError&) {
    return;  // the error hook has it; the caller's statement meets the failure itself
  }
  const format::TDateTime aqui = format::Now();
  const long long segundos = std::llround((doServidor - aqui) * 86400.0);
  if (std::llabs(segundos) <= kFolgaDoServidor) return;
  const std::string zonaDaEscola = zona();
  TLog::Log().Add("Firebird server " + p.server + " (database " + p.database + "): its clock reads " +
                      momento(doServidor) + " while the school's time here (" + zonaDaEscola + ") is " + momento(aqui) +
                      ", " + std::to_string((std::llabs(segundos) + 30) / 60) + " minutes " +
                      (segundos > 0 ? "ahead" : "behind") +
                      "; the dates its statements stamp (CURRENT_TIMESTAMP, CURRENT_DATE) are the server's: run the "
                      "database server in the school's zone (TZ=" +
                      zonaDaEscola + ") with its clock synchronised (NTP)",
                  true);
}

}  // namespace

void conferirServidores() { db::setOnAttach(conferirServidor); }

bool zonaConhecida(const std::string& nome) {
  if (!nomeDeZona(nome)) return false;
  std::ifstream arquivo(pastaDasZonas() / nome, std::ios::binary);
  char magica[4] = {};
  return arquivo.read(magica, sizeof magica) && std::string(magica, sizeof magica) == "TZif";
}

std::string usarZonaDaEscola() {
  const std::string lida = format::Trim(DeploySettings::instance().read("Clock", "TimeZone", kZonaPadrao));
  std::string zona = lida.empty() ? std::string(kZonaPadrao) : lida;
  std::string aviso;
  if (!zonaConhecida(zona)) {
    aviso = "deploy.ini [Clock] TimeZone \"" + zona + "\" names no time zone of this machine (" +
            pastaDasZonas().string() + "); the service runs in " + kZonaPadrao;
    zona = kZonaPadrao;
    if (!zonaConhecida(zona))
      aviso += ", which this machine's zone database lacks too: install tzdata, or local times are UTC";
  }
  ::setenv("TZ", zona.c_str(), 1);
  ::tzset();
  std::lock_guard lock(gZonaMutex);
  gZona = zona;
  return aviso;
}

std::string zona() {
  std::lock_guard lock(gZonaMutex);
  return gZona;
}

format::TDateTime hoje() {
  const double momento = momentoFixado.load(std::memory_order_relaxed);
  if (!std::isnan(momento)) return std::trunc(momento);
  const double dia = diaFixado.load(std::memory_order_relaxed);
  return std::isnan(dia) ? format::Today() : dia;
}

format::TDateTime agora() {
  const double momento = momentoFixado.load(std::memory_order_relaxed);
  if (!std::isnan(momento)) return momento;
  const double dia = diaFixado.load(std::memory_order_relaxed);
  const format::TDateTime now = format::Now();
  return std::isnan(dia) ? now : dia + (now - std::trunc(now));
}

void fixarAgora(std::optional<format::TDateTime> momento) {
  momentoFixado.store(momento ? *momento : std::nan(""), std::memory_order_relaxed);
}

void fixarHoje(std::optional<format::TDateTime> dia) {
  diaFixado.store(dia ? std::trunc(*dia) : std::nan(""), std::memory_order_relaxed);
}

}  // namespace apit8::relogio
