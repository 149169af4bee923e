// Firebird connections.
//
// The attachment, its statements, transactions and values go through the Firebird client
// directly: SOCI's firebird backend can pass no connect time-out to the attachment, and its
// statements cannot carry what the datasets need: the declared type and
// scale of each column (NUMERIC comes back as a double, DATE, TIME and TIMESTAMP all as one date
// type, CHAR and VARCHAR alike), a name used twice in a statement, outputs of EXECUTE PROCEDURE,
// commit retaining, a transaction per statement, and a transaction that does not commit when the
// session ends.
//
// Outside an explicit transaction a statement that only reads runs in a read-only, read-committed
// transaction that the session keeps open for as long as it lives (the engine counts such a
// transaction as committed from its start, so it holds back neither garbage collection nor
// anybody's writes, and it sees what others committed); every other statement runs in a write
// transaction of its own that commits when it succeeds. The engine says which statements only
// read (the statement type after prepare); a select that writes all the same (a selectable
// procedure that stores rows) is refused by the read-only transaction at its first write, before
// anything is stored, and is then run in a write transaction and remembered as writing.
#include <ibase.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "platform/db/detail/DateText.h"
#include "platform/db/detail/EngineGate.h"
#include "platform/db/detail/ServerQuestion.h"
#include "platform/db/detail/ServerWatch.h"
#include "platform/db/detail/Session.h"
#include "platform/db/detail/TextFit.h"
#include "platform/format/Encoding.h"
#include "platform/peer/Peer.h"

namespace apit8::db::detail {

namespace {

constexpr long kDateOffset = 15018;               // ISC_DATE of 30/12/1899 (days since 17/11/1858)
constexpr double kTimeUnitsPerDay = 864000000.0;  // ISC_TIME counts 1/10000 s
constexpr std::size_t kStatementCacheLimit = 256;
constexpr short kSqlBoolean = 32764;  // SQL_BOOLEAN of Firebird 3
constexpr short kSqlNull = 32766;     // SQL_NULL
constexpr short kUtf8 = 4;            // the character set id of UTF8

std::string statusText(const ISC_STATUS* status) {
  std::string out;
  char buffer[1024];
  const ISC_STATUS* cursor = status;
  while (fb_interpret(buffer, sizeof buffer, &cursor) > 0) {
    if (!out.empty()) out += "\r\n";
    out += buffer;
  }
  return out.empty() ? "Unknown Firebird error" : out;
}

// The wire to the server failed: refused, timed out, or lost on the way.
bool isNetworkFailure(long code) {
  switch (code) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_net_connect_err:
    case isc_net_connect_listen_err:
    case isc_lost_db_connection:
    case isc_conn_lost:
      return true;
    default:
      return false;
  }
}

bool isConnectionFailure(long code) {
  if (isNetworkFailure(code)) return true;
  switch (code) {
    case isc_shutdown:
    case isc_att_shutdown:
    case isc_bad_db_handle:
    case isc_io_error:
    case isc_bad_db_format:
    case isc_unavailable:
    case isc_login:
    case isc_wrong_ods:
      return true;
    default:
      return false;
  }
}

// Whether the status vector names `wanted` anywhere (a code after the first one).
bool names(const ISC_STATUS* status, ISC_STATUS wanted) {
  for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
    const ISC_STATUS kind = *p++;
    if (kind == isc_arg_gds && *p == wanted) return true;
    if (kind == isc_arg_cstring)
      p += 2;
    else
      ++p;
  }
  return false;
}

[[noreturn]] void raise(const ISC_STATUS* status) {
  const long code = status[0] == 1 ? long(status[1]) : 0;
  throw EDatabaseEngineError(statusText(status),
                             isConnectionFailure(code) ? ErrorScope::Connection : ErrorScope::Statement, code,
                             // A lock time-out names the update conflict too: the row is still held.
                             names(status, isc_update_conflict) && !names(status, isc_lock_timeout));
}

XSQLDA* allocDA(short n) {
  if (n < 1) n = 1;
  auto* da = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
  if (da == nullptr) throw std::bad_alloc();
  da->version = SQLDA_VERSION1;
  da->sqln = n;
  return da;
}

struct DAHolder {
  XSQLDA* da = nullptr;
  ~DAHolder() { std::free(da); }
  void reset(short n) {
    std::free(da);
    da = allocDA(n);
  }
};

short charsetId(const std::string& name) {
  const std::string n = format::UpperCase(name);
  if (n == "UTF8" || n == "UTF-8") return 4;
  if (n == "NONE") return 0;
  if (n == "WIN1252") return 53;
  if (n == "ISO8859_1") return 21;
  return 127;  // the attachment's own character set
}

struct Statement {
  isc_stmt_handle handle = 0;
  DAHolder in;
  DAHolder out;
  int type = 0;
  std::vector<std::vector<char>> outBuffers;
  std::vector<short> outNull;
  std::vector<XSQLVAR> described;  // the input parameters as the database described them
  bool writes = false;             // a select that tried to write in the read transaction
};

// The engine refused a write because the transaction is read-only. The code may come after the
// first one (the procedure's own position, a trigger's), so the whole status vector is read.
bool refusedAsReadOnly(const ISC_STATUS* status) { return names(status, isc_read_only_trans); }

