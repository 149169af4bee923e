// Rows in memory for reports, and the poppler tools that read a rendered PDF back.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/report/Document.h"

namespace apit8::report::test {

struct Date {
  int year, month, day;
};
struct Bytes {
  std::string value;
};
using Cell = std::variant<std::nullptr_t, int, double, const char*, std::string, Date, Bytes>;

// A dataset of the given columns and rows; the column types follow the first non-NULL cell
// unless the column is declared.
std::unique_ptr<db::MemDataSet> table(std::string name, std::vector<std::string> columns,
                                      std::vector<std::vector<Cell>> rows);

// Detail rows chosen by the master row: `select` shows the rows kept under a key (none for an
// unknown key), as a query re-opened with the master's key would.
class DetailRows : public db::DataSet {
 public:
  DetailRows(std::string name, std::vector<std::string> columns);
  void add(const std::string& key, std::vector<std::vector<Cell>> rows);
  void select(const std::string& key);
  int selections() const { return selections_; }

  const std::string& name() const override { return name_; }
  bool active() const override { return current_->active(); }
  void open() override { current_->open(); }
  void close() override { current_->close(); }
  bool eof() const override { return current_->eof(); }
  void first() override { current_->first(); }
  void next() override { current_->next(); }
  std::size_t fieldCount() const override { return current_->fieldCount(); }
  db::Field& field(std::size_t i) override { return current_->field(i); }
  const db::Field& field(std::size_t i) const override { return current_->field(i); }

 private:
  std::string name_;
  std::vector<std::string> columns_;
  std::map<std::string, std::unique_ptr<db::MemDataSet>> sets_;
  std::unique_ptr<db::MemDataSet> none_;
  db::MemDataSet* current_ = nullptr;
  int selections_ = 0;
};

// Writes the PDF to a temporary file and runs the tool on it; its standard output.
std::string pdftotext(const std::string& pdf, bool layout = false);
std::string pdfinfo(const std::string& pdf);
std::string pdffonts(const std::string& pdf);
std::filesystem::path writeTemp(const std::string& bytes, const std::string& suffix);

// A small picture: PNG written by cairo, JPEG written by libjpeg.
std::string pngPicture(int width, int height, unsigned rgb);
std::string jpegPicture(int width, int height, unsigned rgb);

// Every text item of the page whose object has that name, in drawing order.
std::vector<std::string> textsOf(const PageItems& page, std::string_view objectName);

}  // namespace apit8::report::test
