#include "platform/rest/JsProxy.h"

#include <sstream>

namespace apit8::rest {

namespace {

struct VerbOfMethod {
  const char* verb;
  std::string resource;
};

VerbOfMethod verbOf(const std::string& name) {
  struct P {
    const char* prefix;
    const char* verb;
  } prefixes[] = {{"update", "POST"}, {"accept", "PUT"}, {"cancel", "DELETE"}};
  for (const auto& p : prefixes) {
    std::string_view pre = p.prefix;
    if (name.size() > pre.size() && equalsIgnoreCase(std::string_view(name).substr(0, pre.size()), pre))
      return {p.verb, name.substr(pre.size())};
  }
  return {"GET", name};
}

std::string jsString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string writeJavaScriptProxy(const Registry& registry, const std::vector<std::string>& excludedClasses) {
  std::ostringstream js;
  js << "// Generated client proxy of the REST server classes. Do not edit: the service writes it\n"
        "// again when the module is newer than this file.\n"
        "\"use strict\";\n\n"
        "function RestConnection(baseUrl, user, password) {\n"
        "  this.baseUrl = baseUrl || \"\";\n"
        "  this.user = user || \"\";\n"
        "  this.password = password || \"\";\n"
        "}\n\n"
        "RestConnection.prototype.call = function (className, verb, resource, args, body) {\n"
        "  var url = this.baseUrl + \"/datasnap/rest/\" + encodeURIComponent(className) + \"/\" +\n"
        "    encodeURIComponent(resource);\n"
        "  for (var i = 0; i < args.length; i++) url += \"/\" + encodeURIComponent(String(args[i]));\n"
        "  var headers = { \"Accept\": \"application/json\" };\n"
        "  if (this.user) headers[\"Authorization\"] = \"Basic \" + btoa(this.user + \":\" + this.password);\n"
        "  var init = { method: verb, headers: headers };\n"
        "  if (body !== undefined) {\n"
        "    headers[\"Content-Type\"] = \"application/json\";\n"
        "    init.body = typeof body === \"string\" ? body : JSON.stringify(body);\n"
        "  }\n"
        "  return fetch(url, init).then(function (response) {\n"
        "    return response.text().then(function (text) {\n"
        "      var data = null;\n"
        "      try { data = text ? JSON.parse(text) : null; } catch (e) { data = text; }\n"
        "      return { status: response.status, data: data };\n"
        "    });\n"
        "  });\n"
        "};\n";

  for (const auto& cls : registry.classes()) {
    bool excluded = false;
    for (const auto& ex : excludedClasses) excluded = excluded || equalsIgnoreCase(ex, cls.name());
    if (excluded) continue;
    js << "\nfunction " << cls.name() << "(connection) {\n"
       << "  this.connection = connection;\n"
       << "}\n";
    for (const auto& m : cls.methods()) {
      VerbOfMethod v = verbOf(m.name);
      js << "\n" << cls.name() << ".prototype." << m.name << " = function (";
      std::vector<std::string> pathArgs;
      std::string bodyArg;
      for (std::size_t i = 0; i < m.params.size(); ++i) {
        if (i) js << ", ";
        js << m.params[i].name;
        if (m.params[i].kind == ParamKind::Json)
          bodyArg = m.params[i].name;
        else
          pathArgs.push_back(m.params[i].name);
      }
      js << ") {\n  return this.connection.call(" << jsString(cls.name()) << ", " << jsString(v.verb) << ", "
         << jsString(v.resource) << ", [";
      for (std::size_t i = 0; i < pathArgs.size(); ++i) js << (i ? ", " : "") << pathArgs[i];
      js << "]" << (bodyArg.empty() ? "" : ", " + bodyArg) << ");\n};\n";
    }
  }
  return js.str();
}

}  // namespace apit8::rest