class FirebirdSession final : public Session {
 public:
  explicit FirebirdSession(const ConnectionParams& params) : charset_(charsetId(params.characterSet)) {
    std::string service;
    // The embedded engine shares this process's cores with every attachment of it; a server has
    // its own.
    gate_ = params.server.empty() ? std::max(0, params.engineStatements) : -1;
    if (params.server.empty()) {
      service = params.database;
    } else {
      // A server written "host/port" names its own port; the port setting is for one that names none.
      service = params.server;
      if (params.port > 0 && !namedPort(params.server)) service += "/" + std::to_string(params.port);
      service += ":" + params.database;
    }
    // A server is a peer: its attachments at once are bounded, and while it is known dead an
    // attachment fails at once.
    std::optional<peer::Place> place;
    std::string peerName;
    peer::Limits limits;
    if (!params.server.empty()) {
      peerName = serverPeer(params);
      limits = attachmentLimits(params, peerName);
      try {
        place.emplace(peerName, limits);
      } catch (const peer::Unavailable& e) {
        throw EDatabaseEngineError(std::string("No attachment to the database server: ") + e.what(),
                                   ErrorScope::Connection, isc_network_error);
      }
    }
    const std::string dpb = parameterBlock(params);
    ISC_STATUS_ARRAY status;
    if (isc_attach_database(status, 0, service.c_str(), &handle_, static_cast<short>(dpb.size()), dpb.data())) {
      const long code = status[0] == 1 ? long(status[1]) : 0;
      handle_ = 0;
      if (place) {
        if (leftWithoutAnswer(code))
          place->noAnswer();
        else
          place->answered();
      }
      throw EDatabaseEngineError(statusText(status), ErrorScope::Connection, code);
    }
    if (place) {
      place->answered();
      serverNews(peerName, true);
    }
    countAttach();
    watched_->db = db_;
    if (!params.server.empty()) {
      watched_->peer = peerName;
      watched_->limits = std::move(limits);
      readTimeout_ = std::chrono::seconds(std::max(0, params.readTimeoutSeconds));
    }
  }

