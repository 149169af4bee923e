#include "SMTestSupport.h"

#include <fstream>

namespace apit8::testing::sm {

namespace {
constexpr const char* kBase = "/datasnap/rest/TSM/";
}  // namespace

EscolaSM::EscolaSM(const std::string& deployExtra) {
  std::ofstream(folder() / "deploy.ini", std::ios::binary | std::ios::app) << kListas << deployExtra;
  std::filesystem::create_directories(dados());
}

HttpResult EscolaSM::get(const std::string& path) { return escola_.call("GET", kBase + path); }

HttpResult EscolaSM::post(const std::string& resource, const std::string& body) {
  return escola_.call("POST", kBase + resource, body);
}

std::filesystem::path EscolaSM::folder() const { return escola_.temp().parent_path(); }
std::filesystem::path EscolaSM::dados() const { return folder() / "dados"; }

}  // namespace apit8::testing::sm
