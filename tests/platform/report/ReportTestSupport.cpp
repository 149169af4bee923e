/*
 * Builds what report tests feed in and reads back what they produce. Literal cells become
 * in-memory datasets, with each column's type taken from the values themselves, and a detail
 * dataset forwards to whichever of those tables its last selection chose. On the output side, PDF
 * bytes go to a temporary file, a poppler tool runs on it through a shell pipe, and the file is
 * removed once the text has been collected. Small one-colour pictures are encoded in memory by
 * cairo and libjpeg.
 */
#include "ReportTestSupport.h"

#include <cairo.h>
#include <jpeglib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/format/FormatSettings.h"

namespace apit8::report::test {

namespace fs = std::filesystem;

namespace {

// The numbers are positions in the Cell variant, where 0 is NULL, so reordering its alternatives
// changes the column types without a compile error. Both string forms, 3 and 4, fall to VarChar.
db::FieldType typeOf(const Cell& c) {
  switch (c.index()) {
    case 1: return db::FieldType::Integer;
    case 2: return db::FieldType::Double;
    case 5: return db::FieldType::Date;
    case 6: return db::FieldType::Blob;
    default: return db::FieldType::VarChar;
  }
}

void setCell(db::Field& f, const Cell& c) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The chain compares exact types and has no final else: an alternative added to Cell
        // without a branch here would leave its field untouched.
        if constexpr (std::is_same_v<T, std::nullptr_t>) f.clear();
        else if constexpr (std::is_same_v<T, int>) f.setInteger(v);
        else if constexpr (std::is_same_v<T, double>) f.setFloat(v);
        else if constexpr (std::is_same_v<T, const char*>) f.setString(v);
        else if constexpr (std::is_same_v<T, std::string>) f.setString(v);
        else if constexpr (std::is_same_v<T, Date>) f.setDateTime(format::EncodeDate(v.year, v.month, v.day));
        else if constexpr (std::is_same_v<T, Bytes>) f.setString(v.value);
      },
      c);
}

// Collects standard output until the pipe closes. Callers add 2>&1, so a tool's error message
// comes back as part of the text and shows up in a failed expectation.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// Cairo calls this once for each chunk of the PNG, so it appends; closure is the std::string
// passed by pngPicture.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::unique_ptr<db::MemDataSet> table(std::string name, std::vector<std::string> columns,
                                      std::vector<std::vector<Cell>> rows) {
  std::vector<db::MemDataSet::Column> cols;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // A column whose cells are all NULL or absent stays VarChar. With rows {nullptr} and {5}, the
    // first is passed over and the column becomes Integer.
    db::FieldType type = db::FieldType::VarChar;
    for (const auto& r : rows)
      if (i < r.size() && r[i].index() != 0) {
        type = typeOf(r[i]);
        break;
      }
    cols.push_back({columns[i], type});
  }
  auto ds = std::make_unique<db::MemDataSet>(std::move(name), cols);
  for (const auto& r : rows) {
    ds->append();
    // A short row leaves its last fields unset, and cells beyond the declared columns are dropped.
    for (std::size_t i = 0; i < r.size() && i < columns.size(); ++i) setCell(ds->field(i), r[i]);
  }
  ds->open();
  return ds;
}

DetailRows::DetailRows(std::string name, std::vector<std::string> columns)
    : name_(std::move(name)), columns_(std::move(columns)) {
  // No key exists yet, so this points current_ at the empty table and the forwarding methods have
  // a dataset from the start. The counter then goes back to 0 so that it counts the selections of
  // callers alone.
  select("");
  selections_ = 0;
}

// Storing rows does not show them: current_ moves in select. A key added again replaces and frees
// its earlier table, so it has to be selected again before the rows are read.
void DetailRows::add(const std::string& key, std::vector<std::vector<Cell>> rows) {
  sets_[key] = table(name_, columns_, std::move(rows));
}

void DetailRows::select(const std::string& key) {
  ++selections_;
  auto it = sets_.find(key);
  if (it != sets_.end()) {
    current_ = it->second.get();
  } else {
    // Built once, on the first unknown key, with the same column names as the real tables, so
    // fields can still be looked up when there are no rows.
    if (!none_) {
      std::vector<db::MemDataSet::Column> cols;
      for (const auto& c : columns_) cols.push_back({c, db::FieldType::VarChar});
      none_ = std::make_unique<db::MemDataSet>(name_, cols);
    }
    current_ = none_.get();
  }
  current_->open();
}

fs::path writeTemp(const std::string& bytes, const std::string& suffix) {
  static std::mt19937_64 rng{std::random_device{}()};
  // The process id separates test programs running in parallel, and the random number separates
  // the files of one program.
  fs::path f = fs::temp_directory_path() / ("apit8-report-" + std::to_string(getpid()) + "-" + std::to_string(rng()) + suffix);
  std::ofstream out(f, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return f;
}

std::string pdftotext(const std::string& pdf, bool layout) {
  fs::path f = writeTemp(pdf, ".pdf");
  // The lone dash sends the text to standard output, where run reads it; without it pdftotext
  // would write a file beside the PDF.
  std::string out = run(std::string(APIT8_PDFTOTEXT) + (layout ? " -layout" : "") + " -enc UTF-8 '" + f.string() + "' - 2>&1");
  fs::remove(f);
  return out;
}

std::string pdfinfo(const std::string& pdf) {
  fs::path f = writeTemp(pdf, ".pdf");
  std::string out = run(std::string(APIT8_PDFINFO) + " -enc UTF-8 '" + f.string() + "' 2>&1");
  fs::remove(f);
  return out;
}

std::string pdffonts(const std::string& pdf) {
  fs::path f = writeTemp(pdf, ".pdf");
  std::string out = run(std::string(APIT8_PDFFONTS) + " '" + f.string() + "' 2>&1");
  fs::remove(f);
  return out;
}

std::string pngPicture(int width, int height, unsigned rgb) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(s);
  // The colour is 0xRRGGBB and cairo wants fractions: 0x80 is 128, and 128 / 255 is about 0.502.
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(s, appendBytes, &out);
  cairo_surface_destroy(s);
  return out;
}

std::string jpegPicture(int width, int height, unsigned rgb) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  // The error manager has to be in place before jpeg_create_compress, which already reports
  // through it.
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  for (int x = 0; x < width; ++x) {
    row[3 * x] = (rgb >> 16) & 0xFF;
    row[3 * x + 1] = (rgb >> 8) & 0xFF;
    row[3 * x + 2] = rgb & 0xFF;
  }
  // The picture is one colour, so the same row serves for every scanline; libjpeg advances
  // next_scanline itself.
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Buffer and size are final only after jpeg_finish_compress. The library allocated the buffer
  // with malloc, hence the copy followed by free.
  std::string out(reinterpret_cast<char*>(buffer), size);
  free(buffer);
  return out;
}

std::vector<std::string> textsOf(const PageItems& page, std::string_view objectName) {
  std::vector<std::string> out;
  for (const TextItem* t : page.texts(objectName)) out.push_back(t->text.plainText());
  return out;
}

}  // namespace apit8::report::test