  // The port a server written "host/port" names; 0 where it names none.
  static unsigned namedPort(const std::string& server) {
    const std::size_t slash = server.rfind('/');
    if (slash == std::string::npos || slash + 1 >= server.size() || server.size() - slash > 6 ||
        !std::all_of(server.begin() + static_cast<std::ptrdiff_t>(slash) + 1, server.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
      return 0;
    return static_cast<unsigned>(std::stoul(server.substr(slash + 1)));
  }

  // The server's host and port, also where the server is written "host/port".
  static std::pair<std::string, unsigned> serverAddress(const ConnectionParams& params) {
    std::string host = params.server;
    unsigned port = namedPort(host);
    if (port > 0)
      host.resize(host.rfind('/'));
    else if (params.port > 0)
      port = static_cast<unsigned>(params.port);
    return {host, port > 0 ? port : 3050};
  }

  // The server as a peer.
  static std::string serverPeer(const ConnectionParams& params) {
    const auto [host, port] = serverAddress(params);
    return peer::nameOf("firebird", host, port);
  }

  // The bound of attachments at once (see serverLimits). A server silent to the question on a
  // connection of its own does not answer the statements in flight on it either: they end now.
  static peer::Limits attachmentLimits(const ConnectionParams& params, const std::string& peerName) {
    const auto [host, port] = serverAddress(params);
    return serverLimits(params.peers, params.connectTimeoutSeconds, host, port, Greeting::Firebird,
                        [peerName] { serverNews(peerName, false); });
  }

  // The attachment's parameters: user, password, character set, and over TCP the connect
  // time-out, which bounds the connection and the server's first answer (the client library's
  // own default is 180 s).
  static std::string parameterBlock(const ConnectionParams& params) {
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    auto text = [&](char item, const char* what, const std::string& value) {
      if (value.empty()) return;
      if (value.size() > 255)
        throw EDatabaseEngineError(std::string("The Firebird ") + what + " is longer than 255 bytes",
                                   ErrorScope::Connection);
      dpb += item;
      dpb += static_cast<char>(value.size());
      dpb += value;
    };
    text(isc_dpb_user_name, "user name", params.user);
    text(isc_dpb_password, "password", params.password);
    text(isc_dpb_lc_ctype, "character set", params.characterSet);
    if (!params.server.empty() && params.connectTimeoutSeconds > 0) {
      const auto seconds = static_cast<std::uint32_t>(params.connectTimeoutSeconds);
      dpb += static_cast<char>(isc_dpb_connect_timeout);
      dpb += static_cast<char>(4);
      for (int i = 0; i < 4; ++i) dpb += static_cast<char>((seconds >> (8 * i)) & 0xFF);
    }
    return dpb;
  }

  // An attachment that the server left without an answer: refused, timed out, or lost on the way.
  // The client library reports a server that took the connection and did not answer the
  // attachment within the connect time-out as one that rejected it (a server that truly rejects
  // the protocol is no more use to the calls).
  static bool leftWithoutAnswer(long code) { return code == isc_connect_reject || isNetworkFailure(code); }

  ~FirebirdSession() override {
    ISC_STATUS_ARRAY status;
    // An attachment whose wait was cancelled, or that its server left silent, is closed by the
    // client at once: the server rolls back what it held when the connection goes, and no round
    // trip below waits on it.
    if (watched_->spent || abandoned_) {
      watched_->lost = true;
      fb_cancel_operation(status, db_, fb_cancel_abort);
    }
    ServerWatch watch(watched_, readTimeout_);
    for (auto& [text, st] : cache_) isc_dsql_free_statement(status, &st->handle, DSQL_drop);
    cache_.clear();
    // Whatever is still open is rolled back: leaving never commits. The read transaction has
    // nothing to undo.
    if (tr_ != 0 && isc_rollback_transaction(status, &tr_)) markBroken();
    if (rtr_ != 0 && isc_rollback_transaction(status, &rtr_)) markBroken();
    // A lost attachment fails its detach too; the client library lets go of it all the same.
    (void)isc_detach_database(status, db_);
  }

  std::string placeholder(std::size_t) const override { return "?"; }

  void startTransaction() override {
    if (explicit_) throw EDatabaseError("A transaction is already active");
    begin();
    explicit_ = true;
  }

  void commit() override {
    requireExplicit();
    EngineTurn turn(gate_);
    ServerWatch watch = watching(readTimeout_);
    ISC_STATUS_ARRAY status;
    if (isc_commit_transaction(status, &tr_)) fail(status);
    explicit_ = false;
  }

  void commitRetaining() override {
    requireExplicit();
    EngineTurn turn(gate_);
    ServerWatch watch = watching(readTimeout_);
    ISC_STATUS_ARRAY status;
    if (isc_commit_retaining(status, &tr_)) fail(status);
  }

  void rollback() override {
    explicit_ = false;
    if (tr_ == 0) return;
    if (watched_->spent) {
      markBroken();  // closed at its end, which rolls the transaction back on the server
      return;
    }
    ServerWatch watch = watching(readTimeout_);
    ISC_STATUS_ARRAY status;
    if (isc_rollback_transaction(status, &tr_)) {
      tr_ = 0;
      fail(status);
    }
  }

  bool inTransaction() const override { return explicit_; }

  bool spent() const override { return watched_->spent; }

  // An attachment to a server is closed by the client without a word to the server, which rolls
  // back what it held when the connection goes; an embedded one is ended as always.
  void abandon() override {
    abandoned_ = !watched_->peer.empty();
    markBroken();
  }

  bool ping() override { return !watched_->spent && !knownSilent(*watched_) && answersWithin(readTimeout_); }

  using Session::execute;
  Result execute(const std::string& sql, const std::vector<BindValue>& binds, ExecMode mode, RowSink* sink) override {
    countExecution(sql);
    if (explicit_) {
      Statement& st = prepared(sql, tr_);
      checkTexts(sql, st, binds, tr_);
      Result result = run(tr_, st, binds, mode, sink);
      lastUsed = std::chrono::steady_clock::now();
      return result;
    }
    beginRead();
    Statement& st = prepared(sql, rtr_);
    checkTexts(sql, st, binds, rtr_);
    if (onlyReads(st)) {
      try {
        Result result = run(rtr_, st, binds, mode, sink);
        lastUsed = std::chrono::steady_clock::now();
        return result;
      } catch (const EDatabaseError&) {
        if (!refusedReadOnly_) throw;
        // Nothing was stored: the statement runs again where it may write, from now on directly.
        st.writes = true;
        countReadRetry();
      }
    }
    // A write in a transaction of its own: one that meets a concurrent change of its row (the
    // other transaction committed while this one waited for the row) is rolled back and runs
    // again in a fresh transaction, which sees the newest committed row.
    ConflictRetry retry(conflictRetries, lockTimeoutSeconds);
    for (;;) {
      begin();
      try {
        EngineTurn turn(gate_);  // the statement and its commit in one place
        ServerWatch watch = watching(watchFor(tr_));
        Result result = run(tr_, st, binds, mode, sink);
        noRoundTripPastTheWatch();
        ISC_STATUS_ARRAY status;
        if (isc_commit_transaction(status, &tr_)) fail(status);
        lastUsed = std::chrono::steady_clock::now();
        return result;
      } catch (const EDatabaseError& e) {
        if (tr_ != 0 && !watched_->spent) {
          ServerWatch watch(watched_, readTimeout_);
          ISC_STATUS_ARRAY status;
          if (isc_rollback_transaction(status, &tr_)) {
            tr_ = 0;
            markBroken();
          }
        }
        if (broken() || !retry.again(e)) throw;
      }
    }
  }

 private:
  [[noreturn]] void fail(const ISC_STATUS* status) {
    if (watched_->fired) watchedOut(statusText(status));
    const long code = status[0] == 1 ? long(status[1]) : 0;
    if (isConnectionFailure(code)) {
      watched_->lost = true;
      markBroken();
    }
    refusedReadOnly_ = refusedAsReadOnly(status);
    raise(status);
  }

  // Cancelled or aborted by the watch: the server left the wait without an answer.
  [[noreturn]] void watchedOut(const std::string& why) {
    watched_->lost = true;
    markBroken();
    if (watched_->givenUp)
      throw EDatabaseEngineError(
          "No answer from the database server, which left a question whether it answers "
          "unanswered" +
              (why.empty() ? std::string() : " (" + why + ")"),
          ErrorScope::Connection, isc_network_error);
    throw noAnswer(watched_->bound, why);
  }

  // A wait whose watch fired makes no further round trip (the next fetch of a cursor, the
  // commit after a statement): the cancel or the abort that ended its connection may have come
  // between two of them, and the next one would wait on that connection for ever.
  void noRoundTripPastTheWatch() {
    if (watched_->fired) watchedOut("");
  }

  // A watch for the next round trip. An attachment whose earlier wait was cancelled takes none: the
  // cancel may still be on its way and would end this statement instead.
  ServerWatch watching(std::chrono::seconds bound) {
    if (watched_->spent && watched_->depth == 0) {
      markBroken();
      throw noAnswer(watched_->bound, "");
    }
    if (watched_->depth == 0 && !watched_->peer.empty()) {
      Admission admission;
      try {
        admission = admitWait(*watched_);
      } catch (const ServerInDoubt& e) {
        // Nothing was sent: the attachment is as good as it was.
        throw EDatabaseEngineError(std::string("No answer from the database server: ") + e.what(),
                                   ErrorScope::Connection, isc_network_error);
      }
      if (admission == Admission::Try) {
        // A question that a working server answers at once, within the shortest watch.
        const bool answers = answersWithin(std::chrono::seconds(1)) && !watched_->fired;
        tried(*watched_, answers);
        if (!answers) {
          markBroken();
          throw noAnswer(std::chrono::seconds(1), "");
        }
      }
    }
    return ServerWatch(watched_, bound);
  }

  // Whether the server answers a question about the database (a round trip), watched for `bound`.
  bool answersWithin(std::chrono::seconds bound) {
    ServerWatch watch(watched_, bound);
    ISC_STATUS_ARRAY status;
    char items[] = {isc_info_ods_version, isc_info_end};
    char result[64];
    return isc_database_info(status, db_, sizeof items, items, sizeof result, result) == 0;
  }

  // The failure of a round trip that the server left without an answer within `bound`.
  static EDatabaseEngineError noAnswer(std::chrono::seconds bound, const std::string& why) {
    return EDatabaseEngineError("No answer from the database server within " + std::to_string(bound.count()) + " s" +
                                    (why.empty() ? std::string() : " (" + why + ")"),
                                ErrorScope::Connection, isc_network_error);
  }

  // The bound of a statement's wait on the server. In the write transaction a statement may also
  // wait for a row that another transaction is changing, which the server ends by itself after the
  // lease's lock time-out (a lock conflict, not a server gone): that wait comes on top.
  std::chrono::seconds watchFor(const isc_tr_handle& tr) const {
    if (readTimeout_.count() <= 0 || &tr != &tr_) return readTimeout_;
    return readTimeout_ + std::chrono::seconds(std::max(1, lockTimeoutSeconds));
  }

  static bool onlyReads(const Statement& st) { return st.type == isc_info_sql_stmt_select && !st.writes; }

  void requireExplicit() const {
    if (!explicit_) throw EDatabaseError("No transaction is active");
  }

  void begin() {
    if (tr_ != 0) return;
    // Read committed, seeing the newest committed version; a locked row is waited for up to the
    // lease's lock time-out (a little-endian 32-bit count of seconds).
    const auto wait = static_cast<std::uint32_t>(std::max(1, lockTimeoutSeconds));
    const char tpb[] = {isc_tpb_version3,
                        isc_tpb_write,
                        isc_tpb_read_committed,
                        isc_tpb_rec_version,
                        isc_tpb_wait,
                        isc_tpb_lock_timeout,
                        4,
                        static_cast<char>(wait & 0xff),
                        static_cast<char>((wait >> 8) & 0xff),
                        static_cast<char>((wait >> 16) & 0xff),
                        static_cast<char>((wait >> 24) & 0xff)};
    ServerWatch watch = watching(readTimeout_);
    ISC_STATUS_ARRAY status;
    if (isc_start_transaction(status, &tr_, 1, db_, static_cast<unsigned short>(sizeof tpb), tpb)) fail(status);
  }

  // The read transaction, started once and kept.
  void beginRead() {
    if (rtr_ != 0) return;
    static const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                               isc_tpb_nowait};
    ServerWatch watch = watching(readTimeout_);
    ISC_STATUS_ARRAY status;
    if (isc_start_transaction(status, &rtr_, 1, db_, static_cast<unsigned short>(sizeof tpb), tpb)) fail(status);
  }

  // The statement prepared (in the transaction given), from the cache when it was before.
  Statement& prepared(const std::string& sql, isc_tr_handle& tr) {
    if (auto it = cache_.find(sql); it != cache_.end()) {
      countCacheHit();
      return *it->second;
    }
    if (cache_.size() >= kStatementCacheLimit) {
      ISC_STATUS_ARRAY status;
      for (auto& [text, st] : cache_) isc_dsql_free_statement(status, &st->handle, DSQL_drop);
      cache_.clear();
    }
    std::unique_ptr<Statement> st = prepare(sql, tr);
    countPrepare();
    Statement& ref = *st;
    cache_.emplace(sql, std::move(st));
    return ref;
  }

  // The statement prepared and described, outside the cache.
  std::unique_ptr<Statement> prepare(const std::string& sql, isc_tr_handle& tr) {
    EngineTurn turn(gate_);
    ServerWatch watch = watching(readTimeout_);
    auto st = std::make_unique<Statement>();
    ISC_STATUS_ARRAY status;
    if (isc_dsql_allocate_statement(status, db_, &st->handle)) fail(status);
    struct Guard {
      Statement* st;
      ~Guard() {
        if (st != nullptr && st->handle != 0) {
          ISC_STATUS_ARRAY s;
          isc_dsql_free_statement(s, &st->handle, DSQL_drop);
        }
      }
    } guard{st.get()};
    st->out.reset(20);
    if (isc_dsql_prepare(status, &tr, &st->handle, 0, sql.c_str(), SQL_DIALECT_V6, st->out.da)) fail(status);
    if (st->out.da->sqld > st->out.da->sqln) {
      st->out.reset(st->out.da->sqld);
      if (isc_dsql_describe(status, &st->handle, SQL_DIALECT_V6, st->out.da)) fail(status);
    }
    st->in.reset(20);
    if (isc_dsql_describe_bind(status, &st->handle, SQL_DIALECT_V6, st->in.da)) fail(status);
    if (st->in.da->sqld > st->in.da->sqln) {
      st->in.reset(st->in.da->sqld);
      if (isc_dsql_describe_bind(status, &st->handle, SQL_DIALECT_V6, st->in.da)) fail(status);
    }
    st->described.assign(st->in.da->sqlvar, st->in.da->sqlvar + st->in.da->sqld);

    char item[] = {isc_info_sql_stmt_type};
    char info[16];
    if (isc_dsql_sql_info(status, &st->handle, sizeof item, item, sizeof info, info)) fail(status);
    if (info[0] == isc_info_sql_stmt_type) {
      const short len = static_cast<short>(isc_vax_integer(info + 1, 2));
      st->type = static_cast<int>(isc_vax_integer(info + 3, len));
    }

    XSQLDA* out = st->out.da;
    st->outBuffers.resize(std::size_t(out->sqld));
    st->outNull.assign(std::size_t(out->sqld), 0);
    for (int i = 0; i < out->sqld; ++i) {
      XSQLVAR& v = out->sqlvar[i];
      std::size_t size = std::size_t(v.sqllen);
      if ((v.sqltype & ~1) == SQL_VARYING) size += 2;
      if ((v.sqltype & ~1) == kSqlNull) size = 1;
      st->outBuffers[std::size_t(i)].assign(size + 8, 0);
      v.sqldata = st->outBuffers[std::size_t(i)].data();
      v.sqltype = static_cast<short>(v.sqltype | 1);
      v.sqlind = &st->outNull[std::size_t(i)];
    }
    guard.st = nullptr;
    return st;
  }

  // Each text value against its place, before anything runs: no more characters than the engine
  // described for the placeholder, and none that the character set of the column it fills (or, where
  // the statement does not say, the database's own) cannot hold. Raises ETextDoesNotFit.
  void checkTexts(const std::string& sql, const Statement& st, const std::vector<BindValue>& binds, isc_tr_handle& tr) {
    if (charset_ != kUtf8 || binds.size() != st.described.size()) return;
    std::optional<std::vector<Place>> places;
    for (std::size_t i = 0; i < binds.size(); ++i) {
      const BindValue& b = binds[i];
      if (b.kind != BindValue::Kind::Text) continue;
      const XSQLVAR& v = st.described[i];
      const int type = v.sqltype & ~1;
      const bool text = type == SQL_TEXT || type == SQL_VARYING;
      if (!text && !(type == SQL_BLOB && v.sqlsubtype == 1)) continue;
      if (text && (v.sqlsubtype & 0xFF) == kUtf8) {
        const std::size_t limit = std::size_t(v.sqllen) / 4;
        if (format::CodePointLength(b.s) > limit)
          throw ETextDoesNotFit(b.name, ETextDoesNotFit::Reason::Length, 0, limit, "UTF8");
      }
      bool ascii = true;
      for (char c : b.s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      if (ascii) continue;
      if (!places) places = placesOf(sql);
      const std::string set = i < places->size() ? characterSetOf((*places)[i], tr) : databaseCharacterSet(tr);
      if (const std::optional<char32_t> outside = firstCharacterOutside(set, b.s))
        throw ETextDoesNotFit(b.name, ETextDoesNotFit::Reason::Character, *outside, 0, set);
    }
  }

  // What the catalogue says, read once for the life of the attachment.
  const std::string& databaseCharacterSet(isc_tr_handle& tr) {
    if (!defaultCharacterSet_) {
      Result r = lookUp("select trim(coalesce(rdb$character_set_name, 'NONE')) from rdb$database", {}, tr);
      defaultCharacterSet_ = r.rows.empty() ? std::string("NONE") : r.rows[0][0].asString();
    }
    return *defaultCharacterSet_;
  }

  // The character set of the place's column; the database's own where the place is not known.
  std::string characterSetOf(const Place& place, isc_tr_handle& tr) {
    if (place.table.empty()) return databaseCharacterSet(tr);
    auto table = columnSets_.find(place.table);
    if (table == columnSets_.end()) {
      BindValue name;
      name.kind = BindValue::Kind::Text;
      name.s = place.table;
      Result r = lookUp(
          "select trim(rf.rdb$field_name), trim(cs.rdb$character_set_name)\n"
          "from rdb$relation_fields rf\n"
          "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source\n"
          "left join rdb$character_sets cs on cs.rdb$character_set_id = f.rdb$character_set_id\n"
          "where rf.rdb$relation_name = ?",
          {name}, tr);
      std::unordered_map<std::string, std::string> sets;
      for (const auto& row : r.rows) sets.emplace(row[0].asString(), row[1].asString());
      table = columnSets_.emplace(place.table, std::move(sets)).first;
    }
    auto column = table->second.find(place.column);
    if (column == table->second.end() || column->second.empty()) return databaseCharacterSet(tr);
    return column->second;
  }

  // A catalogue statement, prepared for this once and dropped after.
  Result lookUp(const std::string& sql, const std::vector<BindValue>& binds, isc_tr_handle& tr) {
    std::unique_ptr<Statement> st = prepare(sql, tr);
    struct Drop {
      Statement& st;
      ~Drop() {
        ISC_STATUS_ARRAY s;
        isc_dsql_free_statement(s, &st.handle, DSQL_drop);
      }
    } drop{*st};
    return run(tr, *st, binds, ExecMode::Open, nullptr);
  }

  // Runs the statement in the transaction given; blobs are read and written in it too.
  Result run(isc_tr_handle& tr, Statement& st, const std::vector<BindValue>& binds, ExecMode mode, RowSink* sink) {
    EngineTurn turn(gate_);
    ServerWatch watch = watching(watchFor(tr));
    refusedReadOnly_ = false;
    active_ = &tr;
    const bool selects = st.type == isc_info_sql_stmt_select || st.type == isc_info_sql_stmt_select_for_upd;
    const bool procedure = st.type == isc_info_sql_stmt_exec_procedure;
    if (mode == ExecMode::Open && !selects && !(procedure && st.out.da->sqld > 0))
      throw EDatabaseError("The statement returns no rows to open; run it with ExecSQL");

    XSQLDA* in = st.in.da;
    if (std::size_t(in->sqld) != binds.size())
      throw EDatabaseError("The statement has " + std::to_string(in->sqld) + " parameters, " +
                           std::to_string(binds.size()) + " values were given");
    // Input values live here until the statement ran.
    std::vector<std::vector<char>> inBuffers(binds.size());
    std::vector<short> inNull(binds.size(), 0);
    for (std::size_t i = 0; i < binds.size(); ++i)
      bindInput(st.described[i], in->sqlvar[i], binds[i], inBuffers[i], inNull[i]);

    Result result;
    XSQLDA* out = st.out.da;
    for (int i = 0; i < out->sqld; ++i) result.columns.push_back(describeColumn(out->sqlvar[i]));
    if (sink) sink->begin(result.columns);
    auto take = [&](std::vector<Field> row) {
      if (sink)
        sink->row(row);
      else
        result.rows.push_back(std::move(row));
    };

    ISC_STATUS_ARRAY status;
    if (procedure) {
      if (isc_dsql_execute2(status, &tr, &st.handle, SQL_DIALECT_V6, in->sqld ? in : nullptr,
                            out->sqld ? out : nullptr))
        fail(status);
      if (out->sqld > 0) take(readRow(st));
      result.rowsAffected = 0;
      return result;
    }
    noRoundTripPastTheWatch();
    if (isc_dsql_execute(status, &tr, &st.handle, SQL_DIALECT_V6, in->sqld ? in : nullptr)) fail(status);
    if (selects) {
      struct CursorClose {
        isc_stmt_handle* h;
        ~CursorClose() {
          ISC_STATUS_ARRAY s;
          isc_dsql_free_statement(s, h, DSQL_close);
        }
      } closeCursor{&st.handle};
      long long rows = 0;
      for (;; ++rows) {
        noRoundTripPastTheWatch();
        const ISC_STATUS rc = isc_dsql_fetch(status, &st.handle, SQL_DIALECT_V6, out);
        if (rc == 100) break;
        if (rc != 0) fail(status);
        if (mode == ExecMode::Open) take(readRow(st));
      }
      result.rowsAffected = rows;
    } else {
      result.rowsAffected = rowsAffected(st);
    }
    return result;
  }

  long long rowsAffected(Statement& st) {
    ISC_STATUS_ARRAY status;
    char item[] = {isc_info_sql_records};
    char buffer[64];
    if (isc_dsql_sql_info(status, &st.handle, sizeof item, item, sizeof buffer, buffer)) fail(status);
    if (buffer[0] != isc_info_sql_records) return 0;
    const short length = static_cast<short>(isc_vax_integer(buffer + 1, 2));
    long long count = 0;
    for (char* p = buffer + 3; p < buffer + 3 + length && *p != isc_info_end;) {
      const char kind = *p++;
      const short len = static_cast<short>(isc_vax_integer(p, 2));
      p += 2;
      const long value = isc_vax_integer(p, len);
      p += len;
      if (kind == isc_info_req_insert_count || kind == isc_info_req_update_count || kind == isc_info_req_delete_count)
        count += value;
    }
    return count;
  }

  static Field describeColumn(const XSQLVAR& v) {
    std::string name(v.aliasname, std::size_t(v.aliasname_length));
    switch (v.sqltype & ~1) {
      case SQL_TEXT:
        return Field(name, FieldType::Char);
      case SQL_VARYING:
        return Field(name, FieldType::VarChar);
      case SQL_SHORT:
        return v.sqlscale < 0 ? Field(name, FieldType::Numeric, -v.sqlscale) : Field(name, FieldType::SmallInt);
      case SQL_LONG:
        return v.sqlscale < 0 ? Field(name, FieldType::Numeric, -v.sqlscale) : Field(name, FieldType::Integer);
      case SQL_INT64:
        return v.sqlscale < 0 ? Field(name, FieldType::Numeric, -v.sqlscale) : Field(name, FieldType::BigInt);
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
        return Field(name, FieldType::Double);
      case SQL_TYPE_DATE:
        return Field(name, FieldType::Date);
      case SQL_TYPE_TIME:
        return Field(name, FieldType::Time);
      case SQL_TIMESTAMP:
        return Field(name, FieldType::Timestamp);
      case SQL_BLOB:
        return Field(name, v.sqlsubtype == 1 ? FieldType::Text : FieldType::Blob);
      case kSqlBoolean:
        return Field(name, FieldType::Boolean);
      default:
        return Field(name, FieldType::VarChar);
    }
  }

  std::vector<Field> readRow(Statement& st) {
    XSQLDA* out = st.out.da;
    std::vector<Field> row;
    row.reserve(std::size_t(out->sqld));
    for (int i = 0; i < out->sqld; ++i) {
      const XSQLVAR& v = out->sqlvar[i];
      Field f = describeColumn(v);
      if (*v.sqlind == -1) {
        row.push_back(std::move(f));
        continue;
      }
      const char* data = v.sqldata;
      switch (v.sqltype & ~1) {
        case SQL_TEXT:
          f.setString(std::string(data, std::size_t(v.sqllen)));
          break;
        case SQL_VARYING: {
          const auto len = static_cast<std::size_t>(*reinterpret_cast<const unsigned short*>(data));
          f.setString(std::string(data + 2, len));
          break;
        }
        case SQL_SHORT: {
          const std::int64_t value = *reinterpret_cast<const short*>(data);
          v.sqlscale < 0 ? f.setScaled(value) : f.setInteger(value);
          break;
        }
        case SQL_LONG: {
          const std::int64_t value = *reinterpret_cast<const ISC_LONG*>(data);
          v.sqlscale < 0 ? f.setScaled(value) : f.setInteger(value);
          break;
        }
        case SQL_INT64: {
          const std::int64_t value = *reinterpret_cast<const ISC_INT64*>(data);
          v.sqlscale < 0 ? f.setScaled(value) : f.setInteger(value);
          break;
        }
        case SQL_FLOAT:
          f.setFloat(*reinterpret_cast<const float*>(data));
          break;
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
          f.setFloat(*reinterpret_cast<const double*>(data));
          break;
        case SQL_TYPE_DATE:
          f.setDateTime(double(*reinterpret_cast<const ISC_DATE*>(data) - kDateOffset));
          break;
        case SQL_TYPE_TIME:
          f.setDateTime(double(*reinterpret_cast<const ISC_TIME*>(data)) / kTimeUnitsPerDay);
          break;
        case SQL_TIMESTAMP: {
          const auto* ts = reinterpret_cast<const ISC_TIMESTAMP*>(data);
          const double day = double(ts->timestamp_date - kDateOffset);
          const double time = double(ts->timestamp_time) / kTimeUnitsPerDay;
          // Days before 30/12/1899 count backwards with the time as a positive fraction.
          f.setDateTime(day < 0 ? day - time : day + time);
          break;
        }
        case SQL_BLOB:
          f.setString(readBlob(*reinterpret_cast<const ISC_QUAD*>(data)));
          break;
        case kSqlBoolean:
          f.setBoolean(*reinterpret_cast<const unsigned char*>(data) != 0);
          break;
        default:
          break;  // SQL_NULL: stays NULL
      }
      row.push_back(std::move(f));
    }
    return row;
  }

  std::string readBlob(ISC_QUAD id) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    noRoundTripPastTheWatch();
    if (isc_open_blob2(status, db_, active_, &blob, &id, 0, nullptr)) fail(status);
    std::string data;
    char segment[32768];
    for (;;) {
      unsigned short got = 0;
      noRoundTripPastTheWatch();
      const ISC_STATUS rc = isc_get_segment(status, &blob, &got, sizeof segment, segment);
      if (rc == 0 || status[1] == isc_segment) {
        data.append(segment, got);
        continue;
      }
      if (status[1] == isc_segstr_eof) break;
      ISC_STATUS_ARRAY ignored;
      isc_close_blob(ignored, &blob);
      fail(status);
    }
    if (isc_close_blob(status, &blob)) fail(status);
    return data;
  }

  ISC_QUAD writeBlob(const std::string& bytes, const XSQLVAR& target, bool text) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    ISC_QUAD id{};
    // A text blob is written in the connection's character set and stored in the column's.
    std::vector<char> bpb;
    if (text) {
      bpb = {isc_bpb_version1,
             isc_bpb_source_type,
             1,
             1,
             isc_bpb_source_interp,
             1,
             static_cast<char>(charset_),
             isc_bpb_target_type,
             1,
             1,
             isc_bpb_target_interp,
             1,
             static_cast<char>(target.sqlscale)};
    }
    if (isc_create_blob2(status, db_, active_, &blob, &id, static_cast<short>(bpb.size()),
                         bpb.empty() ? nullptr : bpb.data()))
      fail(status);
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      const std::size_t chunk = std::min<std::size_t>(32768, bytes.size() - offset);
      noRoundTripPastTheWatch();  // the blob goes with the connection
      if (isc_put_segment(status, &blob, static_cast<unsigned short>(chunk), bytes.data() + offset)) {
        ISC_STATUS_ARRAY ignored;
        isc_cancel_blob(ignored, &blob);
        fail(status);
      }
      offset += chunk;
    }
    if (isc_close_blob(status, &blob)) fail(status);
    return id;
  }

  static void setBuffer(XSQLVAR& var, std::vector<char>& buffer, short type, short length, const void* data) {
    buffer.assign(std::size_t(length) + 8, 0);
    if (data != nullptr) std::memcpy(buffer.data(), data, std::size_t(length));
    var.sqltype = static_cast<short>(type | 1);
    var.sqllen = length;
    var.sqlscale = 0;
    var.sqldata = buffer.data();
  }

  static bool textTarget(const XSQLVAR& d) {
    const short t = static_cast<short>(d.sqltype & ~1);
    return t == SQL_TEXT || t == SQL_VARYING;
  }

  void bindInput(const XSQLVAR& described, XSQLVAR& var, const BindValue& value, std::vector<char>& buffer,
                 short& null) {
    var = described;
    var.sqlind = &null;
    const short target = static_cast<short>(described.sqltype & ~1);
    null = 0;
    BindValue::Kind kind = value.kind;
    double dt = value.f;
    std::string text;

    if (kind == BindValue::Kind::Null) {
      null = -1;
      std::size_t size = std::size_t(described.sqllen) + 2;
      buffer.assign(size + 8, 0);
      var.sqltype = static_cast<short>(described.sqltype | 1);
      var.sqldata = buffer.data();
      return;
    }
    if (kind == BindValue::Kind::Text &&
        (target == SQL_TYPE_DATE || target == SQL_TYPE_TIME || target == SQL_TIMESTAMP)) {
      // The database would read "05/03/2024" month first: the service reads the text itself.
      dt = parseDateText(value.s, target == SQL_TYPE_TIME ? DateText::Time : DateText::Date);
      kind = target == SQL_TYPE_DATE   ? BindValue::Kind::Date
             : target == SQL_TYPE_TIME ? BindValue::Kind::Time
                                       : BindValue::Kind::Timestamp;
    }
    if (kind == BindValue::Kind::DateTime) {
      kind = target == SQL_TYPE_DATE   ? BindValue::Kind::Date
             : target == SQL_TYPE_TIME ? BindValue::Kind::Time
                                       : BindValue::Kind::Timestamp;
    }
    switch (kind) {
      case BindValue::Kind::Text:
      case BindValue::Kind::Bytes: {
        const bool isText = kind == BindValue::Kind::Text;
        // Texts up to the message limit travel as text and the database converts them to the
        // blob, transliterating as it does for any text; longer ones are written as a blob.
        if (target == SQL_BLOB && value.s.size() > 32765) {
          const ISC_QUAD id = writeBlob(value.s, described, isText && described.sqlsubtype == 1);
          setBuffer(var, buffer, SQL_BLOB, sizeof(ISC_QUAD), &id);
          var.sqlsubtype = described.sqlsubtype;
          return;
        }
        if (value.s.size() > 32765)
          throw EDatabaseError("A text of " + std::to_string(value.s.size()) + " bytes is too long for this parameter");
        setBuffer(var, buffer, SQL_TEXT, static_cast<short>(value.s.size()), value.s.data());
        var.sqlsubtype = textTarget(described) ? described.sqlsubtype : static_cast<short>(isText ? charset_ : 1);
        return;
      }
      case BindValue::Kind::Integer: {
        const ISC_INT64 v = value.i;
        setBuffer(var, buffer, SQL_INT64, sizeof v, &v);
        return;
      }
      case BindValue::Kind::Float: {
        const double v = value.f;
        setBuffer(var, buffer, SQL_DOUBLE, sizeof v, &v);
        return;
      }
      case BindValue::Kind::Boolean: {
        if (target == kSqlBoolean) {
          const unsigned char v = value.i != 0 ? 1 : 0;
          setBuffer(var, buffer, kSqlBoolean, 1, &v);
        } else {
          const ISC_INT64 v = value.i != 0 ? 1 : 0;
          setBuffer(var, buffer, SQL_INT64, sizeof v, &v);
        }
        return;
      }
      case BindValue::Kind::Date: {
        const ISC_DATE v = static_cast<ISC_DATE>(std::trunc(dt)) + kDateOffset;
        setBuffer(var, buffer, SQL_TYPE_DATE, sizeof v, &v);
        return;
      }
      case BindValue::Kind::Time: {
        const double fraction = std::fabs(dt - std::trunc(dt));
        const ISC_TIME v =
            static_cast<ISC_TIME>(std::llround(fraction * kTimeUnitsPerDay)) % static_cast<ISC_TIME>(kTimeUnitsPerDay);
        setBuffer(var, buffer, SQL_TYPE_TIME, sizeof v, &v);
        return;
      }
      case BindValue::Kind::Timestamp: {
        const double day = std::trunc(dt);
        const double fraction = std::fabs(dt - day);
        long long units = std::llround(fraction * kTimeUnitsPerDay);
        long long days = static_cast<long long>(day);
        if (units >= static_cast<long long>(kTimeUnitsPerDay)) {
          units -= static_cast<long long>(kTimeUnitsPerDay);
          days += dt < 0 ? -1 : 1;
        }
        ISC_TIMESTAMP v;
        v.timestamp_date = static_cast<ISC_DATE>(days + kDateOffset);
        v.timestamp_time = static_cast<ISC_TIME>(units);
        setBuffer(var, buffer, SQL_TIMESTAMP, sizeof v, &v);
        return;
      }
      default:
        throw EDatabaseError("Unsupported parameter value");
    }
  }

  isc_db_handle handle_ = 0;
  isc_db_handle* db_ = &handle_;
  // Over TCP each wait on the server is watched: past the read time-out it is cancelled, then the
  // attachment aborted (embedded: no watch).
  std::shared_ptr<Watched> watched_ = std::make_shared<Watched>();
  std::chrono::seconds readTimeout_{0};
  bool abandoned_ = false;        // closed without a word to its server
  isc_tr_handle tr_ = 0;          // the explicit transaction, or the write transaction of one statement
  isc_tr_handle rtr_ = 0;         // the read transaction, kept open
  isc_tr_handle* active_ = &tr_;  // where the running statement runs
  bool explicit_ = false;
  int gate_ = -1;                 // the embedded engine's places (EngineTurn); -1 over TCP
  bool refusedReadOnly_ = false;  // the last failure was a write refused by the read transaction
  short charset_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
  // The catalogue's word on character sets: the database's own, and each table's columns' (read
  // once per table for the life of the attachment).
  std::optional<std::string> defaultCharacterSet_;
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> columnSets_;
};

}  // namespace

std::unique_ptr<Session> openFirebird(const ConnectionParams& params) {
  return std::make_unique<FirebirdSession>(params);
}

// The client library and the embedded engine end their attachments and threads, given 5 s (the
// host leaves a little later whatever they do).
void shutdownFirebird() { fb_shutdown(5000, fb_shutrsn_app_stopped); }

}  // namespace apit8::db::detail
