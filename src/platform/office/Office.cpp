#include "platform/office/Office.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/files/FileFailure.h"
#include "platform/office/detail/Worker.h"

namespace apit8::office {

namespace fs = std::filesystem;
using detail::Worker;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The processes of this library: the warm ones wait here; `running` also counts the leased and
// the starting ones, so that no more than `maxProcesses` exist at once.
class Pool {
 public:
  static Pool& instance() {
    static Pool pool;
    return pool;
  }
  ~Pool() { shutdown(); }

  void configure(const OfficeOptions& options) {
    std::vector<std::unique_ptr<Worker>> surplus;
    {
      std::lock_guard lock(mutex_);
      options_ = options;
      while (idle_.size() > options_.warmProcesses) {
        surplus.push_back(std::move(idle_.front()));
        idle_.erase(idle_.begin());
        --running_;
      }
    }
    available_.notify_all();
    // `surplus` ends its processes here, outside the lock.
  }

  OfficeOptions options() const {
    std::lock_guard lock(mutex_);
    return options_;
  }

  std::unique_ptr<Worker> lease() {
    std::unique_lock lock(mutex_);
    const auto deadline = Clock::now() + options_.startTimeout;
    for (;;) {
      while (!idle_.empty()) {
        std::unique_ptr<Worker> w = std::move(idle_.back());
        idle_.pop_back();
        const auto callTimeout = std::min(options_.callTimeout, std::chrono::milliseconds(10000));
        lock.unlock();
        if (usable(*w, callTimeout)) {
          std::lock_guard relock(mutex_);
          ++reused_;
          return w;
        }
        w.reset();  // ended outside the lock
        lock.lock();
        --running_;
      }
      if (running_ < options_.maxProcesses) {
        ++running_;
        const OfficeOptions options = options_;
        lock.unlock();
        try {
          std::unique_ptr<Worker> w = Worker::start(options);
          std::lock_guard relock(mutex_);
          ++started_;
          return w;
        } catch (const EOfficeError&) {
          {
            std::lock_guard relock(mutex_);
            --running_;
          }
          available_.notify_one();
          throw;
        }
      }
      if (available_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
          running_ >= options_.maxProcesses)
        throw EOfficeError(
            "Os processadores de texto estão ocupados; tente novamente em instantes.",
            "Todos os " + std::to_string(options_.maxProcesses) + " processadores de texto continuam ocupados");
    }
  }

  void release(std::unique_ptr<Worker> w) {
    if (!w) return;
    {
      std::lock_guard lock(mutex_);
      if (w->healthy() && w->conversions < options_.conversionsPerProcess && idle_.size() < options_.warmProcesses) {
        idle_.push_back(std::move(w));
      } else {
        --running_;
      }
    }
    available_.notify_one();
    // A worker not kept ends its processes here, outside the lock.
  }

  void shutdown() {
    std::vector<std::unique_ptr<Worker>> all;
    {
      std::lock_guard lock(mutex_);
      running_ -= idle_.size();
      all.swap(idle_);
    }
    available_.notify_all();
  }

  OfficeStatistics statistics() const {
    OfficeStatistics s;
    {
      std::lock_guard lock(mutex_);
      s.started = started_;
      s.reused = reused_;
      s.running = running_;
      s.idle = idle_.size();
    }
    s.ended = detail::endedProcesses();
    s.timeouts = detail::timedOutCalls();
    s.processIds = detail::liveProcessIds();
    return s;
  }

 private:
  Pool() { detail::liveProcessIds(); }  // the registry is made first, so it outlives the pool

  // A warm process may have died or hung while it waited.
  static bool usable(Worker& w, std::chrono::milliseconds timeout) {
    if (!w.alive()) return false;
    try {
      w.call({{"op", "ping"}}, timeout);
      return true;
    } catch (const EOfficeError&) {
      return false;  // the worker has ended itself; another process is taken
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable available_;
  OfficeOptions options_;
  std::vector<std::unique_ptr<Worker>> idle_;
  std::size_t running_ = 0;
  std::uint64_t started_ = 0;
  std::uint64_t reused_ = 0;
};

}  // namespace

void configure(const OfficeOptions& options) { Pool::instance().configure(options); }
OfficeOptions options() { return Pool::instance().options(); }
OfficeStatistics statistics() { return Pool::instance().statistics(); }
void shutdown() { Pool::instance().shutdown(); }

// Office

Office::Office() : worker_(Pool::instance().lease()) {}

Office::~Office() {
  if (worker_) {
    ++worker_->conversions;
    Pool::instance().release(std::move(worker_));
  }
}

int Office::officeProcessId() const { return worker_->officePid(); }
int Office::workerProcessId() const { return worker_->workerPid(); }

Document Office::open(const fs::path& file) {
  if (!file.is_absolute()) throw EOfficeError("Caminho não absoluto: " + file.string());
  worker_->call({{"op", "open"}, {"path", file.string()}}, Pool::instance().options().callTimeout);
  return Document(this);
}

// Document

Document::Document(Document&& other) noexcept : office_(other.office_) { other.office_ = nullptr; }

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    if (office_) {
      try {
        close();
      } catch (const EOfficeError&) {
        // The office failed while closing and has been ended; nothing is left open.
      }
    }
    office_ = other.office_;
    other.office_ = nullptr;
  }
  return *this;
}

