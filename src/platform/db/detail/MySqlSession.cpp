// MySQL / MariaDB connections through SOCI's mysql backend.
//
// SOCI sends each statement as text with the bound values escaped into it (the client library's
// own escaping), so nothing is prepared on the server and there is nothing to cache. Column types
// come from the result's field descriptions, which tell DATE, TIME and DATETIME apart.
#include <mysql.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <string>

#include "platform/db/detail/ServerQuestion.h"
#include "platform/db/detail/Session.h"
#include "platform/db/detail/Soci.h"
#include "platform/format/Encoding.h"
#include "platform/peer/Peer.h"

#include <soci/mysql/soci-mysql.h>

namespace apit8::db::detail {

namespace {

// guarded uses this to choose the error's scope and to mark the session broken, which in turn
// stops execute from running the statement again. A code missing here, such as 1213 for a
// deadlock, stays a statement error that may be retried.
bool isConnectionFailure(int code) {
  switch (code) {
    case 1045:  // access denied
    case 1049:  // unknown database
    case 2002:  // cannot connect through the socket
    case 2003:  // cannot connect to the host
    case 2005:  // unknown host
    case 2006:  // server has gone away
    case 2013:  // lost connection during the query
    case 2055:  // lost connection
    case 1927:  // connection was killed
    case 1053:  // server shut-down in progress
      return true;
    default:
      return false;
  }
}

// A value of SOCI's mysql connect string: in single quotes, a backslash before a quote or a
// backslash inside.
std::string quoted(const std::string& value) {
  // For example, the value a'b\c becomes 'a\'b\\c', so a password with a space or a quote cannot
  // end its own value early.
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// std::tm counts years from 1900 and months from 0: 15 March 2024 becomes tm_year 124, tm_mon 2,
// tm_mday 15. Milliseconds are decoded but have no place in it, so they are dropped.
std::tm toTm(double value) {
  int y = 0, m = 0, d = 0, hh = 0, nn = 0, ss = 0, ms = 0;
  format::DecodeDate(value, y, m, d);
  format::DecodeTime(value, hh, nn, ss, ms);
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = hh;
  t.tm_min = nn;
  t.tm_sec = ss;
  return t;
}

// The inverse of toTm, keeping just the half that the column's type has: a Date loses its time and
// a Time loses its date. A half that cannot be encoded counts as 0 instead of raising.
double fromTm(const std::tm& t, FieldType type) {
  double date = 0;
  double time = 0;
  if (type != FieldType::Time) {
    if (!format::TryEncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, date)) date = 0;
  }
  if (type != FieldType::Date) {
    if (!format::TryEncodeTime(t.tm_hour, t.tm_min, t.tm_sec, 0, time)) time = 0;
  }
  // In a negative value the fraction still counts the time forward from midnight, by its size: day
  // -2 at 06:00 is -2.25, not -1.75.
  return date < 0 ? date - time : date + time;
}

// One SOCI session for the object's whole life. Statements and transaction calls pass through
// guarded, which turns SOCI's exceptions into EDatabaseEngineError; explicit_ records whether the
// caller opened a transaction, and execute reads it before it repeats anything.
class MySqlSession final : public Session {
 public:
  explicit MySqlSession(const ConnectionParams& params) {
    std::string connect;
    auto add = [&](const char* key, const char*, const std::string& value) {
      // An empty setting is left out of the connect string altogether, so the client library's
      // default holds for it.
      if (value.empty()) return;
      if (!connect.empty()) connect += ' ';
      connect += std::string(key) + "=" + quoted(value);
    };
    add("host", "server", params.server);
    if (params.port > 0) add("port", "port", std::to_string(params.port));
    add("unix_socket", "socket", params.socket);
    add("db", "database", params.database);
    add("user", "user name", params.user);
    add("password", "password", params.password);
    // In MySQL the name "utf8" has long meant a character set of at most three bytes a character.
    // utf8mb4 takes four, so text beyond U+FFFF fits; other names are passed on as they were
    // given.
    const std::string cs = format::UpperCase(params.characterSet);
    add("charset", "character set",
        cs.empty() || cs == "UTF8" || cs == "UTF-8" ? std::string("utf8mb4") : params.characterSet);
    // A server that accepts the connection and then stops answering fails the call instead of
    // holding it for ever. The read time-out bounds what is sent as well.
    if (params.connectTimeoutSeconds > 0)
      add("connect_timeout", "connect time-out", std::to_string(params.connectTimeoutSeconds));
    if (params.readTimeoutSeconds > 0) {
      add("read_timeout", "read time-out", std::to_string(params.readTimeoutSeconds));
      add("write_timeout", "write time-out", std::to_string(params.readTimeoutSeconds));
    }
    // A server over TCP is a peer: its connections made at once are bounded, and while it is
    // known dead a connection fails at once.
    std::optional<peer::Place> place;
    // "localhost" together with a socket path goes through the socket and takes no place as a
    // peer; "localhost" without one counts as TCP here.
    const bool tcp = !params.server.empty() && !(params.server == "localhost" && !params.socket.empty());
    if (tcp) {
      try {
        // Port 3306 is MySQL's default. Filling it in gives the same peer name to settings that
        // spell the port out and settings that leave it at 0.
        const unsigned port = params.port > 0 ? static_cast<unsigned>(params.port) : 3306;
        // The place lives in a local of the constructor, so it is held while the session below
        // connects and is let go when the constructor ends, by an exception too.
        place.emplace(peer::nameOf("mysql", params.server, port),
                      serverLimits(params.peers, params.connectTimeoutSeconds, params.server, port, Greeting::MySql));
      } catch (const peer::Unavailable& e) {
        // Being refused a place is reported with the same scope as a failed connect, so a caller
        // can handle both alike.
        throw EDatabaseEngineError(std::string("No connection to the database server: ") + e.what(),
                                   ErrorScope::Connection);
      }
    }
    try {
      sql_ = std::make_unique<soci::session>(soci::mysql, connect);
    } catch (const soci::mysql_soci_error& e) {
      // 2002/2003: no connection; 2006/2013: the server went silent or away while connecting.
      const bool silent = e.err_num_ == 2002 || e.err_num_ == 2003 || e.err_num_ == 2006 || e.err_num_ == 2013;
      // Any other code counts as an answer: a server that rejects the password (1045) is alive,
      // and must not be taken for a dead one.
      if (place) silent ? place->noAnswer() : place->answered();
      throw EDatabaseEngineError(e.get_error_message(), ErrorScope::Connection, e.err_num_);
    } catch (const soci::soci_error& e) {
      // Without a MySQL error number there is no telling whether the server spoke, so the place is
      // told neither.
      throw EDatabaseEngineError(e.get_error_message(), ErrorScope::Connection);
    }
    if (place) place->answered();
    countAttach();
  }

