// PDF export of the server modules' reports, with the system's one set of export settings:
// author and creator "Verantis Software", creation time the moment of the export.
//
// Deployment settings (deploy.ini, section "Hosting"; no built-in values): HostingFolder, the
// API site's folder on the hosting server (an absolute path: see pastaDaHospedagem), and
// PublicBaseURL, the scheme and host under which the web server publishes it. Files go to "temp" below the folder and
// are published under
// "/apiT8/temp/".
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "platform/format/FormatSettings.h"
#include "platform/report/Model.h"
#include "platform/report/Pdf.h"

namespace apit8 {

class TPDF {
 public:
  // Never builds an object: raises "Para obter uma instância de TPDF utilize TPDF.PDF!".
  TPDF();
  static TPDF& PDF();

  // The report prepared anew and exported: a new stream holding the PDF, positioned at 0. Any
  // failure is written to the log and answered with an empty stream, never with part of a
  // document: callers that need a document check that the stream is not empty.
  std::unique_ptr<std::stringstream> getStream(report::Report& Sender);

  // The report exported into "temp" of the module's folder (local) or of HostingFolder, under a
  // fresh name (fileName); answers "/apiT8/temp/" + name (local) or PublicBaseURL +
  // "/apiT8/temp/" + name. The file appears whole or not at all. The empty text when the report
  // cannot be laid out or exported (written to the log); other failures (the folder cannot be
  // written, the settings are missing, HostingFolder is not absolute, a dataset fails) raise.
  std::string saveFile(report::Report& Sender, bool local);

  // The bytes of a file in a new stream positioned at their end; an empty stream for a missing
  // file; nullptr when the file cannot be read.
  std::unique_ptr<std::stringstream> getDocToStream(const std::string& AFileName);

  // The export settings of an export made at `when`.
  static report::PdfInfo exportSettings(format::TDateTime when);
  // "ddMMyyHHmmss", the milliseconds in at least two digits, 32 random hexadecimal digits (128
  // bits, so that names never repeat and cannot be guessed), ".pdf".
  static std::string fileName(format::TDateTime when);

 private:
  struct Token {};
  explicit TPDF(Token) {}
};

}  // namespace apit8
