// A module that answers every call and never ends: its TerminateExtension does not return, as a
// library that keeps a thread waiting on a silent server would not.
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/extension/Extension.h"

extern "C" {

__attribute__((visibility("default"))) int GetExtensionVersion(apit8_extension_version* version) {
  version->abi = APIT8_EXTENSION_ABI;
  std::strncpy(version->description, "never ends", sizeof version->description - 1);
  return 1;
}

__attribute__((visibility("default"))) int HttpExtensionProc(apit8_ecb* ecb) {
  ecb->set_status(ecb->host, 200, "OK");
  ecb->write_body(ecb->host, "ok", 2);
  return APIT8_STATUS_SUCCESS;
}

__attribute__((visibility("default"))) int TerminateExtension(unsigned /*flags*/) {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}
}
