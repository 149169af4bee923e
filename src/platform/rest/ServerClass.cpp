/*
 * Fills and searches the tables of server classes and their methods, refusing bad registrations
 * with std::logic_error. Names differing only in case count as the same.
 */
#include "platform/rest/ServerClass.h"

namespace apit8::rest {

void ServerClass::addMethod(MethodInfo info) {
  if (findMethod(info.name)) throw std::logic_error("method " + info.name + " registered twice in " + name_);
  if (!info.params.empty()) {
    // The last parameter is left out of the check, so at most one can take the body.
    for (std::size_t i = 0; i + 1 < info.params.size(); ++i)
      if (info.params[i].kind == ParamKind::Json)
        throw std::logic_error("only the last parameter of " + info.name + " may take the body");
  }
  methods_.push_back(std::move(info));
}

const MethodInfo* ServerClass::findMethod(std::string_view name) const {
  // The pointer is into the vector; a later addMethod may invalidate it.
  for (const auto& m : methods_)
    if (equalsIgnoreCase(m.name, name)) return &m;
  return nullptr;
}

void Registry::add(ServerClass serverClass) {
  if (find(serverClass.name())) throw std::logic_error("server class " + serverClass.name() + " registered twice");
  classes_.push_back(std::move(serverClass));
}

const ServerClass* Registry::find(std::string_view className) const {
  for (const auto& c : classes_)
    if (equalsIgnoreCase(c.name(), className)) return &c;
  return nullptr;
}

}  // namespace apit8::rest
