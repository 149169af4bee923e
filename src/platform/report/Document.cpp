#include "platform/report/Document.h"

namespace apit8::report {

std::string PageItems::text() const {
  std::string s;
  for (const Item& item : items)
    if (const auto* t = std::get_if<TextItem>(&item)) {
      s += t->text.plainText();
      s += '\n';
    }
  return s;
}

std::vector<const TextItem*> PageItems::texts(std::string_view objectName) const {
  std::vector<const TextItem*> out;
  for (const Item& item : items)
    if (const auto* t = std::get_if<TextItem>(&item))
      if (t->name == objectName) out.push_back(t);
  return out;
}

const TextItem* PageItems::findText(std::string_view objectName, std::size_t nth) const {
  auto all = texts(objectName);
  return nth < all.size() ? all[nth] : nullptr;
}

}  // namespace apit8::report