  ~MySqlSession() override {
    if (explicit_) {
      try {
        // Called directly and not through guarded, whose EDatabaseEngineError would pass the
        // handler below and leave the destructor, ending the process.
        sql_->rollback();
      } catch (const soci::soci_error&) {
        // The server drops the transaction when the connection ends.
      }
    }
  }

  std::string placeholder(std::size_t index) const override { return ":p" + std::to_string(index); }

  void startTransaction() override {
    if (explicit_) throw EDatabaseError("A transaction is already active");
    guarded([&] { sql_->begin(); });
    // Set only once BEGIN succeeded, so a failed start leaves the session outside a transaction.
    explicit_ = true;
  }

  void commit() override {
    requireExplicit();
    guarded([&] { sql_->commit(); });
    // When the commit fails this line is not reached: the transaction still counts as open and the
    // caller can roll it back.
    explicit_ = false;
  }

  void commitRetaining() override {
    requireExplicit();
    // AND CHAIN makes the server open a new transaction as the old one ends, with the same
    // isolation level, so explicit_ stays true.
    guarded([&] { *sql_ << "COMMIT AND CHAIN"; });
  }

  void rollback() override {
    if (!explicit_) return;
    // Cleared before the call, so that a rollback that raises still leaves the session out of the
    // transaction, and a second rollback does nothing.
    explicit_ = false;
    guarded([&] { sql_->rollback(); });
  }

  bool inTransaction() const override { return explicit_; }

  bool ping() override {
    auto* backend = static_cast<soci::mysql_session_backend*>(sql_->get_backend());
    // mysql_ping returns 0 when the server responds. A failure is just reported to the caller; it
    // does not mark the session broken.
    return mysql_ping(backend->conn_) == 0;
  }

  using Session::execute;
  Result execute(const std::string& sql, const std::vector<BindValue>& binds, ExecMode mode, RowSink* sink) override {
    countExecution(sql);
    if (mode == ExecMode::Open && !returnsRows(sql))
      throw EDatabaseError("The statement returns no rows to open; run it with ExecSQL");
    // A statement that commits by itself and meets a deadlock or a lock time-out was rolled back
    // by the server whole: it runs again.
    ConflictRetry retry(conflictRetries, lockTimeoutSeconds);
    for (;;) {
      // Each attempt starts with an empty result, so nothing from a failed run mixes with the rows
      // of the next.
      Result result;
      try {
        guarded([&] { run(sql, binds, mode, sink, result); });
      } catch (const EDatabaseEngineError& e) {
        // Inside the caller's transaction a repeat would be wrong: a deadlock also undid the
        // earlier statements, which only the caller can run again. On a broken connection a repeat
        // has nowhere to go. Otherwise retry decides whether another attempt is due, and its
        // refusal lets the engine's error through.
        if (explicit_ || broken() || !retry.again(e)) throw;
        continue;
      }
      lastUsed = std::chrono::steady_clock::now();
      return result;
    }
  }

