// LibreOffice headless as the service's word processor: open a document, find and replace text in
// its main text, save it as RTF or PDF.
//
// An office process serves one conversion at a time, with a user profile of its own. It is driven
// through UNO by a small Python worker (python3-uno) that this library starts beside it; the two
// run in one process group of their own. A call that does not answer within its time-out ends both
// processes by their process ids, and so does every failure of the office itself; their profile,
// pipes and logs go with them. A healthy process goes back to a small set of warm processes for the
// next conversion, so that only the first conversion pays the office's start. When the service
// goes away without ending them, the worker notices and ends its process group.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure/Failure.h"

namespace apit8::office {

// A failure of the word processor: it could not be started, refused a request or went away.
// `what()` is the answer in the service's words; `detail()` what happened, for the log (the
// folders, the system's reason, what the processes logged).
class EOfficeError : public EFailure {
 public:
  static constexpr const char* kAnswer =
      "O processador de texto não pôde fazer o documento; tente novamente mais tarde.";
  explicit EOfficeError(std::string detail) : EFailure(kAnswer, std::move(detail)) {}
  EOfficeError(std::string answer, std::string detail) : EFailure(std::move(answer), std::move(detail)) {}
};

// A call that did not answer in time; its processes have been ended.
class EOfficeTimeout : public EOfficeError {
 public:
  using EOfficeError::EOfficeError;
};

struct OfficeOptions {
  std::filesystem::path program = "/usr/lib/libreoffice/program/soffice.bin";
  std::filesystem::path python = "/usr/bin/python3";  // an interpreter with the uno module
  std::filesystem::path workFolder;                   // profiles and logs; empty: system temp
  std::chrono::milliseconds startTimeout{60000};      // starting a process, waiting for a free one
  std::chrono::milliseconds callTimeout{60000};       // each request to a running process
  std::size_t maxProcesses = 4;                       // conversions at the same time
  std::size_t warmProcesses = 1;                      // idle processes kept for the next one
  std::size_t conversionsPerProcess = 200;            // then the process is replaced
};

// Options for the processes started, leased and returned from now on.
void configure(const OfficeOptions& options);
OfficeOptions options();

enum class FileFormat { Rtf, Pdf };

// How a PDF is written: an archive file (PDF/A-2b: tagged, every font embedded, an sRGB output
// intent and the XMP identification), the document information, the quality of its pictures.
struct PdfOptions {
  bool archive = true;
  std::string author;
  std::string subject;
  int quality = 90;  // JPEG quality of pictures, 1 to 100
};

namespace detail {
class Worker;
}

class Office;

// A document open in an office. It must not outlive its office.
class Document {
 public:
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();  // closes the document when it is still open

  // For each text, whether it occurs in the main text (the body and its tables; letter case
  // ignored, also inside words, taken literally).
  std::vector<bool> contains(const std::vector<std::string>& texts);

  // Replaces every occurrence of each pair's text in the main text by the pair's value, put in
  // as plain text; the number of occurrences replaced for each pair. Every occurrence is found
  // before the first is replaced, so no value is ever searched; of two texts that are equal
  // but for letter case, the first takes the occurrences.
  std::vector<std::size_t> replaceAll(const std::vector<std::pair<std::string, std::string>>& pairs);

  // Writes the document to `file` (absolute), through a temporary file in the same folder that
  // is renamed into place, so the file is either the old one or the whole new one.
  void saveAs(const std::filesystem::path& file, FileFormat format);
  // The same as a PDF written with the options.
  void saveAsPdf(const std::filesystem::path& file, const PdfOptions& options);

  // Every page of the document gets this size (portrait) and these margins on all four sides.
  void setPage(double widthMm, double heightMm, double marginMm);

  // Puts the text of an RTF file (absolute) at the end of the main text, starting a new page.
  void append(const std::filesystem::path& rtf);

  void close();
  bool isOpen() const { return office_ != nullptr; }

 private:
  friend class Office;
  explicit Document(Office* office) : office_(office) {}
  void store(const std::filesystem::path& file, FileFormat format, const PdfOptions* pdf);
  Office* office_ = nullptr;
};

// One office process, leased for one conversion: a warm one, or a new one started for it.
class Office {
 public:
  // EOfficeError when no process could be started, or none became free within the start
  // time-out while the most processes were busy.
  Office();
  ~Office();  // back to the warm set when healthy and not due for replacement, else ended
  Office(const Office&) = delete;
  Office& operator=(const Office&) = delete;

  // Opens a document (absolute path) without running its macros or updating its links.
  Document open(const std::filesystem::path& file);

  // Process ids of the office and of its worker.
  int officeProcessId() const;
  int workerProcessId() const;

 private:
  friend class Document;
  std::unique_ptr<detail::Worker> worker_;
};

struct OfficeStatistics {
  std::uint64_t started = 0;    // processes started
  std::uint64_t reused = 0;     // conversions served by a warm process
  std::uint64_t ended = 0;      // processes ended (failed, timed out, replaced, shut down)
  std::uint64_t timeouts = 0;   // calls that timed out
  std::size_t running = 0;      // processes alive now (leased, warm or starting)
  std::size_t idle = 0;         // warm processes waiting now
  std::vector<int> processIds;  // every office and worker process alive now
};

OfficeStatistics statistics();

// Ends every warm process now (the module's unload, tests). Leased processes end when their
// conversion returns them.
void shutdown();

}  // namespace apit8::office
