// The JavaScript client proxy of the served classes: one constructor per class, one function per
// method, each calling the REST URL with the verb that the method's prefix stands for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/rest/ServerClass.h"

namespace apit8::rest {

std::string writeJavaScriptProxy(const Registry& registry,
                                 const std::vector<std::string>& excludedClasses = {"DSMetadata"});

}  // namespace apit8::rest