 private:
  template <class F>
  void guarded(F&& f) {
    // mysql_soci_error derives from soci_error, so its handler must come first; the other way
    // round the error number would be lost and no connection would ever be marked broken.
    try {
      f();
    } catch (const soci::mysql_soci_error& e) {
      const bool lost = isConnectionFailure(e.err_num_);
      if (lost) markBroken();
      throw EDatabaseEngineError(e.get_error_message(), lost ? ErrorScope::Connection : ErrorScope::Statement,
                                 e.err_num_);
    } catch (const soci::soci_error& e) {
      throw EDatabaseEngineError(e.get_error_message(), ErrorScope::Statement);
    }
  }

  void requireExplicit() const {
    if (!explicit_) throw EDatabaseError("No transaction is active");
  }

  // Only statements that produce rows may be opened: SOCI describes a statement by running it,
  // so opening an UPDATE would run it twice.
  static bool returnsRows(const std::string& sql) {
    // Leading blanks and parentheses are skipped, so "(select 1) union (select 2)" gives SELECT.
    // The word ends at the first character that is not a letter.
    std::size_t i = 0;
    while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
    std::string word;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
    return word == "SELECT" || word == "WITH" || word == "SHOW" || word == "DESCRIBE" || word == "DESC" ||
           word == "EXPLAIN" || word == "VALUES" || word == "TABLE";
  }

  void run(const std::string& sql, const std::vector<BindValue>& binds, ExecMode mode, RowSink* sink, Result& result) {
    // Bound values must stay where they are until the statement ran.
    std::deque<std::string> texts;
    // soci::use keeps a reference to the value and to its indicator. A deque does not move its
    // elements when it grows at the end, while a vector would and leave those references dangling.
    std::deque<long long> ints;
    std::deque<double> floats;
    std::deque<std::tm> dates;
    std::deque<soci::indicator> inds;
    soci::details::prepare_temp_type prep = (sql_->prepare << sql);
    // The values are given to SOCI without names and so bind by position: each one needs exactly
    // one use, in the order of binds.
    for (const BindValue& v : binds) {
      inds.push_back(soci::i_ok);
      soci::indicator& ind = inds.back();
      switch (v.kind) {
        case BindValue::Kind::Null:
          ind = soci::i_null;
          // SOCI needs some variable to refer to even for a null; the indicator is what makes it
          // NULL.
          texts.emplace_back();
          prep, soci::use(texts.back(), ind);
          break;
        case BindValue::Kind::Text:
        case BindValue::Kind::Bytes:
          texts.push_back(v.s);
          prep, soci::use(texts.back(), ind);
          break;
        case BindValue::Kind::Integer:
        case BindValue::Kind::Boolean:
          // Any nonzero boolean is sent as 1, so comparing the column with 1 works whatever number
          // the caller held.
          ints.push_back(v.kind == BindValue::Kind::Boolean ? (v.i != 0 ? 1 : 0) : v.i);
          prep, soci::use(ints.back(), ind);
          break;
        case BindValue::Kind::Float:
          floats.push_back(v.f);
          prep, soci::use(floats.back(), ind);
          break;
        case BindValue::Kind::Date:
          // Truncation goes toward zero, which keeps the day of a negative value too: -2.25
          // becomes -2, where rounding down would give the day before.
          dates.push_back(toTm(std::trunc(v.f)));
          prep, soci::use(dates.back(), ind);
          break;
        case BindValue::Kind::Time: {
          // A time of day travels as its text; MySQL reads "hh:mm:ss" without any guess.
          const std::tm t = toTm(v.f);
          char buf[16];
          std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
          texts.emplace_back(buf);
          prep, soci::use(texts.back(), ind);
          break;
        }
        case BindValue::Kind::Timestamp:
        case BindValue::Kind::DateTime:
          dates.push_back(toTm(v.f));
          prep, soci::use(dates.back(), ind);
          break;
      }
    }
    soci::row row;
    // The row is bound only when opening. With Exec there is none, so SOCI has no columns to
    // describe and the statement runs once.
    if (mode == ExecMode::Open) prep, soci::into(row);
    soci::statement st(prep);
    // The argument asks SOCI to exchange data at once, so the first row is already in `row`
    // afterwards. That is why the loop below handles a row before it fetches.
    st.execute(true);
    if (mode == ExecMode::Exec) {
      result.rowsAffected = st.get_affected_rows();
      return;
    }
    auto* backend = static_cast<soci::mysql_statement_backend*>(st.get_backend());
    std::vector<Field> columns;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const soci::column_properties& p = row.get_properties(i);
      MYSQL_FIELD* f =
          backend->result_ != nullptr ? mysql_fetch_field_direct(backend->result_, static_cast<unsigned>(i)) : nullptr;
      columns.push_back(describe(p, f));
    }
    // Done before looking for data, so an empty result still has its columns and the sink still
    // gets its begin.
    result.columns = columns;
    if (sink) sink->begin(columns);
    if (!st.got_data()) return;
    long long rows = 0;
    do {
      // Each row starts as a copy of the described columns, and a null column is skipped below,
      // leaving its field as describe made it.
      std::vector<Field> values = columns;
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (row.get_indicator(i) == soci::i_null) continue;
        Field& field = values[i];
        switch (row.get_properties(i).get_data_type()) {
          case soci::dt_string:
          case soci::dt_blob:
          case soci::dt_xml:
            field.setString(row.get<std::string>(i));
            break;
          case soci::dt_double:
            field.setFloat(row.get<double>(i));
            break;
          case soci::dt_integer:
            field.setInteger(row.get<int>(i));
            break;
          case soci::dt_long_long:
            field.setInteger(row.get<long long>(i));
            break;
          case soci::dt_unsigned_long_long:
            field.setInteger(static_cast<std::int64_t>(row.get<unsigned long long>(i)));
            break;
          case soci::dt_date:
            // SOCI hands over dates, times and timestamps alike as std::tm; the field's described
            // type tells fromTm which half to keep.
            field.setDateTime(fromTm(row.get<std::tm>(i), field.type()));
            break;
        }
      }
      ++rows;
      // With a sink the rows pass through one by one and are not kept in the result, whose rows
      // stay empty though rowsAffected still counts them.
      if (sink)
        sink->row(values);
      else
        result.rows.push_back(std::move(values));
    } while (st.fetch());
    result.rowsAffected = rows;
  }

