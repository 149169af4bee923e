// TSMFotos: the JPEG photos of the general module, one folder per photo tag and one file per id.
#pragma once

#include <string>

#include "modules/uSM.h"

namespace apit8 {

class TSMFotos : public TSM {
 public:
  static void registrar(rest::ServerClass& c);

  // GET "getFoto"/Atag/Aid: the photo "<module folder>/foto<Atag>/<Aid>.jpg" compressed again at
  // quality 100, as {"foto": Base64}. The tag's folder is created when it is missing. 404 when
  // the folder or the file is missing, or the tag or the id names no photo (then no folder is
  // made); 400 (logged) when the photo cannot be read.
  Answer getFoto(std::string Atag, std::string Aid);
  // GET "getFoto2"/Atag/Aid: the bytes of "<Path>/Foto<Atag>/<Aid>.jpg" as they are; 404 when
  // there is no such photo.
  Answer getFoto2(std::string Atag, std::string Aid);
};

}  // namespace apit8
