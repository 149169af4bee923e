// Server module TSM: the general module, the default class of the service.
//
// The REST class TSM is served by one C++ class per feature, each derived from the frame class
// TSM below (its connection and the settings every feature may read):
//
//   feature                    class          its queries (src/forms/smSM)   its tests (tests/modules)
//   lookups, deletions, tests  TSMGeral       smSMGeral                      test_uSMGeral
//   photos                     TSMFotos       none                           test_uSMFotos
//   referral sign-up           TSMIndicacao   smSMIndicacao                  test_uSMIndicacao
//   education-platform export  TSMOrchestra   smSMOrchestra                  test_uSMOrchestra
//   re-enrolment follow-up     TSMRematricula smSMRematricula                test_uSMRematricula
//   Pix and WakeUpCob          TSMCobranca    smSMCobranca                   test_uSMCobranca
//   income-tax statement       TSMDeclaracaoIR smSMDeclaracaoIR              test_uSMDeclaracaoIR
//   school app feeds (IsCool)  TSMIsCool      smSMIsCool                     test_uSMIsCool
//
// A new feature adds its class (uSM<Feature>.h/.cpp), its form, its registrar line in
// TSM::serverClass() and its files in the CMakeLists of src/modules, src/forms and tests/modules.
#pragma once

#include "forms/smSM.h"
#include "platform/rest/ServerClass.h"
#include "shared/Frame.h"

namespace apit8 {

class TSM : public frame::Module, public forms::smSM {
 public:
  TSM();

  // The class as the REST layer serves it: the operations of every feature.
  static rest::ServerClass serverClass();

  // Connection handlers.
  void ConexaoBeforeConnect(db::Connection& sender);
  void ConexaoError(db::Connection& sender, const db::EDatabaseError& error);
};

}  // namespace apit8