  // The server's field type is looked at first, being finer than SOCI's. A type not listed, or a
  // missing description, falls through to the coarser mapping at the end.
  static Field describe(const soci::column_properties& p, const MYSQL_FIELD* f) {
    const std::string& name = p.get_name();
    if (f != nullptr) {
      switch (f->type) {
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
          return Field(name, FieldType::Date);
        case MYSQL_TYPE_TIME:
          return Field(name, FieldType::Time);
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
          return Field(name, FieldType::Timestamp);
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
          // The scale goes along with the type: DECIMAL(10,2) reports 2 decimals.
          return Field(name, FieldType::Numeric, static_cast<int>(f->decimals));
        case MYSQL_TYPE_STRING:
          // BINARY_FLAG alone is not enough, as text with a binary collation carries it too.
          // Character set 63 is MySQL's "binary", which marks real bytes.
          return Field(name, (f->flags & BINARY_FLAG) && f->charsetnr == 63 ? FieldType::Blob : FieldType::Char);
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
          // TEXT columns arrive under the same type codes as BLOB ones, so the character set is
          // all that separates them.
          return Field(name, f->charsetnr == 63 ? FieldType::Blob : FieldType::Text);
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_TINY:
          return Field(name, FieldType::SmallInt);
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_INT24:
          return Field(name, FieldType::Integer);
        case MYSQL_TYPE_LONGLONG:
          return Field(name, FieldType::BigInt);
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
          return Field(name, FieldType::Double);
        default:
          break;
      }
    }
    switch (p.get_data_type()) {
      case soci::dt_double:
        return Field(name, FieldType::Double);
      case soci::dt_integer:
        return Field(name, FieldType::Integer);
      case soci::dt_long_long:
      case soci::dt_unsigned_long_long:
        return Field(name, FieldType::BigInt);
      case soci::dt_date:
        return Field(name, FieldType::Timestamp);
      default:
        // VARCHAR columns end here as well, since their type has no case in the switch above.
        return Field(name, FieldType::VarChar);
    }
  }

  std::unique_ptr<soci::session> sql_;
  // True from a successful startTransaction until commit succeeds or rollback is called.
  bool explicit_ = false;
};

}  // namespace

std::unique_ptr<Session> openMySql(const ConnectionParams& params) { return std::make_unique<MySqlSession>(params); }

}  // namespace apit8::db::detail