Document::~Document() {
  if (!office_) return;
  try {
    close();
  } catch (const EOfficeError&) {
    // The office failed while closing and has been ended; nothing is left open.
  }
}

namespace {
std::chrono::milliseconds callTimeout() { return Pool::instance().options().callTimeout; }
}  // namespace

std::vector<bool> Document::contains(const std::vector<std::string>& texts) {
  if (!office_) throw EOfficeError("Documento fechado");
  const json answer = office_->worker_->call({{"op", "find"}, {"texts", texts}}, callTimeout());
  std::vector<bool> found = answer.at("found").get<std::vector<bool>>();
  if (found.size() != texts.size()) throw EOfficeError("Resposta incompleta do processador de texto");
  return found;
}

std::vector<std::size_t> Document::replaceAll(const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (!office_) throw EOfficeError("Documento fechado");
  json list = json::array();
  for (const auto& [text, value] : pairs) list.push_back(json::array({text, value}));
  const json answer = office_->worker_->call({{"op", "replace"}, {"pairs", list}}, callTimeout());
  std::vector<std::size_t> counts = answer.at("counts").get<std::vector<std::size_t>>();
  if (counts.size() != pairs.size()) throw EOfficeError("Resposta incompleta do processador de texto");
  return counts;
}

void Document::saveAs(const fs::path& file, FileFormat format) { store(file, format, nullptr); }

void Document::saveAsPdf(const fs::path& file, const PdfOptions& options) { store(file, FileFormat::Pdf, &options); }

void Document::setPage(double widthMm, double heightMm, double marginMm) {
  if (!office_) throw EOfficeError("Documento fechado");
  auto centesimos = [](double mm) { return static_cast<long>(mm * 100.0 + 0.5); };
  office_->worker_->call({{"op", "page"},
                          {"width", centesimos(widthMm)},
                          {"height", centesimos(heightMm)},
                          {"margin", centesimos(marginMm)}},
                         callTimeout());
}

void Document::append(const fs::path& rtf) {
  if (!office_) throw EOfficeError("Documento fechado");
  if (!rtf.is_absolute()) throw EOfficeError("Caminho não absoluto: " + rtf.string());
  office_->worker_->call({{"op", "append"}, {"path", rtf.string()}}, callTimeout());
}

void Document::store(const fs::path& file, FileFormat format, const PdfOptions* pdf) {
  if (!office_) throw EOfficeError("Documento fechado");
  if (!file.is_absolute()) throw EOfficeError("Caminho não absoluto: " + file.string());
  const fs::path temp = file.parent_path() / ("." + file.filename().string() + "." + detail::randomHex(8) + ".tmp");
  json request = {{"op", "store"}, {"path", temp.string()}, {"format", format == FileFormat::Pdf ? "pdf" : "rtf"}};
  if (pdf)
    request["pdf"] = {{"archive", pdf->archive},
                      {"author", pdf->author},
                      {"subject", pdf->subject},
                      {"quality", std::clamp(pdf->quality, 1, 100)}};
  // The work file goes on every road but the one that renames it into place.
  struct Descartar {
    const fs::path& file;
    bool manter = false;
    ~Descartar() {
      std::error_code ec;
      if (!manter) fs::remove(file, ec);
    }
  } descartar{temp};
  office_->worker_->call(request, callTimeout());
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) {
    const EFileFailure f = EFileFailure::of(FileAction::Rename, "o documento", file, ec);
    throw EOfficeError(f.what(), f.detail());
  }
  descartar.manter = true;
}

void Document::close() {
  if (!office_) return;
  Office* office = office_;
  office_ = nullptr;
  office->worker_->call({{"op", "close"}}, callTimeout());
}

}  // namespace apit8::office
